// The editing flow's factory: the picking step's model, the stack's root (the picking screen
// around the home screen, settings logged before the sheet opens), and a pick going through
// people (nobody found leads to the editor) to the result screen, each screen with its name,
// over one path shared by the stack and the coordinator.
#include "editing/flow/individual_photo_navigation_view_factory.h"
#include "editing/widgets/flow_stage_indicator_view.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/bundle.h"
#include "platform/photos/photo_library.h"
#include "tests/editing/support/editing_fakes.h"
#include "tests/services/memory_user_defaults.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace editing_fakes;
using ui::Query;
using vx::FindATargetFlowViewAction;
using vx::IndividualPhotoNavigationViewFactory;

// Answers with an empty list, so the people screen leaves by itself and the tests need no face
// detection.
class NobodyFinder final : public vx::PersonMaskFinding {
public:
    Task<std::vector<vx::Mask>> findPersonMasks(ci::CIImage) override { co_return {}; }
};

TEST(IndividualFindATargetViewModelTest, HandsThePickOnAndOnlyClearsItsFlags) {
    std::vector<std::shared_ptr<vx::PhotoSelection>> picked;
    // The model is given only a callback for the pick. It does not push a route itself, which is
    // why the pick can be checked through a plain vector.
    vx::IndividualFindATargetViewModel model(
        [&](std::shared_ptr<vx::PhotoSelection> s) { picked.push_back(std::move(s)); });
    vx::FindATargetFlowViewState start;
    start.bodyTextKey = "select_photo_body";
    EXPECT_EQ(model.state(), start);

    auto selection = std::make_shared<FakePhotoSelection>();
    model.send(FindATargetFlowViewAction::photoPicked(selection));
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], selection);
    EXPECT_EQ(model.state(), start) << "a pick changes no state";

    // Both flags are raised by hand through the published state, so that each action can be seen
    // to clear its own.
    model.published.modify([](vx::FindATargetFlowViewState& s) {
        s.errorMessage = "x";
        s.showCannotAccessImageMessage = true;
    });
    // Clears the error only. The access flag stays up until the next action, after which the state
    // equals the starting one again.
    model.send(FindATargetFlowViewAction{FindATargetFlowViewAction::Kind::clearError, nullptr});
    EXPECT_FALSE(model.state().errorMessage);
    model.send(
        FindATargetFlowViewAction{FindATargetFlowViewAction::Kind::goToAccessSettings, nullptr});
    EXPECT_EQ(model.state(), start) << "settings only clear the access flag";
}

// Builds the whole factory over fakes that write to one journal, so the order of events from
// different collaborators can be compared. The journal is declared before the fakes that refer to
// it and the host after everything its views use.
class IndividualPhotoNavigationViewFactoryTest : public ::testing::Test {
protected:
    // Binds the main executor to the test thread, then gives the two inpainters different results,
    // so that an image from one cannot pass for an image from the other.
    IndividualPhotoNavigationViewFactoryTest() {
        MainExecutor::shared().bindToCurrentThread();
        remote->setResult(solid(0, 0, 1));
        local->setResult(solid(0, 1, 0));
    }
    // The host is dropped and the queue drained in the body, before the members are destroyed, so
    // late work from the views still finds the journal and the fakes.
    ~IndividualPhotoNavigationViewFactoryTest() override {
        host.reset();
        MainExecutor::shared().drain();
    }

    // Called by each test and not by the constructor, so a test can arrange its fakes before the
    // first screen appears. The two callbacks leave their names in the journal when the views call
    // them.
    void mount() {
        host = std::make_unique<ui::HeadlessHost>(factory->makeView(
            [this] { journal.add("settingsSheet"); }, [this] { journal.add("saveSettings"); }));
        host->drain();
    }
    // Returns nothing, so a wait that runs out is only noticed by the expectations that follow it.
    void settle(const std::function<bool()>& done) {
        vx::testing::waitUntil(done, [this] { host->drain(); });
        host->drain();
    }
    // Lists the screens in the order they were logged, including those already left, which the
    // path can no longer show.
    std::vector<std::string> screenNames() const {
        std::vector<std::string> names;
        for (const auto& call : clients.calls("backend.logScreenView"))
            names.push_back(call.name);
        return names;
    }
    std::vector<vx::IndividualPhotoPath> path() {
        return factory->individualPhotoNavigationViewModel()->path.value();
    }

