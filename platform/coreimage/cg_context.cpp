/*
 * Keeps an 8-bit, four-byte-per-pixel bitmap and composites images into it. makeBitmap checks the
 * layout once and stores the channel offsets, which draw then uses without further checks. draw
 * copies or blends directly when the image already matches in encoding and size; otherwise it has
 * the renderer produce a matching image and calls itself with that. Rows are stored top first,
 * while rectangles count y from the bottom, so draw flips between the two.
 */
#include "platform/coreimage/cg_context.h"

#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "platform/coreimage/failure_injection.h"

#include <algorithm>
#include <cmath>

namespace cg {

std::optional<CGContext> CGContext::makeBitmap(void* data, std::size_t width, std::size_t height,
                                               std::size_t bitsPerComponent,
                                               std::size_t bytesPerRow, CGColorSpace colorSpace,
                                               CGBitmapInfo bitmapInfo) {
    if (ci::testing::shouldFail(ci::testing::kBitmapContextFailure))
        return std::nullopt;
    using A = CGImageAlphaInfo;
    // The blend in draw writes premultiplied values, so layouts with straight alpha are refused.
    if (bitmapInfo.alpha != A::premultipliedLast && bitmapInfo.alpha != A::premultipliedFirst &&
        bitmapInfo.alpha != A::noneSkipLast && bitmapInfo.alpha != A::noneSkipFirst)
        return std::nullopt;
    auto components = pixelComponents(32, bitmapInfo);
    constexpr std::size_t kMaxSide = 1 << 17;
    // The order matters: the sides are bounded before width * 4 is computed, and height is known
    // to be non-zero before the division. The last test keeps bytesPerRow * height, used for
    // allocation and copying, from overflowing.
    if (!components || bitsPerComponent != 8 || width == 0 || height == 0 || width > kMaxSide ||
        height > kMaxSide || bytesPerRow < width * 4 || bytesPerRow > SIZE_MAX / height)
        return std::nullopt;
    CGContext c;
    c.width_ = width;
    c.height_ = height;
    c.bytesPerRow_ = bytesPerRow;
    c.colorSpace_ = colorSpace;
    c.bitmapInfo_ = bitmapInfo;
    c.components_ = *components;
    if (data) {
        // The memory stays the caller's and must outlive the context and its copies.
        c.data_ = static_cast<std::uint8_t*>(data);
    } else {
        try {
            // Shared ownership means that a copied context draws into the same pixels, and data_
            // stays valid while any copy lives.
            c.owned_ = std::make_shared<std::vector<std::uint8_t>>(bytesPerRow * height, 0);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        c.data_ = c.owned_->data();
    }
    return c;
}

void CGContext::draw(const CGImage& image, const CGRect& rect) {
    if (rect.isNull() || rect.isEmpty() || rect.isInfinite())
        return;
    const CGRect r = rect.standardized();
    const CGColorSpace& from = image.colorSpace();
    // Inside the sRGB family only linear against curve-encoded matters: device RGB into sRGB is a
    // plain copy, linear sRGB into sRGB needs conversion.
    const bool sameEncoding =
        from == colorSpace_ || (from.isSRGBFamily() && colorSpace_.isSRGBFamily() &&
                                from.isLinear() == colorSpace_.isLinear());
    // True when each image pixel falls on exactly one context pixel, so no resampling is needed.
    const bool wholePixels = r.origin.x == std::floor(r.origin.x) &&
                             r.origin.y == std::floor(r.origin.y) &&
                             r.width() == static_cast<double>(image.width()) &&
                             r.height() == static_cast<double>(image.height());
    CGImage source = image;
    if (!sameEncoding || !wholePixels) {
        // Scaling and colour conversion go through the renderer, at the drawn size.
        const CGRect target = r.integral();
        // The image is scaled about the origin, then shifted by the fraction lost in rounding
        // outwards. For a rectangle at x 10.5 and 4 wide, the target starts at 10 and is 5 wide,
        // and the content is moved right by 0.5.
        const ci::CIImage scaled = ci::CIImage(image).transformed(
            CGAffineTransform::scale(r.width() / static_cast<double>(image.width()),
                                     r.height() / static_cast<double>(image.height())));
        auto rendered = ci::CIContext().createCGImage(
            scaled.transformed(
                CGAffineTransform::translation(r.minX() - target.minX(), r.minY() - target.minY())),
            {0, 0, target.width(), target.height()}, ci::CIFormat::RGBA8, colorSpace_);
        // A failed render leaves the context's pixels as they were.
        if (!rendered)
            return;
        source = *rendered;
        // The rendered image is requested in this context's colour space and at whole-pixel size,
        // so the second call goes on to the pixel loop instead of rendering again.
        return draw(source, target);
    }
    const CGPixelComponents& sc = source.components();
    const CGPixelComponents& dc = components_;
    // Destination rows: the image's top row lands at the rectangle's top edge.
    const std::int64_t x0 = static_cast<std::int64_t>(r.origin.x);
    // In a context 100 high, a rectangle at y 10 with height 20 has its top edge at 30, so the
    // first image row goes to row 70 and the last to row 89.
    const std::int64_t topRow =
        static_cast<std::int64_t>(height_) - static_cast<std::int64_t>(r.origin.y + r.height());
    for (std::size_t sy = 0; sy < source.height(); ++sy) {
        const std::int64_t dy = topRow + static_cast<std::int64_t>(sy);
        // Rows and columns outside the context are skipped one by one, which clips rectangles that
        // hang over an edge, including negative origins.
        if (dy < 0 || dy >= static_cast<std::int64_t>(height_))
            continue;
        const std::uint8_t* s = source.row(sy);
        std::uint8_t* d = data_ + static_cast<std::size_t>(dy) * bytesPerRow_;
        for (std::size_t sx = 0; sx < source.width(); ++sx) {
            const std::int64_t dx = x0 + static_cast<std::int64_t>(sx);
            if (dx < 0 || dx >= static_cast<std::int64_t>(width_))
                continue;
            const std::uint8_t* sp = s + sx * sc.bytesPerPixel;
            std::uint8_t* dp = d + static_cast<std::size_t>(dx) * 4;
            // A negative offset means the layout has no alpha channel, and the pixel counts as
            // opaque.
            const unsigned a = sc.alpha < 0 ? 255u : sp[sc.alpha];
            unsigned rgb[3] = {sp[sc.red], sp[sc.green], sp[sc.blue]};
            // Straight colours are premultiplied first, since the blend below expects them so.
            // Adding 127 rounds to nearest: 200 at alpha 128 becomes 100.
            if (sc.alpha >= 0 && !sc.premultiplied)
                for (unsigned& v : rgb)
                    v = (v * a + 127) / 255;
            // Opaque sources and fully clear destinations take the source value as it is; the
            // blend would give the same result with more work.
            if (a == 255 || (dc.alpha >= 0 && dp[dc.alpha] == 0 && dp[dc.red] == 0 &&
                             dp[dc.green] == 0 && dp[dc.blue] == 0)) {
                dp[dc.red] = static_cast<std::uint8_t>(rgb[0]);
                dp[dc.green] = static_cast<std::uint8_t>(rgb[1]);
                dp[dc.blue] = static_cast<std::uint8_t>(rgb[2]);
                if (dc.alpha >= 0)
                    dp[dc.alpha] = static_cast<std::uint8_t>(a);
                continue;
            }
            // Source-over on premultiplied values: source plus destination times the uncovered
            // share. With source 100 at alpha 128 over 200, k is 127 and the result is 100 + 100 =
            // 200. Since a premultiplied colour is no larger than its alpha, the sum stays within
            // 255.
            const unsigned k = 255 - a;
            dp[dc.red] = static_cast<std::uint8_t>(rgb[0] + (dp[dc.red] * k + 127) / 255);
            dp[dc.green] = static_cast<std::uint8_t>(rgb[1] + (dp[dc.green] * k + 127) / 255);
            dp[dc.blue] = static_cast<std::uint8_t>(rgb[2] + (dp[dc.blue] * k + 127) / 255);
            // A skipped byte in the destination is left untouched.
            if (dc.alpha >= 0)
                dp[dc.alpha] = static_cast<std::uint8_t>(a + (dp[dc.alpha] * k + 127) / 255);
        }
    }
}

std::optional<CGImage> CGContext::makeImage() const {
    // Copies whole rows, padding included, so later drawing does not change the image. Memory
    // supplied by the caller must therefore be readable to the end of the last row's padding.
    std::vector<std::uint8_t> copy(data_, data_ + bytesPerRow_ * height_);
    return CGImage::create(width_, height_, 8, 32, bytesPerRow_, colorSpace_, bitmapInfo_,
                           std::move(copy));
}

} // namespace cg
