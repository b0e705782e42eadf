// Stand-in for the pipeline's person masks and selection helpers until they land there: the
// same names and shapes, so the people step and the editor switch over by changing one include.
#pragma once

#include "pipeline/photos/image_references.h"
#include "platform/concurrency/task.h"
#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/ci_image.h"

#include <memory>
#include <optional>
#include <vector>

namespace vx {

/// One person found in a photo: the mask at the photo's size and the person's box.
struct Mask {
    ci::CIImage image;
    cg::CGRect extent;
};

/// Finds the people in a photo.
class PersonMaskFinding {
public:
    virtual ~PersonMaskFinding() = default;
    /// One mask per person, possibly none.
    virtual concurrency::Task<std::vector<Mask>> findPersonMasks(ci::CIImage image) = 0;
};

/// How many people, counted from the smallest box, are selected at first.
int defaultPeopleSelectionCount(const std::vector<Mask>& masks);
/// The union of the masks; nothing for none, the one mask's image for one.
std::optional<ci::CIImage> mergeMasks(const std::vector<Mask>& masks);
/// The person in colour over a blurred grey copy of the photo, cropped to `bounds`, at most 512
/// pixels on its longer side.
ci::CIImage makeCutOutThumbnail(const ci::CIImage& photo, const ci::CIImage& mask,
                                const cg::CGRect& bounds);

/// A photo selection whose image is one person's cut-out thumbnail.
class IndividualMaskPhotoSelectionDecorator final : public PhotoSelection {
public:
    IndividualMaskPhotoSelectionDecorator(std::shared_ptr<PhotoSelection> photoSelection,
                                          ci::CIImage maskImage, cg::CGRect maskBounds);
    concurrency::Task<ci::CIImage> load() override;
    std::string itemIdentifier() const override;

private:
    std::optional<ci::CIImage> cachedValue_;
    std::shared_ptr<PhotoSelection> photoSelection_;
    ci::CIImage maskImage_;
    cg::CGRect maskBounds_;
};

} // namespace vx
