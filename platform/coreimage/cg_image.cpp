/*
 * Checks a description of raw pixel memory and, when it holds together, wraps that memory as a
 * shared bitmap without copying the pixels. The overloads form a chain: the one taking a vector by
 * value moves it into a shared vector, the one taking a shared vector passes it on as the owner,
 * and the one taking an owner does the checking. pixelComponents turns alpha arrangement and byte
 * order into byte offsets, which are stored with the image.
 */
#include "platform/coreimage/cg_image.h"

namespace cg {

std::optional<CGPixelComponents> pixelComponents(std::size_t bitsPerPixel, CGBitmapInfo info) {
    using A = CGImageAlphaInfo;
    if (bitsPerPixel == 24) {
        // Reversing four bytes has no meaning for a three-byte pixel, so little-endian order is
        // refused here rather than ignored.
        if (info.alpha != A::none || info.byteOrder == CGImageByteOrderInfo::order32Little)
            return std::nullopt;
        return CGPixelComponents{0, 1, 2, -1, 3, false};
    }
    if (bitsPerPixel != 32 || info.alpha == A::none)
        return std::nullopt;
    const bool alphaFirst = info.alpha == A::premultipliedFirst || info.alpha == A::first ||
                            info.alpha == A::noneSkipFirst;
    // Big-endian (and default) order as named; little-endian reverses the four bytes.
    CGPixelComponents c = alphaFirst ? CGPixelComponents{1, 2, 3, 0, 4, true}
                                     : CGPixelComponents{0, 1, 2, 3, 4, true};
    // An offset o becomes 3 - o. For premultipliedFirst, red, green, blue and alpha at 1, 2, 3, 0
    // move to 2, 1, 0, 3.
    if (info.byteOrder == CGImageByteOrderInfo::order32Little) {
        c.red = 3 - c.red;
        c.green = 3 - c.green;
        c.blue = 3 - c.blue;
        c.alpha = 3 - c.alpha;
    }
    c.premultiplied = info.alpha == A::premultipliedFirst || info.alpha == A::premultipliedLast;
    // This has to follow the reversal, which would turn -1 into 4, an offset outside the pixel.
    if (info.alpha == A::noneSkipFirst || info.alpha == A::noneSkipLast)
        c.alpha = -1;
    return c;
}

std::optional<CGImage> CGImage::create(std::size_t width, std::size_t height,
                                       std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                                       std::size_t bytesPerRow, CGColorSpace colorSpace,
                                       CGBitmapInfo bitmapInfo, std::shared_ptr<const void> owner,
                                       const std::uint8_t* data, std::size_t size) {
    if (width == 0 || height == 0 || bitsPerComponent != 8 || !data)
        return std::nullopt;
    auto components = pixelComponents(bitsPerPixel, bitmapInfo);
    if (!components)
        return std::nullopt;
    const std::size_t bpp = static_cast<std::size_t>(components->bytesPerPixel);
    // Limits are tested by division before anything is multiplied, so a huge width or height
    // cannot wrap round and pass as a small one.
    if (width > SIZE_MAX / bpp)
        return std::nullopt;
    const std::size_t rowBytes = width * bpp;
    if (bytesPerRow < rowBytes)
        return std::nullopt;
    // bytesPerRow is at least rowBytes by now, so it is not zero. The last row needs no padding:
    // 10 pixels of 4 bytes in 3 rows of 64 bytes need 64 * 2 + 40 = 168 bytes, not 192.
    if (height - 1 > (SIZE_MAX - rowBytes) / bytesPerRow)
        return std::nullopt;
    if (size < bytesPerRow * (height - 1) + rowBytes)
        return std::nullopt;
    CGImage image;
    image.width_ = width;
    image.height_ = height;
    image.bitsPerPixel_ = bitsPerPixel;
    image.bytesPerRow_ = bytesPerRow;
    image.colorSpace_ = colorSpace;
    image.bitmapInfo_ = bitmapInfo;
    image.components_ = *components;
    image.owner_ = std::move(owner);
    image.data_ = data;
    image.size_ = size;
    return image;
}

std::optional<CGImage> CGImage::create(std::size_t width, std::size_t height,
                                       std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                                       std::size_t bytesPerRow, CGColorSpace colorSpace,
                                       CGBitmapInfo bitmapInfo,
                                       std::shared_ptr<const std::vector<std::uint8_t>> data) {
    if (!data)
        return std::nullopt;
    // Pointer and size are read before data is moved away; arguments are evaluated in no fixed
    // order, so reading them inside the call could meet an empty pointer.
    const std::uint8_t* bytes = data->data();
    const std::size_t size = data->size();
    return create(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, colorSpace,
                  bitmapInfo, std::shared_ptr<const void>(std::move(data)), bytes, size);
}

std::optional<CGImage> CGImage::create(std::size_t width, std::size_t height,
                                       std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                                       std::size_t bytesPerRow, CGColorSpace colorSpace,
                                       CGBitmapInfo bitmapInfo, std::vector<std::uint8_t> data) {
    return create(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, colorSpace,
                  bitmapInfo, std::make_shared<const std::vector<std::uint8_t>>(std::move(data)));
}

} // namespace cg
