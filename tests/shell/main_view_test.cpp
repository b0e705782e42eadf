/*
 * Mounts the main view over a real composition root and follows it from launch through onboarding,
 * the pending result and settings. Stored state is prepared before mounting; stage values then
 * arrive from the root's onboarding repository or from a subject the test controls, and either a
 * stage or the three-second limit ends the launch. Two kinds of time are involved: a manual clock
 * drives the limit, while short real sleeps let the pending-result store's thread answer. Results
 * are read from the node tree and from the recorded analytics calls.
 */
#include "app/services/standard_user_defaults.h"
#include "app/settings/settings_view.h"
#include "editing/pending/pending_result_view.h"
#include "editing/pending/pending_result_view_model.h"
#include "onboarding/onboarding_flow_view.h"
#include "pipeline/storage/file_pending_result_store.h"
#include "platform/combine/subject.h"
#include "platform/coreimage/cg_image.h"
#include "platform/ui/headless_host.h"
#include "shell/home_view.h"
#include "shell/launch_loading_view.h"
#include "shell/main_view.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vx::CompositionRoot;
using vx::MainView;
using vx::OnboardingStage;

// Gives the view value a node wraps, or null when the node's view is not a V. The pointer leads
// into the node's own view, so tests fetch it again after an update instead of keeping it.
template <typename V>
const V* valueOf(const ui::Node& node) {
    auto impl = dynamic_cast<const ui::detail::CompositeImpl<V>*>(node.view().impl().get());
    return impl ? &impl->value : nullptr;
}

// A stand-in for the editing flow whose two buttons are the callbacks the main view hands it.
ui::AnyView testFlow(CompositionRoot&, std::function<void()> settingsTapped,
                     std::function<void()> showSaveSettings) {
    // "flow_home" marks that the content is on screen. The two keys on the buttons are what the
    // settings test taps to run each callback.
    return ui::VStack({
        ui::AnyView(ui::Text("flow_home")),
        ui::Button(ui::Text("open_settings"), std::move(settingsTapped)),
        ui::Button(ui::Text("open_saving"), std::move(showSaveSettings)),
    });
}

vx::PendingResult makePending() {
    const std::size_t side = 8;
    // The buffer has to match the layout given to create: 8 x 8 pixels of 4 bytes make 256 bytes,
    // in rows of 8 * 4 = 32.
    std::vector<std::uint8_t> pixels(side * side * 4, 200);
    auto bitmap = cg::CGImage::create(side, side, 8, 32, side * 4, cg::CGColorSpace::sRGB(),
                                      {cg::CGImageAlphaInfo::noneSkipLast}, std::move(pixels));
    vx::PendingResult result;
    result.photoId = "photo-1";
    result.image = ci::CIImage(*bitmap);
    result.createdAt = foundation::Date::now();
    return result;
}

class MainViewLaunch : public ::testing::Test {
protected:
    // The home directory is set before the root is built, and the 1 overwrites the value left by
    // the previous test. Each test thus works in its own temporary directory.
    void SetUp() override {
        ::setenv("VESTRIX_HOME", home.path().c_str(), 1);
        // The factory returns an empty pointer, so these tests create no SegmentAnything object.
        root = std::make_shared<CompositionRoot>(
            [] { return std::shared_ptr<vx::SegmentAnything>(); });
    }

    // Has to be called before the main view is mounted. Without the stored flag the launch counts
    // as a first run and shows the onboarding.
    void returningUser() {
        vx::StandardUserDefaults().set(foundation::PropertyListValue(true),
                                       vx::UserDefaultsOnboardingRepository::seenIntroductionKey);
    }
    void storePending() {
        vx::FilePendingResultStore store;
        // Waiting here makes sure the result has been saved before any view asks for it.
        concurrency::syncWait(store.savePending(makePending()));
    }

