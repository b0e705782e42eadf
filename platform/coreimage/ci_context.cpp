/*
 * Renders images into caller memory, into new bitmaps, or into PNG, JPEG and HEIF data. boundsOf
 * first turns the requested rectangle into whole pixels or refuses it, and targetFor records where
 * the bytes go and how colour is encoded. renderInto then evaluates the image's node in tiles
 * across the worker pool, and writeU8 or writeF32 converts the float rows; createCGImage tries a
 * plain copy before that. The encoders get their pixels from renderStraight and throw on failure,
 * while the representation methods turn exceptions into an empty result.
 */
#include "platform/coreimage/ci_context.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/failure_injection.h"
#include "platform/coreimage/image_error.h"
#include "platform/coreimage/internal/codecs.h"
#include "platform/coreimage/internal/color_management.h"
#include "platform/coreimage/internal/nodes.h"

#include <algorithm>
#if defined(__SSE__)
#include <immintrin.h>
#endif
#include <cmath>
#include <cstring>
#include <new>

namespace ci {

namespace {

using internal::Channels;
using internal::PixelRect;
using internal::Transfer;

// Larger renders are refused rather than attempted.
constexpr std::int64_t kMaxRenderPixels = 400'000'000;

// Where finished pixels go and how they are encoded; the tiles of one render share it and only
// read it. It does not own base, so the memory must outlive the render. Rows lie rowBytes apart
// with the top row first, against the upward y of the image.
struct Target {
    std::uint8_t* base = nullptr;
    std::ptrdiff_t rowBytes = 0;
    internal::PixelLayout layout;
    bool managed = true; // false: working-space values as they are
    Transfer transfer = Transfer::sRGB;
    // A space beyond the sRGB family converts through its profile in place of `transfer`.
    std::shared_ptr<const internal::ColorConversion> conversion;
    // With alpha, the tile buffers hold one float per pixel instead of four, so the writers step
    // through their source differently.
    Channels channels = Channels::rgba;
};

Target targetFor(std::uint8_t* base, std::ptrdiff_t rowBytes, CIFormat format,
                 const std::optional<cg::CGColorSpace>& space) {
    Target t;
    t.base = base;
    t.rowBytes = rowBytes;
    t.layout = internal::layoutOf(format);
    // Without a space the target is unmanaged and its transfer linear, so the writers put out
    // working-space values with no curve applied.
    t.managed = space.has_value();
    t.transfer = space && !space->isLinear() ? Transfer::sRGB : Transfer::linear;
    t.channels =
        (format == CIFormat::A8 || format == CIFormat::Af) ? Channels::alpha : Channels::rgba;
    // The writers feed the conversion whole colours, so a format that lacks red, green or blue, or
    // that holds alpha alone, stays with the plain transfer.
    if (space && space->profile() && t.channels == Channels::rgba && t.layout.red >= 0 &&
        t.layout.green >= 0 && t.layout.blue >= 0)
        t.conversion = space->profile()->conversion;
    return t;
}

// std::lrint in the default rounding mode (to nearest, ties to even), without the library call
// that errno handling keeps it to: it runs for every channel of every pixel written.
inline int roundToInt(float v) {
#if defined(__SSE__)
    return _mm_cvtss_si32(_mm_set_ss(v));
#else
    return static_cast<int>(std::lrint(v));
#endif
}

inline std::uint8_t toByte(float v) {
    // Clamping first keeps the product within 0 to 255, so the cast cannot wrap: 1.2 gives 255,
    // and 0.5 gives 127.5, which rounds to the even 128.
    return static_cast<std::uint8_t>(roundToInt(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// One straight colour component in the target's encoding, in [0, 1].
inline float encodeComponent(float straight, const Target& t) {
    const float c = std::clamp(straight, 0.0f, 1.0f);
    return t.managed && t.transfer == Transfer::sRGB ? internal::srgbEncode(c) : c;
}

// Working-space pixels converted into a space beyond the sRGB family, in runs of straight
// colour through the space's conversion.
void writeConvertedU8(const float* src, std::int64_t count, std::uint8_t* dst, const Target& t) {
    const internal::PixelLayout& l = t.layout;
    const int bpp = l.bytesPerPixel;
    const bool straight = l.alphaMode == internal::AlphaMode::straight;
    // The run length holds the stack buffer to 1024 floats while still calling the conversion once
    // per run, not once per pixel. 600 pixels go through as 256, 256 and 88.
    constexpr std::int64_t kChunk = 256;
    float encoded[kChunk * 4];
    for (std::int64_t done = 0; done < count; done += kChunk) {
        const std::int64_t n = std::min(kChunk, count - done);
        const float* p = src + 4 * done;
        for (std::int64_t i = 0; i < n; ++i) {
            // Working pixels are premultiplied, and a curve gives a different answer for colour
            // already multiplied by alpha, so the division comes first: 0.2 at alpha 0.5 goes in
            // as 0.4. Zero alpha has no colour to recover and would divide by zero.
            const float a = p[4 * i + 3];
            for (int c = 0; c < 3; ++c)
                encoded[4 * i + c] = a > 0 ? p[4 * i + c] / a : 0.0f;
        }
        t.conversion->encodeFloat(encoded, n, encoded);
        std::uint8_t* d = dst + done * bpp;
        for (std::int64_t i = 0; i < n; ++i, d += bpp) {
            // Alpha is read from the source again, not from encoded, whose fourth floats were
            // never filled in.
            const float a = std::clamp(p[4 * i + 3], 0.0f, 1.0f);
            const int ab = static_cast<int>(std::lrint(a * 255.0f));
            // Unless the target is straight, colour is scaled by the rounded alpha byte and not by
            // a, so no colour byte exceeds its alpha. At alpha 0.5, ab is 128 and an encoded 0.5
            // is stored as 64; a straight target stores 128.
            const float scale = straight ? 255.0f : static_cast<float>(ab);
            std::uint8_t rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = ab == 0 ? 0
                                 : static_cast<std::uint8_t>(std::lrint(
                                       std::clamp(encoded[4 * i + c], 0.0f, 1.0f) * scale));
            d[l.red] = rgb[0];
            d[l.green] = rgb[1];
            d[l.blue] = rgb[2];
            if (l.alpha >= 0)
                d[l.alpha] = static_cast<std::uint8_t>(ab);
        }
    }
}

void writeU8(const float* src, std::int64_t count, std::uint8_t* dst, const Target& t) {
    const internal::PixelLayout& l = t.layout;
    if (t.conversion)
        return writeConvertedU8(src, count, dst, t);
    // The layout is read into locals: the byte stores below could alias it, which would make
    // the compiler read it again for every pixel.
    const int bpp = l.bytesPerPixel;
    const int red = l.red, green = l.green, blue = l.blue, alpha = l.alpha;
    if (t.channels == Channels::alpha) {
        // One float per pixel here, so the index is i and not 4 * i; the colour path below would
        // read past the end of the row.
        for (std::int64_t i = 0; i < count; ++i, dst += bpp)
            dst[alpha] = toByte(src[i]);
        return;
    }
    const bool srgb = t.managed && t.transfer == Transfer::sRGB;
    const bool straight = l.alphaMode == internal::AlphaMode::straight;
    const internal::SRGBTables& tables = internal::srgbTables();
    // Requiring all three colour offsets here lets the opaque branch store its bytes without
    // testing each one.
    const bool fast = srgb && red >= 0 && green >= 0 && blue >= 0;
    for (std::int64_t i = 0; i < count; ++i, src += 4, dst += bpp) {
        if (fast && src[3] == 1.0f) { // opaque: the common case, kept short
            dst[red] = internal::encodeToByte(tables, src[0]);
            dst[green] = internal::encodeToByte(tables, src[1]);
            dst[blue] = internal::encodeToByte(tables, src[2]);
            if (alpha >= 0)
                dst[alpha] = 255;
            continue;
        }
        const float a = std::clamp(src[3], 0.0f, 1.0f);
        const int ab = roundToInt(a * 255.0f);
        std::uint8_t rgb[3];
        // Alpha that rounds to 0 clears the colour too, even for a straight target. It also keeps
        // a zero alpha away from the divisions below.
        if (ab == 0) {
            rgb[0] = rgb[1] = rgb[2] = 0;
        } else if (ab == 255) {
            // Opaque: the exact inverse of the source decode, so untouched bytes come back.
            const float inv = a == 1.0f ? 1.0f : 1.0f / a;
            // Alpha below 1 can still round to 255: 0.999 * 255 is 254.745. Dividing by it gives
            // the full colour that belongs beside a stored alpha of 255.
            for (int c = 0; c < 3; ++c)
                rgb[c] = srgb ? internal::encodeToByte(tables, src[c] * inv) : toByte(src[c] * inv);
        } else {
            for (int c = 0; c < 3; ++c) {
                // The curve is applied to straight colour and alpha is multiplied in afterwards.
                // Linear 0.25 at alpha 0.5 is straight 0.5, encodes to about 0.735 and, times 128,
                // is stored as 94; encoding 0.25 directly would give 137.
                const float e = encodeComponent(src[c] / a, t);
                rgb[c] = static_cast<std::uint8_t>(
                    roundToInt(e * (straight ? 255.0f : static_cast<float>(ab))));
            }
        }
        // A negative offset means the format has no such component, so nothing is stored for it.
        if (red >= 0)
            dst[red] = rgb[0];
        if (green >= 0)
            dst[green] = rgb[1];
        if (blue >= 0)
            dst[blue] = rgb[2];
        if (alpha >= 0)
            dst[alpha] = static_cast<std::uint8_t>(ab);
    }
}

// Float output is premultiplied again after encoding and is not cut off at 1 here, so values
// brighter than white can be kept. Linear and unmanaged targets receive the working values as they
// are.
void writeF32(const float* src, std::int64_t count, std::uint8_t* dst, const Target& t) {
    const internal::PixelLayout& l = t.layout;
    const int bpp = l.bytesPerPixel;
    for (std::int64_t i = 0; i < count; ++i, dst += bpp) {
        if (t.channels == Channels::alpha) {
            // memcpy is used because the bitmap address and rowBytes can come from the caller and
            // need not be aligned for a float.
            std::memcpy(dst + l.alpha, src + i, sizeof(float));
            continue;
        }
        const float* p = src + 4 * i;
        float v[4] = {p[0], p[1], p[2], p[3]};
        if (t.conversion) {
            // Alpha is saved before the in-place conversion and put back after it, so it stays the
            // same whatever the call does to v[3].
            const float a = v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = a > 0 ? v[c] / a : 0.0f;
            t.conversion->encodeFloat(v, 1, v);
            for (int c = 0; c < 3; ++c)
                v[c] *= a;
            v[3] = a;
        } else if (t.managed && t.transfer == Transfer::sRGB) {
            for (int c = 0; c < 3; ++c) {
                const float straight = v[3] > 0 ? v[c] / v[3] : 0.0f;
                // Negative colour is raised to 0 before the curve; there is no matching upper
                // limit.
                v[c] = internal::srgbEncode(std::max(straight, 0.0f)) * v[3];
            }
        }
        if (l.red >= 0)
            std::memcpy(dst + l.red, &v[0], sizeof(float));
        if (l.green >= 0)
            std::memcpy(dst + l.green, &v[1], sizeof(float));
        if (l.blue >= 0)
            std::memcpy(dst + l.blue, &v[2], sizeof(float));
        if (l.alpha >= 0)
            std::memcpy(dst + l.alpha, &v[3], sizeof(float));
    }
}

// The pixel rectangle a bitmap of `rect` covers: whole pixels, rounded outwards.
std::optional<PixelRect> boundsOf(const cg::CGRect& rect) {
    if (rect.isNull() || rect.isInfinite() || rect.isEmpty())
        return std::nullopt;
    // Rounding outwards keeps partly covered pixels: x from 0.5 to 10.2 becomes 0 to 11, a width
    // of 11.
    const cg::CGRect r = rect.integral();
    if (!std::isfinite(r.minX()) || !std::isfinite(r.maxX()) || !std::isfinite(r.minY()) ||
        !std::isfinite(r.maxY()))
        return std::nullopt;
    // Converting a double that does not fit in int64_t is undefined, so finiteness and the
    // coordinate limit are tested before the casts below.
    const double limit = static_cast<double>(internal::kMaxCoordinate);
    if (std::abs(r.minX()) > limit || std::abs(r.maxX()) > limit || std::abs(r.minY()) > limit ||
        std::abs(r.maxY()) > limit)
        return std::nullopt;
    PixelRect p{static_cast<std::int64_t>(r.minX()), static_cast<std::int64_t>(r.minY()),
                static_cast<std::int64_t>(r.width()), static_cast<std::int64_t>(r.height())};
    // Each side is tested before the product, which therefore stays at or below 1.6e17 and fits in
    // 64 bits. 20,000 by 20,000 pixels is exactly the limit and still passes.
    if (p.empty() || p.width > kMaxRenderPixels || p.height > kMaxRenderPixels ||
        p.width * p.height > kMaxRenderPixels)
        return std::nullopt;
    return p;
}

// Renders `bounds` tile by tile into the target (top row of bounds at the target's first row).
bool renderInto(const CIImage& image, const PixelRect& bounds, const Target& target,
                std::size_t tileSize) {
    // Tested before a tile runs, so this failure leaves the target untouched.
    if (testing::shouldFail(testing::kRenderFailure))
        return false;
    const internal::Node& root = *image.node();
    // A smaller tile size is raised to 16, which also rules out dividing by zero. The counts round
    // up: a width of 1000 in tiles of 256 gives 4 columns, the last 1000 - 768 = 232 wide.
    const std::int64_t tile = static_cast<std::int64_t>(std::max<std::size_t>(16, tileSize));
    const std::int64_t columns = (bounds.width + tile - 1) / tile;
    const std::int64_t rows = (bounds.height + tile - 1) / tile;
    try {
        // Tiles do not overlap and each has its own scratch buffer, so the workers write to
        // different bytes of the target and need no lock. Tile i counts along a row of tiles
        // first, then on to the next row.
        concurrency::parallelFor(static_cast<std::size_t>(columns * rows), [&](std::size_t i) {
            const std::int64_t cx = static_cast<std::int64_t>(i) % columns;
            const std::int64_t cy = static_cast<std::int64_t>(i) / columns;
            const PixelRect r{bounds.x + cx * tile, bounds.y + cy * tile,
                              std::min(tile, bounds.width - cx * tile),
                              std::min(tile, bounds.height - cy * tile)};
            internal::Scratch scratch(r, target.channels);
            const internal::Buffer& b = scratch.view();
            root.render(b);
            // The tile buffer is addressed in image coordinates, so b.row takes the same y as the
            // image and not one counted from the tile's edge.
            for (std::int64_t y = r.y; y < r.maxY(); ++y) {
                // Image y grows upwards while bitmap rows run downwards, so rows are flipped. With
                // bounds.y = 10 and a height of 4, y = 10 lands in row 3 and y = 13 in row 0.
                const std::int64_t targetRow = bounds.maxY() - 1 - y;
                std::uint8_t* dst = target.base + targetRow * target.rowBytes +
                                    (r.x - bounds.x) * target.layout.bytesPerPixel;
                if (target.layout.type == internal::SampleType::u8)
                    writeU8(b.row(y), r.width, dst, target);
                else
                    writeF32(b.row(y), r.width, dst, target);
            }
        });
    } catch (const std::exception&) {
        // Other tiles may already have been written by now, so after a false result the target's
        // contents cannot be relied on.
        return false;
    }
    return true;
}

// An opaque bitmap drawn whole and unchanged into its own layout and encoding: the render would
// give back its bytes (the decode and encode of opaque pixels are exact inverses), so they are
// copied. A photo of 12 megapixels is copied in a few milliseconds instead of rendered.
bool copyOpaqueBitmap(const CIImage& image, const PixelRect& bounds, const Target& t) {
    // False means only that nothing was copied; createCGImage then goes on to renderInto, which
    // makes the same test itself.
    if (testing::shouldFail(testing::kRenderFailure))
        return false;
    const internal::BitmapSource* s = internal::bitmapSourceOf(*image.node());
    // A source with provide set, no base, another row order, a colour conversion or a different
    // transfer is left to the render, since its stored bytes need not equal the rendered ones.
    if (!s || s->provide || !s->base || !s->topRowFirst || s->conversion || t.conversion ||
        !t.managed || s->transfer != t.transfer || t.channels != Channels::rgba)
        return false;
    const internal::PixelLayout& from = s->layout;
    const internal::PixelLayout& to = t.layout;
    // Matching colour offsets let pixels be copied as four-byte units. The target's alpha byte
    // must lie apart from the colours, because it is overwritten after the copy.
    if (from.type != internal::SampleType::u8 || to.type != internal::SampleType::u8 ||
        from.bytesPerPixel != 4 || to.bytesPerPixel != 4 || from.red != to.red ||
        from.green != to.green || from.blue != to.blue ||
        from.alphaMode != internal::AlphaMode::none || to.alpha < 0 || to.alpha == to.red ||
        to.alpha == to.green || to.alpha == to.blue)
        return false;
    // The bounds must match the bitmap exactly: each row is copied from its first byte, so a crop
    // would come out shifted and a larger rectangle would read past the source.
    if (bounds.x != 0 || bounds.y != 0 || bounds.width != s->width || bounds.height != s->height)
        return false;
    const std::size_t rowBytes = static_cast<std::size_t>(bounds.width) * 4;
    concurrency::parallelFor(static_cast<std::size_t>(bounds.height), [&](std::size_t y) {
        std::uint8_t* dst = t.base + static_cast<std::ptrdiff_t>(y) * t.rowBytes;
        std::memcpy(dst, s->base + y * s->bytesPerRow, rowBytes);
        // The source has no alpha, so whatever its fourth byte holds is replaced by 255. With
        // to.alpha = 3 and two pixels, bytes 3 and 7 are set.
        for (std::size_t i = static_cast<std::size_t>(to.alpha); i < rowBytes; i += 4)
            dst[i] = 255;
    });
    return true;
}

int qualityPercent(const CIRepresentationOptions& options, int minimum) {
    // A missing quality counts as 0.9 and gives 90. JPEG passes a minimum of 1, so quality 0
    // becomes 1, while HEIF passes 0 and keeps it.
    const double q = std::clamp(options.lossyCompressionQuality.value_or(0.9), 0.0, 1.0);
    return std::max(minimum, static_cast<int>(std::lround(q * 100)));
}

// The image's extent as straight 8-bit RGBA rows for an encoder.
struct StraightPixels {
    // Not cleared first: the render writes every byte, and zeroing the 48 MB of a 12-megapixel
    // image on one thread costs more than the render itself does across the pool.
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    // input.pixels points into bytes, so this struct must live until the encoder returns. Moving
    // the struct leaves the pointer valid, because the heap block keeps its address.
    internal::EncoderInput input;
};

StraightPixels renderStraight(const CIContext& context, const CIImage& image,
                              const cg::CGColorSpace& space, bool premultiplied) {
    auto bounds = boundsOf(image.extent());
    if (!bounds)
        throw ImageError("the image has no finite, non-empty extent to encode");
    StraightPixels out;
    const std::size_t w = static_cast<std::size_t>(bounds->width);
    const std::size_t h = static_cast<std::size_t>(bounds->height);
    // boundsOf holds w * h to 400 million, so this is at most 1.6 billion bytes.
    out.size = w * h * 4;
    try {
        out.bytes.reset(new std::uint8_t[out.size]);
    } catch (const std::bad_alloc&) {
        throw ImageError("not enough memory to encode the image");
    }
    Target t =
        targetFor(out.bytes.get(), static_cast<std::ptrdiff_t>(w * 4), CIFormat::RGBA8, space);
    // The choice matters for translucent pixels only; where alpha is 255 both modes give the same
    // bytes.
    if (!premultiplied)
        t.layout.alphaMode = internal::AlphaMode::straight;
    if (!renderInto(image, *bounds, t, context.options().tileSize))
        throw ImageError("the image could not be rendered");
    out.input.pixels = out.bytes.get();
    out.input.width = w;
    out.input.height = h;
    out.input.bytesPerRow = w * 4;
    out.input.colorSpace = space;
    // hasAlpha is worked out from the rendered bytes and not from the image's description. The
    // first alpha below 255 settles it and ends the scan; an opaque image is scanned to its end.
    out.input.hasAlpha = false;
    for (std::size_t i = 3; i < out.size; i += 4) {
        if (out.bytes[i] != 255) {
            out.input.hasAlpha = true;
            break;
        }
    }
    return out;
}

} // namespace

std::optional<cg::CGImage> CIContext::createCGImage(const CIImage& image,
                                                    const cg::CGRect& fromRect) const {
    return createCGImage(image, fromRect, CIFormat::RGBA8, options_.outputColorSpace);
}

std::optional<cg::CGImage>
CIContext::createCGImage(const CIImage& image, const cg::CGRect& fromRect, CIFormat format,
                         std::optional<cg::CGColorSpace> colorSpace) const {
    // These formats take 4 bytes per pixel, which the sizes below rely on, and each has a matching
    // CGBitmapInfo.
    if (format != CIFormat::RGBA8 && format != CIFormat::BGRA8 && format != CIFormat::ARGB8)
        return std::nullopt;
    auto bounds = boundsOf(fromRect);
    if (!bounds)
        return std::nullopt;
    // A missing colour space falls back to the context's output space here, whereas render takes a
    // missing one to mean unencoded working values.
    const cg::CGColorSpace space = colorSpace.value_or(options_.outputColorSpace);
    const std::size_t w = static_cast<std::size_t>(bounds->width);
    const std::size_t h = static_cast<std::size_t>(bounds->height);
    // Every byte is written by the render, so the memory is not cleared first.
    std::shared_ptr<std::uint8_t[]> pixels;
    try {
        pixels.reset(new std::uint8_t[w * h * 4]);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const Target target =
        targetFor(pixels.get(), static_cast<std::ptrdiff_t>(w * 4), format, space);
    // When the copy returns false it has written nothing, and the render then fills the same
    // memory.
    if (!copyOpaqueBitmap(image, *bounds, target) &&
        !renderInto(image, *bounds, target, options_.tileSize))
        return std::nullopt;
    cg::CGBitmapInfo info;
    // info must describe the order the target was written in, or readers of the bitmap would take
    // one channel for another.
    switch (format) {
    case CIFormat::BGRA8:
        info = {cg::CGImageAlphaInfo::premultipliedFirst, cg::CGImageByteOrderInfo::order32Little};
        break;
    case CIFormat::ARGB8:
        info = {cg::CGImageAlphaInfo::premultipliedFirst, cg::CGImageByteOrderInfo::order32Big};
        break;
    default:
        info = {cg::CGImageAlphaInfo::premultipliedLast, cg::CGImageByteOrderInfo::order32Big};
        break;
    }
    // The raw pointer is taken before pixels is moved into the owner, which then keeps the memory
    // alive for every copy of the bitmap.
    const std::uint8_t* data = pixels.get();
    return cg::CGImage::create(w, h, 8, 32, w * 4, space, info,
                               std::shared_ptr<const void>(std::move(pixels)), data, w * h * 4);
}

bool CIContext::render(const CIImage& image, void* bitmap, std::ptrdiff_t rowBytes,
                       const cg::CGRect& bounds, CIFormat format,
                       std::optional<cg::CGColorSpace> colorSpace) const {
    auto pixels = boundsOf(bounds);
    if (!pixels || bitmap == nullptr)
        return false;
    // 100 RGBA8 pixels need 400 bytes per row. A negative rowBytes fails the test too, since
    // needed is positive. The length of bitmap is not passed in, so the caller must provide room
    // for every row.
    const std::ptrdiff_t needed = static_cast<std::ptrdiff_t>(pixels->width) *
                                  static_cast<std::ptrdiff_t>(bytesPerPixel(format));
    if (rowBytes < needed)
        return false;
    return renderInto(image, *pixels,
                      targetFor(static_cast<std::uint8_t*>(bitmap), rowBytes, format, colorSpace),
                      options_.tileSize);
}

bool CIContext::render(const CIImage& image, CVPixelBuffer& buffer) const {
    CIFormat format = CIFormat::BGRA8;
    if (buffer.pixelFormatType() == kCVPixelFormatType_32RGBA)
        format = CIFormat::RGBA8;
    if (buffer.pixelFormatType() == kCVPixelFormatType_32ARGB)
        format = CIFormat::ARGB8;
    // The rectangle starts at (0, 0) whatever the image's extent, so an image placed elsewhere
    // must be moved there first to land in the buffer.
    const cg::CGRect bounds{0, 0, static_cast<double>(buffer.width()),
                            static_cast<double>(buffer.height())};
    return render(image, buffer.baseAddress(), static_cast<std::ptrdiff_t>(buffer.bytesPerRow()),
                  bounds, format, options_.outputColorSpace);
}

Bytes CIContext::encodePNG(const CIImage& image, const cg::CGColorSpace& colorSpace) const {
    if (testing::shouldFail(testing::kPNGEncoderFailure))
        throw ImageError("PNG encoding failed");
    StraightPixels p = renderStraight(*this, image, colorSpace, false);
    // Set after renderStraight, which would otherwise leave it false for an opaque image.
    p.input.hasAlpha = true; // always RGBA
    return internal::encodePNG(p.input);
}

Bytes CIContext::encodeJPEG(const CIImage& image, const cg::CGColorSpace& colorSpace,
                            const CIRepresentationOptions& options) const {
    if (testing::shouldFail(testing::kJPEGEncoderFailure))
        throw ImageError("JPEG encoding failed");
    // Premultiplied colour without its alpha is the image over black, which is what a format
    // without transparency shows.
    StraightPixels p = renderStraight(*this, image, colorSpace, true);
    // The image's properties travel to this encoder along with the pixels; the PNG and HEIF
    // encoders are given the pixels alone.
    return internal::encodeJPEG(p.input, qualityPercent(options, 1), image.properties());
}

Bytes CIContext::encodeHEIF(const CIImage& image, const cg::CGColorSpace& colorSpace,
                            const CIRepresentationOptions& options) const {
    if (testing::shouldFail(testing::kHEIFEncoderFailure))
        throw ImageError("HEIF encoding failed");
    // Asked before rendering, so a missing encoder is reported without the cost of a full render.
    if (!heifEncoderAvailable())
        throw ImageError("HEIF encoding is not available: libheif has no HEVC encoder");
    StraightPixels p = renderStraight(*this, image, colorSpace, false);
    return internal::encodeHEIF(p.input, qualityPercent(options, 0));
}

std::optional<Bytes> CIContext::pngRepresentation(const CIImage& image, CIFormat format,
                                                  const cg::CGColorSpace& colorSpace,
                                                  const CIRepresentationOptions&) const {
    // Another format is refused, not quietly replaced: encodePNG takes no format and renders 8-bit
    // RGBA.
    if (format != CIFormat::RGBA8)
        return std::nullopt;
    try {
        return encodePNG(image, colorSpace);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Bytes> CIContext::jpegRepresentation(const CIImage& image,
                                                   const cg::CGColorSpace& colorSpace,
                                                   const CIRepresentationOptions& options) const {
    // Injected failures, an extent that cannot be encoded and a lack of memory all arrive as
    // exceptions and leave as an empty result.
    try {
        return encodeJPEG(image, colorSpace, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Bytes> CIContext::heifRepresentation(const CIImage& image, CIFormat format,
                                                   const cg::CGColorSpace& colorSpace,
                                                   const CIRepresentationOptions& options) const {
    if (format != CIFormat::RGBA8)
        return std::nullopt;
    // A missing HEVC encoder also ends up as an empty result here; callers that need the reason
    // can call encodeHEIF and read the exception.
    try {
        return encodeHEIF(image, colorSpace, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace ci
