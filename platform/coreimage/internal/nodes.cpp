/*
 * Supplies the basic nodes of an image graph: bitmap and constant-colour leaves, then crop, edge
 * clamping, per-pixel colour kernels, compositing and masked blending. A node states which
 * rectangle and channels it needs from an input, and renderInside fills the buffer it is given,
 * often by letting one input draw into it and then changing the pixels in place. Bitmaps enter
 * through decodePixels, which turns stored samples into premultiplied floats, four per pixel or
 * just one when alpha alone is wanted. The nodes above the leaves rely on that premultiplied form.
 */
#include "platform/coreimage/internal/nodes.h"

#include "platform/coreimage/internal/color_management.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace ci::internal {

// ---- Sources -------------------------------------------------------------------------------

PixelLayout layoutOf(CIFormat format) {
    switch (format) {
    case CIFormat::RGBA8:
        return {SampleType::u8, 4, 0, 1, 2, 3, AlphaMode::premultiplied};
    case CIFormat::BGRA8:
        return {SampleType::u8, 4, 2, 1, 0, 3, AlphaMode::premultiplied};
    case CIFormat::ARGB8:
        return {SampleType::u8, 4, 1, 2, 3, 0, AlphaMode::premultiplied};
    case CIFormat::RGBAf:
        return {SampleType::f32, 16, 0, 4, 8, 12, AlphaMode::premultiplied};
    case CIFormat::R8:
        return {SampleType::u8, 1, 0, -1, -1, -1, AlphaMode::none};
    case CIFormat::A8:
        return {SampleType::u8, 1, -1, -1, -1, 0, AlphaMode::premultiplied};
    case CIFormat::Rf:
        return {SampleType::f32, 4, 0, -1, -1, -1, AlphaMode::none};
    case CIFormat::Af:
        return {SampleType::f32, 4, -1, -1, -1, 0, AlphaMode::premultiplied};
    }
    return {};
}

