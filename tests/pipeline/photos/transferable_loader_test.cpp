// Loading picked photos: joined loads, side-by-side loads, the library fallback and its access
// rule, the memory of the last three photos, the messages, and upright decoding.
#include "pipeline/photos/transferable_loader.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "services/general_error.h"
#include "tests/pipeline/photos/photos_fixtures.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace vx {
namespace {

using concurrency::TaskHandle;
using testing::Bytes;
using ::testing::ElementsAre;
using testing::HeldPicker;
using testing::TempLibrary;
using OptionalBytes = std::optional<Bytes>;

const Bytes kPhotoA = {1, 2, 3};
const Bytes kPhotoB = {4, 5};
const Bytes kPhotoC = {6};
const Bytes kPhotoD = {7, 8, 9, 10};

// A loader whose operations run on a loop the test drives, so "both loads are waiting" is a
// state the test can reach by draining rather than by timing.
class TransferableLoaderTest : public ::testing::Test {
protected:
    TransferableLoaderTest() : loader({.library = photos.library, .executor = &loop}) {
        photos.setBoth(ph::PHAuthorizationStatus::denied);
    }

    TaskHandle<OptionalBytes> startLoad(ph::PhotosPickerItem item) {
        return concurrency::spawn(loop, [this, item] { return loader.load(item); });
    }

    template <typename T>
    void runUntilDone(const std::vector<TaskHandle<T>>& handles) {
        ASSERT_TRUE(loop.runUntil(
            [&] {
                for (const auto& handle : handles)
                    if (!handle.isDone())
                        return false;
                return true;
            },
            std::chrono::seconds(30)));
    }

    template <typename F>
    auto run(F body) {
        auto handle = concurrency::spawn(loop, std::move(body));
        runUntilDone(std::vector{handle});
        return handle.get();
    }

    OptionalBytes load(ph::PhotosPickerItem item) {
        return run([this, item] { return loader.load(item); });
    }

    TempLibrary photos;
    concurrency::MainExecutor loop;
    TransferableLoader loader;
};

TEST_F(TransferableLoaderTest, ConcurrentLoadsOfOnePhotoShareOnePickerRequest) {
    HeldPicker picker;
    const auto item = picker.item("PHOTO-1");
    auto first = startLoad(item);
    auto second = startLoad(item);
    loop.drain();
    // Both are waiting now, on one request.
    EXPECT_EQ(picker.requests(), 1);
    EXPECT_FALSE(first.isDone());
    EXPECT_FALSE(second.isDone());

    picker.answer(kPhotoA);
    runUntilDone(std::vector{first, second});
    EXPECT_EQ(first.get(), kPhotoA);
    EXPECT_EQ(second.get(), kPhotoA);
    EXPECT_EQ(picker.requests(), 1);

    // The finished load is gone: the next load asks the picker again.
    auto third = startLoad(item);
    loop.drain();
    EXPECT_EQ(picker.requests(), 2);
    picker.answer(kPhotoB);
    runUntilDone(std::vector{third});
    EXPECT_EQ(third.get(), kPhotoB);
}

TEST_F(TransferableLoaderTest, JoinersOfAFailingLoadAllGetThePickersError) {
    HeldPicker picker;
    const auto item = picker.item("PHOTO-1");
    auto first = startLoad(item);
    auto second = startLoad(item);
    loop.drain();
    picker.fail(std::make_exception_ptr(std::runtime_error("picker broke")));
    runUntilDone(std::vector{first, second});
    for (const auto& handle : {first, second})
        EXPECT_EQ(testing::thrownMessage([&] { handle.get(); }), "picker broke");
    EXPECT_EQ(picker.requests(), 1);
}

TEST_F(TransferableLoaderTest, LoadsOfTwoPhotosRunSideBySide) {
    HeldPicker pickerX, pickerY;
    auto x = startLoad(pickerX.item("PHOTO-X"));
    auto y = startLoad(pickerY.item("PHOTO-Y"));
    loop.drain();
    // Y's picker was asked while X's is still waiting.
    EXPECT_EQ(pickerX.requests(), 1);
    EXPECT_EQ(pickerY.requests(), 1);

    pickerY.answer(kPhotoB);
    runUntilDone(std::vector{y});
    EXPECT_EQ(y.get(), kPhotoB);
    EXPECT_FALSE(x.isDone());

    pickerX.answer(kPhotoA);
    runUntilDone(std::vector{x});
    EXPECT_EQ(x.get(), kPhotoA);
}

TEST_F(TransferableLoaderTest, TheLibraryIsReadOnlyWithReadWriteAccessAuthorisedOrLimited) {
    const Bytes stored = testing::jpegPhoto();
    const std::string id = photos.addPhoto(stored);
    struct Case {
        ph::PHAuthorizationStatus readWrite;
        bool gives;
    } cases[] = {
        {ph::PHAuthorizationStatus::notDetermined, false},
        {ph::PHAuthorizationStatus::restricted, false},
        {ph::PHAuthorizationStatus::denied, false},
        {ph::PHAuthorizationStatus::limited, true},
        {ph::PHAuthorizationStatus::authorized, true},
    };
    for (const Case& c : cases) {
        photos.library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, c.readWrite);
        const std::size_t requestsBefore = photos.library->recordedRequests().size();
        const OptionalBytes bytes = run([this, id] { return loader.loadFromLibrary(id); });
        EXPECT_EQ(bytes, c.gives ? OptionalBytes(stored) : std::nullopt)
            << ph::toString(c.readWrite);
        const auto requests = photos.library->recordedRequests();
        ASSERT_EQ(requests.size(), requestsBefore + (c.gives ? 1 : 0)) << ph::toString(c.readWrite);
        if (c.gives) {
            // The edited version, in full quality, downloaded if need be.
            const auto& options = requests.back().imageOptions;
            EXPECT_EQ(options.version, ph::PHImageRequestOptionsVersion::current);
            EXPECT_EQ(options.deliveryMode,
                      ph::PHImageRequestOptionsDeliveryMode::highQualityFormat);
            EXPECT_TRUE(options.networkAccessAllowed);
        }
    }
    // Granted, but no such photo.
    EXPECT_EQ(run([this] {
                  return loader.loadFromLibrary("00000000-0000-0000-0000-000000000000/L0/001");
              }),
              std::nullopt);
}

