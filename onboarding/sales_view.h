// The onboarding's last screen, the example made for the user's intent: an eyebrow and title,
// the before-and-after wipe of an example pair, three points, and a link to a sheet of seven more
// reasons. Its Continue ends the onboarding. What it shows comes from `SalesContent`, made from
// the intent alone; every report goes through the shared flow model.
//
//     ui::AnyView(vx::SalesView(vx::UserIntent::objects, model))  // the `sales` route's screen
//
// THREAD-SAFETY: main thread only, like every view and the flow model.
#pragma once

#include "onboarding/onboarding_answers.h"
#include "onboarding/onboarding_flow_model.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vx {

/// What the example screen shows for one intent.
struct SalesContent {
    /// One bullet point: a symbol tile and a text.
    struct Point {
        /// The system symbol on the tile.
        std::string systemImage;
        /// The localisation key of the text.
        std::string textKey;
        bool operator==(const Point&) const = default;
    };

    /// Localisation key of the eyebrow above the title.
    std::string eyebrowKey;
    /// Localisation key of the title.
    std::string titleKey;
    /// The before photo of the example pair, an asset image.
    std::string beforeImage;
    /// The after photo of the example pair, an asset image.
    std::string afterImage;
    /// Which part of the pair stays in view when cropped.
    ui::UnitPoint focus;
    /// Three points, in order.
    std::vector<Point> points;

    /// The content for `intent`.
    static SalesContent make(UserIntent intent);
    bool operator==(const SalesContent&) const = default;
};

/// The sheet of further reasons over the example screen.
struct MoreReasonsSheet : ui::View<MoreReasonsSheet> {
    /// One reason: a symbol, a title and a body; identified by its title.
    struct Reason {
        std::string systemImage;
        std::string titleKey;
        std::string bodyKey;
        bool operator==(const Reason&) const = default;
    };

    MoreReasonsSheet(std::function<void(const std::string&)> close, std::vector<Reason> reasons)
        : close(std::move(close)), reasons(std::move(reasons)) {}

    /// Closes the sheet, naming how: "got_it" or "close_button".
    std::function<void(const std::string&)> close;
    /// The reasons, in the order shown.
    std::vector<Reason> reasons;

    /// The seven reasons the example screen shows.
    static const std::vector<Reason>& allReasons();

    ui::AnyView body() const;
};

/// The example screen for one intent.
struct SalesView : ui::View<SalesView> {
    /// The screen for `intent` over the shared model, with its sheet state and close method
    /// starting as given (the container passes closed and "swipe").
    SalesView(UserIntent intent, std::shared_ptr<OnboardingFlowModel> model,
              bool showMoreReasons = false, std::string closeMethod = "swipe");

    /// The full progress bar.
    static constexpr double progress = 1;
    /// The wipe's height.
    static constexpr double wipeHeight = 272;

    /// The intent whose example is shown.
    UserIntent intent;
    /// Redraws the screen on every published change of the model.
    ui::ObservedObject<OnboardingFlowModel> model;
    /// Whether the more-reasons sheet is up.
    ui::State<bool> showMoreReasons;
    /// How the sheet was last closed: "swipe", "got_it" or "close_button".
    ui::State<std::string> closeMethod;

    ui::AnyView body() const;

private:
    ui::AnyView content() const;
};

} // namespace vx