namespace {

// Copies the bytes instead of casting the pointer, since a pixel's address need not be aligned for
// a float.
float readFloat(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Decodes a run of 8-bit pixels that need no colour space conversion. The order of the cases
// matters: alpha alone first, then opaque sRGB, then a per-pixel choice by alpha value and mode.
void decodeU8(const BitmapSource& s, const std::uint8_t* src, std::int64_t count, float* out,
              Channels channels) {
    const PixelLayout& l = s.layout;
    const int bpp = l.bytesPerPixel;
    if (channels == Channels::alpha) {
        for (std::int64_t i = 0; i < count; ++i, src += bpp)
            out[i] = l.alpha < 0 ? 1.0f : src[l.alpha] * (1.0f / 255.0f);
        return;
    }
    const bool srgb = s.transfer == Transfer::sRGB;
    const SRGBTables& tables = srgbTables();
    const float* lut = tables.decode.data();
    const bool colour = l.green >= 0;
    if (srgb && colour && l.red >= 0 && (l.alpha < 0 || l.alphaMode == AlphaMode::none)) {
        // Opaque sRGB, the common case of photos: three table reads per pixel.
        const int r = l.red, g = l.green, b = l.blue;
        for (std::int64_t i = 0; i < count; ++i, src += bpp, out += 4) {
            out[0] = lut[src[r]];
            out[1] = lut[src[g]];
            out[2] = lut[src[b]];
            out[3] = 1.0f;
        }
        return;
    }
    // Maps one byte to a float, through the sRGB table or as a plain fraction of 255. It does not
    // apply alpha.
    auto component = [&](std::uint8_t v) { return srgb ? lut[v] : v * (1.0f / 255.0f); };
    for (std::int64_t i = 0; i < count; ++i, src += bpp, out += 4) {
        // A layout without alpha is treated as fully opaque.
        const std::uint8_t a = l.alpha < 0 ? 255 : src[l.alpha];
        if (l.red < 0) { // alpha alone
            out[0] = out[1] = out[2] = 0;
            out[3] = a * (1.0f / 255.0f);
            continue;
        }
        const std::uint8_t r = src[l.red];
        // One-channel layouts have -1 for green and blue, so these offsets must not be used as
        // indices without the test.
        const std::uint8_t g = colour ? src[l.green] : 0;
        const std::uint8_t b = colour ? src[l.blue] : 0;
        // At full alpha the straight and premultiplied forms agree, so no multiplication is
        // needed. This test has to precede the one for zero: with AlphaMode::none the fourth byte
        // is not alpha, and a 0 there still means an opaque pixel.
        if (a == 255 || l.alphaMode == AlphaMode::none) {
            out[0] = component(r);
            out[1] = colour ? component(g) : 0.0f;
            out[2] = colour ? component(b) : 0.0f;
            out[3] = 1.0f;
        } else if (a == 0) {
            // A fully transparent pixel has no colour in premultiplied form, whatever its colour
            // bytes hold.
            out[0] = out[1] = out[2] = out[3] = 0.0f;
        } else if (l.alphaMode == AlphaMode::straight) {
            // Straight colour is decoded first and multiplied by alpha afterwards, so that the
            // product is taken on decoded values.
            const float af = a * (1.0f / 255.0f);
            out[0] = component(r) * af;
            out[1] = component(g) * af;
            out[2] = component(b) * af;
            out[3] = af;
        } else if (srgb) {
            // The table has 256 entries for an alpha value, indexed by the stored colour byte, so
            // alpha 128 starts at entry 32768. Its entries go out as they are, with no division or
            // multiplication per pixel.
            const float* row = tables.premultiplied.get() + a * 256;
            out[0] = row[r];
            out[1] = row[g];
            out[2] = row[b];
            out[3] = a * (1.0f / 255.0f);
        } else {
            // Linear premultiplied bytes just need scaling: red 64 with alpha 128 becomes about
            // 0.251 with 0.502.
            out[0] = r * (1.0f / 255.0f);
            out[1] = g * (1.0f / 255.0f);
            out[2] = b * (1.0f / 255.0f);
            out[3] = a * (1.0f / 255.0f);
        }
    }
}

// The float counterpart of decodeU8. Values are not clamped, so samples outside 0 to 1 are not cut
// to that range here.
void decodeF32(const BitmapSource& s, const std::uint8_t* src, std::int64_t count, float* out,
               Channels channels) {
    const PixelLayout& l = s.layout;
    const int bpp = l.bytesPerPixel;
    if (channels == Channels::rgba && s.transfer == Transfer::linear && l.red >= 0 && l.green < 0 &&
        l.blue < 0 && l.alpha < 0) {
        // One plain float a pixel, as masks and model outputs come: read as they are.
        for (std::int64_t i = 0; i < count; ++i, src += bpp, out += 4) {
            out[0] = readFloat(src + l.red);
            out[1] = out[2] = 0.0f;
            out[3] = 1.0f;
        }
        return;
    }
    for (std::int64_t i = 0; i < count; ++i, src += bpp) {
        const float a = l.alpha < 0 ? 1.0f : readFloat(src + l.alpha);
        // Skips the colour reads, and writes one float per pixel rather than four.
        if (channels == Channels::alpha) {
            out[i] = a;
            continue;
        }
        float* o = out + 4 * i;
        float rgb[3] = {l.red < 0 ? 0.0f : readFloat(src + l.red),
                        l.green < 0 ? 0.0f : readFloat(src + l.green),
                        l.blue < 0 ? 0.0f : readFloat(src + l.blue)};
        if (s.transfer == Transfer::sRGB) {
            // Stored premultiplied and encoded: decode the colour, not the product.
            const bool premultiplied = l.alphaMode == AlphaMode::premultiplied && l.alpha >= 0;
            for (float& c : rgb) {
                // With alpha 0.5 and stored 0.25, the straight value is 0.5, which decodes to
                // about 0.214 and goes out as 0.107. Decoding 0.25 directly would give a different
                // colour. An alpha of zero or less yields 0 instead of a division by it.
                const float straight = premultiplied ? (a > 0 ? c / a : 0.0f) : c;
                c = srgbDecode(straight) * (premultiplied ? a : 1.0f);
            }
        }
        // Runs after the sRGB step, so the product is taken on decoded colour. Premultiplied input
        // does not enter here and is not multiplied twice.
        if (l.alphaMode == AlphaMode::straight && l.alpha >= 0)
            for (float& c : rgb)
                c *= a;
        o[0] = rgb[0];
        o[1] = rgb[1];
        o[2] = rgb[2];
        o[3] = a;
    }
}

// Pixels of a space beyond the sRGB family: the straight colour through the space's conversion,
// then premultiplied.
void decodeConvertedU8(const BitmapSource& s, const std::uint8_t* src, std::int64_t count,
                       float* out) {
    const PixelLayout& l = s.layout;
    const int bpp = l.bytesPerPixel;
    // A layout may have a fourth byte that is not alpha; with AlphaMode::none it is ignored and
    // the pixel is opaque.
    const bool hasAlpha = l.alpha >= 0 && l.alphaMode != AlphaMode::none;
    if (hasAlpha && l.alphaMode == AlphaMode::premultiplied) {
        // The straight copy lives on the stack, 256 pixels at a time, so a long row needs no
        // allocation.
        constexpr std::int64_t kChunk = 256;
        std::uint8_t straight[kChunk * 4];
        for (std::int64_t done = 0; done < count; done += kChunk) {
            const std::int64_t n = std::min(kChunk, count - done);
            const std::uint8_t* p = src + done * bpp;
            for (std::int64_t i = 0; i < n; ++i, p += bpp) {
                const unsigned a = p[l.alpha];
                const std::uint8_t rgb[3] = {p[l.red], p[l.green], p[l.blue]};
                // Divides by alpha with rounding to nearest: colour 64 with alpha 128 gives (16320
                // + 64) / 128 = 128. A colour byte larger than its alpha would exceed 255, hence
                // the min before narrowing. The fourth byte of straight is left unset, as the
                // offsets passed on are 0, 1 and 2.
                for (int c = 0; c < 3; ++c)
                    straight[4 * i + c] = a == 0 ? 0
                                                 : static_cast<std::uint8_t>(
                                                       std::min(255u, (rgb[c] * 255u + a / 2) / a));
            }
            s.conversion->decode8(straight, 4, 0, 1, 2, n, out + 4 * done);
        }
    } else {
        s.conversion->decode8(src, bpp, l.red, l.green, l.blue, count, out);
    }
    // Multiplies the converted straight colour by alpha and sets the fourth float. src was not
    // advanced by either branch above, so the alpha is read from the original pixels.
    for (std::int64_t i = 0; i < count; ++i, out += 4) {
        const float a = hasAlpha ? src[i * bpp + l.alpha] * (1.0f / 255.0f) : 1.0f;
        out[0] *= a;
        out[1] *= a;
        out[2] *= a;
        out[3] = a;
    }
}

// Works in place in out: the straight colour is written there, converted, and then multiplied by
// alpha. The alpha waits in the fourth float meanwhile, so the step depends on decodeFloat leaving
// that float as it was.
void decodeConvertedF32(const BitmapSource& s, const std::uint8_t* src, std::int64_t count,
                        float* out) {
    const PixelLayout& l = s.layout;
    const bool premultiplied = l.alphaMode == AlphaMode::premultiplied && l.alpha >= 0;
    for (std::int64_t i = 0; i < count; ++i, src += l.bytesPerPixel) {
        const float a = l.alpha < 0 ? 1.0f : readFloat(src + l.alpha);
        float* o = out + 4 * i;
        const int at[3] = {l.red, l.green, l.blue};
        for (int c = 0; c < 3; ++c) {
            const float v = readFloat(src + at[c]);
            // Pixels with no alpha have no straight colour to recover, so they pass 0 on rather
            // than divide by zero.
            o[c] = premultiplied ? (a > 0 ? v / a : 0.0f) : v;
        }
        o[3] = a;
    }
    s.conversion->decodeFloat(out, count, out);
    for (std::int64_t i = 0; i < count; ++i, out += 4)
        for (int c = 0; c < 3; ++c)
            out[c] *= out[3];
}

// Leaf that shows a bitmap with its lower left corner at the origin. The pixels come either from
// memory, through bitmapPixel, or from a callback that writes them on demand.
class BitmapNode final : public Node {
public:
    explicit BitmapNode(BitmapSource source) : Node("bitmap", {}), source_(std::move(source)) {
        setExtent({0, 0, static_cast<double>(source_.width), static_cast<double>(source_.height)});
    }

    const BitmapSource& source() const { return source_; }

protected:
    // Reads the source without bounds checks, so out.rect has to lie within the bitmap.
    void renderInside(const Buffer& out) const override {
        if (source_.provide) {
            renderProvided(out);
            return;
        }
        for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y)
            decodePixels(source_, bitmapPixel(source_, out.rect.x, y), out.rect.width, out.row(y),
                         out.channels);
    }

private:
    // The provider writes a band of rows at a time, from the top.
    void renderProvided(const Buffer& out) const {
        constexpr std::int64_t kBandRows = 64;
        const std::size_t rowBytes =
            static_cast<std::size_t>(out.rect.width) * std::size_t(source_.layout.bytesPerPixel);
        // Not kept by the thread: a provider may render other images while it writes.
        std::vector<std::uint8_t> band;
        // Image rows count upwards while the provider counts from the top, hence height - top. For
        // a full render of 100 rows, the first band is y 36 to 99 with provider row 0, and the
        // second is y 0 to 35 with provider row 64.
        for (std::int64_t top = out.rect.maxY(); top > out.rect.y; top -= kBandRows) {
            const std::int64_t bottom = std::max(out.rect.y, top - kBandRows);
            const std::int64_t rows = top - bottom;
            // The last band may be shorter. A band holds just the columns of out.rect, with no
            // padding between rows.
            band.resize(rowBytes * static_cast<std::size_t>(rows));
            source_.provide(band.data(), rowBytes, out.rect.x, source_.height - top, out.rect.width,
                            rows);
            // The band's first row is the highest one, y = top - 1, so the index runs against y.
            for (std::int64_t y = bottom; y < top; ++y)
                decodePixels(source_,
                             band.data() + static_cast<std::size_t>(top - 1 - y) * rowBytes,
                             out.rect.width, out.row(y), out.channels);
        }
    }

    BitmapSource source_;
};

// One colour everywhere. It is copied to the output unchanged, so the caller must supply it
// premultiplied.
class ConstantNode final : public Node {
public:
    explicit ConstantNode(std::array<float, 4> colour) : Node("constant", {}), colour_(colour) {
        setExtent(cg::CGRect::infinite());
    }

protected:
    void renderInside(const Buffer& out) const override {
        for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
            float* p = out.row(y);
            if (out.channels == Channels::alpha) {
                std::fill(p, p + out.rect.width, colour_[3]);
            } else {
                for (std::int64_t x = 0; x < out.rect.width; ++x, p += 4)
                    std::memcpy(p, colour_.data(), sizeof(float) * 4);
            }
        }
    }

private:
    std::array<float, 4> colour_;
};

