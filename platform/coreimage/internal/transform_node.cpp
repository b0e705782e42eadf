// Affine transforms of an image: whole-pixel translations move the input's pixels as they are;
// axis-aligned scales resample separably (bilinear when enlarging, a triangle filter widened to
// the scale when reducing, so reductions do not alias); other transforms sample bilinearly.
// Samples clamp to the input's pixels, so a scaled photo has no darkened border.
#include "platform/coreimage/internal/nodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ci::internal {

namespace {

// A computed edge that lands within rounding error of a whole pixel is taken as that pixel, so
// that scaling 4032 pixels by 1182 / 4032 gives exactly 1182 and not a sliver more.
double snap(double v) {
    if (!std::isfinite(v))
        return v;
    const double r = std::round(v);
    // The tolerance is absolute: 1182.0000000002 becomes 1182, while 1182.001 stays and can still
    // cover part of a pixel.
    return std::abs(v - r) < 1e-6 ? r : v;
}

cg::CGRect snapped(const cg::CGRect& r) {
    if (r.isNull() || r.isInfinite())
        return r;
    const double x0 = snap(r.minX()), x1 = snap(r.maxX()), y0 = snap(r.minY()), y1 = snap(r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

bool isWhole(double v) {
    // The bound keeps the later casts of tx and ty to 64-bit integers in range and exact.
    return std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e12;
}

// The input pixels and weights of each output pixel along one axis, as contiguous runs.
struct Taps {
    std::vector<std::int64_t> first;
    std::vector<int> count;
    // Output pixel j reads count[j] inputs from first[j] on, and its weights start at
    // weights[offset[j]].
    std::vector<std::size_t> offset;
    std::vector<float> weights;
    std::int64_t lo = 0; // smallest index used
    std::int64_t hi = 0; // one past the largest
};

Taps axisTaps(std::int64_t start, std::int64_t n, double scale, double translate, std::int64_t inLo,
              std::int64_t inHi) {
    Taps t;
    t.first.resize(static_cast<std::size_t>(n));
    t.count.resize(static_cast<std::size_t>(n));
    t.offset.resize(static_cast<std::size_t>(n));
    const double s = std::abs(scale);
    // Half the filter's width in input pixels. At scale 0.25 it is 4, so the triangle spans 8
    // input pixels and none is skipped between neighbouring outputs.
    const double support = s >= 1 ? 1.0 : 1.0 / s;
    std::vector<double> w;
    // Starts inverted, so the first run sets both bounds. Taking min and max over all runs also
    // serves negative scales, where the runs go backwards.
    t.lo = inHi;
    t.hi = inLo;
    for (std::int64_t j = 0; j < n; ++j) {
        // Maps the output pixel's centre back into the input. At scale 2 with no translation,
        // output 0 has u = 0.25 and p = -0.25, which lies between input pixels -1 and 0 with
        // weights 0.25 and 0.75.
        const double u = (static_cast<double>(start + j) + 0.5 - translate) / scale;
        const double p = u - 0.5; // continuous pixel index
        std::int64_t i0, i1;
        w.clear();
        if (s >= 1) {
            const double f0 = std::floor(p);
            const double f = p - f0;
            i0 = static_cast<std::int64_t>(f0);
            w.push_back(1.0 - f);
            // An exact hit needs one input only. Leaving out the zero weight also keeps the region
            // read from growing by a pixel.
            if (f > 0)
                w.push_back(f);
            i1 = i0 + static_cast<std::int64_t>(w.size());
        } else {
            // At scale 0.5 with no translation, output 0 has p = 0.5 and support 2, so it reads
            // pixels -1 to 2 with raw weights 0.25, 0.75, 0.75, 0.25. Their sum is 2, giving
            // 0.125, 0.375, 0.375, 0.125.
            i0 = static_cast<std::int64_t>(std::ceil(p - support));
            i1 = static_cast<std::int64_t>(std::floor(p + support)) + 1;
            double sum = 0;
            for (std::int64_t i = i0; i < i1; ++i) {
                const double wi = std::max(0.0, 1.0 - std::abs(static_cast<double>(i) - p) * s);
                w.push_back(wi);
                sum += wi;
            }
            // Weights must add up to 1, or a flat colour would change brightness with the phase of
            // the samples.
            for (double& wi : w)
                wi /= sum;
        }
        // Clamp into the input's pixels, merging the weights that land on the same edge pixel.
        const std::int64_t c0 = std::clamp(i0, inLo, inHi - 1);
        // Clamping the last index rather than the end leaves at least one pixel even for a run
        // wholly outside the input, and the vertical pass counts on that first weight. In the
        // scale 0.5 case above, with inLo = 0, pixel -1 folds onto pixel 0, whose weight becomes
        // 0.5.
        const std::int64_t c1 = std::clamp(i1 - 1, inLo, inHi - 1) + 1;
        const std::size_t off = t.weights.size();
        t.weights.resize(off + static_cast<std::size_t>(c1 - c0), 0.0f);
        for (std::int64_t i = i0; i < i1; ++i) {
            const std::int64_t c = std::clamp(i, inLo, inHi - 1);
            t.weights[off + static_cast<std::size_t>(c - c0)] +=
                static_cast<float>(w[static_cast<std::size_t>(i - i0)]);
        }
        t.first[static_cast<std::size_t>(j)] = c0;
        t.count[static_cast<std::size_t>(j)] = static_cast<int>(c1 - c0);
        t.offset[static_cast<std::size_t>(j)] = off;
        t.lo = std::min(t.lo, c0);
        t.hi = std::max(t.hi, c1);
    }
    return t;
}

class TransformNode final : public Node {
public:
    TransformNode(NodePtr input, const cg::CGAffineTransform& t)
        : Node("transform", {std::move(input)}), transform_(t), inverse_(t.inverted()) {
        // Both scales must be non-zero because axisTaps divides by them. The three flags run from
        // general to special, so they have to be tested in the order translation, mirror,
        // axis-aligned.
        axisAligned_ = t.b == 0 && t.c == 0 && t.a != 0 && t.d != 0;
        translation_ = axisAligned_ && t.a == 1 && t.d == 1 && isWhole(t.tx) && isWhole(t.ty);
        mirror_ = !translation_ && axisAligned_ && std::abs(t.a) == 1 && std::abs(t.d) == 1 &&
                  isWhole(t.tx) && isWhole(t.ty);
        // Edges are snapped before setExtent turns them into pixels, so rounding error cannot add
        // or drop a row or column at the border.
        setExtent(snapped(inputs()[0]->extent().applying(t)));
    }

    PixelRect regionOfInterest(std::size_t, const PixelRect& rect, Channels) const override {
        const PixelRect r = rect.intersection(pixelExtent());
        if (r.empty())
            return {};
        const PixelRect& in = inputs()[0]->pixelExtent();
        if (translation_) {
            return PixelRect{r.x - static_cast<std::int64_t>(transform_.tx),
                             r.y - static_cast<std::int64_t>(transform_.ty), r.width, r.height}
                .intersection(in);
        }
        if (mirror_)
            return mirroredSource(r).intersection(in);
        if (axisAligned_) {
            const Taps tx = axisTaps(r.x, r.width, transform_.a, transform_.tx, in.x, in.maxX());
            const Taps ty = axisTaps(r.y, r.height, transform_.d, transform_.ty, in.y, in.maxY());
            // The taps are already clamped, so their bounds are exactly what renderSeparableBand
            // reads for the same rectangle.
            return PixelRect{tx.lo, ty.lo, tx.hi - tx.lo, ty.hi - ty.lo}.intersection(in);
        }
        const cg::CGRect back = toCGRect(r).applying(inverse_);
        // The margin makes room for both bilinear neighbours. A box from 10.3 to 14.8 starts at 9
        // with width 5 + 3 = 8, so it covers 9 to 16; samples within it need pixels 9 to 15.
        const PixelRect covered{static_cast<std::int64_t>(std::floor(back.minX())) - 1,
                                static_cast<std::int64_t>(std::floor(back.minY())) - 1,
                                static_cast<std::int64_t>(std::ceil(back.width())) + 3,
                                static_cast<std::int64_t>(std::ceil(back.height())) + 3};
        return covered.intersection(in);
    }

protected:
    void renderInside(const Buffer& out) const override {
        // With tx = 10, output pixel 12 is input pixel 2. Shifting the view by -10 lets the input
        // write under its own coordinates, with no scratch buffer or copy.
        if (translation_) {
            // The input's own pixels, moved: render straight into the output's memory.
            inputs()[0]->render(out.shifted(-static_cast<std::int64_t>(transform_.tx),
                                            -static_cast<std::int64_t>(transform_.ty)));
            return;
        }
        if (mirror_)
            renderMirrored(out);
        else if (axisAligned_)
            renderSeparable(out);
        else
            renderGeneral(out);
    }

private:
    // A flip (with whole-pixel moves) takes each output pixel from exactly one input pixel: the
    // input at the same place as the output's pixel, (x, y) -> (a·x + tx, d·y + ty) inverted.
    std::int64_t mirroredColumn(std::int64_t x) const {
        const auto tx = static_cast<std::int64_t>(transform_.tx);
        // The extra -1 comes from cells having width: under a flip, cell [x, x + 1) maps to [tx -
        // 1 - x, tx - x). With tx = 100, output column 0 reads 99 and column 99 reads 0.
        return transform_.a > 0 ? x - tx : tx - 1 - x;
    }
    std::int64_t mirroredRow(std::int64_t y) const {
        const auto ty = static_cast<std::int64_t>(transform_.ty);
        return transform_.d > 0 ? y - ty : ty - 1 - y;
    }
    PixelRect mirroredSource(const PixelRect& r) const {
        // A flip reverses the order, so the lowest source index may come from either end of the
        // rectangle.
        const std::int64_t x0 = std::min(mirroredColumn(r.x), mirroredColumn(r.maxX() - 1));
        const std::int64_t y0 = std::min(mirroredRow(r.y), mirroredRow(r.maxY() - 1));
        return {x0, y0, r.width, r.height};
    }

    // Rendered in bands of rows, each copied over in its new order: one plain copy where the
    // general path would weigh every pixel twice.
    void renderMirrored(const Buffer& out) const {
        const BitmapSource* bitmap = bitmapSourceOf(*inputs()[0]);
        // Needs a > 0 because each row is decoded in one call, left to right; a horizontal flip
        // has to reverse the pixels and takes the banded path below.
        if (bitmap && !bitmap->provide && transform_.a > 0) {
            // A bitmap turned upside down, as textures are shown: each row decoded straight
            // into its new place.
            const std::int64_t column = mirroredColumn(out.rect.x);
            for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y)
                decodePixels(*bitmap, bitmapPixel(*bitmap, column, mirroredRow(y)), out.rect.width,
                             out.row(y), out.channels);
            return;
        }
        constexpr std::int64_t kBandPixels = 1 << 18;
        // A width of 4096 gives bands of 64 rows. Rows wider than the budget still go one at a
        // time, and the width cannot be zero because render stops at empty rectangles.
        const std::int64_t band = std::max<std::int64_t>(1, kBandPixels / out.rect.width);
        const int n = out.count();
        for (std::int64_t top = out.rect.y; top < out.rect.maxY(); top += band) {
            const PixelRect rows{out.rect.x, top, out.rect.width,
                                 std::min(band, out.rect.maxY() - top)};
            auto source = renderInput(0, mirroredSource(rows), out.channels);
            const Buffer& src = source->view();
            for (std::int64_t y = rows.y; y < rows.maxY(); ++y) {
                // Under a horizontal flip this is the last source pixel of the row, and the loop
                // below walks back from it. Whole pixels are copied so that the components keep
                // their order.
                const float* s = src.at(mirroredColumn(rows.x), mirroredRow(y));
                float* d = out.row(y);
                if (transform_.a > 0) {
                    std::memcpy(d, s, sizeof(float) * static_cast<std::size_t>(n * rows.width));
                    continue;
                }
                for (std::int64_t x = 0; x < rows.width; ++x, d += n, s -= n)
                    std::memcpy(d, s, sizeof(float) * static_cast<std::size_t>(n));
            }
        }
    }

    void renderSeparable(const Buffer& out) const {
        // A strong reduction reads many input rows per output row; bands of output rows keep
        // the input held at once to about a quarter-million pixels.
        constexpr double kBandInputPixels = 1 << 18;
        const double inputRowsPerRow = 1.0 / std::abs(transform_.d);
        // The 2 allows for neighbours at the ends. At scale 0.25 an output 1000 wide needs about
        // 4002 input columns and 4 input rows per output row, so a band is 262144 / 16008, or 16
        // rows.
        const double inputWidth = static_cast<double>(out.rect.width) / std::abs(transform_.a) + 2;
        const std::int64_t band = std::max<std::int64_t>(
            1, static_cast<std::int64_t>(kBandInputPixels / (inputWidth * inputRowsPerRow)));
        for (std::int64_t y = out.rect.y; y < out.rect.maxY(); y += band)
            renderSeparableBand(
                out.sub({out.rect.x, y, out.rect.width, std::min(band, out.rect.maxY() - y)}));
    }

    void renderSeparableBand(const Buffer& out) const {
        const PixelRect& in = inputs()[0]->pixelExtent();
        const PixelRect& r = out.rect;
        // With no input pixels there is no edge pixel for axisTaps to clamp to.
        if (in.empty()) {
            out.zero();
            return;
        }
        // Taps depend on absolute coordinates, not on the band's start, so bands meet without a
        // seam. Rows near a boundary are read by both bands where their filters overlap.
        const Taps tx = axisTaps(r.x, r.width, transform_.a, transform_.tx, in.x, in.maxX());
        const Taps ty = axisTaps(r.y, r.height, transform_.d, transform_.ty, in.y, in.maxY());
        const PixelRect roi{tx.lo, ty.lo, tx.hi - tx.lo, ty.hi - ty.lo};
        auto source = renderInput(0, roi, out.channels);
        const Buffer& src = source->view();
        const int n = out.count();

        // Horizontal pass over every input row needed, then the vertical pass into the output.
        Scratch rows(PixelRect{r.x, roi.y, r.width, roi.height}, out.channels);
        // The intermediate has the output's columns but the input's rows, so each input row is
        // filtered horizontally once however many output rows use it.
        const Buffer& h = rows.view();
        for (std::int64_t y = roi.y; y < roi.maxY(); ++y) {
            const float* s = src.row(y);
            float* d = h.row(y);
            for (std::int64_t j = 0; j < r.width; ++j, d += n) {
                const std::size_t jj = static_cast<std::size_t>(j);
                const float* w = tx.weights.data() + tx.offset[jj];
                // first holds absolute input columns, while s points at column roi.x.
                const float* p = s + (tx.first[jj] - roi.x) * n;
                const int c = tx.count[jj];
                // The other case is alpha alone, one float per pixel, which is why p[k] can be
                // indexed directly there.
                if (n == 4) {
                    float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
                    for (int k = 0; k < c; ++k, p += 4) {
                        a0 += w[k] * p[0];
                        a1 += w[k] * p[1];
                        a2 += w[k] * p[2];
                        a3 += w[k] * p[3];
                    }
                    d[0] = a0;
                    d[1] = a1;
                    d[2] = a2;
                    d[3] = a3;
                } else {
                    float a = 0;
                    for (int k = 0; k < c; ++k)
                        a += w[k] * p[k];
                    d[0] = a;
                }
            }
        }
        const std::size_t rowFloats = static_cast<std::size_t>(r.width) * n;
        for (std::int64_t j = 0; j < r.height; ++j) {
            const std::size_t jj = static_cast<std::size_t>(j);
            const float* w = ty.weights.data() + ty.offset[jj];
            float* d = out.row(r.y + j);
            const int c = ty.count[jj];
            const float* s0 = h.row(ty.first[jj]);
            // The first tap assigns instead of adding, since the output memory may hold leftovers.
            // Later taps add whole rows, which keeps memory access sequential.
            for (std::size_t i = 0; i < rowFloats; ++i)
                d[i] = w[0] * s0[i];
            for (int k = 1; k < c; ++k) {
                const float* s = h.row(ty.first[jj] + k);
                const float wk = w[k];
                for (std::size_t i = 0; i < rowFloats; ++i)
                    d[i] += wk * s[i];
            }
        }
    }

    void renderGeneral(const Buffer& out) const {
        // Shares its region with regionOfInterest, whose margin the sampling below depends on.
        const PixelRect roi = regionOfInterest(0, out.rect, out.channels);
        if (roi.empty()) {
            out.zero();
            return;
        }
        auto source = renderInput(0, roi, out.channels);
        const Buffer& src = source->view();
        const cg::CGRect& inExtent = inputs()[0]->extent();
        const int n = out.count();
        for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
            float* d = out.row(y);
            for (std::int64_t x = out.rect.x; x < out.rect.maxX(); ++x, d += n) {
                const cg::CGPoint u = inverse_.apply({x + 0.5, y + 0.5});
                // The pixel extent is the bounding box of the transformed image, so a rotated
                // picture leaves corners whose centres map outside the input; those become
                // transparent.
                if (!inExtent.contains(u)) {
                    std::fill(d, d + n, 0.0f);
                    continue;
                }
                const double px = u.x - 0.5, py = u.y - 0.5;
                const double fx0 = std::floor(px), fy0 = std::floor(py);
                const float fx = static_cast<float>(px - fx0), fy = static_cast<float>(py - fy0);
                const std::int64_t x0 = static_cast<std::int64_t>(fx0);
                const std::int64_t y0 = static_cast<std::int64_t>(fy0);
                auto at = [&](std::int64_t sx, std::int64_t sy) {
                    // The region already holds both neighbours wherever the input has them, so
                    // clamping takes effect at the input's own edges and repeats the border pixel
                    // there.
                    sx = std::clamp(sx, roi.x, roi.maxX() - 1);
                    sy = std::clamp(sy, roi.y, roi.maxY() - 1);
                    return src.at(sx, sy);
                };
                const float* p00 = at(x0, y0);
                const float* p10 = at(x0 + 1, y0);
                const float* p01 = at(x0, y0 + 1);
                const float* p11 = at(x0 + 1, y0 + 1);
                for (int c = 0; c < n; ++c) {
                    const float top = p00[c] + (p10[c] - p00[c]) * fx;
                    const float bottom = p01[c] + (p11[c] - p01[c]) * fx;
                    // An exact hit takes the pixel as it is. Blending with a zero fraction would
                    // still turn an infinite neighbour into NaN.
                    d[c] = fx == 0 && fy == 0 ? p00[c] : top + (bottom - top) * fy;
                }
            }
        }
    }

    cg::CGAffineTransform transform_;
    // Kept from construction because the general path applies it to every output pixel.
    cg::CGAffineTransform inverse_;
    bool axisAligned_ = false;
    bool translation_ = false;
    bool mirror_ = false;
};

} // namespace

NodePtr makeTransformNode(NodePtr input, const cg::CGAffineTransform& transform) {
    return std::make_shared<TransformNode>(std::move(input), transform);
}

} // namespace ci::internal
