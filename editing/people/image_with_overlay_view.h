// The photo of the people-selection screen with the chosen people highlighted over it: the
// highlight's fill pulses softly and its border stays steady on top. Taps are reported as points
// normalised to the displayed photo (origin top-left), and the caller's content sits in the
// photo's bottom-leading corner.
//
//     vx::ImageWithOverlayView<ui::AnyView>(photo, overlay, highlightCGColour(),
//                                            [send](ui::Point p) { send(tapImage(p)); },
//                                            [] { return countLabel(); },
//                                            std::make_shared<vx::OverlayHighlightGenerator>())
//
// The highlight is made from the overlay whenever a different overlay reference is handed in (the
// reference's identity decides, not the mask it holds); one generation runs at a time and a
// superseded one never replaces what is shown.
//
// THREAD-SAFETY: main thread only, like every view; the load and generation run off it.
#pragma once

#include "editing/widgets/highlight_pulse.h"
#include "pipeline/photos/image_references.h"
#include "pipeline/segmentation/overlay_highlight_generator.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/cg_color.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>
#include <optional>

namespace vx {

/// The highlight's largest side in pixels, whatever the photo's size; the view scales it.
inline constexpr double overlayHighlightLargestSide = 1024;
namespace detail {

/// Everything the non-generic body needs; the states are copies bound to the view's place.
struct ImageWithOverlayParts {
    std::shared_ptr<const ViewImageReference> image;
    std::shared_ptr<ImageReference> overlay;
    cg::CGColor overlayColour;
    std::function<void(ui::Point)> onTapPoint;
    ui::AnyView photoOverlay;
    std::shared_ptr<OverlayHighlightGenerating> highlightGenerator;
    ui::State<std::optional<RenderedOverlayHighlight>> highlight;
    ui::State<bool> isGeneratingHighlight;
    ui::State<double> highlightOpacity;
};

ui::AnyView imageWithOverlayBody(const ImageWithOverlayParts& parts);

/// The normalised point of a tap at `location` in an area of `size`; nothing for an empty area.
std::optional<ui::Point> normalisedTapPoint(ui::Point location, ui::Size size);

/// Starts the highlight generation for `parts.overlay` on the main executor.
concurrency::TaskHandle<void> startHighlightTask(const ImageWithOverlayParts& parts);

} // namespace detail

/// The photo with a mask highlighted over it. `Content` is the type of the caller's content for
/// the photo's bottom-leading corner (any view).
template <typename Content>
struct ImageWithOverlayView : ui::View<ImageWithOverlayView<Content>> {
    /// The photo as the view draws it.
    std::shared_ptr<const ViewImageReference> image;
    /// The mask to highlight; nothing for no highlight.
    std::shared_ptr<ImageReference> overlay;
    /// The highlight's colour.
    cg::CGColor overlayColour;
    /// Receives taps; nothing ignores them.
    std::function<void(ui::Point)> onTapPoint;
    /// The caller's content for the photo's bottom-leading corner.
    std::function<Content()> photoOverlay;
    /// Renders the highlight.
    std::shared_ptr<OverlayHighlightGenerating> highlightGenerator;
    /// The highlight on show.
    ui::State<std::optional<RenderedOverlayHighlight>> highlight{std::nullopt};
    /// A highlight is being made.
    ui::State<bool> isGeneratingHighlight{false};
    /// The fill's opacity.
    ui::State<double> highlightOpacity{kHighlightPulseLowOpacity};

    ImageWithOverlayView(std::shared_ptr<const ViewImageReference> image,
                         std::shared_ptr<ImageReference> overlay, cg::CGColor overlayColour,
                         std::function<void(ui::Point)> onTapPoint,
                         std::function<Content()> photoOverlay,
                         std::shared_ptr<OverlayHighlightGenerating> highlightGenerator)
        : image(std::move(image)), overlay(std::move(overlay)),
          overlayColour(std::move(overlayColour)), onTapPoint(std::move(onTapPoint)),
          photoOverlay(std::move(photoOverlay)), highlightGenerator(std::move(highlightGenerator)) {
    }

    ui::AnyView body() const {
        return detail::imageWithOverlayBody(detail::ImageWithOverlayParts{
            image, overlay, overlayColour, onTapPoint,
            photoOverlay ? ui::AnyView(photoOverlay()) : ui::EmptyView(), highlightGenerator,
            highlight, isGeneratingHighlight, highlightOpacity});
    }
};

} // namespace vx