// Limits the extent and passes the buffer on untouched. The cropping itself comes from the smaller
// extent, so renderInside depends on receiving rectangles within it.
class CropNode final : public Node {
public:
    CropNode(NodePtr input, const cg::CGRect& rect) : Node("crop", {std::move(input)}) {
        setExtent(inputs()[0]->extent().intersection(rect));
    }
    PixelRect regionOfInterest(std::size_t, const PixelRect& rect, Channels) const override {
        return rect.intersection(pixelExtent());
    }

protected:
    void renderInside(const Buffer& out) const override { inputs()[0]->render(out); }
};

// Both bounds are inclusive. Callers pass the last pixel, max - 1, as hi, and make sense of the
// result just for a non-empty range.
std::int64_t clampTo(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return std::min(std::max(v, lo), hi);
}

// Repeats the border pixels of the input outwards without end. An input with no pixels has nothing
// to repeat, so the extent is then null.
class ClampNode final : public Node {
public:
    explicit ClampNode(NodePtr input) : Node("clampToExtent", {std::move(input)}) {
        setExtent(inputs()[0]->pixelExtent().empty() ? cg::CGRect::null() : cg::CGRect::infinite());
    }
    PixelRect regionOfInterest(std::size_t, const PixelRect& rect, Channels) const override {
        const PixelRect& p = inputs()[0]->pixelExtent();
        if (rect.empty() || p.empty())
            return {};
        // Clamps the first and last pixel, not the exclusive end, so the result keeps at least one
        // pixel. With an input of columns 0 to 9, a request for columns -5 to 2 needs 0 to 2, and
        // one for 20 to 25 needs just column 9.
        const std::int64_t x0 = clampTo(rect.x, p.x, p.maxX() - 1);
        const std::int64_t x1 = clampTo(rect.maxX() - 1, p.x, p.maxX() - 1);
        const std::int64_t y0 = clampTo(rect.y, p.y, p.maxY() - 1);
        const std::int64_t y1 = clampTo(rect.maxY() - 1, p.y, p.maxY() - 1);
        return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }

protected:
    void renderInside(const Buffer& out) const override {
        const PixelRect roi = regionOfInterest(0, out.rect, out.channels);
        const PixelRect& p = inputs()[0]->pixelExtent();
        if (roi == out.rect) { // entirely inside: nothing to repeat
            inputs()[0]->render(out);
            return;
        }
        auto in = renderInput(0, roi, out.channels);
        const Buffer& b = in->view();
        const int n = out.count();
        for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
            // Clamps as regionOfInterest does, so the row and column picked are inside the part of
            // the input that was rendered.
            const float* src = b.row(clampTo(y, p.y, p.maxY() - 1));
            float* dst = out.row(y);
            for (std::int64_t x = out.rect.x; x < out.rect.maxX(); ++x, dst += n) {
                const std::int64_t sx = clampTo(x, p.x, p.maxX() - 1);
                std::memcpy(dst, src + (sx - roi.x) * n, sizeof(float) * n);
            }
        }
    }
};

