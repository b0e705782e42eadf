// Small operations on images that several parts of the app share: JPEG and PNG encoding (with
// the orientation reset for images that are already upright), turning a mask's soft alpha into
// a hard one, and the bounding box of a mask's visible pixels. Each call makes its own context
// and runs on the calling thread. Only the PNG encoding fails; its failure is a `GeneralError`,
// reported when it is made.
#pragma once

#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/ci_image.h"

#include <cstdint>
#include <optional>

namespace vx {

/// `properties` with the orientation set to 1 (up) at the top level and inside an existing
/// "{TIFF}" dictionary; a TIFF entry that is not a dictionary is left as it is, none is added.
ci::ImageProperties resettingOrientation(const ci::ImageProperties& properties);

/// The image as JPEG with `properties` attached in place of its own, their orientation reset as
/// `resettingOrientation` does. Nothing when the colour space or the encoder gives no data.
std::optional<ci::Bytes> jpegDataResettingOrientation(const ci::CIImage& image,
                                                      const ci::ImageProperties& properties);

/// The image as JPEG in sRGB at the encoder's default quality, with the image's own properties.
/// Nothing when the colour space or the encoder yields nothing.
std::optional<ci::Bytes> jpegData(const ci::CIImage& image);

/// The image as PNG: 8-bit RGBA in sRGB. Throws the `GeneralError` "Failed to create PNG data
/// from CIImage" when the colour space or the data cannot be made.
ci::Bytes pngData(const ci::CIImage& image);

/// The image over its extent rounded outwards to whole pixels, with every alpha byte set to 255
/// when it is at least `threshold` and to 0 otherwise (colour bytes untouched). The result's
/// extent is at the origin: (0, 0, width, height). Nothing for an empty or infinite extent or a
/// failed render.
std::optional<ci::CIImage> thresholdAlpha(const ci::CIImage& image, std::uint8_t threshold);

/// The bounding box of the pixels whose alpha byte is not 0, in the pixels of the image's extent
/// rounded outwards, with the origin at that rectangle's bottom-left corner. Nothing for an
/// empty or infinite extent, a failed render, or no visible pixel.
std::optional<cg::CGRect> findOpaqueBounds(const ci::CIImage& image);

} // namespace vx
