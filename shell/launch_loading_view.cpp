#include "shell/launch_loading_view.h"

#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"

#include <cassert>

namespace vx {

namespace {

constexpr double kIconSide = 112;
constexpr double kNameHeight = 36;
// Centres below the screen's middle. Only these depend on the screen, so the icon, the name and
// the spinner keep their sizes and gaps everywhere: the name sits half the icon, an 18-point gap
// and half its own height (56 + 18 + 18 = 92) below the icon's centre, the spinner 46 below it.
constexpr double kIconCentreOffset = -36;
constexpr double kNameCentreOffset = 56;
constexpr double kSpinnerCentreOffset = 102;

} // namespace

LaunchLoadingView::LaunchLoadingView(bool showsSpinner, concurrency::Clock* clock)
    : showsSpinner(showsSpinner), clock(clock ? clock : &concurrency::MonotonicClock::shared()) {}

ui::AnyView LaunchLoadingView::body() const {
    const bool spinnerShown = showsSpinner.get();
    const ui::Color text = ui::Color::named("LaunchText");

    auto layers = ui::GeometryReader([spinnerShown, text](const ui::GeometryProxy& proxy) {
        const double midX = proxy.size.width / 2;
        const double midY = proxy.size.height / 2;
        return ui::ZStack({
            ui::AnyView(ui::Color::named("LaunchBackground")),
            ui::Image::named("launch_icon")
                .resizable(ui::ResizingMode::stretch)
                .frame(kIconSide, kIconSide)
                .position(midX, midY + kIconCentreOffset),
            ui::Text::verbatim(productName)
                .font(ui::Font::system(30, ui::FontWeight::heavy))
                .foregroundStyle(text)
                .frame(std::nullopt, kNameHeight)
                .position(midX, midY + kNameCentreOffset),
            // Always laid out, so nothing moves when it fades in.
            ui::ProgressView()
                .attribute("controlSize", "regular")
                .tint(text)
                .opacity(spinnerShown ? spinnerOpacity : 0)
                .position(midX, midY + kSpinnerCentreOffset),
        });
    });

    // A copy made here shares the state's storage with this place in the tree.
    auto spinner = showsSpinner;
    concurrency::Clock* delayClock = clock;
    assert(delayClock && "a launch screen without a clock");
    return layers.ignoresSafeArea(ui::Edges::all())
        .accessibilityElement(ui::AccessibilityChildBehavior::ignore)
        .accessibilityLabel(ui::Text::verbatim(productName))
        .task(
            [spinner, delayClock] {
                return concurrency::spawnOnMain([spinner, delayClock]() -> concurrency::Task<void> {
                    try {
                        co_await concurrency::sleep(*delayClock, spinnerDelay);
                    } catch (const concurrency::CancellationError&) {
                        // Cut short with the screen's removal: the spinner is still set, on a
                        // view that is going away.
                    }
                    ui::withAnimation(ui::Animation::easeIn(0.3), [&] { spinner.set(true); });
                });
            },
            ui::TaskPriority::userInitiated);
}

} // namespace vx
