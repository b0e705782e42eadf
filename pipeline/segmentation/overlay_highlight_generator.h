// Highlights of a selected region over a photo: a translucent fill of the highlight colour over
// the region and a thin solid border along its inside edge, rendered as two bitmaps at display
// size for the people-selection screen and the mask editor to draw and animate. Also the two
// values every highlight shares: the colour (the system red) and the context that renders them.
#pragma once

#include "platform/concurrency/task.h"
#include "platform/coreimage/cg_color.h"
#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "platform/ui/color.h"

namespace vx {

/// A highlight ready to draw: both bitmaps have the size of the scaled mask, with the mask's
/// extent moved to the origin.
struct RenderedOverlayHighlight {
    /// The fully opaque colour on a band along the inside of the region's edge.
    cg::CGImage border;
    /// The colour at 55 % opacity over the whole region.
    cg::CGImage fill;
};

/// The two layers of a highlight before rendering, over the working rectangle (origin 0, 0).
struct OverlayHighlightLayers {
    ci::CIImage border;
    ci::CIImage fill;
};

/// Turns a mask into its highlight.
///
/// THREAD-SAFETY: implementations may be called from any thread, several generations at once.
class OverlayHighlightGenerating {
public:
    virtual ~OverlayHighlightGenerating() = default;
    /// The highlight of `mask` (its alpha marks the region) in `colour`, scaled so that its longer
    /// side is at most `largestSide` pixels (never enlarged). Fails with a `GeneralError`, or with
    /// `concurrency::CancellationError` when the calling task is cancelled.
    virtual concurrency::Task<RenderedOverlayHighlight>
    generate(ci::CIImage mask, cg::CGColor colour, double largestSide) = 0;
    /// What `generate` gives for `mask`, made from `previous`: the highlight generated for an
    /// earlier mask of the same extent that differs from `mask` only inside `changed` (in the
    /// masks' coordinates). This one makes the whole highlight again.
    virtual concurrency::Task<RenderedOverlayHighlight> update(RenderedOverlayHighlight previous,
                                                               cg::CGRect changed, ci::CIImage mask,
                                                               cg::CGColor colour,
                                                               double largestSide) {
        (void)previous;
        (void)changed;
        return generate(std::move(mask), std::move(colour), largestSide);
    }
};

/// The highlight generator. It keeps nothing between calls, so any instance serves; each screen
/// that draws highlights makes its own.
///
/// `generate` hops onto the shared worker pool, builds the layers and makes their bitmaps with
/// `highlightRenderContext()`; its awaiter resumes on its own executor. Cancellation is checked
/// between the stages, so a superseded highlight stops early and produces nothing:
///
///     auto highlight = co_await generator.generate(mask, highlightCGColour(), 1024);
///     show(highlight.fill, highlight.border);
///
/// The bitmaps are painted straight from the mask's alpha, byte for byte what rendering the
/// layers gives but without their float intermediates (the layers themselves are rendered only
/// when one of their filters could not act). `update` paints again only what a change of the
/// mask can reach (the changed rectangle grown by the border's width) over the previous bitmaps'
/// pixels, when the mask is not scaled; otherwise it generates the whole highlight. The new
/// bitmaps take the memory of an earlier highlight of the same line when one has been let go, and
/// then only the regions painted since that one are copied from the previous bitmaps:
///
///     highlight = co_await generator.update(highlight, stroke, newMask, colour, 1920);
///
/// A screen that goes on to `update` its highlights (the mask editor, stroke by stroke) says so
/// with `preparesUpdates`: after a whole highlight, memory for the next one's bitmaps is made
/// ready on the worker pool, so that the first update does not wait for fresh pages.
///
/// THREAD-SAFETY: stateless; any number of generations may run at once from any thread.
class OverlayHighlightGenerator final : public OverlayHighlightGenerating {
public:
    /// `preparesUpdates`: the highlights it generates are updated next (see above).
    explicit OverlayHighlightGenerator(bool preparesUpdates = false)
        : preparesUpdates_(preparesUpdates) {}
    /// Fails with the `GeneralError` "Cannot generate a highlight from an empty mask" when the
    /// scaled mask has no area, and "Could not render a highlight layer" when a bitmap cannot be
    /// made (also for a mask of infinite extent).
    concurrency::Task<RenderedOverlayHighlight> generate(ci::CIImage mask, cg::CGColor colour,
                                                         double largestSide) override;
    /// Fails as `generate` does.
    concurrency::Task<RenderedOverlayHighlight> update(RenderedOverlayHighlight previous,
                                                       cg::CGRect changed, ci::CIImage mask,
                                                       cg::CGColor colour,
                                                       double largestSide) override;

private:
    bool preparesUpdates_;
};

/// The image stage of a highlight, on the calling thread: the mask moved to the origin, scaled
/// down to `largestSide`, binarised at alpha 10/255 (10 itself at half strength), and made into
/// the fill and border layers. Throws as `generate` does for an empty or infinite mask, and
/// `concurrency::CancellationError` at its checkpoints when the current task is cancelled.
OverlayHighlightLayers makeOverlayHighlightLayers(const ci::CIImage& mask,
                                                  const cg::CGColor& colour, double largestSide);

/// The border's width for a working rectangle of `size`: 0.5 % of its shorter side, at least 1.
double overlayHighlightBorderRadius(const cg::CGSize& size);

/// The highlight colour, the system red; made once on first use and shared by every screen.
const ui::UIColor& highlightColour();
/// The highlight colour as a Core Graphics colour (sRGB), made once on first use.
const cg::CGColor& highlightCGColour();
/// The one context with default options that renders every highlight; made once on first use.
/// THREAD-SAFETY: contexts accept concurrent renders from any thread.
const ci::CIContext& highlightRenderContext();

} // namespace vx
