/*
 * Picks how many people start out selected, joins their masks into one, and cuts out a thumbnail
 * for each person. The image helpers first chain filters and then draw the result into a bitmap,
 * so later users need not repeat the chain; when drawing fails they return the chain itself. The
 * decorator wraps a photo selection and keeps its thumbnail after the first load.
 */
#include "editing/people/person_selection_stand_in.h"

#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"

#include <algorithm>

namespace vx {

int defaultPeopleSelectionCount(const std::vector<Mask>& masks) {
    if (masks.size() <= 1)
        return int(masks.size());
    std::vector<double> areas;
    for (const auto& m : masks)
        areas.push_back(m.extent.width() * m.extent.height());
    std::sort(areas.begin(), areas.end());
    // Looks for the largest jump between neighbouring sorted areas, and counts the boxes below it.
    // Areas 100, 120, 600 and 700 give ratios 1.2, 5 and about 1.17, so the answer is 2. A jump
    // must exceed 2: areas 100 and 200 give 0.
    double bestRatio = 2.0;
    int bestIndex = 0;
    for (std::size_t i = 1; i < areas.size(); ++i) {
        // A box without area would mean dividing by zero, so the pair it starts is passed over.
        if (!(areas[i - 1] > 0))
            continue;
        const double ratio = areas[i] / areas[i - 1];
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
    // Each mask is laid over the union so far, so the extent grows to hold them all.
    ci::CIImage merged = masks.front().image;
    for (std::size_t i = 1; i < masks.size(); ++i)
        merged = masks[i].image.composited(merged);
    if (auto bitmap = ci::CIContext().createCGImage(merged, merged.extent()))
        return ci::CIImage(*bitmap);
    return merged;
}

ci::CIImage makeCutOutThumbnail(const ci::CIImage& photo, const ci::CIImage& mask,
                                const cg::CGRect& bounds) {
    // Source-in keeps the photo only where the mask is opaque. If the filter fails, the whole
    // photo is returned at its full size.
    auto cut = ci::filters::sourceInCompositing(photo, mask);
    if (!cut)
        return photo;
    auto blurred = ci::filters::boxBlur(photo, 40);
    if (!blurred)
        return *cut;
    ci::CIImage background = ci::filters::minimumComponent(*blurred).value_or(*blurred);
    ci::CIImage framed = *cut;
    if (auto over = ci::filters::sourceOverCompositing(*cut, background)) {
        // Blurring can spread the background past the photo's edges, so the crop is limited to the
        // part inside `bounds`. The shift then puts its corner at the origin.
        const cg::CGRect r = over->extent().intersection(bounds);
        framed =
            over->cropped(r).transformed(cg::CGAffineTransform::translation(-r.minX(), -r.minY()));
    }
    const cg::CGRect e = framed.extent();
    const double longSide = std::max(e.width(), e.height());
    // Only ever shrinks: a 400 by 800 crop gets 512 / 800 = 0.64 and becomes 256 by 512, while a
    // 200 by 300 crop keeps its size. An empty image gets 1, which avoids dividing by zero.
    const double scale = longSide > 0 ? std::min(1.0, 512 / longSide) : 1.0;
    ci::CIImage scaled = framed.transformed(cg::CGAffineTransform::scale(scale, scale));
    if (auto bitmap = ci::CIContext().createCGImage(scaled, scaled.extent().integral()))
        return ci::CIImage(*bitmap);
    return scaled;
}

IndividualMaskPhotoSelectionDecorator::IndividualMaskPhotoSelectionDecorator(
    std::shared_ptr<PhotoSelection> photoSelection, ci::CIImage maskImage, cg::CGRect maskBounds)
    : photoSelection_(std::move(photoSelection)), maskImage_(std::move(maskImage)),
      maskBounds_(maskBounds) {}

concurrency::Task<ci::CIImage> IndividualMaskPhotoSelectionDecorator::load() {
    // Only a finished thumbnail is kept. If the photo's load throws, the cache stays empty and the
    // next call tries again.
    if (cachedValue_)
        co_return *cachedValue_;
    ci::CIImage photo = co_await photoSelection_->load();
    cachedValue_ = makeCutOutThumbnail(photo, maskImage_, maskBounds_);
    co_return *cachedValue_;
}

std::string IndividualMaskPhotoSelectionDecorator::itemIdentifier() const {
    // This is the photo's identifier, so the thumbnails of several people in one photo share it.
    return photoSelection_->itemIdentifier();
}

} // namespace vx
