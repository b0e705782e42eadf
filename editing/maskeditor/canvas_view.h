// The mask editor's drawing canvas in the declarative screen: the screen's one canvas view,
// dressed with the working copy of the photo behind the drawing, the pulsing highlight of the
// marked area over it and the moved segments on top, with the tool the screen selects and taps
// reported as points normalised to the photo (origin top-left, the same at any zoom).
//
//     vx::CanvasView{canvas, model, state.backgroundImage, state.drawingHighlight,
//                    state.fixedOverlayImage, vx::makeCanvasTool(state.selectedTool),
//                    [model](cg::CGPoint p) { spawnTap(model, p); }}
//
// Strokes reach the delegate (the model) straight from the canvas; this view draws no
// conclusions of its own. The image views are made on first need, found again by tag on every
// update, and removed when their image goes; the fill's pulse is added once per view and
// restarted when the app becomes active again.
//
// THREAD-SAFETY: main thread only, like UIKit; notifications arrive there too.
#pragma once

#include "pipeline/segmentation/overlay_highlight_generator.h"
#include "platform/coreimage/ci_image.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/drawing/pk_canvas_view.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>
#include <optional>

namespace vx {

/// Tags of the image views inside the canvas's content view.
inline constexpr int kCanvasPhotoTag = 9910;
inline constexpr int kCanvasFixedOverlayTag = 9911;
inline constexpr int kCanvasHighlightFillTag = 9912;
inline constexpr int kCanvasHighlightBorderTag = 9913;
/// The key of the fill's pulse (highlight_pulse.h) among its layer's animations.
inline constexpr const char* kHighlightPulseKey = "highlightPulse";

/// The canvas of the mask editor.
struct CanvasView : ui::View<CanvasView> {
    /// Keeps the tap handler alive, holds the canvas weakly, and restarts the pulse when the app
    /// becomes active.
    class Coordinator;
    /// Recognises single taps beside the canvas's strokes and reports them normalised.
    class TapHandler;

    /// The screen's canvas; the same object across every rebuild.
    std::shared_ptr<pk::PKCanvasView> canvasView;
    /// Receives the canvas's drawing changes (the model).
    std::weak_ptr<pk::PKCanvasViewDelegate> delegate;
    std::optional<ci::CIImage> backgroundImage;
    std::optional<RenderedOverlayHighlight> drawingHighlight;
    std::optional<ci::CIImage> fixedOverlayImage;
    /// The tool to apply (from `makeCanvasTool`).
    pk::PKTool tool = pk::PKLassoTool{};
    /// Receives each tap as a normalised point.
    std::function<void(cg::CGPoint)> onTap;
    /// Made once per place in the tree.
    ui::State<std::shared_ptr<Coordinator>> coordinator{std::make_shared<Coordinator>()};

    ui::AnyView body() const;

    /// The canvas set up once: zoom 1 to 10, light style, any input, clear and opaque, first
    /// responder, tool and delegate, the tap handler, the did-become-active observer.
    static void setUp(pk::PKCanvasView& canvas, const pk::PKTool& tool,
                      std::weak_ptr<pk::PKCanvasViewDelegate> delegate,
                      std::function<void(cg::CGPoint)> onTap, Coordinator& coordinator);
    /// The photo's size fitted into the canvas's superview (or the canvas itself); nothing
    /// unless the photo, the frame and the result all have area.
    static std::optional<cg::CGSize> fittedSize(const ci::CIImage& photo,
                                                const pk::PKCanvasView& canvas);
    /// Lays out the image views for the images given.
    static void updateLayers(pk::PKCanvasView& canvas,
                             const std::optional<ci::CIImage>& backgroundImage,
                             const std::optional<RenderedOverlayHighlight>& drawingHighlight,
                             const std::optional<ci::CIImage>& fixedOverlayImage);
    /// Rests the view's layer at the pulse's low opacity and adds the pulse unless one runs.
    static void startPulse(ui::UIImageView& view);
    /// Removes the fill's pulse and starts it again.
    static void restartPulse(pk::PKCanvasView& canvas);
};

class CanvasView::TapHandler final : public ui::UIGestureRecognizerDelegate,
                                     public std::enable_shared_from_this<TapHandler> {
public:
    TapHandler(std::function<void(cg::CGPoint)> didTap, std::shared_ptr<pk::PKCanvasView> canvas);
    /// Made on first use; does not cancel the touches it sees.
    const std::shared_ptr<ui::UITapGestureRecognizer>& tapGesture();
    /// The recogniser's action: the tap divided by the canvas's content size.
    void handleTap(ui::UITapGestureRecognizer& recognizer);
    /// Always: taps never block the canvas's own gestures.
    bool shouldRecognizeSimultaneously() override { return true; }

    std::function<void(cg::CGPoint)> didTap;
    std::shared_ptr<pk::PKCanvasView> canvasView;

private:
    std::shared_ptr<ui::UITapGestureRecognizer> tapGesture_;
};

class CanvasView::Coordinator {
public:
    /// Starts observing the application's did-become-active notification, for the
    /// coordinator's lifetime.
    void observeBecomingActive();
    /// Restarts the pulse on the canvas, when it still exists.
    void applicationDidBecomeActive();

    std::shared_ptr<TapHandler> tapHandler;
    std::weak_ptr<pk::PKCanvasView> canvasView;

private:
    foundation::NotificationCenter::ObserverToken observer_;
};

} // namespace vx
