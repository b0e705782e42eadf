#include "pipeline/photos/core_image_helpers.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/cg_context.h"
#include "platform/coreimage/ci_context.h"
#include "services/general_error.h"

#include <algorithm>

namespace vx {

namespace {

// The image rendered over its rounded extent into a zeroed RGBA bitmap (device RGB,
// premultiplied, alpha last), as the mask helpers read it. The sRGB bytes go straight into the
// bitmap's memory: both spaces encode alike, so drawing a rendered copy would only copy them.
// With `kept`, the bitmap renders into memory the caller keeps instead: the render writes every
// byte of the extent, so it is not zeroed first.
std::optional<cg::CGContext> renderedBitmap(const ci::CIImage& image,
                                            std::shared_ptr<std::uint8_t[]>* kept = nullptr) {
    const cg::CGRect r = image.extent().integral();
    if (r.isEmpty() || r.isInfinite())
        return std::nullopt;
    const auto space = cg::CGColorSpace::createDeviceRGB();
    if (!space)
        return std::nullopt;
    const auto w = static_cast<std::size_t>(r.width()), h = static_cast<std::size_t>(r.height());
    if (kept) {
        constexpr double kMaxSide = 1 << 17;
        if (r.width() > kMaxSide || r.height() > kMaxSide)
            return std::nullopt;
        try {
            kept->reset(new std::uint8_t[4 * w * h]);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }
    auto bitmap = cg::CGContext::makeBitmap(
        kept ? kept->get() : nullptr, w, h, 8, 4 * w, *space,
        {cg::CGImageAlphaInfo::premultipliedLast, cg::CGImageByteOrderInfo::order32Big});
    if (!bitmap)
        return std::nullopt;
    if (!ci::CIContext().render(image, bitmap->data(),
                                static_cast<std::ptrdiff_t>(bitmap->bytesPerRow()), r,
                                ci::CIFormat::RGBA8, cg::CGColorSpace::sRGB()))
        return std::nullopt;
    return bitmap;
}

} // namespace

ci::ImageProperties resettingOrientation(const ci::ImageProperties& properties) {
    ci::ImageProperties p = properties.is_object() ? properties : ci::ImageProperties::object();
    p[std::string(cg::kCGImagePropertyOrientation)] = std::uint32_t{1};
    auto tiff = p.find(std::string(cg::kCGImagePropertyTIFFDictionary));
    if (tiff != p.end() && tiff->is_object())
        (*tiff)[std::string(cg::kCGImagePropertyTIFFOrientation)] = std::uint32_t{1};
    return p;
}

std::optional<ci::Bytes> jpegDataResettingOrientation(const ci::CIImage& image,
                                                      const ci::ImageProperties& properties) {
    return jpegData(image.settingProperties(resettingOrientation(properties)));
}

std::optional<ci::Bytes> jpegData(const ci::CIImage& image) {
    const auto space = cg::CGColorSpace::named(cg::kCGColorSpaceSRGB);
    if (!space)
        return std::nullopt;
    return ci::CIContext().jpegRepresentation(image, *space);
}

ci::Bytes pngData(const ci::CIImage& image) {
    const auto space = cg::CGColorSpace::named(cg::kCGColorSpaceSRGB);
    std::optional<ci::Bytes> data;
    if (space)
        data = ci::CIContext().pngRepresentation(image, ci::CIFormat::RGBA8, *space);
    if (!data)
        throw GeneralError::make("Failed to create PNG data from CIImage");
    return std::move(*data);
}

std::optional<ci::CIImage> thresholdAlpha(const ci::CIImage& image, std::uint8_t threshold) {
    // The image keeps the memory it was rendered into: a photo-sized mask is neither zeroed first
    // nor copied after (48 MB each).
    std::shared_ptr<std::uint8_t[]> pixels;
    auto bitmap = renderedBitmap(image, &pixels);
    if (!bitmap)
        return std::nullopt;
    const std::size_t w = bitmap->width(), h = bitmap->height();
    // A photo-sized mask is 12 million pixels: spread the rows over the pool.
    concurrency::parallelFor(h, [&](std::size_t y) {
        std::uint8_t* p = bitmap->data() + y * bitmap->bytesPerRow();
        for (std::size_t x = 0; x < w; ++x, p += 4)
            p[3] = p[3] >= threshold ? 255 : 0;
    });
    const std::uint8_t* data = pixels.get();
    auto result = cg::CGImage::create(
        w, h, 8, 32, bitmap->bytesPerRow(), bitmap->colorSpace(), bitmap->bitmapInfo(),
        std::shared_ptr<const void>(std::move(pixels)), data, 4 * w * h);
    if (!result)
        return std::nullopt;
    return ci::CIImage(*result);
}

std::optional<cg::CGRect> findOpaqueBounds(const ci::CIImage& image) {
    auto bitmap = renderedBitmap(image);
    if (!bitmap)
        return std::nullopt;
    const std::size_t W = bitmap->width(), H = bitmap->height();
    std::size_t minRow = H, maxRow = 0, minColumn = W, maxColumn = 0;
    for (std::size_t row = 0; row < H; ++row) {
        const std::uint8_t* p = bitmap->data() + row * bitmap->bytesPerRow();
        for (std::size_t column = 0; column < W; ++column) {
            if (p[column * 4 + 3] == 0)
                continue;
            minRow = std::min(minRow, row);
            maxRow = std::max(maxRow, row);
            minColumn = std::min(minColumn, column);
            maxColumn = std::max(maxColumn, column);
        }
    }
    if (minRow == H)
        return std::nullopt;
    // Rows run from the top; Core Image's y runs from the bottom.
    return cg::CGRect{static_cast<double>(minColumn), static_cast<double>(H - 1 - maxRow),
                      static_cast<double>(maxColumn - minColumn + 1),
                      static_cast<double>(maxRow - minRow + 1)};
}

} // namespace vx
