// Saving a result: which access each method needs, the alert and its save-as-new offer, the
// outcome of every kind of write failure, the settings opener, and the saver over the real
// writer and library.
#include "pipeline/photos/result_saver.h"
#include "pipeline/photos/settings_opener.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task_handle.h"
#include "platform/ui/uikit_application.h"
#include "tests/pipeline/photos/photos_fixtures.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>

namespace vx {
namespace {

using Status = ph::PHAuthorizationStatus;
using Level = ph::PHAccessLevel;

// Tests the saver first against fakes, then against the real writer and a temporary library. A
// save checks the status of the access its method needs, calls the writer, and on failure looks at
// the status again to tell a refusal from a plain failure. The fakes share that story: the
// writer's hook can change the statuses in the middle of a write and then throw. The library tests
// run the same path as a task on a loop that the test thread drives. The last two tests cover the
// permission reader and the settings opener alone.
class FakePermissions final : public PhotoLibraryPermissionChecking {
public:
    // Counts the read per level, then answers. A level absent from statuses would be inserted by
    // operator[] with the zero value, so a test that replaces the map should give both levels.
    Status authorizationStatus(Level level) override {
        ++reads[level];
        return statuses[level];
    }
    // Both levels start authorised, so a test that sets nothing gets as far as the writer.
    std::map<Level, Status> statuses{{Level::addOnly, Status::authorized},
                                     {Level::readWrite, Status::authorized}};
    std::map<Level, int> reads;
};

// Records each write and ends it as the test says.
class FakeImageSaver final : public ImageCreating, public ImageEditing {
public:
    // Records the call before running the hook, so a write made to fail still leaves its trace.
    // This is a coroutine: what the hook throws is kept in the task and comes out where the task
    // is awaited.
    concurrency::Task<void> createImage(ci::CIImage, ci::ImageProperties metadata,
                                        bool keepOriginalDate) override {
        // The flag and the metadata go into one string, so a single comparison shows that both
        // reached the writer unchanged.
        calls.push_back(std::string("create keepOriginalDate=") +
                        (keepOriginalDate ? "true" : "false") + " " + metadata.dump());
        if (onWrite)
            onWrite();
        co_return;
    }
    // An edit is handed no metadata, so only the photo's identifier is recorded.
    concurrency::Task<void> editImage(std::string imageId, ci::CIImage) override {
        calls.push_back("edit " + imageId);
        if (onWrite)
            onWrite();
        co_return;
    }
    std::vector<std::string> calls;
    // Empty means the write succeeds. It is tested before each call because calling an empty
    // std::function throws.
    std::function<void()> onWrite;
};

const ci::ImageProperties kMetadata = {{"{Exif}", {{"FNumber", 1.8}}}};

struct SaverFixture {
    SaverFixture()
        : writer(std::make_shared<FakeImageSaver>()),
          permissions(std::make_shared<FakePermissions>()), saver(writer, permissions) {}
    // Blocks until the save ends and lets its exceptions through, which the cancellation test
    // depends on. The identifier is passed for new photos too, though only an edit records it.
    SaveOutcome save(SaveMethod method) {
        return concurrency::syncWait(
            saver.save(ci::CIImage::constantColor({1, 0, 0, 1}).cropped({0, 0, 4, 4}), kMetadata,
                       "PHOTO-1", method));
    }
    // Declared before saver, because members are initialised in this order and the saver is built
    // from these two. The tests keep hold of both to change statuses and read calls after
    // construction.
    std::shared_ptr<FakeImageSaver> writer;
    std::shared_ptr<FakePermissions> permissions;
    ResultSaver saver;
};

TEST(ResultSaverTest, EachMethodChecksItsAccessLevelBeforeWriting) {
    // Matches no named status; it must not be taken for a refusal.
    const Status unlisted = static_cast<Status>(7);
    struct Case {
        const char* name;
        SaveMethod method;
        // Edits are decided by read-write and new photos by add-only: "new today authorised" saves
        // although read-write is denied. Only denied and restricted stop a save; not determined,
        // limited and the unlisted value go ahead.
        Status readWrite, addOnly;
        // The flag in noPermission is the offer to save as new. It is true only for a refused edit
        // whose add-only status is authorised or not determined here; with add-only denied or
        // restricted, the new photo would be refused as well.
        SaveOutcome outcome;
        // Empty for the refusals, which shows that the check comes before the writer is touched.
        std::vector<std::string> calls;
    } cases[] = {
        {"edit refused, add-only authorised: offer",
         SaveMethod::editOriginal,
         Status::denied,
         Status::authorized,
         SaveOutcome::noPermission({SaveMethod::editOriginal, true}),
         {}},
        {"edit refused, add-only denied: no offer",
         SaveMethod::editOriginal,
         Status::denied,
         Status::denied,
         SaveOutcome::noPermission({SaveMethod::editOriginal, false}),
         {}},
        {"edit restricted, add-only not determined: offer",
         SaveMethod::editOriginal,
         Status::restricted,
         Status::notDetermined,
         SaveOutcome::noPermission({SaveMethod::editOriginal, true}),
         {}},
        {"edit refused, add-only restricted: no offer",
         SaveMethod::editOriginal,
         Status::denied,
         Status::restricted,
         SaveOutcome::noPermission({SaveMethod::editOriginal, false}),
         {}},
        {"new today restricted",
         SaveMethod::newPhotoToday,
         Status::authorized,
         Status::restricted,
         SaveOutcome::noPermission({SaveMethod::newPhotoToday, false}),
         {}},
        {"new original date denied",
         SaveMethod::newPhotoOriginalDate,
         Status::authorized,
         Status::denied,
         SaveOutcome::noPermission({SaveMethod::newPhotoOriginalDate, false}),
         {}},
        {"new today authorised",
         SaveMethod::newPhotoToday,
         Status::denied,
         Status::authorized,
         SaveOutcome::saved(),
         {"create keepOriginalDate=false " + kMetadata.dump()}},
        {"new original date limited",
         SaveMethod::newPhotoOriginalDate,
         Status::denied,
         Status::limited,
         SaveOutcome::saved(),
         {"create keepOriginalDate=true " + kMetadata.dump()}},
        {"edit not determined goes ahead",
         SaveMethod::editOriginal,
         Status::notDetermined,
         Status::denied,
         SaveOutcome::saved(),
         {"edit PHOTO-1"}},
        {"a status added later goes ahead",
         SaveMethod::editOriginal,
         unlisted,
         Status::denied,
         SaveOutcome::saved(),
         {"edit PHOTO-1"}},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so the read counts and recorded calls start from nothing.
        SaverFixture f;
        f.permissions->statuses = {{Level::readWrite, c.readWrite}, {Level::addOnly, c.addOnly}};
        EXPECT_EQ(f.save(c.method), c.outcome) << c.name;
        EXPECT_EQ(f.writer->calls, c.calls) << c.name;
        // A new-photo alert never reads the add-only status a second time.
        if (c.method != SaveMethod::editOriginal)
            EXPECT_EQ(f.permissions->reads[Level::addOnly], 1) << c.name;
    }
}

TEST(ResultSaverTest, WriteFailuresBecomeOutcomes) {
    struct Case {
        const char* name;
        SaveMethod method;
        // Changes the statuses while the write is running, as the answer to a prompt would; empty
        // leaves them as they were.
        std::function<void(FakePermissions&)> duringWrite;
        // Chooses the exception: the user's own cancellation gives declined whatever the statuses
        // are, while a general error makes the outcome depend on them.
        bool cancelled;
        SaveOutcome outcome;
    } cases[] = {
        {"cancelled", SaveMethod::editOriginal, {}, true, SaveOutcome::declined()},
        {"failed, still granted", SaveMethod::newPhotoToday, {}, false, SaveOutcome::failed()},
        {"failed after the user refused the prompt", SaveMethod::newPhotoToday,
         [](FakePermissions& p) { p.statuses[Level::addOnly] = Status::denied; }, false,
         SaveOutcome::noPermission({SaveMethod::newPhotoToday, false})},
        {"edit failed after the read-write prompt was refused", SaveMethod::editOriginal,
         [](FakePermissions& p) { p.statuses[Level::readWrite] = Status::denied; }, false,
         SaveOutcome::noPermission({SaveMethod::editOriginal, true})},
    };
    for (const Case& c : cases) {
        SaverFixture f;
        // Not determined passes the first check for both methods, so each failure happens inside
        // the write. In the last case read-write turns denied during the edit, while add-only
        // stays not determined, hence noPermission with the offer set.
        f.permissions->statuses = {{Level::readWrite, Status::notDetermined},
                                   {Level::addOnly, Status::notDetermined}};
        auto* permissions = f.permissions.get();
        f.writer->onWrite = [&c, permissions] {
            if (c.duringWrite)
                c.duringWrite(*permissions);
            if (c.cancelled)
                throw ImageError::userCancelled();
            throw std::runtime_error("the write failed");
        };
        EXPECT_EQ(f.save(c.method), c.outcome) << c.name;
    }
}

TEST(ResultSaverTest, ACancelledWriteIsPassedOnNotMadeAnOutcome) {
    for (const SaveMethod method : {SaveMethod::newPhotoToday, SaveMethod::editOriginal}) {
        SCOPED_TRACE(rawValue(method));
        SaverFixture f;
        // Unlike ImageError::userCancelled, which is the user's answer and becomes declined, this
        // means the task itself was cancelled and has to reach the caller.
        f.writer->onWrite = [] { throw concurrency::CancellationError(); };
        EXPECT_THROW(f.save(method), concurrency::CancellationError);
    }
}

// The saver over the real writer and a real library, driven from a main loop.
class ResultSaverLibraryTest : public ::testing::Test {
protected:
    // The permission reader is given no library and reads the shared one, so shared must point at
    // the same library that the image manager writes to.
    ResultSaverLibraryTest()
        : shared(photos.library), saver(std::make_shared<ImageManager>(photos.library),
                                        std::make_shared<PhotoLibraryPermissions>()) {
        photos.setBoth(Status::authorized);
    }

