// One erase through the headless host over the real services: a temporary data folder holding
// the default on-device model, a photo library, the pending-result file store and the settings
// in memory, the cloud unreachable. A photo is picked, the people step finds nobody and hands
// over to the editor, the marked area is erased on the device, the original is looked at, the
// result is saved, and the library then holds the new photo.
#include "editing/flow/individual_photo_navigation_view_factory.h"
#include "pipeline/storage/file_pending_result_store.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/date.h"
#include "platform/foundation/file_manager.h"
#include "platform/photos/photo_library.h"
#include "tests/editing/support/editing_fakes.h"
#include "tests/services/memory_user_defaults.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace editing_fakes;
using ui::Query;

// Points the file manager's data directory at a folder chosen by the test. The pending store and
// the file repository below are both handed this object, so they work under the same root and
// nothing is written to the user's real data folder through it.
class DataFolder final : public foundation::FileManager {
public:
    explicit DataFolder(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path dataDirectory() const override { return root_; }

private:
    std::filesystem::path root_;
};

// Reports the model file as fetched at once, ignoring the flag and writing nothing. This only
// works because the test has copied the model into the Library folder before the erase begins.
class ModelInPlace final : public vx::InpaintingFileFetcher {
public:
    concurrency::TaskHandle<void> fetchModelFile(bool) override {
        return concurrency::TaskHandle<void>::completed();
    }
};

// Fails on each call, which leaves the device as the one place a result can come from.
class UnreachableCloud final : public vx::Inpainting {
public:
    Task<ci::CIImage> inpaint(ci::CIImage, ci::CIImage) override {
        throw std::runtime_error("The cloud cannot be reached");
        // Never reached, but its presence makes the function a coroutine, so the throw above goes
        // through the returned task and not straight out of the call.
        co_return ci::CIImage();
    }
};

class NobodyFinder final : public vx::PersonMaskFinding {
public:
    // An empty list is a successful answer without masks, not a failure, and it is what makes the
    // people step hand over to the editor.
    Task<std::vector<vx::Mask>> findPersonMasks(ci::CIImage) override { co_return {}; }
};

TEST(EditingFlowEndToEndTest, APickedPhotoIsErasedOnTheDeviceComparedAndSavedAsANewPhoto) {
    // The test thread has to be the main executor's thread before any service is built, because
    // this same thread does the draining below.
    MainExecutor::shared().bindToCurrentThread();
    vx::testing::TempDir data;
    // copy_file does not create missing parent folders, so Library must exist first.
    std::filesystem::create_directories(data / "Library");
    std::filesystem::copy_file(std::filesystem::path(VX_BUNDLE_RESOURCES_DIR) /
                                   "CloudKit/iCloud.app.vestrix/public/assets/inpainting.ptl",
                               data / "Library" / "inpainting.ptl");
    DataFolder files(data.path());
    auto library = std::make_shared<ph::PHPhotoLibrary>(data / "Photos");
    // Both access levels are granted up front, so neither adding the new photo nor reading the
    // library back depends on a permission prompt.
    library->setAuthorizationStatus(ph::PHAccessLevel::addOnly,
                                    ph::PHAuthorizationStatus::authorized);
    library->setAuthorizationStatus(ph::PHAccessLevel::readWrite,
                                    ph::PHAuthorizationStatus::authorized);
    // This is global state that outlives the test body, which is why the last line sets it back to
    // null.
    ph::PHPhotoLibrary::setShared(library);

    Journal journal;
    auto analytics = std::make_shared<JournalLogger>(journal);
    auto pending = std::make_shared<vx::FilePendingResultStore>(
        data / "Pending", [] { return foundation::Date::now(); }, files);
    // The cloud slot gets the inpainter that throws, and the slot after it, where the factory test
    // next door passes its local fake, stays null. The result therefore rests on the model file
    // copied above.
    auto results = std::make_shared<vx::PhotoResultViewModelFactory>(
        vx::PhotoResultViewModelFactory::Collaborators{
            analytics, std::make_shared<vx::ImageManager>(library),
            std::make_shared<ModelInPlace>(), std::make_shared<vx::FileRepository>(files),
            [] { return std::shared_ptr<vx::SegmentAnything>(); },
            std::make_shared<FakeSaveMethodStore>(), pending,
            std::make_shared<FakeBackgroundTasks>(journal),
            std::make_shared<vx::testing::MemoryUserDefaults>(), nullptr, nullptr,
            std::make_shared<UnreachableCloud>(), nullptr});
    // The flow and the result factory share one pending store, so a new pick clears the same place
    // the result screen works with.
    auto flow = std::make_shared<vx::IndividualPhotoNavigationViewFactory>(
        vx::IndividualPhotoNavigationViewFactory::Collaborators{
            analytics, std::make_shared<NobodyFinder>(),
            [] { return std::shared_ptr<vx::SegmentAnything>(); }, pending, results,
            [](ui::Binding<std::optional<ph::PhotosPickerItem>>, std::function<void()>) {
                // The home screen is only a label that ignores its binding and callback, since the
                // test starts the flow directly and not through a picker.
                return ui::AnyView(ui::Text::verbatim("home"));
            }});
    auto host = std::make_unique<ui::HeadlessHost>(flow->makeView([] {}, [] {}));
    host->drain();
    // Evaluates the condition again after a last drain, so the returned value describes the
    // settled state and a wait that ran out shows up as false in the caller's assertion.
    auto settle = [&](const std::function<bool()>& done) {
        vx::testing::waitUntil(done, [&] { host->drain(); });
        host->drain();
        return done();
    };
    // Returns a copy of the path, so a caller indexing it must check for emptiness on that same
    // call's terms.
    auto path = [&] { return flow->individualPhotoNavigationViewModel()->path.value(); };

    // Pick: nobody is found, the editor takes the people screen's place.
    auto selection = std::make_shared<FakePhotoSelection>();
    selection->photo =
        ci::CIImage::constantColor(ci::CIColor(0.2, 0.5, 0.3)).cropped({0, 0, 64, 48});
    flow->individualPhotoFlow()->start(selection);
    // The emptiness check must come first: the path has no first element before the pick is taken,
    // nor between the removal of the people route and the arrival of the editor.
    ASSERT_TRUE(settle([&] {
        return !path().empty() && path()[0].kind() == vx::IndividualPhotoPath::Case::editMask;
    }));

    // The editor's stroke: a band across the middle, handed on as the editor does.
    auto stroke =
        ci::CIImage::constantColor(ci::CIColor::white())
            .cropped({16, 20, 32, 8})
            .composited(ci::CIImage::constantColor(ci::CIColor::clear()).cropped({0, 0, 64, 48}));
    // The mask is white for x from 16 to 48 and y from 20 to 28 and clear elsewhere, with the
    // photo's full 64 by 48 extent. The copied path lives until the end of this statement, so the
    // completion may change the real path while it runs.
    path()[0].asEditMask()->completion(*selection->photo, stroke);
    ASSERT_TRUE(settle([&] {
        return host->exists(Query::verbatim(foundation::localized("save"))) &&
               journal.count("event:photoResult_s_removed") == 1;
    })) << host->dump();
    // Exactly one remote failure shows that the cloud was tried and threw, so the result on screen
    // was made without it.
    EXPECT_EQ(journal.count("event:remote_inpaint_failed"), 1u) << "the device answered";

    host->tap(Query::verbatim(foundation::localized("view_before")));
    host->drain();
    EXPECT_EQ(journal.count("event:photoResult_a_viewBefore"), 1u);

    host->tap(Query::verbatim(foundation::localized("save")));
    ASSERT_TRUE(settle([&] { return journal.count("event:photoResult_s_saved") == 1; }));
    library->flush();
    // The library started in a fresh folder, so a count of one means the save added a single photo
    // and did not run twice.
    EXPECT_EQ(library->fetchAllAssets().count(), 1u) << "the library holds the new photo";
    EXPECT_TRUE(host->exists(Query::verbatim(foundation::localized("saved"))));

    // The order matters: the views go first, then the work they left queued runs while the
    // services and the library still exist, and only then is the shared library taken away.
    host.reset();
    MainExecutor::shared().drain();
    ph::PHPhotoLibrary::setShared(nullptr);
}

} // namespace
