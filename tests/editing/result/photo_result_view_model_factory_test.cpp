// The result screen's factory: one chain and one review store for every screen, the chain
// choosing through the privacy setting and timing the erase under "inpaintingTime", each view
// action bound as the screen expects, a failed erase as the screen shows it, and the editor-again
// over a result.
#include "app/design/buttons.h"
#include "app/design/container_view.h"
#include "editing/result/photo_result_view_model_factory.h"
#include "editing/widgets/flow_stage_indicator_view.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/bundle.h"
#include "platform/photos/photo_library.h"
#include "tests/editing/support/editing_fakes.h"
#include "tests/services/memory_user_defaults.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

namespace {

using namespace editing_fakes;
using ui::Query;
using vx::PhotoResultViewModelFactory;

// Builds the real factory over fakes and checks what it wires together: the dependencies, the
// erase chain, the view's actions and the editor. The fakes write to one shared journal, which the
// tests read to see which calls and events took place. Some tests call the model and view
// directly, while others place them in a headless host and act through what is on screen. The main
// executor is bound to the test thread, so main-thread work runs only when a test waits or drains.
class PhotoResultViewModelFactoryTest : public ::testing::Test {
protected:
    PhotoResultViewModelFactoryTest() {
        MainExecutor::shared().bindToCurrentThread();
        // The remote inpainter answers blue and the local one green, so the colour of a result
        // tells which of them ran. The factory already exists at this point but shares these two
        // objects, so the results still reach it.
        remote->setResult(solid(0, 0, 1));
        local->setResult(localResult);
    }
    // Draining here runs the tasks still queued while the journal and the fakes they may touch are
    // alive, because members are destroyed only after this body.
    ~PhotoResultViewModelFactoryTest() override { MainExecutor::shared().drain(); }

    // Each call makes a new selection, while the two callbacks write to the fixture's journal
    // through this, so a route must not be used after the fixture is gone.
    PhotoResultViewModelFactory::Route route() {
        auto selection = std::make_shared<FakePhotoSelection>();
        selection->photo = solid(0.2, 0.4, 0.6);
        return {selection, solid(0.2, 0.4, 0.6), solid(1, 1, 1), [this] { journal.add("goBack"); },
                [this] { journal.add("retry"); }};
    }

