// The photo-permission state: the mapping from the read-write status, and the stream (the
// current value first, then one value for every change the library reports, repeats included,
// on the library's thread).
#include "pipeline/photos/photo_permission_state.h"
#include "tests/pipeline/photos/photos_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace vx {
namespace {

using Status = ph::PHAuthorizationStatus;
using State = PhotoPermissionsState;
using ::testing::ElementsAre;

// Checks the conversions between library status, state and string, then a publisher that follows a
// photo library. The publisher tests share one path: a temporary library is given a status, a
// publisher is made over it, and a Received records what arrives. They rely on flush() to let
// pending library changes through, before subscribing so that older changes stay out of the
// record, and before reading so that newer ones are in it.
TEST(PhotoPermissionsStateTest, MapsEveryReadWriteStatusAndRoundTripsItsString) {
    const struct {
        Status status;
        State state;
        const char* raw;
    } cases[] = {
        {Status::notDetermined, State::unknown, "unknown"},
        {Status::restricted, State::denied, "denied"},
        {Status::denied, State::denied, "denied"},
        {Status::limited, State::limited, "limited"},
        {Status::authorized, State::authorized, "authorized"},
        {static_cast<Status>(9), State::unknown, "unknown"},
    };
    for (const auto& c : cases) {
        // Restricted and denied both give denied, so a state does not lead back to one status. The
        // value 9 matches no named status and must give unknown, not a refusal.
        EXPECT_EQ(photoPermissionsState(c.status), c.state) << c.raw;
        EXPECT_EQ(rawValue(c.state), c.raw);
        EXPECT_EQ(photoPermissionsStateFromRawValue(c.raw), c.state);
    }
    // Matching is exact: a capital letter or an empty string gives nothing, which differs from the
    // state unknown.
    EXPECT_EQ(photoPermissionsStateFromRawValue("Authorized"), std::nullopt);
    EXPECT_EQ(photoPermissionsStateFromRawValue(""), std::nullopt);
}

// Collects what a subscriber receives, with the thread it arrived on.
struct Received {
    // Guards both vectors, which the library's thread appends to while the test thread reads.
    std::mutex mutex;
    std::vector<State> states;
    // Runs parallel to states: threads[i] is where states[i] arrived.
    std::vector<std::thread::id> threads;
    // Declared last so that it is destroyed first, ending the subscription before the vectors and
    // mutex its closure uses are gone.
    combine::AnyCancellable subscription;

    void subscribe(const PhotoPermissionStatePublishing& publishing) {
        // The current value arrives inside this call, on the calling thread. The mutex must
        // therefore not be held here, since std::mutex cannot be locked twice by one thread.
        subscription = publishing.photoPermissionsPublisher().sink([this](State state) {
            std::lock_guard lock(mutex);
            states.push_back(state);
            threads.push_back(std::this_thread::get_id());
        });
    }
    std::vector<State> all() {
        std::lock_guard lock(mutex);
        return states;
    }
};

TEST(PhotoKitPhotoPermissionStatePublishingTest, TheFirstValueIsTheCurrentState) {
    const struct {
        Status status;
        State first;
    } cases[] = {{Status::limited, State::limited},
                 {Status::restricted, State::denied},
                 {Status::notDetermined, State::unknown}};
    for (const auto& c : cases) {
        testing::TempLibrary photos;
        photos.library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, c.status);
        photos.library->flush();
        auto publishing = PhotoKitPhotoPermissionStatePublishing::make(photos.library);
        Received received;
        received.subscribe(*publishing);
        EXPECT_THAT(received.all(), ElementsAre(c.first));
        EXPECT_EQ(received.threads.front(), std::this_thread::get_id());
    }
}

TEST(PhotoKitPhotoPermissionStatePublishingTest, EveryLibraryChangeIsReportedAgainOnItsThread) {
    testing::TempLibrary photos;
    photos.library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, Status::limited);
    photos.library->flush();
    auto publishing = PhotoKitPhotoPermissionStatePublishing::make(photos.library);

    Received early;
    early.subscribe(*publishing);
    photos.library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, Status::authorized);
    photos.library->flush();
    // A photo added changes nothing of the state, and is reported all the same.
    photos.addPhoto(testing::jpegPhoto());
    // Limited comes from subscribing, the first authorized from the status change and the second
    // from the added photo. addPhoto also sets authorized over authorized before and after its
    // write, yet that adds no further value.
    EXPECT_THAT(early.all(), ElementsAre(State::limited, State::authorized, State::authorized));
    {
        std::lock_guard lock(early.mutex);
        // Starts at 1 because value 0 was delivered by subscribe() on this thread.
        for (std::size_t i = 1; i < early.threads.size(); ++i)
            EXPECT_NE(early.threads[i], std::this_thread::get_id());
    }

    // A later observer starts from the current state, not from unknown.
    Received late;
    late.subscribe(*publishing);
    EXPECT_THAT(late.all(), ElementsAre(State::authorized));
}

TEST(PhotoKitPhotoPermissionStatePublishingTest, TheLibraryStopsReportingToADroppedPublisher) {
    testing::TempLibrary photos;
    Received received;
    {
        // Dies at the end of the block while received keeps its subscription, so what is tested is
        // the loss of the publisher, not a cancelled subscriber.
        auto publishing = PhotoKitPhotoPermissionStatePublishing::make(photos.library);
        received.subscribe(*publishing);
    }
    photos.library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, Status::denied);
    photos.library->flush();
    // No status was set before subscribing, so the one value is unknown; the later denied must not
    // be added.
    EXPECT_THAT(received.all(), ElementsAre(State::unknown));
}

TEST(PhotoKitPhotoPermissionStatePublishingTest, WithoutALibraryItReadsTheSharedOne) {
    testing::TempLibrary photos;
    // Has to be in place before make() is called without an argument; it is destroyed before
    // photos, so the shared library is cleared first.
    testing::ScopedSharedLibrary shared(photos.library);
    photos.library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, Status::denied);
    photos.library->flush();
    auto publishing = PhotoKitPhotoPermissionStatePublishing::make();
    Received received;
    received.subscribe(*publishing);
    photos.library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, Status::limited);
    photos.library->flush();
    EXPECT_THAT(received.all(), ElementsAre(State::denied, State::limited));
}

} // namespace
} // namespace vx