TEST_F(TransferableLoaderTest, ThePickersErrorIsDroppedWhenTheLibraryHasThePhoto) {
    const Bytes stored = testing::jpegPhoto();
    const std::string id = photos.addPhoto(stored);
    photos.library->setAuthorizationStatus(ph::PHAccessLevel::readWrite,
                                           ph::PHAuthorizationStatus::limited);
    const auto failing = ph::PhotosPickerItem::failing(
        std::make_exception_ptr(std::runtime_error("picker broke")), id);
    EXPECT_EQ(load(failing), stored);
    // And an empty picker falls back the same way.
    EXPECT_EQ(load(ph::PhotosPickerItem::empty(id)), stored);
}

TEST_F(TransferableLoaderTest, RemembersTheBytesOfTheLastThreePhotos) {
    for (auto [id, bytes] :
         {std::pair{"A", kPhotoA}, {"B", kPhotoB}, {"C", kPhotoC}, {"D", kPhotoD}})
        ASSERT_EQ(load(ph::PhotosPickerItem::fromData(bytes, id)), bytes);

    // Neither the picker nor the library (denied) gives anything: the memory answers for B, C
    // and D; A was pushed out by D.
    EXPECT_EQ(load(ph::PhotosPickerItem::empty("A")), std::nullopt);
    EXPECT_EQ(load(ph::PhotosPickerItem::empty("B")), kPhotoB);
    EXPECT_EQ(load(ph::PhotosPickerItem::empty("C")), kPhotoC);
    EXPECT_EQ(load(ph::PhotosPickerItem::empty("D")), kPhotoD);
    // A picker error is not passed on when the memory has the photo.
    EXPECT_EQ(load(ph::PhotosPickerItem::failing(
                  std::make_exception_ptr(std::runtime_error("picker broke")), "C")),
              kPhotoC);
}

TEST_F(TransferableLoaderTest, LoadingAPhotoAgainMovesItToTheNewestPlace) {
    for (auto [id, bytes] : {std::pair{"A", kPhotoA}, {"B", kPhotoB}, {"C", kPhotoC}})
        ASSERT_EQ(load(ph::PhotosPickerItem::fromData(bytes, id)), bytes);
    // A again, with new bytes: one entry for A, now the newest; then D pushes out B.
    ASSERT_EQ(load(ph::PhotosPickerItem::fromData(kPhotoD, "A")), kPhotoD);
    ASSERT_EQ(load(ph::PhotosPickerItem::fromData(kPhotoD, "D")), kPhotoD);

    EXPECT_EQ(load(ph::PhotosPickerItem::empty("A")), kPhotoD);
    EXPECT_EQ(load(ph::PhotosPickerItem::empty("B")), std::nullopt);
    EXPECT_EQ(load(ph::PhotosPickerItem::empty("C")), kPhotoC);
}

