// The onboarding's root view: a navigation stack over the flow model's path, the welcome screen at
// its root and one screen per route above it (the source question, the intent question, the
// example screen for the chosen intent), with no system navigation bar anywhere (the screens draw
// their own back buttons), the onboarding's tint and its card style.
//
//     vx::OnboardingFlowView flow(root.onboardingFlowModel());
//     // presented full screen while the onboarding stage is `introduction`
//
// THREAD-SAFETY: main thread only, like every view and the flow model.
#pragma once

#include "onboarding/onboarding_answers.h"
#include "onboarding/onboarding_flow_model.h"
#include "platform/ui/ui.h"

#include <memory>

namespace vx {

/// The onboarding's navigation stack, bound two-way to `model->path`.
struct OnboardingFlowView : ui::View<OnboardingFlowView> {
    explicit OnboardingFlowView(std::shared_ptr<OnboardingFlowModel> model)
        : model(std::move(model)) {}

    /// Redraws the stack whenever the model announces a change.
    ui::ObservedObject<OnboardingFlowModel> model;

    ui::AnyView body() const;
    /// The screen a route shows, with the navigation bar and system back button hidden; its own
    /// state (keyboard focus, sheet state, close method) starts fresh each time it is made.
    ui::AnyView destination(const OnboardingRoute& route) const;
};

} // namespace vx
