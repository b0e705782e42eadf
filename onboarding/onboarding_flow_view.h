// The onboarding's root view: a navigation stack over the flow model's path, the welcome screen at
// its root and one screen per route above it, with no system navigation bar anywhere (the screens
// draw their own back buttons), the onboarding's tint and its card style. The screens themselves
// come from `OnboardingScreenBuilders`, so the container only decides which screen a route shows
// and what it is given.
//
//     vx::OnboardingFlowView flow(root.onboardingFlowModel(), screens);
//     // presented full screen while the onboarding stage is `introduction`
//
// THREAD-SAFETY: main thread only, like every view and the flow model.
#pragma once

#include "onboarding/onboarding_answers.h"
#include "onboarding/onboarding_flow_model.h"
#include "platform/ui/ui.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vx {

/// What the welcome screen is given by the container.
struct WelcomeScreenInputs {
    /// Where the screen's count of slides seen starts.
    std::int64_t initialSlidesSeen = 1;
    /// Get started, with the number of slides seen.
    std::function<void(std::int64_t slidesSeen)> getStarted;
};

/// Makes the onboarding's screens; each builder is called whenever the stack needs that screen,
/// so the screen's own state (slides seen, keyboard focus, sheet state) starts fresh each time.
struct OnboardingScreenBuilders {
    /// The welcome screen at the root of the stack.
    std::function<ui::AnyView(const WelcomeScreenInputs&)> welcome;
    /// The source question, over the model.
    std::function<ui::AnyView(const std::shared_ptr<OnboardingFlowModel>&)> source;
    /// The intent question, over the model.
    std::function<ui::AnyView(const std::shared_ptr<OnboardingFlowModel>&)> intent;
    /// The example screen for an intent, over the model.
    std::function<ui::AnyView(UserIntent, const std::shared_ptr<OnboardingFlowModel>&)> sales;
};

/// The onboarding's navigation stack, bound two-way to `model->path`.
struct OnboardingFlowView : ui::View<OnboardingFlowView> {
    /// Every builder must be set.
    OnboardingFlowView(std::shared_ptr<OnboardingFlowModel> model,
                       OnboardingScreenBuilders screens);

    /// Redraws the stack whenever the model announces a change.
    ui::ObservedObject<OnboardingFlowModel> model;
    /// Where the screens come from.
    OnboardingScreenBuilders screens;

    ui::AnyView body() const;
    /// The screen a route shows, with the navigation bar and system back button hidden.
    ui::AnyView destination(const OnboardingRoute& route) const;
};

} // namespace vx
