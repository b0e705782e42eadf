/*
 * Draws the answers as a list of rows and, under them, a text field that exists only while Other
 * is chosen. A tap writes the answer to the flow model; the redraw that follows reads it back and
 * derives the marks, the field and the state of Continue from it, so none of them keeps a copy
 * that could disagree. Keyboard focus is moved from three places: a row tap, Return in the field,
 * and Continue. Titles and symbols come from two switches that have to cover the same answers.
 */
#include "onboarding/source_question_view.h"

#include "app/design/button_styles.h"
#include "app/design/palette.h"
#include "onboarding/onboarding_scaffold.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vx {

namespace {

constexpr double kRowPressedScale = 0.97;
constexpr double kRadioSize = 22;
// Entry delay per row: the first of the seven starts at 0 and the last at 6 * 0.04 = 0.24.
constexpr double kRowEntryStagger = 0.04;

} // namespace

ui::Animation RadioIndicator::selectionAnimation() {
    return ui::Animation::spring(0.25, 0.7);
}

// Both looks are wrapped as the same view type so that one expression can choose between them. The
// check mark scales with the circle: a size of 22 gives a symbol of 11.
ui::AnyView RadioIndicator::body() const {
    ui::AnyView mark =
        isSelected
            ? ui::AnyView(ui::Circle().fill(ui::ShapeStyle(Palette::star())))
                  .overlay(ui::Image::system("checkmark")
                               .font(ui::Font::system(size * 0.5, ui::FontWeight::heavy))
                               .foregroundStyle(ui::ShapeStyle(Palette::onStar())))
            // Inset by half the line so the outline stays inside the frame.
            : ui::AnyView(ui::Circle().stroke(ui::ShapeStyle(Palette::quiet()), 2)).padding(1);
    // The frame is applied after the choice, so both looks take the same space and the row does
    // not shift. The animation is tied to `isSelected`; a redraw for another reason does not start
    // it.
    return mark.frame(size, size)
        .animation(selectionAnimation(), isSelected)
        .accessibilityHidden(true);
}

// A new answer needs a case here and in `symbolName`; without one it is shown under the title of
// Other.
const char* SourceOptionRow::titleKey(AcquisitionSource source) {
    switch (source) {
    case AcquisitionSource::socialMedia:
        return "onb_source_social";
    case AcquisitionSource::searchEngine:
        return "onb_source_search";
    case AcquisitionSource::aiAssistant:
        return "onb_source_ai";
    case AcquisitionSource::appStore:
        return "onb_source_app_store";
    case AcquisitionSource::tvAd:
        return "onb_source_tv";
    case AcquisitionSource::wordOfMouth:
        return "onb_source_word_of_mouth";
    case AcquisitionSource::other:
        return "onb_source_other";
    }
    // Reached only by a value that matches no case, so the caller gets a usable key and not a null
    // pointer.
    return "onb_source_other";
}

// Has the same shape as `titleKey`, with the symbol of Other as its fallback.
const char* SourceOptionRow::symbolName(AcquisitionSource source) {
    switch (source) {
    case AcquisitionSource::socialMedia:
        return "heart";
    case AcquisitionSource::searchEngine:
        return "magnifyingglass";
    case AcquisitionSource::aiAssistant:
        return "sparkles";
    case AcquisitionSource::appStore:
        return "bag";
    case AcquisitionSource::tvAd:
        return "tv";
    case AcquisitionSource::wordOfMouth:
        return "person.2";
    case AcquisitionSource::other:
        return "ellipsis";
    }
    return "ellipsis";
}

