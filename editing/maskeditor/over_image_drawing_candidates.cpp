// OverImageDrawingViewModel: the candidates. A tap with the tap tool asks Segment-Anything for
// the segments under it and offers them with their thumbnails; the chosen one can be marked.
#include "editing/maskeditor/over_image_drawing_view_model.h"
#include "pipeline/photos/core_image_helpers.h"
#include "pipeline/segmentation/person_selection.h"
#include "platform/concurrency/cancellation.h"
#include "services/general_error.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace vx {

namespace {

using DrawingTool = OverImageDrawingViewState::DrawingTool;

/// The square around a candidate's box that its thumbnail shows: the box grown by 35 % on each
/// side, squared along its longer side, within the working copy.
cg::CGRect thumbnailRect(const cg::CGRect& box, const cg::CGRect& workingExtent) {
    // A 100 × 200 box at (100, 100) grows to 170 × 340 at (65, 30), then to a 340-point square at
    // (-20, 30). Clipping to an extent that starts at 0 leaves 320 wide, so near an edge the
    // result may not be square.
    const cg::CGRect grown(box.minX() - 0.35 * box.width(), box.minY() - 0.35 * box.height(),
                           1.7 * box.width(), 1.7 * box.height());
    const double side = std::max(grown.width(), grown.height());
    cg::CGRect square = grown.height() > grown.width()
                            ? cg::CGRect(grown.midX() - side / 2, grown.minY(), side, side)
                            : cg::CGRect(grown.minX(), grown.midY() - side / 2, side, side);
    return square.intersection(workingExtent);
}

} // namespace

void OverImageDrawingViewModel::dismissCandidates() {
    // Masks and candidates go together, because a candidate's id is an index into rawMasks_.
    rawMasks_.clear();
    state.modify([](OverImageDrawingViewState& s) { s.selections.reset(); });
}

concurrency::Task<void> OverImageDrawingViewModel::tap(cg::CGPoint point) {
    // Keeps the view model alive across the co_await; `fail` captures a bare `this`.
    auto self = shared_from_this();
    // While candidates are offered, a tap only closes them, whichever tool is selected.
    if (state.value().selections) {
        dismissCandidates();
        co_return;
    }
    if (!(state.value().selectedTool == DrawingTool::tap()))
        co_return;
    log("tap_segment_tap");
    if (!imageSize_ || !backgroundCIImage_)
        co_return;
    // Copies, so that the thumbnails use the same picture as the request even if the members
    // change during the wait.
    const cg::CGSize size = *imageSize_;
    const ci::CIImage working = *backgroundCIImage_;
    // Every way out from here on must clear this flag again.
    state.modify([](OverImageDrawingViewState& s) { s.isLoading = true; });

    // Ends a failed tap. A missing segmenter or an empty answer is also reported as an error; an
    // exception is only logged.
    auto fail = [this](bool noMasks) {
        if (noMasks)
            GeneralError::report("No masks");
        log("tap_segment_tap_failed");
        state.modify([](OverImageDrawingViewState& s) { s.isLoading = false; });
    };
    auto segmenter = segmentAnything();
    if (!segmenter) {
        fail(true);
        co_return;
    }
    std::vector<ci::CIImage> masks;
    try {
        // `point` is a fraction of the image: (0.5, 0.25) on 1920 × 1440 asks about pixel (960,
        // 360).
        masks = co_await segmenter->segment({point.x * size.width, point.y * size.height});
    } catch (const concurrency::CancellationError&) {
        // The screen left before the answer: nothing failed, and nothing waits for the masks.
        state.modify([](OverImageDrawingViewState& s) { s.isLoading = false; });
        // Rethrown so that the awaiting task sees the cancellation.
        throw;
    } catch (const std::exception&) {
        fail(false);
        co_return;
    }
    if (masks.empty()) {
        fail(true);
        co_return;
    }

    std::vector<OverImageDrawingViewState::ImageSelection> candidates;
    std::vector<ci::CIImage> kept;
    for (const auto& mask : masks) {
        auto box = findOpaqueBounds(mask);
        if (!box)
            continue;
        const cg::CGRect rect = thumbnailRect(*box, working.extent());
        // Ids count the kept masks, not the answered ones: if the second of three is empty, ids 0
        // and 1 stand for the first and third. The first kept one starts selected.
        const int id = int(candidates.size());
        candidates.push_back({id, makeCutOutThumbnail(working, mask, rect), id == 0});
        kept.push_back(mask);
    }
    // Set before the state, so that whoever reacts to the new candidates already finds their
    // masks.
    rawMasks_ = std::move(kept);
    state.modify([&](OverImageDrawingViewState& s) {
        s.selections = std::move(candidates);
        s.isLoading = false;
    });
}

void OverImageDrawingViewModel::changeSelection(int id) {
    log("tap_segment_selection_changed");
    if (!state.value().selections)
        return;
    // An id that no candidate has leaves none selected, and selectedMask() then returns null.
    state.modify([id](OverImageDrawingViewState& s) {
        for (auto& candidate : *s.selections)
            candidate.isSelected = candidate.id == id;
    });
}

// The pointer leads into rawMasks_ and is valid only until that vector is cleared or replaced.
const ci::CIImage* OverImageDrawingViewModel::selectedMask() const {
    const auto& selections = state.value().selections;
    if (!selections)
        return nullptr;
    auto chosen = std::find_if(selections->begin(), selections->end(),
                               [](const auto& candidate) { return candidate.isSelected; });
    if (chosen == selections->end() || chosen->id < 0 ||
        std::size_t(chosen->id) >= rawMasks_.size())
        return nullptr;
    return &rawMasks_[std::size_t(chosen->id)];
}

// Adds the chosen mask to the drawing, laid over what was there, and closes the candidates.
void OverImageDrawingViewModel::deleteSelection() {
    const ci::CIImage* chosen = selectedMask();
    if (!chosen)
        return;
    const ci::CIImage mask = *chosen;
    // Both earlier forms are taken before drawingImage_ changes, since registerRestore() needs the
    // state to go back to.
    const std::optional<ci::CIImage> previous = drawingImage_;
    const std::optional<MarkedArea> previousFlat = flatDrawing();
    drawingImage_ = previous ? mask.composited(*previous) : mask;
    registerRestore(previous, previousFlat, std::nullopt, false);
    updateDrawingHighlight();
    dismissCandidates();
}

void OverImageDrawingViewModel::closeSelection() {
    dismissCandidates();
}

} // namespace vx
