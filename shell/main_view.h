// The app's only root view: the editing flow as its content, the launch screen over it while the
// app launches, and the full-screen covers for the onboarding, a result an earlier run left
// unsaved, and the settings. It owns the composition root and runs the launch: the onboarding
// stage decides whether the onboarding shows, the launch ends once (a "complete" stage, the
// onboarding's appearance, or a 3-second timeout), and then the pending result is offered.
//
//     ui::HeadlessHost host(ui::AnyView(vx::MainView(root, &manualClock)));
//
// THREAD-SAFETY: main thread only, like every view; its tasks run there too.
#pragma once

#include "platform/concurrency/clock.h"
#include "platform/ui/ui.h"
#include "shell/composition_root.h"

#include <functional>
#include <memory>
#include <optional>

namespace vx {

class PendingResultViewModel;

struct MainView : ui::View<MainView> {
    /// The editing flow's root view, given the settings-tapped and show-saving-settings callbacks.
    using FlowMaker =
        std::function<ui::AnyView(CompositionRoot& root, std::function<void()> settingsTapped,
                                  std::function<void()> showSaveSettings)>;

    /// A main view over a new composition root, on the shared monotonic clock.
    MainView();
    /// Over `root`, with the launch timeout on `clock` (the shared monotonic clock when null),
    /// which must outlive the view's task.
    /// `stages` replaces the root's onboarding-stage stream (tests of a launch no stage ends).
    explicit MainView(std::shared_ptr<CompositionRoot> root, concurrency::Clock* clock = nullptr,
                      FlowMaker flow = {},
                      std::optional<combine::Publisher<OnboardingStage>> stages = std::nullopt);

    std::shared_ptr<CompositionRoot> compositionRoot;
    ui::State<bool> showOnboarding{false};
    ui::State<bool> isLaunching{true};
    ui::State<bool> showSettings{false};
    ui::State<bool> settingsFocusesSaving{false};
    ui::State<std::optional<PendingResult>> pendingResult{std::nullopt};
    concurrency::Clock* clock;
    FlowMaker flow;
    std::optional<combine::Publisher<OnboardingStage>> stages;

    ui::AnyView body() const;

    void decideLaunch(OnboardingStage stage) const;
    void finishLaunch() const;
    concurrency::Task<void> loadPendingResult() const;
    concurrency::Task<void> launchTimeout() const;
    void prepareServices() const;
    void openSettings(bool focusesSaving) const;
    std::shared_ptr<PendingResultViewModel>
    makePendingResultViewModel(const PendingResult& result) const;

    /// How long the launch may take before it is ended anyway.
    static constexpr concurrency::Clock::Duration launchTimeoutDuration = std::chrono::seconds(3);
    /// The launch screen's fade-out.
    static constexpr double launchFadeDuration = 0.25;

    /// The editing flow of the root's editing-flow factory.
    static ui::AnyView defaultFlow(CompositionRoot& root, std::function<void()> settingsTapped,
                                   std::function<void()> showSaveSettings);
};

} // namespace vx
