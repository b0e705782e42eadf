/*
 * Compares result-screen states and prints them without looking at pixels: equality takes the
 * three photo references by pointer and the editor image through ci::isIdentical, while printing
 * reduces each image to "set" or "none".
 */
#include "editing/result/photo_result_view_state.h"

namespace vx {

namespace {

const char* shown(const std::shared_ptr<const ViewImageReference>& image) {
    return image ? "set" : "none";
}

} // namespace

bool PhotoResultViewState::operator==(const PhotoResultViewState& other) const {
    // Two bitmaps rendered separately from the same photo count as different here, because shared
    // pointers compare by address. A share item compares by its id alone, so a changed message
    // under the same id leaves the states equal.
    return beforePhoto == other.beforePhoto && afterPhoto == other.afterPhoto &&
           loadingPhoto == other.loadingPhoto && isGeneralLoading == other.isGeneralLoading &&
           errorMessage == other.errorMessage && shareItem == other.shareItem &&
           isSaved == other.isSaved && ci::isIdentical(editorImage, other.editorImage) &&
           shouldRequestReview == other.shouldRequestReview && saveMethod == other.saveMethod &&
           permissionAlert == other.permissionAlert;
}

std::ostream& operator<<(std::ostream& out, const PhotoResultViewState& state) {
    out << "{before=" << shown(state.beforePhoto) << " after=" << shown(state.afterPhoto)
        << " loading=" << shown(state.loadingPhoto)
        << " isGeneralLoading=" << state.isGeneralLoading
        << " errorMessage=" << state.errorMessage.value_or("none")
        << " shareItem=" << (state.shareItem ? state.shareItem->id.uuidString() : "none")
        << " isSaved=" << state.isSaved << " editorImage=" << (state.editorImage ? "set" : "none")
        << " shouldRequestReview=" << state.shouldRequestReview
        << " saveMethod=" << state.saveMethod << " permissionAlert=";
    // The alert prints through its own operator, so it cannot share one conditional expression
    // with the text "none".
    if (state.permissionAlert)
        out << *state.permissionAlert;
    else
        out << "none";
    return out << "}";
}

} // namespace vx
