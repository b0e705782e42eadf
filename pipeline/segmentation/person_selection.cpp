/*
 * Turns a set of person masks into a starting selection, a merged mask and per-person thumbnails.
 * The free functions keep no state and mostly build lazy image recipes, which a context renders
 * into a bitmap as the last step; when that render gives nothing, the unrendered recipe is
 * returned instead. The decorator wraps another photo selection, awaits its photo, passes it
 * through the thumbnail function and keeps the result for later loads.
 */
#include "pipeline/segmentation/person_selection.h"

#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace vx {

// Works on the areas of the mask extents, not on the pixels covered. Areas 600, 100, 500 and 120
// sort to 100, 120, 500, 600 with ratios 1.2, 4.17 and 1.2, so the result is 2: the two masks
// below the jump.
int defaultPeopleSelectionCount(const std::vector<Mask>& masks) {
    if (masks.size() <= 1)
        return int(masks.size());
    std::vector<double> areas;
    areas.reserve(masks.size());
    for (const Mask& mask : masks)
        areas.push_back(mask.extent.size.width * mask.extent.size.height);
    std::sort(areas.begin(), areas.end());
    double bestRatio = 2.0;
    int bestIndex = 0;
    for (std::size_t i = 1; i < areas.size(); ++i) {
        // A zero area cannot be a divisor, so the step up from an empty extent never counts as a
        // jump.
        if (!(areas[i - 1] > 0))
            continue;
        const double ratio = areas[i] / areas[i - 1];
        // The strict comparison starting from 2.0 means an exact doubling is no jump, and of equal
        // jumps the first one wins.
        if (ratio > bestRatio) {
            bestRatio = ratio;
            bestIndex = int(i);
        }
    }
    return bestIndex;
}

std::optional<ci::CIImage> mergeMasks(const std::vector<Mask>& masks) {
    if (masks.empty())
        return std::nullopt;
    if (masks.size() == 1)
        return masks.front().image;
    // Composited lazily and rendered once, so many masks cost one render.
    ci::CIImage merged = masks.front().image;
    for (std::size_t i = 1; i < masks.size(); ++i)
        merged = masks[i].image.composited(merged);
    // A bitmap image starts at the origin, so it is moved back to where the composite lay.
    // Rounding down keeps the offset on whole pixels: 10.6 becomes 10 and -0.5 becomes -1.
    if (auto bitmap = ci::CIContext().createCGImage(merged, merged.extent()))
        return ci::CIImage(*bitmap).transformed(cg::CGAffineTransform::translation(
            std::floor(merged.extent().minX()), std::floor(merged.extent().minY())));
    return merged;
}

ci::CIImage makeCutOutThumbnail(const ci::CIImage& photo, const ci::CIImage& mask,
                                const cg::CGRect& bounds) {
    const auto cutOut = ci::filters::sourceInCompositing(photo, mask);
    if (!cutOut)
        return photo;
    // Without a blur there is no background, so the bare cut-out goes back as it is, neither
    // cropped, scaled nor rendered.
    const auto blurred = ci::filters::boxBlur(photo, 40.0);
    if (!blurred)
        return *cutOut;
    const ci::CIImage background = ci::filters::minimumComponent(*blurred).value_or(*blurred);
    ci::CIImage framed = *cutOut;
    if (const auto composite = ci::filters::sourceOverCompositing(*cutOut, background)) {
        const ci::CIImage cropped = composite->cropped(bounds);
        // Bounds outside the photo leave nothing to move (and nothing to show).
        framed = cropped.extent().isEmpty()
                     ? cropped
                     : cropped.transformed(cg::CGAffineTransform::translation(
                           -cropped.extent().minX(), -cropped.extent().minY()));
    }
    // Scaled before the render, so the blur and the composite run only over the shown pixels.
    const cg::CGRect extent = framed.extent();
    // A 2048 by 1024 frame gets the scale 0.25 and becomes 512 by 256, while 300 by 200 keeps 1.0.
    // The check for a positive side avoids dividing by zero on an empty crop.
    const double longerSide = std::max(extent.width(), extent.height());
    const double scale = longerSide > 0 ? std::min(1.0, 512.0 / longerSide) : 1.0;
    const ci::CIImage scaled = framed.transformed(cg::CGAffineTransform::scale(scale, scale));
    if (auto bitmap = ci::CIContext().createCGImage(scaled, scaled.extent()))
        return ci::CIImage(*bitmap);
    return scaled;
}

IndividualMaskPhotoSelectionDecorator::IndividualMaskPhotoSelectionDecorator(
    std::shared_ptr<PhotoSelection> photoSelection, ci::CIImage maskImage, cg::CGRect maskBounds)
    : photoSelection_(std::move(photoSelection)), maskImage_(std::move(maskImage)),
      maskBounds_(maskBounds) {
    assert(photoSelection_ && "a person's thumbnail needs the photo it is cut from");
}

concurrency::Task<ci::CIImage> IndividualMaskPhotoSelectionDecorator::load() {
    if (cachedValue_)
        co_return *cachedValue_;
    const ci::CIImage photo = co_await photoSelection_->load();
    // Stored only after the photo has arrived, so an error thrown by the await leaves the cache
    // empty and the next load tries again.
    cachedValue_ = makeCutOutThumbnail(photo, maskImage_, maskBounds_);
    co_return *cachedValue_;
}

std::string IndividualMaskPhotoSelectionDecorator::itemIdentifier() const {
    return photoSelection_->itemIdentifier();
}

} // namespace vx