// ---- Colour kernels --------------------------------------------------------------------------

// Rec. 709 luminance written so that a grey pixel gives exactly its own level.
inline float luminance(float r, float g, float b) {
    return g + 0.2126f * (r - g) + 0.0722f * (b - g);
}

// Applies one of several per-pixel formulas, chosen by kernel_.kind. For colorMatrix, values[0] to
// values[3] are the weights of output red, green, blue and alpha, and values[4] is added to them.
// For colorClamp, values[0] holds the lower and values[1] the upper limits. For colorControls,
// values[0] starts with saturation, brightness and contrast.
class ColorKernelNode final : public Node {
public:
    ColorKernelNode(NodePtr input, const ColorKernel& kernel)
        : Node(kernelName(kernel.kind), {std::move(input)}), kernel_(kernel) {
        setExtent(inputs()[0]->extent());
    }

    // Decides whether an alpha request can skip the input's colour. It must agree with the
    // alpha-only branch of apply, which sees no colour: a kind whose output alpha depends on
    // colour has to answer rgba here.
    Channels inputChannels(std::size_t, Channels requested) const override {
        using K = ColorKernel::Kind;
        if (requested == Channels::rgba)
            return Channels::rgba;
        switch (kernel_.kind) {
        case K::colorInvert:
        case K::minimumComponent:
        case K::colorControls:
        case K::colorClamp:
            return Channels::alpha; // alpha passes through (or is clamped alone)
        case K::colorMatrix: {
            const auto& av = kernel_.values[3];
            // When the alpha row gives colour no weight, the input's alpha is enough to compute
            // the output's.
            return av[0] == 0 && av[1] == 0 && av[2] == 0 ? Channels::alpha : Channels::rgba;
        }
        case K::maskToAlpha:
            return Channels::rgba;
        }
        return Channels::rgba;
    }

protected:
    void renderInside(const Buffer& out) const override {
        const Channels needed = inputChannels(0, out.channels);
        // With equal channel counts the input draws into out and the kernel runs over it in place.
        // Otherwise alpha is being made from full pixels, four floats for one, and a separate
        // buffer is needed.
        if (needed == out.channels) {
            inputs()[0]->render(out);
            for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y)
                apply(out.row(y), out.row(y), out.rect.width, needed, out.channels);
            return;
        }
        auto in = renderInput(0, out.rect, needed);
        for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y)
            apply(in->view().row(y), out.row(y), out.rect.width, needed, out.channels);
    }

