// CIImage: an immutable image recipe with a floating-point extent in Core Image coordinates
// (origin bottom-left, y up, one unit per pixel), and the colour and vector values that filters
// take. Nothing is computed until a CIContext renders a rectangle of it.
#pragma once

#include "platform/coreimage/cg_color_space.h"
#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_format.h"
#include "platform/coreimage/image_properties.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ci {

namespace internal {
class Node;
}

using ImageProperties = cg::ImageProperties;
/// Encoded image data.
using Bytes = std::vector<std::uint8_t>;

/// A colour with straight (unpremultiplied) components in a colour space (sRGB by default).
struct CIColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    cg::CGColorSpace colorSpace = cg::CGColorSpace::sRGB();

    CIColor() = default;
    CIColor(double red, double green, double blue, double alpha = 1,
            cg::CGColorSpace colorSpace = cg::CGColorSpace::sRGB())
        : red(red), green(green), blue(blue), alpha(alpha), colorSpace(colorSpace) {}

    static CIColor white() { return {1, 1, 1, 1}; }
    static CIColor black() { return {0, 0, 0, 1}; }
    static CIColor clear() { return {0, 0, 0, 0}; }
    bool operator==(const CIColor&) const = default;
};

/// A vector of numbers a filter takes (colour-matrix rows, an extent as x, y, width, height).
class CIVector {
public:
    CIVector() = default;
    CIVector(std::initializer_list<double> values) : values_(values) {}
    CIVector(double x, double y, double z, double w) : values_{x, y, z, w} {}
    /// (x, y, width, height) of a rectangle.
    explicit CIVector(const cg::CGRect& rect)
        : values_{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height} {}

    std::size_t count() const { return values_.size(); }
    /// Component `index`, 0 when the vector is shorter.
    double value(std::size_t index) const { return index < values_.size() ? values_[index] : 0; }
    double x() const { return value(0); }
    double y() const { return value(1); }
    double z() const { return value(2); }
    double w() const { return value(3); }
    /// The rectangle (x, y, z, w).
    cg::CGRect cgRect() const { return {x(), y(), z(), w()}; }
    bool operator==(const CIVector&) const = default;

private:
    std::vector<double> values_;
};

/// Options for images made from encoded data or bitmaps.
struct CIImageOptions {
    /// Turn the image upright as its "Orientation" property says.
    bool applyOrientationProperty = false;
    /// The colour space the pixels are in, in place of the file's (e.g. sRGB assumed).
    std::optional<cg::CGColorSpace> colorSpace;
    /// Properties to carry in place of the file's.
    std::optional<ImageProperties> properties;
};

/// Supplies the pixels of an image made by `CIImage::fromProvider` whenever a render reads them,
/// so that an image kept in pieces of its own (tiles shared between versions) needs no copy in
/// one block.
///
/// THREAD-SAFETY: renders call `provideImageData` from any thread, several at once.
class CIImageProvider {
public:
    virtual ~CIImageProvider() = default;
    /// Writes the stored pixels of the rectangle at column `x`, row `y` (rows counted from the
    /// top) of `width` × `height`, inside the image, into `data`, rows `bytesPerRow` apart, in
    /// the image's format. The pixels given for a place must never change.
    virtual void provideImageData(std::uint8_t* data, std::size_t bytesPerRow, std::size_t x,
                                  std::size_t y, std::size_t width, std::size_t height) const = 0;
};

class CIImage;
/// A filter parameter value.
using CIFilterValue = std::variant<CIImage, double, CIVector, CIColor>;
/// Named filter parameters ("inputImage", "inputRadius", ...).
using CIFilterParameters = std::map<std::string, CIFilterValue, std::less<>>;

/// An immutable image recipe, cheap to copy (a shared pointer to its last step).
///
/// Every operation returns a new image and leaves this one unchanged; nothing is computed until a
/// `CIContext` renders a rectangle. Pixels outside the extent are transparent. Images from bitmaps
/// or files carry their colour space and properties; geometric operations (transform, crop,
/// clamp, orientation) keep them, filters and composites give images without either.
///
/// Example: the part of a photo under a mask, over a white background, rendered to 8 bits:
///
///     auto cut = ci::filters::sourceInCompositing(photo, mask).value_or(photo);
///     auto shown = cut.composited(ci::CIImage::constantColor(ci::CIColor::white()))
///                      .cropped(photo.extent());
///     std::optional<cg::CGImage> bitmap = ci::CIContext().createCGImage(shown, shown.extent());
///
/// THREAD-SAFETY: immutable; any thread may use, copy and render an image at any time.
class CIImage {
public:
    /// The empty image (null extent).
    CIImage();
    /// The bitmap, rows flipped into Core Image's bottom-up order; extent (0, 0, width, height).
    explicit CIImage(const cg::CGImage& image, const CIImageOptions& options = {});