    Journal journal;
    vx::testing::RecordingAnalyticsClients clients;
    vx::testing::TempDir folder;
    std::shared_ptr<JournalLogger> analytics = std::make_shared<JournalLogger>(journal);
    std::shared_ptr<FakeInpainter> remote = std::make_shared<FakeInpainter>(journal);
    std::shared_ptr<FakeInpainter> local = std::make_shared<FakeInpainter>(journal);
    std::shared_ptr<FakePendingStore> pending = std::make_shared<FakePendingStore>(journal);
    // The model fetcher and the file repository are null because both inpainters are passed in
    // ready made, the remote one before the local one.
    std::shared_ptr<vx::PhotoResultViewModelFactory> results =
        std::make_shared<vx::PhotoResultViewModelFactory>(
            vx::PhotoResultViewModelFactory::Collaborators{
                analytics,
                std::make_shared<vx::ImageManager>(
                    std::make_shared<ph::PHPhotoLibrary>(folder.path() / "library")),
                nullptr, nullptr, [] { return std::shared_ptr<vx::SegmentAnything>(); },
                std::make_shared<FakeSaveMethodStore>(), pending,
                std::make_shared<FakeBackgroundTasks>(journal),
                std::make_shared<vx::testing::MemoryUserDefaults>(),
                std::make_shared<FakePermissions>(), nullptr, remote, local});
    // The home screen is reduced to one button wired to the settings callback it receives, which
    // gives the test something to tap. The picker binding is ignored.
    std::shared_ptr<IndividualPhotoNavigationViewFactory> factory =
        std::make_shared<IndividualPhotoNavigationViewFactory>(
            IndividualPhotoNavigationViewFactory::Collaborators{
                analytics, std::make_shared<NobodyFinder>(),
                [] { return std::shared_ptr<vx::SegmentAnything>(); }, pending, results,
                [](ui::Binding<std::optional<ph::PhotosPickerItem>>,
                   std::function<void()> settingsTapped) {
                    return ui::AnyView(
                        ui::Button(ui::Text::verbatim("home settings"), std::move(settingsTapped)));
                }});
    std::unique_ptr<ui::HeadlessHost> host;
};

TEST_F(IndividualPhotoNavigationViewFactoryTest, TheRootIsThePickingScreenAroundTheHomeScreen) {
    mount();
    EXPECT_EQ(screenNames(), std::vector<std::string>{"SelectPhoto"});
    host->tap(Query::verbatim("home settings"));
    // Only the last two entries count, since mounting may have logged events before them. The size
    // check keeps end() - 2 inside the vector.
    auto entries = journal.entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(entries.end() - 2, entries.end()),
              (std::vector<std::string>{"event:home_settings_tapped", "settingsSheet"}));

    // Compares pointers: a second coordinator or people factory would not share state with the one
    // the views already use.
    EXPECT_EQ(factory->individualPhotoFlow(), factory->individualPhotoFlow()) << "made once";
    EXPECT_EQ(factory->selectPeopleViewFactory(), factory->selectPeopleViewFactory());
}

TEST_F(IndividualPhotoNavigationViewFactoryTest, APickGoesThroughPeopleAndTheEditorToTheResult) {
    mount();
    auto selection = std::make_shared<FakePhotoSelection>();
    selection->photo = solid(0.2, 0.4, 0.6, 40, 30);
    factory->individualPhotoFlow()->start(selection);
    host->drain();
    // Waits for at least one removal and then expects exactly one, so a second removal is reported
    // as a wrong count and not as a wait that ran out.
    settle([&] { return journal.count("removePending") >= 1; });
    EXPECT_EQ(journal.count("removePending"), 1u) << "the pick drops the kept result";
    // Nobody in the photo: the people screen gives its place to the editor by itself.
    settle([&] {
        return !path().empty() && path()[0].kind() == vx::IndividualPhotoPath::Case::editMask;
    });
    // One route, not two: the editor took the people route's place, so going back from it leads to
    // the picker.
    ASSERT_EQ(path().size(), 1u);
    EXPECT_EQ(path()[0].kind(), vx::IndividualPhotoPath::Case::editMask);
    // The people screen was on show long enough to be logged although nobody was found, so its
    // name stands between the picker and the editor.
    EXPECT_EQ(screenNames(),
              (std::vector<std::string>{"SelectPhoto", "SelectIndividualFace", "Confirm erase"}));
    EXPECT_EQ(host->navigationTitle(), ui::TextContent::key("stage_drawing"));
    EXPECT_TRUE(host->exists(Query::type<vx::FlowStageIndicatorView>()));
    EXPECT_TRUE(host->exists(Query::verbatim(foundation::localized("continue"))));

    // Stands in for the continue button by calling the route's completion with the photo and a 10
    // by 10 mask. The copied path lasts for the whole statement, while the real one grows to two
    // routes.
    path()[0].asEditMask()->completion(
        solid(0.2, 0.4, 0.6, 40, 30),
        ci::CIImage::constantColor(ci::CIColor::white()).cropped({0, 0, 10, 10}));
    host->drain();
    ASSERT_EQ(path().size(), 2u);
    EXPECT_EQ(path()[1].kind(), vx::IndividualPhotoPath::Case::openImage);
    EXPECT_EQ(screenNames().back(), "EraseIndividual");
    // The erase starts after the result screen appears, so the test waits for the remote inpainter
    // to receive its first input.
    settle([&] { return !remote->inputs().empty(); });
    EXPECT_EQ(remote->inputs().size(), 1u) << "privacy off: the chain erases remotely";
}

} // namespace
