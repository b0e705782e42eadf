/*
 * Builds the editor's first state, compares two states and prints them for tests. Equality runs
 * from the state's operator down through the highlight and bitmap helpers and the candidates' own
 * operator, testing images by identity instead of by pixel, so its cost doesn't grow with image
 * size. The printing operators show less than equality tests, so unequal states can print alike.
 */
#include "editing/maskeditor/over_image_drawing_view_state.h"

#include <utility>

namespace vx {

namespace {

// The same bitmap: the very pixels, not a copy of them.
bool sameBitmap(const cg::CGImage& a, const cg::CGImage& b) {
    // Size and row stride are compared too, since one buffer can back bitmaps of different shapes.
    // A bitmap rendered again with equal pixels sits at another address and counts as different.
    return a.bytes().data() == b.bytes().data() && a.width() == b.width() &&
           a.height() == b.height() && a.bytesPerRow() == b.bytesPerRow();
}

bool sameHighlight(const std::optional<RenderedOverlayHighlight>& a,
                   const std::optional<RenderedOverlayHighlight>& b) {
    if (a.has_value() != b.has_value())
        return false;
    // The presence flags match by now, so testing `a` alone covers both before they are
    // dereferenced.
    return !a || (sameBitmap(a->border, b->border) && sameBitmap(a->fill, b->fill));
}

} // namespace

bool OverImageDrawingViewState::ImageSelection::operator==(const ImageSelection& other) const {
    return id == other.id && isSelected == other.isSelected && image.isIdenticalTo(other.image);
}

OverImageDrawingViewState OverImageDrawingViewState::initial(std::string continueButtonText) {
    OverImageDrawingViewState state;
    state.isLoading = true;
    state.hasDrawing = false;
    state.continueButtonText = std::move(continueButtonText);
    state.selectedTool = DrawingTool::tap();
    return state;
}

cg::CGRect OverImageDrawingViewState::overlayFrame() const {
    return overlayBounds.value_or(cg::CGRect(0, 0, 1, 1));
}

// A field added to the state must be added here as well, or two states that differ in it alone
// compare equal.
bool OverImageDrawingViewState::operator==(const OverImageDrawingViewState& other) const {
    return isLoading == other.isLoading &&
           ci::isIdentical(backgroundImage, other.backgroundImage) &&
           sameHighlight(drawingHighlight, other.drawingHighlight) &&
           hasDrawing == other.hasDrawing && ci::isIdentical(overlayImage, other.overlayImage) &&
           overlayBounds == other.overlayBounds &&
           ci::isIdentical(fixedOverlayImage, other.fixedOverlayImage) &&
           continueButtonText == other.continueButtonText && selectedTool == other.selectedTool &&
           selections == other.selections;
}

std::ostream& operator<<(std::ostream& out, const OverImageDrawingViewState::DrawingTool& tool) {
    using Kind = OverImageDrawingViewState::DrawingTool::Kind;
    switch (tool.kind()) {
    case Kind::draw:
        // `strokeWidth()` holds a value for `draw` alone, so it can be dereferenced in this case
        // and in no other.
        return out << "draw(" << *tool.strokeWidth() << ")";
    case Kind::tap:
        return out << "tap";
    case Kind::erase:
        return out << "erase";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const OverImageDrawingViewState& state) {
    out << "{isLoading: " << state.isLoading
        << ", backgroundImage: " << (state.backgroundImage ? "set" : "none")
        << ", drawingHighlight: " << (state.drawingHighlight ? "set" : "none")
        << ", hasDrawing: " << state.hasDrawing
        << ", overlayImage: " << (state.overlayImage ? "set" : "none") << ", overlayBounds: ";
    if (state.overlayBounds)
        out << *state.overlayBounds;
    else
        out << "none";
    out << ", fixedOverlayImage: " << (state.fixedOverlayImage ? "set" : "none")
        << ", continueButtonText: \"" << state.continueButtonText
        << "\", selectedTool: " << state.selectedTool << ", selections: ";
    // The count stands for the candidates, so a change of the chosen one doesn't show in the text.
    if (state.selections)
        out << state.selections->size();
    else
        out << "none";
    return out << "}";
}

} // namespace vx