    /// The empty image (null extent).
    static CIImage empty();
    /// The colour everywhere: infinite extent until cropped.
    static CIImage constantColor(const CIColor& color);
    /// Decodes PNG, JPEG or HEIF data; nothing when the data is not an image this layer decodes.
    static std::optional<CIImage> fromData(std::span<const std::uint8_t> data,
                                           const CIImageOptions& options = {});
    /// As fromData, throwing an `ImageError` that says why the data could not be decoded.
    static CIImage decode(std::span<const std::uint8_t> data, const CIImageOptions& options = {});
    /// As decode, for showing at up to `pixelSize` pixels on the longer side: decoded at a reduced
    /// scale where the codec can (JPEG's scaled DCT, a HEIF thumbnail that is large enough), else
    /// decoded whole and reduced by averaging boxes of whole pixels; no smaller than `pixelSize`
    /// on its longer side unless the image itself is. Whole decodes for it run one at a time in
    /// the process, so that big photos shown together never hold more than one.
    static CIImage decodeReduced(std::span<const std::uint8_t> data, std::size_t pixelSize,
                                 const CIImageOptions& options = {});
    /// Decodes the file at `path`; nothing when it cannot be read or decoded.
    static std::optional<CIImage> fromFile(const std::filesystem::path& path,
                                           const CIImageOptions& options = {});
    /// Pixels in memory (`owner` keeps `base` alive): `size` whole pixels of `format`,
    /// `bytesPerRow` apart; without a colour space the values are taken as they are (linear).
    /// `topRowFirst` false puts memory row 0 at the bottom (as textures are read). The memory
    /// must hold bytesPerRow × (height − 1) + the last row's bytes; the pixels must not change
    /// while the image lives. Nothing when the sizes are not whole or the rows too short.
    static std::optional<CIImage> fromBitmapData(std::shared_ptr<const void> owner,
                                                 const std::uint8_t* base, std::size_t bytesPerRow,
                                                 cg::CGSize size, CIFormat format,
                                                 std::optional<cg::CGColorSpace> colorSpace,
                                                 bool topRowFirst = true);
    /// As above, over a byte vector it shares.
    static std::optional<CIImage>
    fromBitmapData(std::shared_ptr<const std::vector<std::uint8_t>> data, std::size_t bytesPerRow,
                   cg::CGSize size, CIFormat format, std::optional<cg::CGColorSpace> colorSpace,
                   bool topRowFirst = true);

    /// An image of `width` × `height` pixels of `format` that `provider` supplies when they are
    /// rendered; as `fromBitmapData` otherwise (top row first). Nothing for a zero side.
    static std::optional<CIImage> fromProvider(std::shared_ptr<const CIImageProvider> provider,
                                               std::size_t width, std::size_t height,
                                               CIFormat format,
                                               std::optional<cg::CGColorSpace> colorSpace);

    /// Where the image has pixels (may be infinite or null).
    cg::CGRect extent() const;
    /// The metadata dictionary (an empty object when there is none).
    const ImageProperties& properties() const;
    /// The colour space of the source pixels, when the image comes straight from them.
    std::optional<cg::CGColorSpace> colorSpace() const { return colorSpace_; }

    /// The image mapped by `transform` (resampled; whole-pixel moves keep pixels exact).
    CIImage transformed(const cg::CGAffineTransform& transform) const;
    /// The part inside `rect`.
    CIImage cropped(const cg::CGRect& rect) const;
    /// The edge pixels repeated outwards forever (infinite extent).
    CIImage clampedToExtent() const;
    /// This image over `background` (source-over); the extent is the union.
    CIImage composited(const CIImage& background) const;
    /// The image turned by an EXIF orientation (1 to 8) so that it shows upright; the extent
    /// keeps its origin. Other values leave the image as it is.
    CIImage oriented(int orientation) const;
    /// The same pixels carrying `properties` in place of the current ones.
    CIImage settingProperties(ImageProperties properties) const;
    /// The named filter with this image as "inputImage"; nothing when it cannot act.
    std::optional<CIImage> applyingFilter(std::string_view name,
                                          const CIFilterParameters& parameters = {}) const;

    /// True when both are the very same recipe (not merely equal pixels).
    bool isIdenticalTo(const CIImage& other) const { return node_ == other.node_; }

    /// For the image layer itself: the recipe's last step, and an image over one.
    const std::shared_ptr<const internal::Node>& node() const { return node_; }
    explicit CIImage(std::shared_ptr<const internal::Node> node);

private:
    CIImage(std::shared_ptr<const internal::Node> node,
            std::shared_ptr<const ImageProperties> properties,
            std::optional<cg::CGColorSpace> colorSpace);
    CIImage withNode(std::shared_ptr<const internal::Node> node) const;

    std::shared_ptr<const internal::Node> node_;
    std::shared_ptr<const ImageProperties> properties_;
    std::optional<cg::CGColorSpace> colorSpace_;
};

/// True when both are absent, or both hold the very same recipe (see `isIdenticalTo`).
inline bool isIdentical(const std::optional<CIImage>& a, const std::optional<CIImage>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a || a->isIdenticalTo(*b);
}

} // namespace ci