    // The fakes below are constructed with this journal, so it has to be declared before them. It
    // is then also destroyed after them.
    Journal journal;
    ci::CIImage localResult = solid(0, 1, 0);
    vx::testing::TempDir folder;
    std::shared_ptr<vx::testing::MemoryUserDefaults> defaults =
        std::make_shared<vx::testing::MemoryUserDefaults>();
    std::shared_ptr<JournalLogger> analytics = std::make_shared<JournalLogger>(journal);
    std::shared_ptr<FakeInpainter> remote = std::make_shared<FakeInpainter>(journal);
    std::shared_ptr<FakeInpainter> local = std::make_shared<FakeInpainter>(journal);
    // The factory comes last because its collaborators are read from the members above: the
    // analytics, the folder, the defaults and both inpainters. The segmentation supplier returns a
    // null pointer, so these tests run without a model.
    PhotoResultViewModelFactory factory{PhotoResultViewModelFactory::Collaborators{
        analytics,
        std::make_shared<vx::ImageManager>(
            std::make_shared<ph::PHPhotoLibrary>(folder.path() / "library")),
        nullptr, nullptr, [] { return std::shared_ptr<vx::SegmentAnything>(); },
        std::make_shared<FakeSaveMethodStore>(), std::make_shared<FakePendingStore>(journal),
        std::make_shared<FakeBackgroundTasks>(journal), defaults,
        std::make_shared<FakePermissions>(), nullptr, remote, local}};
};

TEST_F(PhotoResultViewModelFactoryTest, EveryScreenGetsTheOneChainAndTheOneReviewStore) {
    auto first = factory.makeDependencies(route(), [] {});
    auto second = factory.makeDependencies(route(), [] {});
    ASSERT_TRUE(first.inpainter);
    EXPECT_EQ(first.inpainter, second.inpainter);
    EXPECT_EQ(first.requestReviewStore.retrieving, second.requestReviewStore.retrieving);
    // The cast turns the factory's store into the interface type that the dependencies hold, so
    // both sides compare the address of the same base object.
    EXPECT_EQ(first.requestReviewStore.storing.get(),
              static_cast<vx::StoreRequestedReview*>(factory.requestReviewStore().get()));
    EXPECT_EQ(factory.inpaintingTimeRepository()->storedInpaintingTime(), 20.0)
        << "nothing stored yet: the starting estimate";
}

TEST_F(PhotoResultViewModelFactoryTest, TheChainFollowsThePrivacySettingAndTimesTheErase) {
    defaults->set(true, "privacyModeEnabled");
    auto chain = factory.inpainter();
    // The lambda copies the chain pointer, which keeps the chain alive until the erase has
    // finished.
    auto erased = concurrency::runOnMain(
        [chain] { return chain->inpaint(solid(0.2, 0.4, 0.6), solid(1, 1, 1)); });
    EXPECT_TRUE(erased.isIdenticalTo(localResult));
    EXPECT_EQ(local->inputs().size(), 1u) << "privacy on: on the device";
    EXPECT_TRUE(remote->inputs().empty());
    EXPECT_LT(defaults->doubleValue("inpaintingTime"), 20.0) << "the estimate moved";
    // The fake erase takes almost no time, so the stored estimate drops below the starting 20
    // seconds. It must still stay above zero.
    EXPECT_GT(defaults->doubleValue("inpaintingTime"), 0.0);
}

TEST_F(PhotoResultViewModelFactoryTest, TheViewsActionsWriteTheModelAsTheScreenExpects) {
    auto model = factory.makeViewModel(factory.makeDependencies(route(), [] {}));
    auto view = factory.makeView(model);
    const auto before = model->viewState();
    view.viewBefore();
    EXPECT_EQ(analytics->names(), std::vector<std::string>{"photoResult_a_viewBefore"});
    EXPECT_EQ(model->viewState(), before) << "only logs";

    // Both values are set by hand so that the two actions below have something to clear. No erase
    // or save has run on this model.
    model->state.modify([](vx::PhotoResultViewState& s) {
        s.shouldRequestReview = true;
        s.editorImage = solid(1, 0, 0);
    });
    std::vector<bool> flagWhenRecorded;
    // Subscribed after the setup, the sink notes the flag with every state it is sent, and the
    // last note must be false.
    auto watching = model->state.publisher().sink([&](const vx::PhotoResultViewState& s) {
        flagWhenRecorded.push_back(s.shouldRequestReview);
    });
    view.reviewRequested();
    EXPECT_FALSE(model->viewState().shouldRequestReview);
    EXPECT_EQ(analytics->names().back(), "reviewRequested");
    EXPECT_GT(defaults->doubleValue("lastReviewRequestSecondsSince1970"), 0.0);
    EXPECT_EQ(journal.indexOf("event:reviewRequested") >= 0, true);
    EXPECT_EQ(flagWhenRecorded.back(), false)
        << "the flag is cleared before the prompt is recorded";

    view.dismissEditor();
    EXPECT_FALSE(model->viewState().editorImage);
}

TEST_F(PhotoResultViewModelFactoryTest, AFailedEraseIsToldAndSaveAfterItNeitherSavesNorSaysSaved) {
    // Neither the cloud nor the device can erase. The screen as a person meets it: the message,
    // then a Save that is still offered and does nothing, without a word of success.
    remote->setResult(std::nullopt);
    local->setResult(std::nullopt);
    const auto d = factory.makeDependencies(route(), [] {});
    // The container gets closures instead of finished objects, so the model is made inside the
    // host. The test therefore never holds the model and judges by the journal and the screen
    // alone.
    ui::HeadlessHost host(ui::AnyView(vx::ContainerView<vx::PhotoResultViewModel>(
        [this, d] { return factory.makeViewModel(d); },
        [this](const std::shared_ptr<vx::PhotoResultViewModel>& model) {
            return ui::AnyView(factory.makeView(model));
        })));
    // Drains the host while waiting, then once more so that the screen catches up with the last
    // change. It evaluates the condition again at the end, so a wait that ran out returns false
    // and fails the ASSERT around it.
    auto settle = [&](const std::function<bool()>& done) {
        vx::testing::waitUntil(done, [&] { host.drain(); });
        host.drain();
        return done();
    };
    // No test code calls load here: showing the container is enough to start the erase and reach
    // this error.
    ASSERT_TRUE(settle([&] { return journal.count("event:photoResult_s_error") == 1; }));
    ASSERT_TRUE(host.alert()) << host.dump();
    EXPECT_TRUE(host.exists(Query::key("general_error")));
    host.tap(Query::key("ok"));
    host.drain();
    EXPECT_FALSE(host.alert());

    host.tap(Query::verbatim(foundation::localized("save")));
    ASSERT_TRUE(settle([&] { return journal.count("event:photoResult_a_save") == 1; }));
    // The tap is logged as a save, but the event that names the method is missing, so the save
    // stopped before it chose one.
    EXPECT_EQ(journal.count("event:photoResult_a_saveWithMethod"), 0u) << "nothing to save";
    EXPECT_EQ(journal.count("event:photoResult_s_saved"), 0u);
    EXPECT_FALSE(host.exists(Query::verbatim(foundation::localized("saved"))));
    EXPECT_TRUE(host.exists(Query::verbatim(foundation::localized("save"))));
    EXPECT_FALSE(host.alert());
}

TEST_F(PhotoResultViewModelFactoryTest, TheEditorAgainShowsTheResultWithTheCompletionText) {
    MainExecutor::shared().bindToCurrentThread();
    std::vector<std::string> finished;
    ui::HeadlessHost host(factory.makeEditor(
        solid(0, 0, 1), [&](ci::CIImage, ci::CIImage) { finished.push_back("finished"); }));
    host.drain();
    EXPECT_TRUE(host.exists(Query::verbatim(foundation::localized("drawing_complete_action"))));
    EXPECT_FALSE(host.navigationTitle()) << "no title";
    EXPECT_FALSE(host.exists(Query::type<vx::FlowStageIndicatorView>())) << "no stages";
}

} // namespace
