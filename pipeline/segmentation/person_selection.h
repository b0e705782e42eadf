// Around the person masks: how many people the people step selects at first, the union of the
// chosen masks, and a person's cut-out thumbnail (also as a loadable photo selection).
#pragma once

#include "pipeline/photos/image_references.h"
#include "pipeline/segmentation/person_mask_finding.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx {

/// How many people, counted from the smallest box, are selected at first: those below the largest
/// more-than-twofold jump between neighbouring box areas (in increasing order); 0 when no
/// neighbour is more than twice the one before it; the count itself for none or one mask.
int defaultPeopleSelectionCount(const std::vector<Mask>& masks);

/// The union of the masks: nothing for none; the one mask's very image for one (not rendered);
/// for several, each mask over the ones before it, rendered once into a new bitmap image (the
/// unrendered composite when the render fails).
std::optional<ci::CIImage> mergeMasks(const std::vector<Mask>& masks);

/// The person under `mask` in colour over the photo box-blurred (radius 40) and made grey by its
/// smallest channel, cropped to `bounds` with the extent moved to the origin, scaled so that the
/// longer side is at most 512 pixels (never enlarged), rendered. Never fails: a filter that yields
/// nothing or a render that fails falls back to the step before it.
ci::CIImage makeCutOutThumbnail(const ci::CIImage& photo, const ci::CIImage& mask,
                                const cg::CGRect& bounds);

/// A photo selection whose image is one person's cut-out thumbnail, so that a screen can show a
/// person wherever it shows a loadable photo.
///
/// THREAD-SAFETY: the cache is not guarded: one task at a time loads a decorator.
class IndividualMaskPhotoSelectionDecorator final : public PhotoSelection {
public:
    /// Over the picked photo, the person's mask at the photo's size and the region to show.
    IndividualMaskPhotoSelectionDecorator(std::shared_ptr<PhotoSelection> photoSelection,
                                          ci::CIImage maskImage, cg::CGRect maskBounds);
    /// The thumbnail: made from the loaded photo on the first successful load and kept; a failed
    /// load of the photo is passed on and cached nothing.
    concurrency::Task<ci::CIImage> load() override;
    /// The wrapped selection's identifier.
    std::string itemIdentifier() const override;

private:
    std::optional<ci::CIImage> cachedValue_;
    std::shared_ptr<PhotoSelection> photoSelection_;
    ci::CIImage maskImage_;
    cg::CGRect maskBounds_;
};

} // namespace vx
