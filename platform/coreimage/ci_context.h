// CIContext: renders a rectangle of an image recipe into bitmaps, pixel buffers and encoded
// files. Rendering is lazy and tiled: each tile asks every step of the recipe only for the region
// it needs, on the shared worker pool, so no full-size intermediate is made unless a step (an
// area average) has to read a whole region.
#pragma once

#include "platform/coreimage/cg_color_space.h"
#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_format.h"
#include "platform/coreimage/ci_image.h"
#include "platform/coreimage/cv_pixel_buffer.h"

#include <cstddef>
#include <optional>

namespace ci {

/// Options of the encoded representations.
struct CIRepresentationOptions {
    /// kCGImageDestinationLossyCompressionQuality, 0 to 1; the encoder's default (0.9) when unset.
    std::optional<double> lossyCompressionQuality;
};

/// True when libheif can encode HEVC on this machine.
bool heifEncoderAvailable();

/// Renders images. The working space is linear sRGB with premultiplied float components; 8-bit
/// sRGB sources and targets are converted at the edges so that an untouched 8-bit pixel comes
/// back as the same byte. Sources and targets in other spaces (Display P3, a photo's ICC
/// profile) are converted through Little CMS, keeping colours outside sRGB's gamut in between;
/// encoded files are labelled with the space they are written in. Bitmaps come out with the top row
/// first. A render that cannot be made (empty or infinite bounds, no memory, or a test's failure)
/// gives nothing or false.
///
/// THREAD-SAFETY: a context holds only its options; one context may render on many threads at
/// once. Each render blocks its calling thread and spreads tiles over the shared worker pool
/// (safe to call from a pool thread).
class CIContext {
public:
    struct Options {
        /// The colour space bitmaps are rendered in when the call does not name one.
        cg::CGColorSpace outputColorSpace = cg::CGColorSpace::sRGB();
        /// The side of the square tiles a render is split into.
        std::size_t tileSize = 256;
    };

    CIContext() = default;
    explicit CIContext(Options options) : options_(options) {}

    const Options& options() const { return options_; }

    /// The image over `fromRect` (rounded outwards to whole pixels) as an 8-bit RGBA bitmap,
    /// premultiplied, in the context's output colour space.
    std::optional<cg::CGImage> createCGImage(const CIImage& image,
                                             const cg::CGRect& fromRect) const;
    /// As above in `format` (RGBA8, BGRA8 or ARGB8) and `colorSpace` (the context's when nothing).
    std::optional<cg::CGImage> createCGImage(const CIImage& image, const cg::CGRect& fromRect,
                                             CIFormat format,
                                             std::optional<cg::CGColorSpace> colorSpace) const;

    /// Renders `bounds` (whole pixels) into memory of `format` with `rowBytes` per row, the top
    /// row first. Without a colour space the working-space values are written as they are.
    bool render(const CIImage& image, void* bitmap, std::ptrdiff_t rowBytes,
                const cg::CGRect& bounds, CIFormat format,
                std::optional<cg::CGColorSpace> colorSpace) const;
    /// Renders (0, 0, width, height) of the image into the whole buffer in the context's output
    /// colour space.
    bool render(const CIImage& image, CVPixelBuffer& buffer) const;

    /// PNG of the image's extent: 8-bit RGBA (straight alpha) in `colorSpace`. Only RGBA8 is
    /// accepted as `format`.
    std::optional<Bytes> pngRepresentation(const CIImage& image, CIFormat format,
                                           const cg::CGColorSpace& colorSpace,
                                           const CIRepresentationOptions& options = {}) const;
    /// JPEG of the image's extent in `colorSpace`, with the image's properties written as EXIF.
    std::optional<Bytes> jpegRepresentation(const CIImage& image,
                                            const cg::CGColorSpace& colorSpace,
                                            const CIRepresentationOptions& options = {}) const;
    /// HEIF (HEVC, lossy) of the image's extent, 8-bit RGBA; alpha is stored when it is not
    /// opaque everywhere.
    std::optional<Bytes> heifRepresentation(const CIImage& image, CIFormat format,
                                            const cg::CGColorSpace& colorSpace,
                                            const CIRepresentationOptions& options = {}) const;

    /// As pngRepresentation, throwing an `ImageError` that says why there is no data.
    Bytes encodePNG(const CIImage& image, const cg::CGColorSpace& colorSpace) const;
    /// As jpegRepresentation, throwing `ImageError`.
    Bytes encodeJPEG(const CIImage& image, const cg::CGColorSpace& colorSpace,
                     const CIRepresentationOptions& options = {}) const;
    /// As heifRepresentation, throwing `ImageError` (for instance when no HEVC encoder exists).
    Bytes encodeHEIF(const CIImage& image, const cg::CGColorSpace& colorSpace,
                     const CIRepresentationOptions& options = {}) const;

private:
    Options options_;
};

} // namespace ci
