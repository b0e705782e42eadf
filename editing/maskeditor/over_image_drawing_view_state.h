// The one value the mask editor's model publishes and its screen, tool bar and overlays draw:
// the photo being worked on, the highlight of what is drawn, the segment being moved and those
// already placed, the current tool and the candidate masks offered after a tap. Every change of
// the editor makes a new value; the screen is rebuilt from it.
//
// Images compare by identity (the same recipe or the same bitmap), as the model hands on the
// values it made rather than new ones with equal pixels.
//
// THREAD-SAFETY: a plain value; made and read on the main thread, copied freely.
#pragma once

#include "pipeline/segmentation/overlay_highlight_generator.h"
#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/ci_image.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vx {

/// The mask editor's state.
struct OverImageDrawingViewState {
    /// What a touch on the photo does.
    class DrawingTool {
    public:
        /// The cases, in order.
        enum class Kind { draw, tap, erase };

        /// Paint the mask with a pen `strokeWidth` points wide.
        static DrawingTool draw(double strokeWidth) { return DrawingTool(Kind::draw, strokeWidth); }
        /// Taps ask for candidate masks; nothing is drawn.
        static DrawingTool tap() { return DrawingTool(Kind::tap, 0); }
        /// Rub out parts of the drawn mask.
        static DrawingTool erase() { return DrawingTool(Kind::erase, 0); }

        /// The case.
        Kind kind() const { return kind_; }
        /// The pen's width, for `draw` only.
        std::optional<double> strokeWidth() const {
            return kind_ == Kind::draw ? std::optional<double>(width_) : std::nullopt;
        }
        /// Same case and, for `draw`, exactly the same width.
        bool operator==(const DrawingTool& other) const {
            return kind_ == other.kind_ && (kind_ != Kind::draw || width_ == other.width_);
        }

    private:
        DrawingTool(Kind kind, double width) : kind_(kind), width_(width) {}
        Kind kind_;
        double width_;
    };

    /// One candidate mask offered after a tap.
    struct ImageSelection {
        /// The candidate's number from 0 in the order offered; also its identity.
        int id = 0;
        /// The preview the candidate overlay shows.
        ci::CIImage image;
        /// Whether this is the chosen candidate.
        bool isSelected = false;

        bool operator==(const ImageSelection& other) const;
    };

    /// True while the photo loads or a tap is being worked on.
    bool isLoading = true;
    /// The working copy of the photo (at most 1920 pixels on its long side), once loaded.
    std::optional<ci::CIImage> backgroundImage;
    /// The highlight of the mask drawn so far; absent while nothing is drawn.
    std::optional<RenderedOverlayHighlight> drawingHighlight;
    /// True while a drawn mask exists; enables the continue button.
    bool hasDrawing = false;
    /// The segment being moved, over the working copy's extent; only during a move.
    std::optional<ci::CIImage> overlayImage;
    /// The moved segment's box, normalised to the working copy, origin at the top left.
    std::optional<cg::CGRect> overlayBounds;
    /// The segments moved and confirmed, in one image over the working copy's extent.
    std::optional<ci::CIImage> fixedOverlayImage;
    /// The continue button's text, already localised.
    std::string continueButtonText;
    /// The current tool.
    DrawingTool selectedTool = DrawingTool::tap();
    /// The candidates offered after a tap, in the segmenter's order; absent while none are.
    std::optional<std::vector<ImageSelection>> selections;

    /// The first state: loading, nothing shown, the tap tool, no candidates.
    static OverImageDrawingViewState initial(std::string continueButtonText);

    /// Where the moving overlay is drawn: `overlayBounds`, or the whole image when no box was
    /// found.
    cg::CGRect overlayFrame() const;

    bool operator==(const OverImageDrawingViewState& other) const;
};

/// Prints a tool ("draw(30)", "tap", "erase") for test failures.
std::ostream& operator<<(std::ostream& out, const OverImageDrawingViewState::DrawingTool& tool);
/// Prints a state's fields for test failures.
std::ostream& operator<<(std::ostream& out, const OverImageDrawingViewState& state);

} // namespace vx
