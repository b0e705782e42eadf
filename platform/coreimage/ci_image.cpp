/*
 * Turns bitmaps, encoded data, caller memory, pixel providers and colours into recipe nodes, and
 * wraps those nodes in further ones for later operations. Pixel sources are described in a
 * BitmapSource, whose owner keeps the memory alive for the node. Encoded data is sniffed, decoded
 * whole or reduced, and then passes through decodedImage, where options, properties and
 * orientation come together. Geometric operations go through withNode and so keep properties and
 * colour space.
 */
#include "platform/coreimage/ci_image.h"

#include "platform/coreimage/ci_filter.h"
#include "platform/coreimage/image_error.h"
#include "platform/coreimage/internal/codecs.h"
#include "platform/coreimage/internal/color_management.h"
#include "platform/coreimage/internal/nodes.h"

#include <algorithm>
#include <fstream>
#include <mutex>

namespace ci {

namespace {

// The object is allocated once and never freed, so references returned by properties() stay valid
// even while other statics are destroyed at exit.
const ImageProperties& emptyProperties() {
    static const ImageProperties* empty = new ImageProperties(ImageProperties::object());
    return *empty;
}

internal::Transfer transferOf(const cg::CGColorSpace& space) {
    return space.isLinear() ? internal::Transfer::linear : internal::Transfer::sRGB;
}

// The conversion of a space beyond the sRGB family; nothing for the family, which the sRGB
// curve converts.
std::shared_ptr<const internal::ColorConversion> conversionOf(const cg::CGColorSpace& space) {
    return space.profile() ? space.profile()->conversion : nullptr;
}

internal::NodePtr emptyNode() {
    // An infinite transparent constant cropped to the null rectangle. The node is shared, so any
    // two default-made images count as the very same recipe in isIdenticalTo.
    static const internal::NodePtr node =
        internal::makeCropNode(internal::makeConstantNode({0, 0, 0, 0}), cg::CGRect::null());
    return node;
}

internal::NodePtr nodeForCGImage(const cg::CGImage& image, const cg::CGColorSpace& space) {
    internal::BitmapSource s;
    s.owner = image.owner();
    s.base = image.bytes().data();
    s.width = static_cast<std::int64_t>(image.width());
    s.height = static_cast<std::int64_t>(image.height());
    s.bytesPerRow = image.bytesPerRow();
    const cg::CGPixelComponents& c = image.components();
    s.layout.type = internal::SampleType::u8;
    s.layout.bytesPerPixel = c.bytesPerPixel;
    s.layout.red = c.red;
    s.layout.green = c.green;
    s.layout.blue = c.blue;
    s.layout.alpha = c.alpha;
    // A negative alpha offset means the pixels have no alpha byte, so it is tested first and
    // premultiplied counts only when there is one.
    s.layout.alphaMode = c.alpha < 0       ? internal::AlphaMode::none
                         : c.premultiplied ? internal::AlphaMode::premultiplied
                                           : internal::AlphaMode::straight;
    s.transfer = transferOf(space);
    s.conversion = conversionOf(space);
    s.topRowFirst = true;
    return internal::makeBitmapNode(std::move(s));
}

std::shared_ptr<const ImageProperties> shareProperties(const std::optional<ImageProperties>& p) {
    // A value that is not an object is dropped, so properties() falls back to the empty object and
    // still returns an object.
    if (!p || !p->is_object())
        return nullptr;
    return std::make_shared<const ImageProperties>(*p);
}

// The colour of a constant in the working space, premultiplied.
std::array<float, 4> workingColour(const CIColor& c) {
    const float a = static_cast<float>(c.alpha);
    if (const auto conversion = conversionOf(c.colorSpace)) {
        float v[4] = {static_cast<float>(c.red), static_cast<float>(c.green),
                      static_cast<float>(c.blue), a};
        conversion->decodeFloat(v, 1, v);
        return {v[0] * a, v[1] * a, v[2] * a, a};
    }
    // Each component is decoded first and multiplied by alpha after, because the sRGB curve is not
    // linear. Red 0.5 at alpha 0.5 decodes to about 0.214 and gives about 0.107; multiplying first
    // would decode 0.25 and give about 0.051.
    auto component = [&](double v) {
        const float f = static_cast<float>(v);
        return (c.colorSpace.isLinear() ? f : internal::srgbDecode(f)) * a;
    };
    return {component(c.red), component(c.green), component(c.blue), a};
}

} // namespace

CIImage::CIImage() : node_(emptyNode()) {}

CIImage::CIImage(std::shared_ptr<const internal::Node> node) : node_(std::move(node)) {}

CIImage::CIImage(std::shared_ptr<const internal::Node> node,
                 std::shared_ptr<const ImageProperties> properties,
                 std::optional<cg::CGColorSpace> colorSpace)
    : node_(std::move(node)), properties_(std::move(properties)), colorSpace_(colorSpace) {}

// A colour space in the options replaces the bitmap's own without changing a stored value: the
// same bytes are read as being in that space.
CIImage::CIImage(const cg::CGImage& image, const CIImageOptions& options) {
    const cg::CGColorSpace space = options.colorSpace.value_or(image.colorSpace());
    node_ = nodeForCGImage(image, space);
    properties_ = shareProperties(options.properties);
    colorSpace_ = space;
}

CIImage CIImage::empty() {
    return CIImage();
}

CIImage CIImage::constantColor(const CIColor& color) {
    return CIImage(internal::makeConstantNode(workingColour(color)));
}

namespace {

CIImage decodedImage(internal::DecodedImage decoded, const CIImageOptions& options) {
    // The orientation comes from the file, whatever properties the caller attaches.
    const std::optional<int> orientation = cg::orientationProperty(decoded.properties);
    // The file's properties are moved out only after the orientation has been read from them; the
    // other order would look it up in a moved-from dictionary.
    CIImageOptions o = options;
    if (!o.properties)
        o.properties = std::move(decoded.properties);
    CIImage image(decoded.image, o);
    if (options.applyOrientationProperty && orientation)
        image = image.oriented(*orientation);
    return image;
}

} // namespace

CIImage CIImage::decode(std::span<const std::uint8_t> data, const CIImageOptions& options) {
    internal::DecodedImage decoded = [&] {
        switch (internal::sniffFormat(data)) {
        case internal::ImageFormat::png:
            return internal::decodePNG(data);
        case internal::ImageFormat::jpeg:
            return internal::decodeJPEG(data);
        case internal::ImageFormat::heif:
            return internal::decodeHEIF(data);
        case internal::ImageFormat::unknown:
            break;
        }
        throw ImageError("the data is not a PNG, JPEG or HEIF image");
    }();
    return decodedImage(std::move(decoded), options);
}

CIImage CIImage::decodeReduced(std::span<const std::uint8_t> data, std::size_t pixelSize,
                               const CIImageOptions& options) {
    // One lock for the whole process. The PNG and HEIF branches hold it through reduce as well, so
    // the next whole decode waits until this one has been cut down.
    static std::mutex wholeDecodes;
    const auto reduce = [pixelSize](internal::DecodedImage decoded) {
        const std::size_t longer = std::max(decoded.image.width(), decoded.image.height());
        // The division rounds down, so the longer side is not cut below pixelSize: 4000 pixels for
        // 1500 gives boxes of 2 and a side of 2000. A smaller image gives 0, raised to 1, and a
        // pixelSize of 0 also takes 1, which avoids dividing by zero.
        decoded.image = internal::reduceByBoxes(
            decoded.image, pixelSize ? std::max<std::size_t>(1, longer / pixelSize) : 1);
        return decoded;
    };
    internal::DecodedImage decoded = [&] {
        switch (internal::sniffFormat(data)) {
        case internal::ImageFormat::png: {
            std::lock_guard lock(wholeDecodes);
            return reduce(internal::decodePNG(data));
        }
        case internal::ImageFormat::jpeg: {
            // The scaled decode can still come out larger than needed. Only a side above twice
            // pixelSize is reduced: for 500, a side of 1100 becomes 550, while 900 stays, as its
            // box size would be 1 anyway.
            internal::DecodedImage d = internal::decodeJPEGReduced(data, pixelSize);
            return d.image.width() > pixelSize * 2 || d.image.height() > pixelSize * 2
                       ? reduce(std::move(d))
                       : d;
        }
        case internal::ImageFormat::heif: {
            if (auto thumbnail = internal::decodeHEIFThumbnail(data, pixelSize))
                return reduce(std::move(*thumbnail));
            std::lock_guard lock(wholeDecodes);
            return reduce(internal::decodeHEIF(data));
        }
        case internal::ImageFormat::unknown:
            break;
        }
        throw ImageError("the data is not a PNG, JPEG or HEIF image");
    }();
    return decodedImage(std::move(decoded), options);
}

std::optional<CIImage> CIImage::fromData(std::span<const std::uint8_t> data,
                                         const CIImageOptions& options) {
    try {
        return decode(data, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<CIImage> CIImage::fromFile(const std::filesystem::path& path,
                                         const CIImageOptions& options) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return fromData(bytes, options);
}

std::optional<CIImage> CIImage::fromBitmapData(std::shared_ptr<const void> owner,
                                               const std::uint8_t* base, std::size_t bytesPerRow,
                                               cg::CGSize size, CIFormat format,
                                               std::optional<cg::CGColorSpace> colorSpace,
                                               bool topRowFirst) {
    // Written as !(width >= 1) so that NaN, which fails every such comparison, is refused too.
    // Infinity equals its own floor and is stopped by the 1e9 limit, which keeps the casts below
    // in range.
    if (!base || !(size.width >= 1) || !(size.height >= 1) ||
        size.width != std::floor(size.width) || size.height != std::floor(size.height) ||
        size.width > 1e9 || size.height > 1e9)
        return std::nullopt;
    const std::size_t width = static_cast<std::size_t>(size.width);
    const std::size_t bpp = bytesPerPixel(format);
    // Checks one row only: a bare pointer does not tell how long the memory is, so the caller
    // vouches for the rest.
    if (bytesPerRow < width * bpp)
        return std::nullopt;

    internal::BitmapSource s;
    s.owner = std::move(owner);
    s.base = base;
    s.width = static_cast<std::int64_t>(width);
    s.height = static_cast<std::int64_t>(size.height);
    s.bytesPerRow = bytesPerRow;
    s.topRowFirst = topRowFirst;
    s.transfer = colorSpace && !colorSpace->isLinear() ? internal::Transfer::sRGB
                                                       : internal::Transfer::linear;
    if (colorSpace)
        s.conversion = conversionOf(*colorSpace);
    s.layout = internal::layoutOf(format);
    return CIImage(internal::makeBitmapNode(std::move(s)), nullptr, colorSpace);
}

std::optional<CIImage> CIImage::fromProvider(std::shared_ptr<const CIImageProvider> provider,
                                             std::size_t width, std::size_t height, CIFormat format,
                                             std::optional<cg::CGColorSpace> colorSpace) {
    if (!provider || width < 1 || height < 1 || width > std::size_t(1e9) ||
        height > std::size_t(1e9))
        return std::nullopt;
    internal::BitmapSource s;
    // The source owns the provider through owner, so the lambda below can hold a plain pointer to
    // it. base is not set here because the pixels come through provide.
    s.owner = provider;
    s.width = static_cast<std::int64_t>(width);
    s.height = static_cast<std::int64_t>(height);
    s.bytesPerRow = width * bytesPerPixel(format);
    s.transfer = colorSpace && !colorSpace->isLinear() ? internal::Transfer::sRGB
                                                       : internal::Transfer::linear;
    if (colorSpace)
        s.conversion = conversionOf(*colorSpace);
    s.layout = internal::layoutOf(format);
    const CIImageProvider* p = provider.get();
    s.provide = [p](std::uint8_t* data, std::size_t bytesPerRow, std::int64_t x, std::int64_t y,
                    std::int64_t w, std::int64_t h) {
        p->provideImageData(data, bytesPerRow, std::size_t(x), std::size_t(y), std::size_t(w),
                            std::size_t(h));
    };
    return CIImage(internal::makeBitmapNode(std::move(s)), nullptr, colorSpace);
}

std::optional<CIImage>
CIImage::fromBitmapData(std::shared_ptr<const std::vector<std::uint8_t>> data,
                        std::size_t bytesPerRow, cg::CGSize size, CIFormat format,
                        std::optional<cg::CGColorSpace> colorSpace, bool topRowFirst) {
    if (!data || !(size.height >= 1) || !(size.width >= 1) || size.height > 1e9 || size.width > 1e9)
        return std::nullopt;
    const std::size_t rows = static_cast<std::size_t>(size.height);
    // Ten RGBA8 pixels with a stride of 64 and 3 rows need 2 × 64 + 40 = 168 bytes: (168 − 40) /
    // 64 is 2, enough, while 167 bytes give 1 and are refused. Dividing avoids an overflow in
    // stride times rows, and testing the size against rowBytes first keeps the subtraction from
    // wrapping.
    const std::size_t rowBytes = static_cast<std::size_t>(size.width) * bytesPerPixel(format);
    // The last row needs only its own pixels, not a whole stride.
    if (bytesPerRow < rowBytes || data->size() < rowBytes ||
        (rows > 1 && (data->size() - rowBytes) / bytesPerRow < rows - 1))
        return std::nullopt;
    const std::uint8_t* base = data->data();
    // The aliasing constructor makes a pointer to the bytes that shares ownership of the vector,
    // so the pixels live as long as the node.
    return fromBitmapData(std::shared_ptr<const void>(data, base), base, bytesPerRow, size, format,
                          colorSpace, topRowFirst);
}

cg::CGRect CIImage::extent() const {
    return node_->extent();
}

const ImageProperties& CIImage::properties() const {
    return properties_ ? *properties_ : emptyProperties();
}

CIImage CIImage::withNode(std::shared_ptr<const internal::Node> node) const {
    return CIImage(std::move(node), properties_, colorSpace_);
}

CIImage CIImage::transformed(const cg::CGAffineTransform& transform) const {
    if (transform.isIdentity())
        return *this;
    return withNode(internal::makeTransformNode(node_, transform));
}

CIImage CIImage::cropped(const cg::CGRect& rect) const {
    return withNode(internal::makeCropNode(node_, rect));
}

CIImage CIImage::clampedToExtent() const {
    if (extent().isInfinite())
        return *this;
    return withNode(internal::makeClampNode(node_));
}

CIImage CIImage::composited(const CIImage& background) const {
    // The order matters: node_ is the upper layer, background the lower.
    return CIImage(
        internal::makeCompositeNode(internal::CompositeOp::sourceOver, node_, background.node_));
}

CIImage CIImage::oriented(int orientation) const {
    if (orientation < 2 || orientation > 8)
        return *this;
    const cg::CGRect e = extent();
    if (e.isNull() || e.isInfinite())
        return *this;
    const double W = e.width(), H = e.height();
    // Maps the stored picture (at the origin, y up) onto its upright form.
    cg::CGAffineTransform t;
    // A matrix {a, b, c, d, tx, ty} sends (x, y) to (ax + cy + tx, bx + dy + ty); W and H shift a
    // flipped picture back to the origin. Case 6 on a 300 × 200 picture gives (y, 300 − x), so the
    // stored top left (0, 200) lands at (200, 300), the top right of the 200 × 300 result: a
    // quarter turn clockwise.
    switch (orientation) {
    case 2:
        t = {-1, 0, 0, 1, W, 0};
        break;
    case 3:
        t = {-1, 0, 0, -1, W, H};
        break;
    case 4:
        t = {1, 0, 0, -1, 0, H};
        break;
    case 5:
        t = {0, -1, -1, 0, H, W};
        break;
    case 6:
        t = {0, -1, 1, 0, 0, W};
        break;
    case 7:
        t = {0, 1, 1, 0, 0, 0};
        break;
    case 8:
        t = {0, 1, -1, 0, H, 0};
        break;
    }
    // Steps apply left to right: move to the origin, turn, move back. An extent of (10, 20, 300,
    // 200) with orientation 6 becomes (10, 20, 200, 300).
    const cg::CGAffineTransform full =
        cg::CGAffineTransform::translation(-e.minX(), -e.minY())
            .concatenating(t)
            .concatenating(cg::CGAffineTransform::translation(e.minX(), e.minY()));
    return transformed(full);
}

CIImage CIImage::settingProperties(ImageProperties properties) const {
    // Keeps the rule that properties() gives an object. The node is reused, so the result still
    // counts as identical to this image under isIdenticalTo, whatever its properties.
    if (!properties.is_object())
        properties = ImageProperties::object();
    return CIImage(node_, std::make_shared<const ImageProperties>(std::move(properties)),
                   colorSpace_);
}

std::optional<CIImage> CIImage::applyingFilter(std::string_view name,
                                               const CIFilterParameters& parameters) const {
    auto filter = CIFilter::named(name);
    if (!filter)
        return std::nullopt;
    for (const auto& [key, value] : parameters)
        filter->setValue(key, value);
    // Set after the caller's parameters, so this image wins over an input image given among them.
    filter->setValue(std::string(kCIInputImageKey), *this);
    return filter->outputImage();
}

} // namespace ci