private:
    // Static because it supplies the base class's argument, before this object's own members
    // exist.
    static std::string kernelName(ColorKernel::Kind kind) {
        switch (kind) {
        case ColorKernel::Kind::colorMatrix:
            return "CIColorMatrix";
        case ColorKernel::Kind::colorInvert:
            return "CIColorInvert";
        case ColorKernel::Kind::minimumComponent:
            return "CIMinimumComponent";
        case ColorKernel::Kind::maskToAlpha:
            return "CIMaskToAlpha";
        case ColorKernel::Kind::colorControls:
            return "CIColorControls";
        case ColorKernel::Kind::colorClamp:
            return "CIColorClamp";
        }
        return "colorKernel";
    }

    // One pixel, premultiplied in and out.
    void pixel(const float* in, float* out) const {
        using K = ColorKernel::Kind;
        const float a = in[3];
        const auto& v = kernel_.values;
        switch (kernel_.kind) {
        case K::colorInvert:
            // Inverting the straight colour gives a * (1 - c / a), which is a - c, so no division
            // is needed. Alpha 0.5 with colour 0.2 gives 0.3.
            out[0] = a - in[0];
            out[1] = a - in[1];
            out[2] = a - in[2];
            out[3] = a;
            return;
        case K::minimumComponent: {
            // The three components share one alpha factor, so the smallest premultiplied value
            // belongs to the smallest straight one.
            const float m = std::min(in[0], std::min(in[1], in[2]));
            out[0] = out[1] = out[2] = m;
            out[3] = a;
            return;
        }
        case K::maskToAlpha: {
            // Taken from the premultiplied colour, so a transparent white pixel counts as black.
            // The output is white at that coverage.
            const float l = std::clamp(luminance(in[0], in[1], in[2]), 0.0f, 1.0f);
            out[0] = out[1] = out[2] = out[3] = l;
            return;
        }
        default:
            break;
        }
        // The rest work on the straight colour.
        const float inv = a > 0 ? 1.0f / a : 0.0f;
        // A pixel with zero alpha enters as black; the matrix can still give it colour and alpha
        // through values[4].
        float c[4] = {in[0] * inv, in[1] * inv, in[2] * inv, a};
        float r[4];
        if (kernel_.kind == K::colorMatrix) {
            for (int i = 0; i < 4; ++i)
                r[i] = v[i][0] * c[0] + v[i][1] * c[1] + v[i][2] * c[2] + v[i][3] * c[3] + v[4][i];
        } else if (kernel_.kind == K::colorClamp) {
            // The max keeps the upper limit from falling below the lower, which std::clamp
            // requires. If the limits are reversed, the lower one wins.
            for (int i = 0; i < 4; ++i)
                r[i] = std::clamp(c[i], v[0][i], std::max(v[0][i], v[1][i]));
        } else { // colorControls
            const float saturation = v[0][0], brightness = v[0][1], contrast = v[0][2];
            // Saturation scales the distance from the pixel's own grey: 0 gives grey, 1 leaves the
            // colour alone.
            const float l = luminance(c[0], c[1], c[2]);
            for (int i = 0; i < 3; ++i) {
                float x = l + saturation * (c[i] - l);
                x += brightness;
                // Contrast pivots on 0.5 and follows brightness, so it scales the brightness shift
                // too. With l = 0.4, c = 0.6, saturation 1.5, brightness 0.1 and contrast 2, x
                // goes from 0.7 to 0.8 and the result is 1.1; nothing is clamped here.
                r[i] = (x - 0.5f) * contrast + 0.5f;
            }
            r[3] = a;
        }
        // Premultiplies by the new alpha, which a matrix or a clamp may have changed.
        out[0] = r[0] * r[3];
        out[1] = r[1] * r[3];
        out[2] = r[2] * r[3];
        out[3] = r[3];
    }

    // Handles a row in three forms: full to full, full to alpha, and alpha to alpha. Alpha to full
    // does not occur, because inputChannels answers rgba to an rgba request.
    void apply(const float* in, float* out, std::int64_t count, Channels inChannels,
               Channels outChannels) const {
        if (inChannels == Channels::rgba && outChannels == Channels::rgba) {
            if (kernel_.kind == ColorKernel::Kind::maskToAlpha) {
                // Every mask shown goes through here: its own loop, without the per-pixel switch.
                for (std::int64_t i = 0; i < count; ++i, in += 4, out += 4) {
                    const float l = std::clamp(luminance(in[0], in[1], in[2]), 0.0f, 1.0f);
                    out[0] = out[1] = out[2] = out[3] = l;
                }
                return;
            }
            for (std::int64_t i = 0; i < count; ++i)
                pixel(in + 4 * i, out + 4 * i);
            return;
        }
        if (inChannels == Channels::rgba) { // alpha wanted from a full pixel
            for (std::int64_t i = 0; i < count; ++i) {
                // pixel writes four floats while out has room for one per pixel, so the result
                // goes through a temporary.
                float p[4];
                pixel(in + 4 * i, p);
                out[i] = p[3];
            }
            return;
        }
        // Alpha alone in and out: only the alpha rules matter.
        using K = ColorKernel::Kind;
        const auto& v = kernel_.values;
        for (std::int64_t i = 0; i < count; ++i) {
            const float a = in[i];
            switch (kernel_.kind) {
            case K::colorClamp:
                out[i] = std::clamp(a, v[0][3], std::max(v[0][3], v[1][3]));
                break;
            case K::colorMatrix:
                // The same alpha formula as in pixel, without the colour terms; inputChannels
                // sends a matrix here just when those weights are zero.
                out[i] = v[3][3] * a + v[4][3];
                break;
            default:
                out[i] = a;
                break;
            }
        }
    }

    ColorKernel kernel_;
};

