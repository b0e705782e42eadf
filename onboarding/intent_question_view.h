// The onboarding's "what do you want to remove" question: three cards (people the user knows,
// people in the background, objects), each with a small picture in which the thing to remove
// fades out and back under a dashed selection marker. A tap on a card answers at once and leads
// to the example screen for that answer; there is no Continue. The screen keeps no state.
//
//     ui::AnyView(vx::IntentView(model))   // the container's screen for the `intent` route
//
// THREAD-SAFETY: main thread only, like every view and the flow model.
#pragma once

#include "onboarding/onboarding_answers.h"
#include "onboarding/onboarding_flow_model.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>

namespace vx {

/// An intent card's 84 × 84 picture; hidden from accessibility.
struct IntentIllustration : ui::View<IntentIllustration> {
    explicit IntentIllustration(UserIntent intent) : intent(intent) {}

    /// The picture's side, in points.
    static constexpr double side = 84;
    /// The opacity of the thing to remove while faded.
    static constexpr double fadedOpacity = 0.15;

    /// The answer pictured.
    UserIntent intent;
    /// Drives the fading of the thing to remove; set once the picture appears.
    ui::State<bool> faded{false};

    /// The endless fade of the thing to remove.
    static ui::Animation fadeAnimation();
    /// The person silhouette scaled by `scale` about its origin, then moved to (`x`, `y`).
    static ui::Shape silhouette(double scale, double x, double y);

    ui::AnyView body() const;
};

/// One answer card: the picture, the title and body, and a chevron, on a card that is all tap
/// target.
struct IntentCard : ui::View<IntentCard> {
    IntentCard(UserIntent intent, std::function<void()> action)
        : intent(intent), action(std::move(action)) {}

    /// The answer the card stands for.
    UserIntent intent;
    /// Run when the card is tapped.
    std::function<void()> action;

    /// Localisation key of the card's title ("onb_intent_known_title", ...).
    static const char* titleKey(UserIntent intent);
    /// Localisation key of the card's body.
    static const char* bodyKey(UserIntent intent);

    ui::AnyView body() const;
};

/// The intent question screen, made with the shared flow model alone.
struct IntentView : ui::View<IntentView> {
    explicit IntentView(std::shared_ptr<OnboardingFlowModel> model) : model(std::move(model)) {}

    /// The completed fraction shown in the top bar.
    static constexpr double progress = 2.0 / 3;

    /// Redraws the screen on every published change of the model.
    ui::ObservedObject<OnboardingFlowModel> model;

    /// When the card at `offset` (0, 1, 2) starts to rise into place.
    static double cardEntryDelay(std::size_t offset) { return 0.05 + 0.06 * double(offset); }

    ui::AnyView body() const;
};

} // namespace vx