ui::AnyView SourceOptionRow::body() const {
    // One shape serves as fill, outline and tap area, so their corners agree.
    const auto card = ui::RoundedRectangle(16, ui::RoundedCornerStyle::continuous);
    ui::AnyView tile = ui::Image::system(symbolName(source))
                           .font(ui::Font::system(16, ui::FontWeight::semibold))
                           .foregroundStyle(ui::ShapeStyle(Palette::ink()))
                           .frame(34, 34)
                           .background(ui::RoundedRectangle(10, ui::RoundedCornerStyle::continuous)
                                           .fill(ui::ShapeStyle(Palette::tile())));
    ui::AnyView title = ui::Text(titleKey(source))
                            .font(ui::Font::system(ui::TextStyle::body, ui::FontWeight::medium))
                            .foregroundStyle(ui::ShapeStyle(Palette::ink()))
                            .multilineTextAlignment(ui::TextAlignment::leading);
    std::vector<ui::AnyView> items;
    items.push_back(std::move(tile));
    items.push_back(std::move(title));
    // Takes up the free width and so pushes the radio mark to the trailing edge, with a gap of at
    // least 8 after a long title.
    items.push_back(ui::Spacer(8));
    items.push_back(ui::AnyView(RadioIndicator(isSelected, kRadioSize)));
    // The outline is drawn in both states, in a clear colour when not selected, so choosing a row
    // changes neither its structure nor its size. The content shape makes the empty stretch
    // between title and mark tappable too.
    ui::AnyView label =
        ui::HStack(std::move(items), ui::VerticalAlignment::center, 14)
            .padding(ui::Edges(ui::Edge::leading), 12)
            .padding(ui::Edges(ui::Edge::trailing), 14)
            .frame(ui::FrameBounds{.minHeight = 56})
            .background(ui::AnyView(card.fill(ui::ShapeStyle(Palette::surface())))
                            .shadow(Palette::cardShadow(), 1, 0, 1))
            .overlay(card.stroke(
                ui::ShapeStyle(isSelected ? Palette::accent() : ui::Color::clear()), 1.5))
            .contentShape(card);
    ui::AnyView button =
        ui::Button(std::move(label), action).buttonStyle(VXPressableStyle(kRowPressedScale));
    // The radio mark is hidden from accessibility, so this trait is what tells assistive
    // technology which answer is chosen.
    if (isSelected)
        button = button.accessibilityAddTraits(ui::AccessibilityTraits::isSelected());
    return button;
}

ui::Animation SourceView::selectionAnimation() {
    return ui::Animation::spring(0.35, 0.8);
}

ui::AnyView SourceView::body() const {
    auto flow = model.get();
    // The focus handler compares the old and new values: tapping into the field goes from false to
    // true and is logged, Return goes from true to false and is not, and typing changes nothing
    // here.
    return ui::AnyView(OnboardingScaffold(
                           progress, [flow] { flow->goBack(OnboardingScreen::source); }, true,
                           [this] { return content(); }, [this] { return footer(); }))
        .onAppear([flow] { flow->sourceShown(); })
        .onChange(otherFieldFocused.get(), [flow](const bool& was, const bool& now) {
            // Each arrival of the focus is one report; losing it reports nothing.
            if (!was && now)
                flow->dependencies.analytics->logEvent("onb_source_other_focused",
                                                       OnboardingScreen::source);
        });
}