// ---- Compositing -----------------------------------------------------------------------------

const char* compositeName(CompositeOp op) {
    switch (op) {
    case CompositeOp::sourceOver:
        return "CISourceOverCompositing";
    case CompositeOp::sourceIn:
        return "CISourceInCompositing";
    case CompositeOp::sourceOut:
        return "CISourceOutCompositing";
    case CompositeOp::multiply:
        return "CIMultiplyCompositing";
    }
    return "composite";
}

// Combines a source, input 0, with a destination, input 1. Over and multiply can show either
// image, so their extent is the union. Source-in needs both, hence the intersection, and
// source-out can show nothing beyond the source.
class CompositeNode final : public Node {
public:
    CompositeNode(CompositeOp op, NodePtr source, NodePtr destination)
        : Node(compositeName(op), {std::move(source), std::move(destination)}), op_(op) {
        const cg::CGRect& s = inputs()[0]->extent();
        const cg::CGRect& d = inputs()[1]->extent();
        switch (op) {
        case CompositeOp::sourceOver:
        case CompositeOp::multiply:
            setExtent(s.unionWith(d));
            break;
        case CompositeOp::sourceIn:
            setExtent(s.intersection(d));
            break;
        case CompositeOp::sourceOut:
            setExtent(s);
            break;
        }
    }

