/*
 * Lays out the onboarding's shared pieces. The scaffold starts from the scrolling content and
 * wraps it step by step with the top bar, the footer, the background and the text colour, so the
 * order of the wrapping decides what lies behind what. The fade modifier keeps one flag per
 * element, which its appearance handler sets once.
 */
#include "onboarding/onboarding_scaffold.h"

#include "app/design/design_views.h"
#include "app/design/palette.h"

#include <vector>

namespace vx {

ui::AnyView OnboardingScaffold::body() const {
    ui::AnyView scroll =
        ui::ScrollView(content
                           .frame(ui::FrameBounds{.maxWidth = ui::infinity,
                                                  .alignment = ui::Alignment::leading()})
                           .padding(ui::EdgeInsets{8, 24, 16, 24}),
                       ui::Axes(ui::Axis::vertical), true)
            .scrollBounceBehavior(ui::ScrollBounceBehavior::basedOnSize,
                                  ui::Axes(ui::Axis::vertical));

    // The parts are gathered first so that a missing one leaves no gap; with neither, no inset is
    // added and the content starts at the top.
    if (hasTopBar()) {
        std::vector<ui::AnyView> items;
        if (onBack)
            items.push_back(ui::AnyView(VXBackButton(onBack)));
        if (progress)
            items.push_back(ui::AnyView(VXProgressBar(*progress)));
        ui::AnyView bar = ui::HStack(std::move(items), ui::VerticalAlignment::center, 12)
                              .padding(ui::EdgeInsets{8, 16, 8, 24})
                              .background(ui::ShapeStyle(Palette::background()), ui::Edges::all());
        scroll = scroll.safeAreaInset(ui::Edge::top, 0, bar);
    }

    // The bars' background also hides the content scrolling behind them.
    ui::AnyView bottom = footer.padding(ui::EdgeInsets{8, 24, 16, 24})
                             .background(ui::ShapeStyle(Palette::background()), ui::Edges::all());
    scroll = scroll.safeAreaInset(ui::Edge::bottom, 0, bottom);

    // Applied after both insets, so it lies behind the bars as well as the content. Without it the
    // bars still paint their own background.
    if (drawsBackground)
        scroll =
            scroll.background(ui::AnyView(Palette::background()).ignoresSafeArea(ui::Edges::all()));
    return scroll.foregroundStyle(ui::ShapeStyle(Palette::ink()));
}

ui::AnyView OnboardingQuestionHeader::body() const {
    std::vector<ui::AnyView> items;
    items.push_back(ui::Text("onb_personalise")
                        .font(ui::Font::subheadline())
                        .foregroundStyle(ui::ShapeStyle(Palette::inkMuted())));
    // Verbatim because the title is already localised, unlike the eyebrow above, which is given as
    // a key. The fixed vertical size lets a long title grow in height instead of being cut off.
    items.push_back(ui::Text::verbatim(title)
                        .font(ui::Font::system(ui::TextStyle::title, ui::FontWeight::bold))
                        .tracking(-0.5)
                        .fixedSize(false, true)
                        .accessibilityAddTraits(ui::AccessibilityTraits::isHeader()));
    if (subtitle)
        items.push_back(ui::Text::verbatim(*subtitle)
                            .font(ui::Font::body())
                            .foregroundStyle(ui::ShapeStyle(Palette::inkMuted()))
                            .fixedSize(false, true)
                            .padding(ui::Edges(ui::Edge::top), 2));
    return ui::VStack(std::move(items), ui::HorizontalAlignment::leading, 8);
}

ui::Animation FadeUpOnAppear::entryAnimation(double delay) {
    return ui::Animation::spring(0.55, 0.85, 0).delay(delay);
}

ui::AnyView FadeUpOnAppear::body(ui::AnyView content) const {
    // Reduce Motion only overrides what is drawn; the handler below still sets the flag, so an
    // element that has appeared stays visible if the setting is turned off later.
    const bool shown = isVisible.get() || ui::environment().reduceMotion;
    return content.opacity(shown ? 1 : 0)
        .offset(0, shown ? 0 : hiddenOffset)
        .onAppear([isVisible = isVisible, delay = delay] {
            if (isVisible.get())
                return;
            ui::withAnimation(entryAnimation(delay), [&] { isVisible.set(true); });
        });
}

} // namespace vx