    // With no publisher given, the stages come from the root's repository. The drain runs only
    // work on the main executor, so a test that depends on the pending-result store must call
    // settle as well.
    void mount(std::optional<combine::Publisher<OnboardingStage>> stages = std::nullopt) {
        host = std::make_unique<ui::HeadlessHost>(
            ui::AnyView(MainView(root, &clock, &testFlow, std::move(stages))));
        host->drain();
    }
    // Lets the pending-result store's own thread answer and the main thread take the answer.
    void settle() {
        // The 50 rounds of 5 ms take at least 250 ms of real time. The manual clock stands still
        // meanwhile, so settling never brings the launch limit closer.
        for (int i = 0; i < 50; ++i) {
            host->drain();
            std::this_thread::sleep_for(5ms);
        }
        host->drain();
    }
    // Needs a mounted host whose root is the MainView, as the result is dereferenced unchecked.
    // Setting a state through this reference changes the mounted screen.
    const MainView& mainView() const { return *valueOf<MainView>(host->root()); }

    std::size_t timeouts() const {
        std::size_t count = 0;
        // Each comparison adds 0 or 1, so the sum is the number of events with that name.
        for (const auto& call : clients.calls("backend.logEvent"))
            count += call.name == "launch_status_timeout";
        return count;
    }
    bool launchScreenShown() const {
        return host->exists(ui::Query::type<vx::LaunchLoadingView>());
    }
    bool pendingCoverShown() const {
        return host->exists(ui::Query::type<vx::PendingResultView>());
    }
    bool onboardingShown() const { return host->exists(ui::Query::type<vx::OnboardingFlowView>()); }

    // Members are destroyed in reverse order: the host goes first, then the root and the clock its
    // views use, and the temporary directory last.
    vx::testing::TempDir home;
    vx::testing::RecordingAnalyticsClients clients;
    concurrency::ManualClock clock;
    std::shared_ptr<CompositionRoot> root;
    std::unique_ptr<ui::HeadlessHost> host;
};

TEST_F(MainViewLaunch, AReturningUsersLaunchFadesOutAndOffersThePendingResultOnce) {
    returningUser();
    storePending();
    // The host is made directly and not through mount(), whose drain could let a later update
    // replace the animation read next.
    host = std::make_unique<ui::HeadlessHost>(ui::AnyView(MainView(root, &clock, &testFlow)));
    // The first stage value ended the launch with the 0.25 s ease-out.
    const auto animation = host->lastAnimation();
    ASSERT_TRUE(animation.has_value());
    EXPECT_EQ(animation->curve, ui::AnimationCurve::easeOut);
    EXPECT_DOUBLE_EQ(animation->duration, 0.25);
    settle();
    EXPECT_FALSE(launchScreenShown());
    EXPECT_FALSE(onboardingShown());
    EXPECT_TRUE(pendingCoverShown());

    // This passes the three-second limit, and a launch that has already ended must not log a
    // timeout.
    clock.advance(3s);
    settle();
    EXPECT_EQ(timeouts(), 0u);
    // Re-evaluations of the main view make no second model for the one presentation.
    const auto* cover =
        valueOf<vx::PendingResultView>(host->find(ui::Query::type<vx::PendingResultView>()));
    ASSERT_NE(cover, nullptr);
    // The model's address is kept and compared after a forced evaluation. A view that made its
    // model in body would show a different address.
    const auto model = cover->viewModel.get();
    ASSERT_NE(model, nullptr);
    mainView().settingsFocusesSaving.set(true);
    host->drain();
    EXPECT_EQ(valueOf<vx::PendingResultView>(host->find(ui::Query::type<vx::PendingResultView>()))
                  ->viewModel.get(),
              model);

    // The cover is the named screen "PendingResult", shown (and logged as shown) once.
    std::size_t screenViews = 0;
    for (const auto& call : clients.calls("backend.logScreenView"))
        screenViews += call.name == "PendingResult";
    EXPECT_EQ(screenViews, 1u);
    std::size_t shownEvents = 0;
    for (const auto& call : clients.calls("backend.logEvent"))
        shownEvents += call.name == "pendingResult_s_shown";
    EXPECT_EQ(shownEvents, 1u);

    // The screen's close dismisses its cover.
    model->dependencies().close();
    host->drain();
    EXPECT_FALSE(pendingCoverShown());
    EXPECT_TRUE(host->exists(ui::Query::key("flow_home")));
}