    PixelRect regionOfInterest(std::size_t index, const PixelRect& rect, Channels) const override {
        return rect.intersection(inputs()[index]->pixelExtent());
    }
    Channels inputChannels(std::size_t index, Channels requested) const override {
        if (op_ == CompositeOp::sourceIn || op_ == CompositeOp::sourceOut)
            return index == 1 ? Channels::alpha : requested; // the background gives alpha only
        return requested;
    }

protected:
    void renderInside(const Buffer& out) const override {
        const Node& source = *inputs()[0];
        const Node& destination = *inputs()[1];
        const PixelRect sRect = out.rect.intersection(source.pixelExtent());
        const PixelRect dRect = out.rect.intersection(destination.pixelExtent());
        const int n = out.count();

        if (op_ == CompositeOp::sourceOver || op_ == CompositeOp::multiply) {
            // The destination is drawn into out and the source is mixed onto it. Where the source
            // has no pixels, both formulas leave the destination as it is, so an empty overlap
            // ends the work.
            destination.render(out);
            if (sRect.empty())
                return;
            auto s = renderInput(0, sRect, out.channels);
            // Rows of sub begin at sRect.x, as those of the rendered source do, so both pointers
            // advance together.
            const Buffer sub = out.sub(sRect);
            for (std::int64_t y = sRect.y; y < sRect.maxY(); ++y) {
                const float* sp = s->view().row(y);
                float* dp = sub.row(y);
                if (op_ == CompositeOp::sourceOver)
                    over(sp, dp, sRect.width, n);
                else
                    multiply(sp, dp, sRect.width, n);
            }
            return;
        }
        // In and out: the source scaled by the background's alpha (or by its complement).
        source.render(out);
        // Outside the destination its alpha is 0, so source-in clears those pixels. Source-out
        // would multiply them by 1 and leaves them alone. This is also why an empty dRect can
        // return right after: the output is already cleared or already complete.
        if (op_ == CompositeOp::sourceIn && dRect != out.rect)
            out.zeroOutside(dRect);
        if (dRect.empty())
            return;
        auto d = renderInput(1, dRect, Channels::alpha);
        for (std::int64_t y = dRect.y; y < dRect.maxY(); ++y) {
            const float* da = d->view().row(y);
            float* p = out.at(dRect.x, y);
            const bool in = op_ == CompositeOp::sourceIn;
            for (std::int64_t x = 0; x < dRect.width; ++x, p += n) {
                const float k = in ? da[x] : 1.0f - da[x];
                for (int c = 0; c < n; ++c)
                    p[c] *= k;
            }
        }
    }

private:
    // Premultiplied source-over: what the source does not cover lets the destination through.
    // Alpha follows the same formula as colour, so the one-channel loop gives the value the fourth
    // component would get.
    static void over(const float* s, float* d, std::int64_t count, int n) {
        if (n == 1) {
            for (std::int64_t i = 0; i < count; ++i)
                d[i] = s[i] + d[i] * (1.0f - s[i]);
            return;
        }
        for (std::int64_t i = 0; i < count; ++i, s += 4, d += 4) {
            const float k = 1.0f - s[3];
            d[0] = s[0] + d[0] * k;
            d[1] = s[1] + d[1] * k;
            d[2] = s[2] + d[2] * k;
            d[3] = s[3] + d[3] * k;
        }
    }
    // Where both images are opaque this is the plain product. The two other terms keep a colour
    // unchanged where the other image is transparent. Alpha is the union of the coverages: 0.5 and
    // 0.5 give 0.75.
    static void multiply(const float* s, float* d, std::int64_t count, int n) {
        if (n == 1) {
            for (std::int64_t i = 0; i < count; ++i)
                d[i] = s[i] + d[i] - s[i] * d[i];
            return;
        }
        for (std::int64_t i = 0; i < count; ++i, s += 4, d += 4) {
            const float sa = s[3], da = d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = s[c] * d[c] + s[c] * (1.0f - da) + d[c] * (1.0f - sa);
            d[3] = sa + da - sa * da;
        }
    }

    CompositeOp op_;
};