    SaveOutcome save(std::string photoId, SaveMethod method) {
        // The save runs as a task on the loop rather than under syncWait, so that returning to the
        // calling thread can be observed.
        auto handle =
            concurrency::spawn(loop, [this, photoId, method]() -> concurrency::Task<SaveOutcome> {
                SaveOutcome outcome = co_await saver.save(
                    testing::twoColourImage(4, 4, {1, 0, 0, 1}, {0, 0, 1, 1}), {}, photoId, method);
                // The saver comes back to the thread it was called on.
                endedOnLoop = loop.isCurrent();
                co_return outcome;
            });
        // This thread has to run the loop itself: a plain blocking wait would leave nothing to
        // resume the task. The limit of 30 seconds turns a hang into a test failure.
        EXPECT_TRUE(loop.runUntil([&] { return handle.isDone(); }, std::chrono::seconds(30)));
        return handle.get();
    }

    // Declared first, so that it exists when shared and saver are built from its library and is
    // destroyed after them.
    testing::TempLibrary photos;
    testing::ScopedSharedLibrary shared;
    concurrency::MainExecutor loop;
    ResultSaver saver;
    bool endedOnLoop = false;
};

TEST_F(ResultSaverLibraryTest, SavesAsANewPhotoAndEndsOnTheCallersThread) {
    EXPECT_EQ(save("", SaveMethod::newPhotoToday), SaveOutcome::saved());
    EXPECT_TRUE(endedOnLoop);
    EXPECT_EQ(photos.library->fetchAllAssets().count(), 1u);
}

TEST_F(ResultSaverLibraryTest, ARefusedPromptWhileNotDeterminedIsNoPermission) {
    // Replaces the authorised status from the constructor. Not determined passes the saver's first
    // check, the write then leads to the prompt, the handler refuses, and the second look at the
    // status gives noPermission instead of failed.
    photos.setBoth(Status::notDetermined);
    photos.library->setAuthorizationRequestHandler(
        [](Level, ph::PHPhotoLibrary::AuthorizationHandler answer) { answer(Status::denied); });
    EXPECT_EQ(save("", SaveMethod::newPhotoOriginalDate),
              SaveOutcome::noPermission({SaveMethod::newPhotoOriginalDate, false}));
}

TEST_F(ResultSaverLibraryTest, ACancelledEditIsDeclinedAndAMissingPhotoFailed) {
    const std::string id = photos.addPhoto(testing::jpegPhoto());
    // Returning false turns down the change, as a user would in the confirmation dialog.
    photos.library->setChangeConfirmationHandler([](const ph::PHChangeSummary&) { return false; });
    EXPECT_EQ(save(id, SaveMethod::editOriginal), SaveOutcome::declined());
    photos.library->setChangeConfirmationHandler({});
    // Well formed but belonging to no photo. Access is still authorised, so the outcome is failed
    // and not noPermission.
    EXPECT_EQ(save("00000000-0000-0000-0000-000000000000/L0/001", SaveMethod::editOriginal),
              SaveOutcome::failed());
    // The same photo can still be edited, so the refusal above left nothing behind that blocks it.
    EXPECT_EQ(save(id, SaveMethod::editOriginal), SaveOutcome::saved());
}

TEST(PhotoLibraryPermissionsTest, ReadsTheSharedLibraryWithoutAsking) {
    testing::TempLibrary photos;
    testing::ScopedSharedLibrary shared(photos.library);
    // The two levels get different statuses, so reading the wrong level would show.
    photos.library->setAuthorizationStatus(Level::addOnly, Status::limited);
    photos.library->setAuthorizationStatus(Level::readWrite, Status::restricted);
    PhotoLibraryPermissions permissions;
    EXPECT_EQ(permissions.authorizationStatus(Level::addOnly), Status::limited);
    EXPECT_EQ(permissions.authorizationStatus(Level::readWrite), Status::restricted);
    EXPECT_EQ(photos.library->authorizationStatus(Level::readWrite), Status::restricted);
}

TEST(SettingsOpenerTest, OpensTheAppsSettingsPage) {
    // The application object is shared by the whole process, and the check below compares the full
    // list of opened pages.
    ui::Application::shared().reset();
    SettingsOpener().openSettings();
    EXPECT_EQ(ui::Application::shared().openedURLs(),
              std::vector<std::string>{ui::Application::openSettingsURLString});
}

} // namespace
} // namespace vx
