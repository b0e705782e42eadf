// The onboarding's "where did you hear of us" question: seven radio rows over the flow model's
// chosen source, and a free-text field shown while the answer is Other. The screen keeps only its
// keyboard focus; the answer and the typed text live in the shared flow model, which every tap,
// the screen's appearance, Back and Continue go through.
//
//     ui::AnyView(vx::SourceView(model))   // the container's screen for the `source` route
//
// THREAD-SAFETY: main thread only, like every view and the flow model.
#pragma once

#include "onboarding/onboarding_answers.h"
#include "onboarding/onboarding_flow_model.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>

namespace vx {

/// The round selection mark at the end of a source row; hidden from accessibility.
struct RadioIndicator : ui::View<RadioIndicator> {
    RadioIndicator(bool isSelected, double size) : isSelected(isSelected), size(size) {}

    /// A filled circle with a check mark when true, an outline otherwise.
    bool isSelected;
    /// Width and height of the mark, in points.
    double size;

    /// How a change of selection animates.
    static ui::Animation selectionAnimation();

    ui::AnyView body() const;
};

/// One answer of the source question: symbol tile, title and radio mark on a card.
struct SourceOptionRow : ui::View<SourceOptionRow> {
    SourceOptionRow(AcquisitionSource source, bool isSelected, std::function<void()> action)
        : source(source), isSelected(isSelected), action(std::move(action)) {}

    /// The answer the row stands for.
    AcquisitionSource source;
    /// Whether it is the chosen answer.
    bool isSelected;
    /// Run when the row is tapped.
    std::function<void()> action;

    /// The localisation key of the answer's title ("onb_source_social", ...).
    static const char* titleKey(AcquisitionSource source);
    /// The system symbol shown for the answer ("heart", ...).
    static const char* symbolName(AcquisitionSource source);

    ui::AnyView body() const;
};

/// The source question screen, made with the shared flow model alone.
struct SourceView : ui::View<SourceView> {
    explicit SourceView(std::shared_ptr<OnboardingFlowModel> model) : model(std::move(model)) {}

    /// The completed fraction shown in the top bar.
    static constexpr double progress = 1.0 / 3;

    /// Redraws the screen on every published change of the model.
    ui::ObservedObject<OnboardingFlowModel> model;
    /// Keyboard focus of the Other field; unfocused when the screen is made.
    ui::FocusState<bool> otherFieldFocused;

    /// How the option list animates a change of the chosen answer.
    static ui::Animation selectionAnimation();

    ui::AnyView body() const;

private:
    ui::AnyView content() const;
    ui::AnyView otherBlock() const;
    ui::AnyView footer() const;
};

} // namespace vx
