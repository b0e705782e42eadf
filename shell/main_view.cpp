/*
 * Hosts the photo flow and lays the launch screen, onboarding, a pending result and settings over
 * it. The onboarding stage drives the launch: an introduction opens the onboarding cover, while a
 * completed one fades the launch screen and then looks for a pending result. A timeout ends the
 * launch if no stage has done so. The methods are const and capture copies of the view, because
 * those copies share the same state storage and a change made through one reaches the screen.
 */
#include "shell/main_view.h"

#include "app/design/button_styles.h"
#include "app/design/firebase_screen_view_modifier.h"
#include "editing/pending/pending_result_view.h"
#include "editing/pending/pending_result_view_model.h"
#include "onboarding/onboarding_flow_view.h"
#include "pipeline/photos/result_saver.h"
#include "pipeline/photos/settings_opener.h"
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"
#include "shell/launch_loading_view.h"

namespace vx {
namespace {

// A navigation view around a settings screen, titled "settings", with a leading "close".
ui::AnyView settingsNavigation(ui::AnyView screen, std::function<void()> close) {
    // Both settings covers are built here and differ in `close`: the main view's clears
    // `showSettings`, while the pending-result screen supplies its own.
    return ui::NavigationView(
        screen.navigationTitle(ui::Text("settings"))
            .toolbar(
                {ui::ToolbarItem(ui::ToolbarItemPlacement::topBarLeading,
                                 ui::AnyView(ui::Button(ui::Text("close"), std::move(close))))}));
}

} // namespace

// The root has to be made as a `shared_ptr`, since its onboarding model takes a weak pointer to
// it.
MainView::MainView() : MainView(std::make_shared<CompositionRoot>()) {}

// A null clock, an empty flow and absent stages each have a fallback; the one for the stages is
// chosen in `body()`. The clock is held as a raw pointer, so it must outlive the timeout task that
// sleeps on it.
MainView::MainView(std::shared_ptr<CompositionRoot> root, concurrency::Clock* clock, FlowMaker flow,
                   std::optional<combine::Publisher<OnboardingStage>> stages)
    : compositionRoot(std::move(root)),
      clock(clock ? clock : &concurrency::MonotonicClock::shared()),
      flow(flow ? std::move(flow) : FlowMaker(&MainView::defaultFlow)), stages(std::move(stages)) {}

ui::AnyView MainView::defaultFlow(CompositionRoot& root, std::function<void()> settingsTapped,
                                  std::function<void()> showSaveSettings) {
    // The first call builds the flow's factory and, through it, the services that factory needs.
    return root.individualPhotoNavigationViewFactory()->makeView(std::move(settingsTapped),
                                                                 std::move(showSaveSettings));
}

void MainView::openSettings(bool focusesSaving) const {
    // Written first, so the cover's content is built with it.
    settingsFocusesSaving.set(focusesSaving);
    showSettings.set(true);
}

// May be called repeatedly, as the stage publisher delivers. An introduction does not call
// `finishLaunch()`; the launch then ends when the onboarding cover appears, and that path loads no
// pending result.
void MainView::decideLaunch(OnboardingStage stage) const {
    switch (stage) {
    case OnboardingStage::introduction:
        if (showOnboarding.get())
            return;
        // While the launch screen is up, the cover appears without animation, so it replaces that
        // screen directly. If the timeout has already ended the launch, the cover is presented
        // with its usual animation.
        if (isLaunching.get()) {
            ui::Transaction transaction;
            transaction.disablesAnimations = true;
            ui::withTransaction(transaction, [&] { showOnboarding.set(true); });
        } else {
            showOnboarding.set(true);
        }
        return;
    case OnboardingStage::complete:
        // Has no visible effect for a user who finished onboarding earlier, since the cover was
        // never opened.
        showOnboarding.set(false);
        finishLaunch();
        return;
    }
}

void MainView::finishLaunch() const {
    // The stage and the timeout can both arrive here. The first one clears the flag and the later
    // one returns, so the fade and the load run at most once.
    if (!isLaunching.get())
        return;
    ui::withAnimation(ui::Animation::easeOut(launchFadeDuration), [&] { isLaunching.set(false); });
    // The task runs on after this call returns, so it holds its own copy of the view and not
    // `this`.
    MainView self = *this;
    concurrency::spawnOnMain(
        [self]() -> concurrency::Task<void> { co_await self.loadPendingResult(); });
}

concurrency::Task<void> MainView::loadPendingResult() const {
    // Copying the pointer keeps the store alive while the coroutine is suspended.
    auto store = compositionRoot->pendingResults();
    auto result = co_await store->loadPending();
    // A result presents the cover; an empty one leaves it closed.
    pendingResult.set(std::move(result));
}

concurrency::Task<void> MainView::launchTimeout() const {
    try {
        co_await concurrency::sleep(*clock, launchTimeoutDuration);
    } catch (const concurrency::CancellationError&) {
        // A cancelled wait is not an error: the check runs at once.
    }
    // Checked after the wait because a stage may have ended the launch in the meantime; nothing is
    // logged then.
    if (!isLaunching.get())
        co_return;
    compositionRoot->analytics()->logEvent("launch_status_timeout", {});
    finishLaunch();
}

// Runs on each appearance. The manager is built once and then merely read, but the fetch is
// requested again every time.
void MainView::prepareServices() const {
    compositionRoot->userPropertyManager();
    // Started and forgotten: the download, when needed, runs in the background.
    compositionRoot->inpaintingFileFetcher()->fetchModelFile(true);
}

std::shared_ptr<PendingResultViewModel>
MainView::makePendingResultViewModel(const PendingResult& result) const {
    auto& root = *compositionRoot;
    // The callback below needs only this state. Setting it to nothing closes the cover that shows
    // the result.
    auto pending = pendingResult;
    // The values are matched to the fields by position, so their order must follow the declaration
    // of `Dependencies`.
    PendingResultViewModel::Dependencies dependencies{
        result,
        root.pendingResults(),
        ImageCreatingAndEditing(root.imageManager()),
        std::make_shared<PhotoLibraryPermissions>(),
        root.saveMethodStore(),
        std::make_shared<SettingsOpener>(),
        root.analytics(),
        [pending] { pending.set(std::nullopt); },
    };
    return PendingResultViewModel::make(std::move(dependencies));
}

ui::AnyView MainView::body() const {
    const MainView self = *this;
    auto& root = *compositionRoot;

    // The flow is built even while the launch screen hides it. Its two callbacks open the same
    // settings cover and differ only in whether saving is focused.
    auto content = flow(
        root, [self] { self.openSettings(false); }, [self] { self.openSettings(true); });
    // `finishLaunch()` clears the flag inside an animation, which is what makes this opacity
    // transition a fade.
    ui::AnyView launchLayer = isLaunching.get()
                                  ? LaunchLoadingView(false).transition(ui::Transition::opacity())
                                  : ui::AnyView(ui::EmptyView());

    auto settingsFactory = root.settingsViewFactory();
    return content.overlay(launchLayer, ui::Alignment::center())
        .onReceive(stages ? *stages : root.onboardingRepository()->onboardingStage(),
                   [self](OnboardingStage stage) { self.decideLaunch(stage); })
        .onAppear([self] { self.prepareServices(); })
        .task(
            [self] {
                // Returning the handle lets the view's task modifier manage the timeout along with
                // the view.
                return concurrency::spawnOnMain(
                    [self]() -> concurrency::Task<void> { co_await self.launchTimeout(); });
            },
            ui::TaskPriority::userInitiated)
        .fullScreenCover(showOnboarding.binding(),
                         [self] {
                             // Clears the flag once onboarding is on screen, so the launch layer
                             // goes away beneath the cover. A later `finishLaunch()` then returns
                             // at once.
                             auto launching = self.isLaunching;
                             return OnboardingFlowView(self.compositionRoot->onboardingModel())
                                 .onAppear([launching] { launching.set(false); });
                         })
        .fullScreenCover(
            pendingResult.binding(),
            [self, settingsFactory](const PendingResult& result) {
                // The view gets a function that makes its model, and that function copies `result`
                // because the parameter is only a reference.
                return ui::AnyView(
                           PendingResultView(
                               [self, result] { return self.makePendingResultViewModel(result); },
                               [settingsFactory](std::function<void()> close) {
                                   // Always focuses saving, whatever `settingsFocusesSaving`
                                   // holds.
                                   return settingsNavigation(settingsFactory->makeView(true),
                                                             std::move(close));
                               }))
                    .modifier(FirebaseScreenViewModifier{"PendingResult"});
            })
        .fullScreenCover(showSettings.binding(),
                         [self, settingsFactory] {
                             // The focus is read when the cover's content is built, so it reflects
                             // the latest `openSettings()` call.
                             auto shown = self.showSettings;
                             return settingsNavigation(
                                 settingsFactory->makeView(self.settingsFocusesSaving.get()),
                                 [shown] { shown.set(false); });
                         })
        .groupBoxStyle(VXCardGroupBoxStyle());
}

} // namespace vx
