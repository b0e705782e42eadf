// OverImageDrawingViewModel: moving a segment. The chosen candidate's segment is lifted over the
// photo, its place marked, and dropped at an offset as a fixed overlay, or put back.
#include "editing/maskeditor/over_image_drawing_view_model.h"
#include "pipeline/photos/core_image_helpers.h"
#include "platform/coreimage/ci_filter.h"

namespace vx {

void OverImageDrawingViewModel::moveSelection() {
    const ci::CIImage* chosen = selectedMask();
    if (!chosen || !backgroundCIImage_)
        return;
    const ci::CIImage mask = *chosen;
    log("tap_segment_move");
    // Source-in keeps the photo only where the mask has alpha, so the segment still lies at its
    // own place in the working copy.
    auto segment = ci::filters::sourceInCompositing(*backgroundCIImage_, mask);
    if (!segment)
        return;
    std::optional<cg::CGRect> bounds;
    const double w = imageSize_ ? imageSize_->width : 0;
    const double h = imageSize_ ? imageSize_->height : 0;
    // The box becomes fractions of the working copy with y counted from the top, hence the flip:
    // in a 1000 by 800 copy, a box from x 100 to 300 and y 200 to 600 gives (0.1, 0.25, 0.2, 0.5).
    // Without a box or a size the bounds stay empty.
    if (auto box = findOpaqueBounds(mask); box && w > 0 && h > 0)
        bounds =
            cg::CGRect(box->minX() / w, (h - box->maxY()) / h, box->width() / w, box->height() / h);
    // Both copies are taken before the mask is merged in: flatDrawing() returns the tiles only
    // while they match drawingImage_.
    preMoveDrawingImage_ = drawingImage_;
    preMoveFlatDrawing_ = flatDrawing();
    drawingImage_ = drawingImage_ ? mask.composited(*drawingImage_) : mask;
    state.modify([&](OverImageDrawingViewState& s) {
        s.overlayImage = *segment;
        s.overlayBounds = bounds;
    });
    updateDrawingHighlight();
    dismissCandidates();
}

void OverImageDrawingViewModel::confirmMove(double dx, double dy) {
    log("tap_segment_move_confirmed");
    const auto overlay = state.value().overlayImage;
    if (overlay && backgroundCIImage_) {
        // Laying the segment over a clear image gives the layer the photo's full extent, and the
        // last crop drops what was moved past its edges.
        const cg::CGRect extent = backgroundCIImage_->extent();
        // The offset's y points down, Core Image's up.
        const ci::CIImage layer =
            overlay->transformed(cg::CGAffineTransform::translation(dx, -dy))
                .composited(ci::CIImage::constantColor(ci::CIColor::clear()).cropped(extent))
                .cropped(extent);
        const std::optional<ci::CIImage> previousFixed = state.value().fixedOverlayImage;
        state.modify([&](OverImageDrawingViewState& s) {
            s.fixedOverlayImage = previousFixed ? layer.composited(*previousFixed) : layer;
        });
        // Restores the state from before the lift, so one undo takes back both the drop and the
        // marked place.
        registerRestore(preMoveDrawingImage_, preMoveFlatDrawing_, previousFixed, true);
    }
    preMoveDrawingImage_.reset();
    preMoveFlatDrawing_.reset();
    state.modify([](OverImageDrawingViewState& s) {
        s.overlayImage.reset();
        s.overlayBounds.reset();
    });
}

// Registers no undo, since the marked area returns to what it was before the lift.
void OverImageDrawingViewModel::endMove() {
    drawingImage_ = preMoveDrawingImage_;
    flatDrawing_ = preMoveFlatDrawing_;
    preMoveDrawingImage_.reset();
    preMoveFlatDrawing_.reset();
    state.modify([](OverImageDrawingViewState& s) {
        s.overlayImage.reset();
        s.overlayBounds.reset();
    });
    updateDrawingHighlight();
}

void OverImageDrawingViewModel::cancelMove() {
    log("tap_segment_move_cancelled");
    // Outside a move there is nothing to put back; restoring would wipe the marked area.
    if (state.value().overlayImage)
        endMove();
}

} // namespace vx