// Mixes the input, index 0, over the background, index 1, by the alpha of the mask, index 2. Where
// the mask or the input has no pixels the background shows alone, so the extent is their overlap
// joined with the background's.
class BlendWithAlphaMaskNode final : public Node {
public:
    BlendWithAlphaMaskNode(NodePtr input, NodePtr background, NodePtr mask)
        : Node("CIBlendWithAlphaMask", {std::move(input), std::move(background), std::move(mask)}) {
        const cg::CGRect shown = inputs()[0]->extent().intersection(inputs()[2]->extent());
        setExtent(shown.unionWith(inputs()[1]->extent()));
    }
    PixelRect regionOfInterest(std::size_t index, const PixelRect& rect, Channels) const override {
        if (index == 1)
            return rect.intersection(inputs()[1]->pixelExtent());
        // Input and mask share one rectangle, so renderInside can ask for it once and walk both
        // buffers in step.
        return rect.intersection(inputs()[0]->pixelExtent())
            .intersection(inputs()[2]->pixelExtent());
    }
    Channels inputChannels(std::size_t index, Channels requested) const override {
        return index == 2 ? Channels::alpha : requested;
    }

protected:
    void renderInside(const Buffer& out) const override {
        // The background fills out first and the blend then updates just the overlap, in place.
        inputs()[1]->render(out);
        const PixelRect shown = regionOfInterest(0, out.rect, out.channels);
        if (shown.empty())
            return;
        auto in = renderInput(0, shown, out.channels);
        auto mask = renderInput(2, shown, Channels::alpha);
        const int n = out.count();
        for (std::int64_t y = shown.y; y < shown.maxY(); ++y) {
            const float* ip = in->view().row(y);
            const float* mp = mask->view().row(y);
            float* p = out.at(shown.x, y);
            for (std::int64_t x = 0; x < shown.width; ++x, p += n, ip += n) {
                // A linear mix: m = 0.25 with input 0.8 over background 0.4 gives 0.2 + 0.3 = 0.5.
                // It is right for alpha as for colour because the values are premultiplied.
                const float m = mp[x];
                for (int c = 0; c < n; ++c)
                    p[c] = ip[c] * m + p[c] * (1.0f - m);
            }
        }
    }
};

} // namespace

// Decodes count adjacent pixels starting at src. out needs count floats for alpha and four times
// that for rgba.
void decodePixels(const BitmapSource& source, const std::uint8_t* src, std::int64_t count,
                  float* out, Channels channels) {
    const PixelLayout& l = source.layout;
    // The conversion applies to full colour alone. An alpha request has no colour to convert, and
    // layouts lacking a colour component go to the plain decoders; the converting ones use the
    // three offsets unchecked.
    if (source.conversion && channels == Channels::rgba && l.red >= 0 && l.green >= 0 &&
        l.blue >= 0) {
        if (l.type == SampleType::u8)
            decodeConvertedU8(source, src, count, out);
        else
            decodeConvertedF32(source, src, count, out);
        return;
    }
    if (source.layout.type == SampleType::u8)
        decodeU8(source, src, count, out, channels);
    else
        decodeF32(source, src, count, out, channels);
}

NodePtr makeBitmapNode(BitmapSource source) {
    return std::make_shared<BitmapNode>(std::move(source));
}

// Address of pixel (x, y) with y counting upwards. When memory starts with the top row, y = 0 of a
// 100-row image is memory row 99. The coordinates must lie inside the bitmap, since a negative one
// would wrap in the unsigned casts. BitmapNode uses this just for sources without a provider.
const std::uint8_t* bitmapPixel(const BitmapSource& source, std::int64_t x, std::int64_t y) {
    const std::int64_t memoryRow = source.topRowFirst ? source.height - 1 - y : y;
    return source.base + static_cast<std::size_t>(memoryRow) * source.bytesPerRow +
           static_cast<std::size_t>(x) * static_cast<std::size_t>(source.layout.bytesPerPixel);
}

// Lets callers reach the pixels behind a plain bitmap node; other nodes give null. The pointer
// refers into the node and is good as long as the node lives.
const BitmapSource* bitmapSourceOf(const Node& node) {
    const auto* bitmap = dynamic_cast<const BitmapNode*>(&node);
    return bitmap ? &bitmap->source() : nullptr;
}

NodePtr makeConstantNode(std::array<float, 4> colour) {
    return std::make_shared<ConstantNode>(colour);
}

NodePtr makeCropNode(NodePtr input, const cg::CGRect& rect) {
    return std::make_shared<CropNode>(std::move(input), rect);
}

NodePtr makeClampNode(NodePtr input) {
    return std::make_shared<ClampNode>(std::move(input));
}

NodePtr makeColorKernelNode(NodePtr input, const ColorKernel& kernel) {
    return std::make_shared<ColorKernelNode>(std::move(input), kernel);
}

// The order of arguments sets the input indices: source is 0 and destination is 1, which
// regionOfInterest and inputChannels count on.
NodePtr makeCompositeNode(CompositeOp op, NodePtr source, NodePtr destination) {
    return std::make_shared<CompositeNode>(op, std::move(source), std::move(destination));
}

// Input, background and mask become indices 0, 1 and 2 in that order; swapping them would make the
// node read its mask from the wrong image.
NodePtr makeBlendWithAlphaMaskNode(NodePtr input, NodePtr background, NodePtr mask) {
    return std::make_shared<BlendWithAlphaMaskNode>(std::move(input), std::move(background),
                                                    std::move(mask));
}

} // namespace ci::internal
