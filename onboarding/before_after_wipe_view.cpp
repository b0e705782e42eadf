/*
 * Stacks two example photos and uncovers the lower one by narrowing a mask on the upper one. A
 * single reveal value from 0 to 1 sets both the mask's width and the handle's position, and two
 * sources write it: a sweep started by the view's task, and the drag gesture. A flag for the side
 * of the middle decides when a drag ticks, and the end of an animated sweep sets it too. Only
 * dragging raises the maximum that the owner receives.
 */
#include "onboarding/before_after_wipe_view.h"

#include "app/design/palette.h"
#include "onboarding/example_photo_view.h"
#include "onboarding/onboarding_clock.h"
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <utility>

namespace vx {

namespace {

constexpr double kCornerRadius = 22;
constexpr double kLabelInset = 12;
constexpr double kHandleWidth = 36;
constexpr double kDividerWidth = 3;
// The handle counts as standing at an edge within this much of it.
constexpr double kEdgeTolerance = 0.001;

ui::AnyView labelPill(const char* key) {
    return ui::Text(key)
        .font(ui::Font::system(ui::TextStyle::caption, ui::FontWeight::bold))
        .foregroundStyle(ui::ShapeStyle(ui::Color::white()))
        .padding(ui::EdgeInsets{5, 10, 5, 10})
        .background(ui::Capsule(ui::RoundedCornerStyle::continuous)
                        .fill(ui::ShapeStyle(ui::Color::black().opacity(0.72))));
}

} // namespace

AutoWipeBeforeAfterView::AutoWipeBeforeAfterView(std::string beforeImage, std::string afterImage,
                                                 ui::UnitPoint focus,
                                                 std::shared_ptr<HapticsPlaying> haptics,
                                                 std::function<void(double)> onDrag)
    : beforeImage(std::move(beforeImage)), afterImage(std::move(afterImage)), focus(focus),
      haptics(std::move(haptics)), onDrag(std::move(onDrag)) {
    // The member has to be named through this, since the parameter of the same name has already
    // been moved from.
    assert(this->haptics && "the wipe needs a haptics player");
}

ui::Animation AutoWipeBeforeAfterView::sweepAnimation() {
    return ui::Animation::easeInOut(1.6);
}

ui::Alignment AutoWipeBeforeAfterView::focusAlignment(ui::UnitPoint focus) {
    // The comparisons are strict, so exactly 0.4 and 0.6 still count as centre. A focus of {0.62,
    // 0.5} gives trailing and vertically centred.
    const ui::HorizontalAlignment horizontal = focus.x < 0.4   ? ui::HorizontalAlignment::leading
                                               : focus.x > 0.6 ? ui::HorizontalAlignment::trailing
                                                               : ui::HorizontalAlignment::center;
    const ui::VerticalAlignment vertical = focus.y < 0.4   ? ui::VerticalAlignment::top
                                           : focus.y > 0.6 ? ui::VerticalAlignment::bottom
                                                           : ui::VerticalAlignment::center;
    return {horizontal, vertical};
}

double AutoWipeBeforeAfterView::fraction(double x, double width) {
    // A view not yet measured has no width to speak of.
    if (!std::isfinite(width))
        return 0;
    // In a view 300 wide, a touch at 150 gives 0.5, and one dragged out to -20 gives a negative
    // fraction that the clamp brings back to 0.
    const double f = width > 1 ? x / width : x;
    // A touch the host could not place (or a view without a width) reveals nothing.
    if (!std::isfinite(f))
        return 0;
    // The finite check has to come first, because clamping a NaN would return the NaN.
    return std::clamp(f, 0.0, 1.0);
}

double AutoWipeBeforeAfterView::handleOpacity(double reveal, bool hasAutoRevealed) {
    // Before the sweep has started the reveal is 0 and the handle stays hidden. Once it has
    // started the handle remains visible even at an edge, so there is something to drag back.
    if (reveal > kEdgeTolerance && reveal < 1 - kEdgeTolerance)
        return 1;
    return hasAutoRevealed ? 1 : 0;
}

ui::AnyView AutoWipeBeforeAfterView::body() const {
    // Copies made here share the states' storage with this place in the tree.
    const auto revealState = reveal;
    const auto autoRevealed = hasAutoRevealed;
    const auto pastMiddle = wasPastMiddle;
    const auto maximum = maxDragReveal;
    // These two values belong to this pass of drawing. The gesture and the task use the copied
    // states instead, so they read what is current when they run.
    const double shown = reveal.get();
    const bool started = hasAutoRevealed.get();
    const ui::Alignment alignment = focusAlignment(focus);
    const std::string before = beforeImage;
    const std::string after = afterImage;
    const auto player = haptics;
    const auto report = onDrag;

    auto layers = ui::GeometryReader([=](const ui::GeometryProxy& proxy) {
        const double width = proxy.size.width;
        const double height = proxy.size.height;
        const ui::Size size{width, height};

        // Both photos get the same size and alignment, so a matching pair is cropped alike and
        // lines up at the divider.
        ui::AnyView afterLayer = ExamplePhotoView(after, size, alignment);
        ui::AnyView afterLabel =
            labelPill("onb_after").padding(ui::EdgeInsets{kLabelInset, kLabelInset, 0, 0});
        // The before photo and its label show only right of the divider.
        ui::AnyView beforeLayer =
            ui::ZStack(
                {ui::AnyView(ExamplePhotoView(before, size, alignment)),
                 labelPill("onb_before").padding(ui::EdgeInsets{kLabelInset, 0, 0, kLabelInset})},
                ui::Alignment::topTrailing())
                .mask(
                    ui::AnyView(ui::Rectangle()).frame(std::max(0.0, width * (1 - shown)), height),
                    ui::Alignment::trailing());
        // The offset places the handle's leading edge, so half its width is taken off to centre it
        // on the divider. At a width of 400 and a reveal of 0.25 the offset is 100 - 18 = 82,
        // which puts the centre at 100, where the 300-wide mask of the before photo begins.
        ui::AnyView handle =
            ui::ZStack(
                {
                    ui::AnyView(ui::Rectangle().fill(ui::ShapeStyle(ui::Color::white())))
                        .frame(kDividerWidth, height),
                    ui::AnyView(ui::Circle().fill(ui::ShapeStyle(ui::Color::white())))
                        .frame(kHandleWidth, kHandleWidth)
                        .shadow(ui::Color::black().opacity(0.4), 8, 0, 4)
                        .overlay(ui::Image::system("chevron.left.chevron.right")
                                     .font(ui::Font::system(14, ui::FontWeight::bold))
                                     .foregroundStyle(ui::ShapeStyle(
                                         ui::Color::rgb(17 / 255.0, 17 / 255.0, 20 / 255.0)))),
                },
                ui::Alignment::center())
                .frame(kHandleWidth, std::nullopt)
                .offset(width * shown - kHandleWidth / 2, 0)
                .opacity(handleOpacity(shown, started));

        // A minimum distance of 0 lets a plain touch move the divider, and local coordinates
        // measure x from the view's own edge, as the division by its width needs.
        ui::DragGesture drag = ui::DragGesture(0, ui::CoordinateSpace::local)
                                   .onChanged([=](const ui::DragValue& value) {
                                       const double f = fraction(value.location.x, width);
                                       // Set directly: a finger overtakes a running sweep.
                                       ui::Transaction direct;
                                       direct.disablesAnimations = true;
                                       ui::withTransaction(direct, [&] { revealState.set(f); });
                                       // Only a change of side ticks: moving from 0.48 to 0.52
                                       // plays once, and going on to 0.7 plays nothing. Exactly
                                       // 0.5 counts as the left side.
                                       if ((f > 0.5) != pastMiddle.get()) {
                                           pastMiddle.set(f > 0.5);
                                           player->playSelection();
                                       }
                                       // The maximum carries over between drags, so one to 0.8
                                       // followed by one to 0.3 reports 0.8 both times.
                                       maximum.set(std::max(maximum.get(), f));
                                   })
                                   .onEnded([=](const ui::DragValue&) {
                                       if (report)
                                           report(maximum.get());
                                   });

        // The order is the stacking order: the before photo covers the after photo and its label
        // until the divider uncovers them, and the handle stays on top.
        return ui::ZStack({std::move(afterLayer), std::move(afterLabel), std::move(beforeLayer),
                           std::move(handle)},
                          ui::Alignment::topLeading())
            .frame(width, height, ui::Alignment::topLeading())
            .contentShape(ui::Rectangle())
            .gesture(std::move(drag));
    });

    const auto frame = ui::RoundedRectangle(kCornerRadius, ui::RoundedCornerStyle::continuous);
    const bool reduceMotion = ui::environment().reduceMotion;
    // The environment is read while the body runs and its values are captured for the task. The
    // clock is held as a bare pointer, so it must outlive that task.
    concurrency::Clock* clock = ui::environment().get<OnboardingClock>();
    assert(clock && "the onboarding needs a clock");
    return layers.background(frame.fill(ui::ShapeStyle(Palette::surface())))
        .clipShape(frame)
        .accessibilityElement(ui::AccessibilityChildBehavior::ignore)
        .accessibilityLabel(ui::Text("onb_before_after_accessibility"))
        .task(
            [=] {
                return concurrency::spawnOnMain([=]() -> concurrency::Task<void> {
                    // The sweep runs once per view, however often it appears.
                    if (autoRevealed.get())
                        co_return;
                    // Setting this before the wait keeps a second appearance during the delay from
                    // starting another sweep. It also makes the handle visible at the leading
                    // edge.
                    autoRevealed.set(true);
                    // With reduced motion the reveal jumps straight to the after photo, with no
                    // delay, animation or success pattern.
                    if (reduceMotion) {
                        ui::Transaction still;
                        still.disablesAnimations = true;
                        ui::withTransaction(still, [&] { revealState.set(1); });
                        co_return;
                    }
                    // A cancelled wait must not end the task, because the flag is already set and
                    // no later appearance would sweep.
                    try {
                        co_await concurrency::sleep(
                            *clock, std::chrono::duration_cast<concurrency::Clock::Duration>(
                                        std::chrono::duration<double>(sweepDelay)));
                    } catch (const concurrency::CancellationError&) {
                        // Left before the wait ended: sweep at once rather than never.
                    }
                    // The completion records the right-hand side, so after an undisturbed sweep a
                    // drag gives no tick until it reaches 0.5 or less.
                    ui::withAnimation(
                        sweepAnimation(), [&] { revealState.set(1); },
                        [pastMiddle, player] {
                            pastMiddle.set(true);
                            player->playSuccess();
                        });
                });
            },
            ui::TaskPriority::userInitiated);
}

} // namespace vx