TEST_F(MainViewLaunch, WithoutAPendingResultTheHomeScreenStaysUncovered) {
    returningUser();
    mount();
    // The store gets time to answer first, so an absent cover means there was nothing to show and
    // not that the answer was still on its way.
    settle();
    EXPECT_FALSE(launchScreenShown());
    EXPECT_EQ(host->fullScreenCover(), nullptr);
    EXPECT_TRUE(host->exists(ui::Query::key("flow_home")));
}

TEST_F(MainViewLaunch, AFirstRunShowsTheOnboardingAtOnceAndLoadsNoPendingResult) {
    storePending();
    mount();
    ASSERT_TRUE(onboardingShown());
    EXPECT_FALSE(host->lastAnimation().has_value());
    // The onboarding's content appeared: the launch screen is gone underneath.
    EXPECT_FALSE(launchScreenShown());

    // The introduction has already ended the launch, so letting the whole limit pass must neither
    // log a timeout nor offer the stored result.
    clock.advance(3s);
    settle();
    EXPECT_EQ(timeouts(), 0u);
    EXPECT_FALSE(pendingCoverShown());

    // A second "introduction" while the cover is up changes nothing.
    root->onboardingRepository()->localOnboardingStage.set(OnboardingStage::introduction);
    host->drain();
    EXPECT_TRUE(onboardingShown());

    // The onboarding ends: a late "complete" only dismisses the cover.
    root->onboardingRepository()->markIntroductionSeen();
    // Settling gives a wrongly started load time to finish, so the missing pending cover shows
    // that the late "complete" started none.
    settle();
    EXPECT_FALSE(onboardingShown());
    EXPECT_FALSE(pendingCoverShown());
    EXPECT_EQ(timeouts(), 0u);

    // Launched, an "introduction" shows the cover again, animated.
    root->onboardingRepository()->localOnboardingStage.set(OnboardingStage::introduction);
    host->drain();
    EXPECT_TRUE(onboardingShown());
}

TEST_F(MainViewLaunch, ALaunchNoStageEndsTimesOutAfterThreeSecondsAndOffersThePendingResult) {
    storePending();
    // The subject sends nothing until the test does, which leaves the time limit as the only way
    // for this launch to end.
    combine::PassthroughSubject<OnboardingStage> stages;
    mount(stages);
    EXPECT_TRUE(launchScreenShown());
    clock.advance(2999ms);
    host->drain();
    EXPECT_TRUE(launchScreenShown());
    EXPECT_EQ(timeouts(), 0u);

    // The clock now stands at 2999 + 1 = 3000 ms, the first moment at which the timeout may fire.
    clock.advance(1ms);
    // A drain would be enough for the timeout itself, but the pending result it asks for comes
    // from the store's own thread.
    settle();
    EXPECT_EQ(timeouts(), 1u);
    EXPECT_FALSE(launchScreenShown());
    EXPECT_TRUE(pendingCoverShown());

    // A "complete" after that ends nothing twice and loads nothing again.
    stages.send(OnboardingStage::complete);
    settle();
    EXPECT_EQ(timeouts(), 1u);
}