ui::AnyView SourceView::content() const {
    auto flow = model.get();
    // Read once per pass, so the marks, the field and the animation below agree. While nothing is
    // chosen the empty optional equals no source, and no row is marked.
    const std::optional<AcquisitionSource> selected = flow->selectedSource.value();
    const ui::FocusState<bool> focus = otherFieldFocused;

    std::vector<ui::AnyView> options;
    // The rows follow the order of `allAcquisitionSources`, so an answer added there appears here
    // without further change.
    for (std::size_t index = 0; index < allAcquisitionSources.size(); ++index) {
        const AcquisitionSource source = allAcquisitionSources[index];
        // The model is updated before the focus, because the field that receives it is drawn only
        // once the answer is Other.
        SourceOptionRow row(source, selected == source, [flow, focus, source] {
            flow->selectSource(source);
            // Choosing Other moves the keyboard into the field it reveals; anything else
            // takes the keyboard away along with the field.
            focus.set(source == AcquisitionSource::other);
        });
        // The raw value is the row's identity, so a row remains the same view when a tap redraws
        // the list.
        options.push_back(
            ui::AnyView(row)
                .modifier(FadeUpOnAppear(static_cast<double>(index) * kRowEntryStagger))
                .id(std::string(rawValue(source))));
    }
    // The field joins the same stack as the rows. The stack animates on a change of `selected`,
    // the very change that adds or removes this block, and that makes the transition run.
    if (selected == AcquisitionSource::other)
        options.push_back(otherBlock().transition(
            ui::Transition::move(ui::Edge::top).combined(ui::Transition::opacity())));
    ui::AnyView list = ui::VStack(std::move(options), ui::HorizontalAlignment::center, 8)
                           .animation(selectionAnimation(), selected);

    std::vector<ui::AnyView> items;
    // The header is handed text already looked up, whereas the `ui::Text` views in this screen are
    // given the key.
    items.push_back(
        ui::AnyView(OnboardingQuestionHeader(ui::environment().localized("onb_source_title"))));
    items.push_back(std::move(list));
    return ui::VStack(std::move(items), ui::HorizontalAlignment::leading, 24);
}

// Called only while Other is the answer.
ui::AnyView SourceView::otherBlock() const {
    auto flow = model.get();
    const ui::FocusState<bool> focus = otherFieldFocused;
    // Read while drawing, so the outline colour below follows the keyboard focus.
    const bool focused = focus.get();
    const auto field = ui::RoundedRectangle(14, ui::RoundedCornerStyle::continuous);

    // Reads and writes go straight to the model. Removing the block therefore does not by itself
    // drop what was typed.
    ui::Binding<std::string> text(
        [flow] { return flow->otherSourceText.value(); },
        [flow](std::string value) { flow->otherSourceText.set(std::move(value)); });
    std::vector<ui::AnyView> items;
    items.push_back(ui::Text("onb_source_other_label")
                        .font(ui::Font::system(ui::TextStyle::footnote, ui::FontWeight::semibold))
                        .foregroundStyle(ui::ShapeStyle(Palette::inkMuted()))
                        .padding(ui::Edges(ui::Edge::leading), 4));
    // The visible label is a separate text, so the field repeats it as its accessibility label;
    // otherwise the field itself would not carry the question.
    items.push_back(
        ui::TextField(ui::Text("onb_source_other_placeholder"), std::move(text))
            .focused(focus.binding())
            .attribute("submitLabel", "done")
            .attribute("textInputAutocapitalization", "sentences")
            // Return only dismisses the keyboard; Continue is what submits.
            .onSubmit([focus] { focus.set(false); })
            .padding(ui::Edges::horizontal(), 16)
            .frame(ui::FrameBounds{.minHeight = 50})
            .background(field.fill(ui::ShapeStyle(Palette::surface())))
            .overlay(field.stroke(
                ui::ShapeStyle(focused ? Palette::inkMuted() : Palette::hairline()), 1.5))
            .accessibilityLabel(ui::Text("onb_source_other_label")));
    return ui::VStack(std::move(items), ui::HorizontalAlignment::leading, 6)
        .padding(ui::Edges(ui::Edge::top), 4);
}

ui::AnyView SourceView::footer() const {
    auto flow = model.get();
    const ui::FocusState<bool> focus = otherFieldFocused;
    // Any chosen answer enables Continue. Other counts even while its text is empty.
    const bool answered = flow->selectedSource.value().has_value();
    return ui::Button(ui::Text("continue"),
                      [flow, focus] {
                          // The keyboard goes before the next screen is pushed.
                          focus.set(false);
                          // Nothing is passed along: each tap and each edit has already been
                          // written to the model.
                          flow->submitSource();
                      })
        .buttonStyle(VXPrimaryButtonStyle{})
        .disabled(!answered);
}

} // namespace vx
