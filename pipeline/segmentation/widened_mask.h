// A person's mask at the photo's size, made straight from the outline found on a smaller copy:
// enlarged as the image layer scales a bitmap and grown by the band past their edge, computed
// only around the person, so that a 12-megapixel mask costs about what its person covers.
#pragma once

#include "platform/coreimage/ci_image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vx {

/// The alpha of `inside` (`width` × `height`, nonzero over the person, the top row first) scaled
/// to `photoWidth` × `photoHeight` as `ci::CIImage::transformed` scales a bitmap (bilinear when
/// enlarging, a triangle filter when reducing, samples clamped to the bitmap), then grown by
/// `radius` pixels as `grownByBand` grows it (its maximum over a disc, laid over it): the same
/// alpha as that recipe's render, one byte a pixel, the top row first. Nothing (an empty vector)
/// for sides below 1 or `inside` of another size.
std::vector<std::uint8_t> widenedAlpha(const std::vector<std::uint8_t>& inside, int width,
                                       int height, int photoWidth, int photoHeight, double radius);

/// `widenedAlpha` as an image with the photo's extent (white where it covers, its colour means
/// nothing); nothing when the alpha or its bitmap cannot be made.
std::optional<ci::CIImage> widenedMaskImage(const std::vector<std::uint8_t>& inside, int width,
                                            int height, int photoWidth, int photoHeight,
                                            double radius);

} // namespace vx