TEST_F(TransferableLoaderTest, AnswersFromTheMemoryDoNotReorderIt) {
    for (auto [id, bytes] : {std::pair{"A", kPhotoA}, {"B", kPhotoB}, {"C", kPhotoC}})
        ASSERT_EQ(load(ph::PhotosPickerItem::fromData(bytes, id)), bytes);
    ASSERT_EQ(load(ph::PhotosPickerItem::empty("A")), kPhotoA);
    // A is still the oldest, so D pushes A out, not B.
    run([this] { return loader.remember(kPhotoD, "D"); });
    EXPECT_EQ(load(ph::PhotosPickerItem::empty("A")), std::nullopt);
    EXPECT_EQ(load(ph::PhotosPickerItem::empty("B")), kPhotoB);
}

TEST_F(TransferableLoaderTest, FailuresCarryTheirMessagesAndAreReportedOnce) {
    struct Case {
        const char* name;
        ph::PhotosPickerItem item;
        std::string message;
        bool reported; // made here as a GeneralError
    } cases[] = {
        {"no identifier", ph::PhotosPickerItem::fromData(kPhotoA), "No photo item identifier",
         true},
        {"nothing anywhere", ph::PhotosPickerItem::empty("EMPTY"), "Could not load transferable",
         true},
        {"not an image", ph::PhotosPickerItem::fromData({1, 2, 3, 4, 5, 6, 7, 8, 9}, "JUNK"),
         "Data not convertible", true},
        {"picker error, nothing else",
         ph::PhotosPickerItem::failing(std::make_exception_ptr(std::runtime_error("picker broke")),
                                       "BROKEN"),
         "picker broke", false},
    };
    for (const Case& c : cases) {
        testing::RecordingAnalyticsClients clients;
        const std::string message = testing::thrownMessage(
            [&] { run([this, item = c.item] { return loadImage(item, loader); }); });
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(testing::reportedErrors(clients),
                  c.reported ? std::vector<std::string>{c.message} : std::vector<std::string>{})
            << c.name;
    }
}

TEST_F(TransferableLoaderTest, ARotatedPhotoDecodesUpright) {
    // Stored 16 × 8, red on the left; orientation 6 shows the stored left edge at the top.
    const Bytes rotated = testing::jpegPhoto({{"Orientation", 6}});
    const ci::CIImage image = run([this, item = ph::PhotosPickerItem::fromData(rotated, "ROT")] {
        return loadImage(item, loader);
    });
    EXPECT_EQ(image.extent(), cg::CGRect(0, 0, 8, 16));
    std::uint8_t top[4], bottom[4];
    ASSERT_TRUE(ci::CIContext().render(image, top, 4, {4, 13, 1, 1}, ci::CIFormat::RGBA8,
                                       cg::CGColorSpace::sRGB()));
    ASSERT_TRUE(ci::CIContext().render(image, bottom, 4, {4, 2, 1, 1}, ci::CIFormat::RGBA8,
                                       cg::CGColorSpace::sRGB()));
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_GT(bottom[2], 200);
    EXPECT_LT(bottom[0], 60);
}

TEST(TransferableLoaderSharedTest, TheSharedLoaderReadsTheSharedLibrary) {
    TempLibrary photos;
    testing::ScopedSharedLibrary shared(photos.library);
    const std::string id = photos.addPhoto(testing::jpegPhoto({{"Orientation", 6}}));
    photos.library->setAuthorizationStatus(ph::PHAccessLevel::readWrite,
                                           ph::PHAuthorizationStatus::authorized);
    EXPECT_EQ(&TransferableLoader::shared(), &TransferableLoader::shared());
    // The picker has nothing; the shared library has the photo.
    const ci::CIImage image = concurrency::syncWait(loadImage(ph::PhotosPickerItem::empty(id)));
    EXPECT_EQ(image.extent(), cg::CGRect(0, 0, 8, 16));
}

} // namespace
} // namespace vx