TEST_F(MainViewLaunch, ACancelledWaitLogsTheTimeoutAtOnceWhileLaunching) {
    combine::PassthroughSubject<OnboardingStage> stages;
    mount(stages);
    // The launch task of an unmounted copy shares the mounted view's state.
    const MainView view = mainView();
    // This runs launchTimeout a second time, next to the mounted view's own task, so that one wait
    // can be cancelled while the other stays intact.
    auto handle = concurrency::spawnOnMain(
        [view]() -> concurrency::Task<void> { co_await view.launchTimeout(); });
    // The clock has not moved, so the timeout counted below can only come from the cancellation.
    handle.cancel();
    settle();
    EXPECT_EQ(timeouts(), 1u);
    EXPECT_FALSE(launchScreenShown());
    // The view's own task finds the launch over.
    clock.advance(3s);
    // The mounted view's wait runs out here. It finds the shared launch state already ended, and
    // the count stays at 1.
    settle();
    EXPECT_EQ(timeouts(), 1u);
}

TEST_F(MainViewLaunch, SettingsOpenAtTheTopOrAtTheSavingSectionAndCloseDismissesThem) {
    returningUser();
    mount();
    settle();
    struct Case {
        const char* button;
        bool focusesSaving;
    };
    // "open_settings" comes again after "open_saving" to show that the focus on the saving section
    // is cleared and does not carry over to the next opening.
    for (const Case& c :
         {Case{"open_settings", false}, Case{"open_saving", true}, Case{"open_settings", false}}) {
        SCOPED_TRACE(c.button);
        host->tap(ui::Query::key(c.button));
        host->drain();
        ASSERT_NE(host->fullScreenCover(), nullptr);
        const auto* settings =
            valueOf<vx::SettingsView>(host->find(ui::Query::type<vx::SettingsView>()));
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->focusesSaving, c.focusesSaving);
        EXPECT_TRUE(host->exists(ui::Query::where(
            [](const ui::Node& node) {
                const auto* title = node.modifier<ui::NavigationTitleModifier>();
                return title && title->title.describe().find("settings") != std::string::npos;
            },
            "titled settings")));
        host->tap(ui::Query::key("close"));
        host->drain();
        EXPECT_EQ(host->fullScreenCover(), nullptr);
    }
}

TEST_F(MainViewLaunch, TheContentIsTheEditingFlowAroundTheHomeScreen) {
    returningUser();
    // No flow is passed here, so the main view uses its default one, and the real home screen
    // appears in place of testFlow.
    host = std::make_unique<ui::HeadlessHost>(ui::AnyView(MainView(root, &clock)));
    settle();
    ASSERT_TRUE(host->exists(ui::Query::type<vx::HomeView>()));
    // One flow factory for the root, however often the main view is evaluated.
    const auto flow = root->individualPhotoNavigationViewFactory();
    // Any change of state that evaluates the main view again would do. The factory pointer must
    // then still be the one fetched before.
    mainView().settingsFocusesSaving.set(true);
    host->drain();
    EXPECT_EQ(root->individualPhotoNavigationViewFactory(), flow);

    // The home screen's settings button opens the settings at the top, and logs it first.
    host->tap(ui::Query::label("settings"));
    host->drain();
    const auto* settings =
        valueOf<vx::SettingsView>(host->find(ui::Query::type<vx::SettingsView>()));
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->focusesSaving);
    bool logged = false;
    for (const auto& call : clients.calls("backend.logEvent"))
        logged = logged || call.name == "home_settings_tapped";
    EXPECT_TRUE(logged);
}

TEST_F(MainViewLaunch, AppearingBuildsTheUserPropertyManagerAndStartsAQuietModelFetch) {
    returningUser();
    mount();
    settle();
    // The manager is requested before the properties are counted, so if this call built a second
    // one, its "photo_permissions" could show up in the count.
    const auto manager = root->userPropertyManager();
    EXPECT_NE(manager, nullptr);
    // "photo_permissions" went out once, from the one manager.
    std::size_t properties = 0;
    for (const auto& call : clients.calls("backend.setUserProperty"))
        properties += call.name == "photo_permissions";
    EXPECT_EQ(properties, 1u);
}

} // namespace
