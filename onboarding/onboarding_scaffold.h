// The frame shared by the onboarding's question and example screens (a top bar with a back button
// and a progress bar, scrolling content, a pinned footer), the heading of a question, and the
// modifier that lets a screen's elements rise and fade in one after another. Pure views: they
// call out only through the back action they are given.
//
//     vx::OnboardingScaffold(1.0 / 3, [model] { model->goBack(vx::OnboardingScreen::source); },
//                            true, [] { return content(); }, [] { return continueButton(); })
//     ui::AnyView(row).modifier(vx::FadeUpOnAppear(0.05))
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/ui.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vx {

/// A screen's content between a top bar and a pinned footer, on the onboarding background.
struct OnboardingScaffold : ui::View<OnboardingScaffold> {
    /// Built from the three values and two builders, one for the content and one for the footer.
    template <typename ContentBuilder, typename FooterBuilder>
    OnboardingScaffold(std::optional<double> progress, std::function<void()> onBack,
                       bool drawsBackground, ContentBuilder content, FooterBuilder footer)
        : progress(progress), onBack(std::move(onBack)), drawsBackground(drawsBackground),
          content(ui::AnyView(content())), footer(ui::AnyView(footer())) {}

    /// The completed fraction shown as the progress bar, when given.
    std::optional<double> progress;
    /// The back button's action; no back button when empty.
    std::function<void()> onBack;
    /// Whether the scaffold paints the screen background.
    bool drawsBackground;
    /// The screen's content, scrolling between the bars.
    ui::AnyView content;
    /// The view pinned at the bottom.
    ui::AnyView footer;

    ui::AnyView body() const;
    /// Whether there is a top bar at all (a back action or a progress is given).
    bool hasTopBar() const { return onBack != nullptr || progress.has_value(); }
};

/// A question's heading: the "onb_personalise" eyebrow, the title and an optional subtitle, all
/// wrapping freely.
struct OnboardingQuestionHeader : ui::View<OnboardingQuestionHeader> {
    explicit OnboardingQuestionHeader(std::string title,
                                      std::optional<std::string> subtitle = std::nullopt)
        : title(std::move(title)), subtitle(std::move(subtitle)) {}

    /// Already localised; shown as given.
    std::string title;
    /// Already localised; shown as given, when present.
    std::optional<std::string> subtitle;

    ui::AnyView body() const;
};

/// Hides the modified view 14 pt below its place until it appears, then springs it up while it
/// fades in, `delay` seconds later. With Reduce Motion the view is in place from the first frame.
/// The view keeps its visibility as long as it keeps its identity, so appearing again does not
/// replay the entry.
struct FadeUpOnAppear {
    explicit FadeUpOnAppear(double delay) : delay(delay) {}

    /// Seconds before the element starts to appear.
    double delay;
    /// Set once the element has appeared.
    ui::State<bool> isVisible{false};

    /// How far below its place a hidden element waits, in points.
    static constexpr double hiddenOffset = 14;
    /// The entry animation, started after `delay`.
    static ui::Animation entryAnimation(double delay);

    ui::AnyView body(ui::AnyView content) const;
};

} // namespace vx
