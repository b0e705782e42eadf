// OverImageDrawingViewModel: undo. Each change of the marked area registers how to restore the
// state before it; a segment lifted for moving goes back before any restore.
#include "editing/maskeditor/over_image_drawing_view_model.h"
#include "platform/concurrency/main_executor.h"

namespace vx {

void OverImageDrawingViewModel::registerRestore(std::optional<ci::CIImage> drawing,
                                                std::optional<MarkedArea> flat,
                                                std::optional<ci::CIImage> fixedOverlay,
                                                bool restoresFixedOverlay) {
    std::weak_ptr<OverImageDrawingViewModel> weak = weak_from_this();
    undoManager_->registerUndo([weak, drawing, flat, fixedOverlay, restoresFixedOverlay] {
        // Restored in a task of its own, after the undo call has returned.
        concurrency::spawnOnMain(
            [weak, drawing, flat, fixedOverlay, restoresFixedOverlay]() -> concurrency::Task<void> {
                auto self = weak.lock();
                if (!self)
                    co_return;
                // A segment lifted since the undo was asked for goes back first: no lifted overlay
                // may lie over a restored drawing.
                if (self->state.value().overlayImage)
                    self->endMove();
                self->drawingImage_ = drawing;
                self->flatDrawing_ = flat;
                if (restoresFixedOverlay)
                    self->state.modify(
                        [&](OverImageDrawingViewState& s) { s.fixedOverlayImage = fixedOverlay; });
                self->updateDrawingHighlight();
                co_return;
            });
    });
}

void OverImageDrawingViewModel::undo() {
    if (state.value().overlayImage)
        endMove();
    undoManager_->undo();
}

} // namespace vx
