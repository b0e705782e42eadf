// The model behind the mask editor: the user marks what is to be removed from a photo by
// painting, by rubbing paint out, or by tapping an object and choosing among the candidate
// segments that Segment-Anything offers; a chosen segment can be marked or lifted and dropped
// elsewhere. The model works on a copy of the photo at most 1920 pixels on its long side, keeps
// the marked area as one mask image, and on finishing hands on the image to erase and the mask
// at the photo's original size.
//
//     auto model = vx::OverImageDrawingViewModel::make(std::move(dependencies));
//     canvas->delegate = model;                         // strokes reach the model
//     concurrency::spawnOnMain([model] { return model->load(); });
//     ...
//     model->finish();                                  // onFinish(image, mask)
//
// Strokes arrive through the canvas's delegate callback: each finished stroke is rendered at the
// working size, merged into (or, with the eraser, cut out of) the marked area, and the canvas is
// emptied again, so the canvas never holds more than the stroke in progress. Every merged stroke,
// every marked candidate and every confirmed move is one undo step.
//
// THREAD-SAFETY: main thread only. Every operation and undo action runs there; the photo load,
// Segment-Anything and the highlight generation run off it and each wait returns there. A
// running operation holds the model until it ends.
#pragma once

#include "app/design/view_model.h"
#include "editing/maskeditor/marked_area.h"
#include "editing/maskeditor/over_image_drawing_view_state.h"
#include "pipeline/photos/image_references.h"
#include "pipeline/segmentation/overlay_highlight_generator.h"
#include "pipeline/segmentation/segment_anything.h"
#include "platform/combine/combine.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_image.h"
#include "platform/foundation/undo_manager.h"
#include "platform/ui/drawing/pk_canvas_view.h"
#include "services/analytics_event_logging.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx {

/// A `LoadableImage` over an image already in memory: `load` gives it at once and never fails.
struct ConstantImage final : LoadableImage {
    explicit ConstantImage(ci::CIImage image) : image(std::move(image)) {}
    concurrency::Task<ci::CIImage> load() override;
    ci::CIImage image;
};

/// The largest side of the editor's working copy, in pixels.
inline constexpr double maskEditorWorkingSide = 1920;
/// The scale that brings the long side of `size` down to `maskEditorWorkingSide`, never enlarging.
double maskEditorWorkingScale(const cg::CGSize& size);

