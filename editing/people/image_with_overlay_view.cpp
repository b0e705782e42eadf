/*
 * Draws the photo with an invisible tap layer and, once it exists, the highlight's fill and border
 * above it. The body also attaches a task keyed by the overlay reference, which makes the
 * highlight off the main thread. The two halves meet only in the shared view states: the task
 * writes `highlight` and `isGeneratingHighlight`, and the next pass of the body reads them to
 * choose the layers and the loading cover.
 */
#include "editing/people/image_with_overlay_view.h"

#include "app/design/loading_cover.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"
#include "platform/concurrency/worker_pool.h"

#include <cstdint>
#include <exception>
#include <stdexcept>

namespace vx {

namespace detail {

namespace {

// Resizable because the highlight is made at a capped size, not the photo's; the layout stretches
// it to match.
ui::Image highlightBitmap(const cg::CGImage& bitmap) {
    return ui::Image::bitmap(std::make_shared<const cg::CGImage>(bitmap), 1.0,
                             ui::ImageOrientation::up, ui::TextContent::verbatim(""))
        .resizable();
}

/// Sets states with animations turned off, whatever the caller's transaction says.
void withoutAnimation(const std::function<void()>& body) {
    ui::Transaction transaction;
    transaction.disablesAnimations = true;
    ui::withTransaction(transaction, body);
}

} // namespace

std::optional<ui::Point> normalisedTapPoint(ui::Point location, ui::Size size) {
    // Written as "not greater than zero" so that a NaN side is refused together with zero and
    // negative ones, and the division below has a positive divisor.
    if (!(size.width > 0) || !(size.height > 0))
        return std::nullopt;
    // A tap at (50, 300) in an area of 100 by 400 gives (0.5, 0.75). The result is not clamped: a
    // location outside the area gives a value outside 0 to 1.
    return ui::Point{location.x / size.width, location.y / size.height};
}

concurrency::TaskHandle<void> startHighlightTask(const ImageWithOverlayParts& parts) {
    // The task outlives this call, so it captures its own copies and never refers to `parts`.
    auto overlay = parts.overlay;
    auto generator = parts.highlightGenerator;
    auto colour = parts.overlayColour;
    auto highlight = parts.highlight;
    auto generating = parts.isGeneratingHighlight;
    return concurrency::spawnOnMain([overlay, generator, colour, highlight,
                                     generating]() -> concurrency::Task<void> {
        // With no mask there is nothing to wait for, so the old highlight goes at once, without a
        // fade and without the loading cover.
        if (!overlay) {
            withoutAnimation([&] { highlight.set(std::nullopt); });
            co_return;
        }
        generating.set(true);
        std::optional<RenderedOverlayHighlight> result;
        try {
            // Loading and rendering run on a worker thread; from here until the return to the main
            // executor no view state may be touched.
            co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
            ci::CIImage mask = co_await overlay->loadImage();
            // Thrown into the handler below, so a missing generator ends like a failed load: with
            // no highlight.
            if (!generator)
                throw std::runtime_error("No highlight generator");
            result =
                co_await generator->generate(std::move(mask), colour, overlayHighlightLargestSide);
        } catch (...) {
            // A cancelled task is told apart below; any other failure removes the highlight.
            result.reset();
        }
        // Success and failure both come back here, since the states belong to the main thread. The
        // hop stands after the handler because C++ allows no `co_await` inside a catch block.
        co_await concurrency::resumeOn(concurrency::MainExecutor::shared());
        // Tested after the hop, with no wait between the test and the update below, so a task
        // already cancelled by then cannot replace the highlight.
        if (concurrency::isCancelled()) {
            // Superseded or gone: what is shown stays.
            generating.set(false);
            co_return;
        }
        // An empty result after a failure takes the same path, so the old layers fade out through
        // their opacity transitions.
        ui::withAnimation(ui::Animation::defaultAnimation(),
                          [&] { highlight.set(std::move(result)); });
        generating.set(false);
    });
}

ui::AnyView imageWithOverlayBody(const ImageWithOverlayParts& parts) {
    auto onTap = parts.onTapPoint;
    // Clear but hit-testable, measured in its own coordinates, so the point is relative to the
    // photo as displayed whatever its size.
    ui::AnyView tapArea = ui::GeometryReader([onTap](const ui::GeometryProxy& proxy) {
        const ui::Size size = proxy.size;
        return ui::AnyView(ui::Color::clear())
            .contentShape(ui::Rectangle())
            .onTapGesture(
                [onTap, size](ui::Point location) {
                    if (!onTap)
                        return;
                    if (auto point = normalisedTapPoint(location, size))
                        onTap(*point);
                },
                1);
    });

    // The later overlay lies on top: the caller's content gets a touch before the tap area does,
    // unless it turns hit testing off.
    ui::AnyView photo = ui::AnyView(parts.image ? ui::AnyView(parts.image->makeImage().resizable())
                                                : ui::EmptyView())
                            .aspectRatio(std::nullopt, ui::ContentMode::fit)
                            .overlay(tapArea)
                            .overlay(parts.photoOverlay, ui::Alignment::bottomLeading());

    ui::AnyView fill = ui::EmptyView();
    ui::AnyView border = ui::EmptyView();
    // Both layers come from one result, so fill and border appear and vanish together. Neither
    // takes touches, which leaves taps to the photo's tap area beneath them.
    if (const auto& shown = parts.highlight.get()) {
        auto opacity = parts.highlightOpacity;
        fill = highlightBitmap(shown->fill)
                   .aspectRatio(std::nullopt, ui::ContentMode::fit)
                   .opacity(opacity.get())
                   .allowsHitTesting(false)
                   .transition(ui::Transition::opacity())
                   .onAppear([opacity] { startHighlightPulse(opacity); });
        border = highlightBitmap(shown->border)
                     .aspectRatio(std::nullopt, ui::ContentMode::fit)
                     .allowsHitTesting(false)
                     .transition(ui::Transition::opacity());
    }

    // The reference object itself is the key: a new reference regenerates, the same never does.
    const auto key = reinterpret_cast<std::uintptr_t>(parts.overlay.get());
    // A copy for the task's closure, which may run after the caller's `parts` is gone; its states
    // still point to the view's own storage.
    ImageWithOverlayParts taskParts = parts;
    return loadingCover(ui::ZStack({photo, fill, border}, ui::Alignment::center()),
                        parts.isGeneratingHighlight.get())
        .task(key, [taskParts] { return startHighlightTask(taskParts); });
}

} // namespace detail

} // namespace vx
