/*
 * Draws a thin gradient bar whose vertical offset follows one boolean state, set once when the bar
 * appears.
 */
#include "app/design/scanning_line_view.h"

#include "app/design/palette.h"

namespace vx {

ui::AnyView ScanningLineView::body() const {
    ui::State<bool> state = atBottom;
    return ui::GeometryReader([state](const ui::GeometryProxy& proxy) {
        auto gradient = ui::LinearGradient::colors(
            {ui::Color::clear(), colors::vxAccentFill(), ui::Color::clear()},
            ui::UnitPoint::leading(), ui::UnitPoint::trailing());
        return ui::Rectangle()
            .fill(gradient)
            .frame(proxy.size.width, 3)
            .offset(0, state.get() ? proxy.size.height : 0)
            .onAppear([state] {
                // The change has to happen inside `withAnimation` for the offset to animate: in an
                // area 300 high it runs from 0 to 300, then back.
                ui::withAnimation(ui::Animation::easeInOut(1.6).repeatForever(true),
                                  [&] { state.set(true); });
            });
    });
}

} // namespace vx