/// The mask editor's model.
///
/// THREAD-SAFETY: main thread only.
class OverImageDrawingViewModel final
    : public ViewStateStore<OverImageDrawingViewState>,
      public pk::PKCanvasViewDelegate,
      public std::enable_shared_from_this<OverImageDrawingViewModel> {
    struct PassKey {};

public:
    /// The collaborators, set at creation.
    struct Dependencies {
        /// The photo to work on, loaded once by `load`.
        std::shared_ptr<LoadableImage> backgroundImage;
        /// A mask to start from at the photo's full size (opaque where marked), or nothing.
        std::optional<ci::CIImage> initialDrawingImage;
        /// Receives the image to erase and the mask from `finish`.
        std::function<void(ci::CIImage image, ci::CIImage mask)> onFinish;
        /// Makes the tap segmenter, or yields nothing; called at most once per model.
        SegmentAnythingProvider segmentAnythingProvider;
        /// Receives the model's events.
        std::shared_ptr<AnalyticsEventLogging> analytics;
        /// The continue button's localised text.
        std::string continueButtonText;
    };

    /// A model over `dependencies` (every pointer and action set). `highlightGenerator` stands in
    /// for the model's own `OverlayHighlightGenerator` in tests.
    static std::shared_ptr<OverImageDrawingViewModel>
    make(Dependencies dependencies,
         std::shared_ptr<OverlayHighlightGenerating> highlightGenerator = nullptr);

    /// Use `make`.
    OverImageDrawingViewModel(PassKey, Dependencies dependencies,
                              std::shared_ptr<OverlayHighlightGenerating> highlightGenerator);
    ~OverImageDrawingViewModel() override;

    /// The current state (a copy of `state`).
    OverImageDrawingViewState viewState() const override { return state.value(); }
    /// What the screen draws; only the model writes it.
    combine::Published<OverImageDrawingViewState> state;

    /// Loads the photo, makes the working copy and prepares Segment-Anything on it; runs once.
    /// A photo that cannot be loaded leaves the editor without one, silently.
    concurrency::Task<void> load();
    /// A tap at a point normalised to the photo (origin top-left): dismisses the candidates on
    /// show, or, with the tap tool, segments at the point and offers the candidates.
    concurrency::Task<void> tap(cg::CGPoint point);
    /// Selects a tool and its drawing mode; dismisses the candidates (a lifted segment stays).
    void changeDrawingTool(OverImageDrawingViewState::DrawingTool tool);
    /// Selects the candidate `id` alone.
    void changeSelection(int id);
    /// Marks the selected candidate's mask for removal (one undo step).
    void deleteSelection();
    /// Dismisses the candidates.
    void closeSelection();
    /// Lifts the selected candidate's segment for moving; its original place is marked.
    void moveSelection();
    /// Drops the lifted segment at the offset in working-copy pixels, y downwards (one undo step).
    void confirmMove(double dx, double dy);
    /// Puts the lifted segment back and unmarks its place.
    void cancelMove();
    /// Undoes the latest change. A segment lifted for moving is put back first, so no lifted
    /// overlay lies over a restored drawing.
    void undo();
    /// Hands the image and the mask, at the photo's original size, to `onFinish`; does nothing
    /// while nothing is marked or before the photo has loaded.
    void finish();

    /// Merges the canvas's finished stroke into the marked area and empties the canvas.
    void canvasViewDrawingDidChange(pk::PKCanvasView& canvasView) override;

    /// The undo history (the screen's undo button asks the model, never this directly).
    const foundation::UndoManager& undoManager() const { return *undoManager_; }
    /// The marked area at the working size, or nothing while nothing is marked.
    const std::optional<ci::CIImage>& drawingImage() const { return drawingImage_; }

private:
    enum class DrawingMode { tap, drawing, erasing };

    /// A stroke rendered at the working size: the canvas's bitmap of the pixels it may hold
    /// paint in (nothing when it lies off the photo) with the bitmap's top-left pixel, that
    /// rectangle in Core Image coordinates, and a transparent image of the working size.
    struct RenderedStroke {
        std::optional<cg::CGImage> bitmap;
        std::size_t left = 0, top = 0;
        cg::CGRect reach;
        ci::CIImage transparent;
        /// The stroke's pixels thresholded, placed over the working copy.
        ci::CIImage image() const;
    };

    std::shared_ptr<SegmentAnything> segmentAnything();
    void log(const std::string& name) const;
    /// After a change of the marked area that lies inside `changed`, or anywhere when nothing.
    void updateDrawingHighlight(std::optional<cg::CGRect> changed = std::nullopt);
    void dismissCandidates();
    void endMove();
    void registerRestore(std::optional<ci::CIImage> drawing, std::optional<MarkedArea> flat,
                         std::optional<ci::CIImage> fixedOverlay, bool restoresFixedOverlay);
    /// The marked area in tiles when `drawingImage_` is its image.
    std::optional<MarkedArea> flatDrawing() const;
    /// Merges a stroke into the flat marked area; false when it cannot be merged that way.
    bool mergeFlat(pk::PKCanvasView& canvasView, const RenderedStroke& stroke, double width,
                   double height);
    std::optional<RenderedStroke> renderDrawing(double width, double height,
                                                const pk::PKCanvasView& canvas) const;
    const ci::CIImage* selectedMask() const;
    void flattenDrawing();

    const Dependencies dependencies_;
    std::optional<std::shared_ptr<SegmentAnything>> segmentAnything_;
    std::shared_ptr<OverlayHighlightGenerating> highlightGenerator_;
    concurrency::TaskHandle<void> highlightTask_;
    std::unique_ptr<foundation::UndoManager> undoManager_;
    DrawingMode drawingMode_ = DrawingMode::tap;
    std::optional<ci::CIImage> drawingImage_;
    std::optional<ci::CIImage> backgroundCIImage_;
    std::optional<cg::CGSize> imageSize_;
    std::optional<cg::CGSize> originalImageSize_;
    std::vector<ci::CIImage> rawMasks_;
    bool isLoaded_ = false;
    std::optional<ci::CIImage> preMoveDrawingImage_;
    // The marked area in tiles, while `drawingImage_` is its image; strokes merge into it.
    std::optional<MarkedArea> flatDrawing_;
    std::optional<MarkedArea> preMoveFlatDrawing_;
    // A flat copy of a marked area kept as a recipe is being rendered.
    bool flattening_ = false;
    // Where the marked area may differ from the one the shown highlight was made from (a null
    // rectangle: nowhere); nothing when that is not known, and the next highlight is made whole.
    std::optional<cg::CGRect> highlightStale_;
    // The extent of the marked area the shown highlight was made from.
    cg::CGRect highlightExtent_ = cg::CGRect::null();
    // The marked area may hold alpha between the 8-bit levels (a scaled initial drawing, a
    // candidate's mask, an undone state), which its flat copy rounds.
    bool drawingMayRound_ = false;
};

} // namespace vx
