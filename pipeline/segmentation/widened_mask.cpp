#include "pipeline/segmentation/widened_mask.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_filter.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vx {

namespace {

// The input pixels and weights of each output pixel along one axis, as the image layer's scale
// takes them (whole pixels from 0, samples clamped into the input), so that the alpha is the
// same to the bit.
struct Taps {
    std::vector<int> first, count;
    std::vector<std::size_t> offset;
    std::vector<float> weights;
};

Taps axisTaps(int outputs, double scale, int inputs) {
    Taps t;
    t.first.resize(std::size_t(outputs));
    t.count.resize(std::size_t(outputs));
    t.offset.resize(std::size_t(outputs));
    const double s = std::abs(scale);
    const double support = s >= 1 ? 1.0 : 1.0 / s;
    std::vector<double> w;
    for (int j = 0; j < outputs; ++j) {
        const double p = (double(j) + 0.5) / scale - 0.5;
        std::int64_t i0, i1;
        w.clear();
        if (s >= 1) {
            const double f0 = std::floor(p);
            const double f = p - f0;
            i0 = std::int64_t(f0);
            w.push_back(1.0 - f);
            if (f > 0)
                w.push_back(f);
            i1 = i0 + std::int64_t(w.size());
        } else {
            i0 = std::int64_t(std::ceil(p - support));
            i1 = std::int64_t(std::floor(p + support)) + 1;
            double sum = 0;
            for (std::int64_t i = i0; i < i1; ++i) {
                const double wi = std::max(0.0, 1.0 - std::abs(double(i) - p) * s);
                w.push_back(wi);
                sum += wi;
            }
            for (double& wi : w)
                wi /= sum;
        }
        const std::int64_t c0 = std::clamp<std::int64_t>(i0, 0, inputs - 1);
        const std::int64_t c1 = std::clamp<std::int64_t>(i1 - 1, 0, inputs - 1) + 1;
        const std::size_t off = t.weights.size();
        t.weights.resize(off + std::size_t(c1 - c0), 0.0f);
        for (std::int64_t i = i0; i < i1; ++i) {
            const std::int64_t c = std::clamp<std::int64_t>(i, 0, inputs - 1);
            t.weights[off + std::size_t(c - c0)] += float(w[std::size_t(i - i0)]);
        }
        t.first[std::size_t(j)] = int(c0);
        t.count[std::size_t(j)] = int(c1 - c0);
        t.offset[std::size_t(j)] = off;
    }
    return t;
}

// The outputs [lo, hi) whose taps read any input of [from, to]; empty (lo = hi) for none. The
// taps move forwards with the output, so the outputs that read a range are one run.
std::pair<int, int> outputsReading(const Taps& t, int from, int to) {
    int lo = -1, hi = -1;
    for (int j = 0; j < int(t.first.size()); ++j) {
        const int first = t.first[std::size_t(j)];
        const int last = first + t.count[std::size_t(j)] - 1;
        if (last >= from && first <= to) {
            if (lo < 0)
                lo = j;
            hi = j + 1;
        }
    }
    return lo < 0 ? std::pair{0, 0} : std::pair{lo, hi};
}

// The widened alpha where it is not 0: the rectangle [x, x + width) × [y, y + height) of the
// photo (the image layer's rows, 0 at the bottom), its bytes the top row first.
struct Region {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<std::uint8_t> alpha;
};

std::optional<Region> widen(const std::vector<std::uint8_t>& inside, int width, int height,
                            int photoWidth, int photoHeight, double radius) {
    if (width < 1 || height < 1 || photoWidth < 1 || photoHeight < 1 ||
        inside.size() != std::size_t(width) * std::size_t(height))
        return std::nullopt;
    // The person's pixels, in the image layer's rows (0 at the bottom).
    int left = width, right = -1, bottom = height, top = -1;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            if (inside[std::size_t(row) * std::size_t(width) + std::size_t(x)]) {
                const int y = height - 1 - row;
                left = std::min(left, x), right = std::max(right, x);
                bottom = std::min(bottom, y), top = std::max(top, y);
            }
    if (right < 0)
        return Region{};
    const Taps tx = axisTaps(photoWidth, double(photoWidth) / double(width), width);
    const Taps ty = axisTaps(photoHeight, double(photoHeight) / double(height), height);
    // The scaled alpha is 0 outside these outputs, and the growth reaches `reach` past them.
    const std::pair<int, int> columns = outputsReading(tx, left, right);
    const std::pair<int, int> rows = outputsReading(ty, bottom, top);
    const int x0 = columns.first, x1 = columns.second, y0 = rows.first, y1 = rows.second;
    if (x0 >= x1 || y0 >= y1)
        return Region{};
    std::vector<int> widths = ci::discHalfWidths(radius);
    if (widths.empty())
        widths = {0}; // no growth: the recipe keeps the scaled mask
    const int reach = int(widths.size()) - 1;
    const int level = widths[0];
    const int gx0 = std::max(0, x0 - reach), gx1 = std::min(photoWidth, x1 + reach);
    const int gy0 = std::max(0, y0 - reach), gy1 = std::min(photoHeight, y1 + reach);
    Region region{gx0, gy0, gx1 - gx0, gy1 - gy0, {}};
    region.alpha.resize(std::size_t(region.width) * std::size_t(region.height));

    // The scaled alpha over [x0, x1) × [y0, y1): a horizontal pass over the input rows it reads,
    // then a vertical one, with the image layer's sums in the same order.
    const int sw = x1 - x0, sh = y1 - y0;
    const int in0 = ty.first[std::size_t(y0)];
    const int in1 = ty.first[std::size_t(y1 - 1)] + ty.count[std::size_t(y1 - 1)];
    std::vector<float> across(std::size_t(in1 - in0) * std::size_t(sw));
    std::vector<float> scaled(std::size_t(sw) * std::size_t(sh));
    std::vector<float> source(static_cast<std::size_t>(width));
    for (int i = in0; i < in1; ++i) {
        const std::uint8_t* row = inside.data() + std::size_t(height - 1 - i) * std::size_t(width);
        for (int x = 0; x < width; ++x)
            source[std::size_t(x)] = row[x] ? 1.0f : 0.0f;
        float* d = across.data() + std::size_t(i - in0) * std::size_t(sw);
        for (int j = x0; j < x1; ++j) {
            const float* w = tx.weights.data() + tx.offset[std::size_t(j)];
            const float* p = source.data() + tx.first[std::size_t(j)];
            float a = 0;
            for (int k = 0; k < tx.count[std::size_t(j)]; ++k)
                a += w[k] * p[k];
            d[j - x0] = a;
        }
    }
    concurrency::parallelFor(std::size_t(sh), [&](std::size_t j) {
        const int y = y0 + int(j);
        const float* w = ty.weights.data() + ty.offset[std::size_t(y)];
        const int first = ty.first[std::size_t(y)] - in0;
        float* d = scaled.data() + j * std::size_t(sw);
        const float* s0 = across.data() + std::size_t(first) * std::size_t(sw);
        for (int i = 0; i < sw; ++i)
            d[i] = w[0] * s0[i];
        for (int k = 1; k < ty.count[std::size_t(y)]; ++k) {
            const float* s = across.data() + std::size_t(first + k) * std::size_t(sw);
            const float wk = w[k];
            for (int i = 0; i < sw; ++i)
                d[i] += wk * s[i];
        }
    });

    // The disc's maximum, in bands of output rows: each input row is widened step by step (level
    // w holds the maximum over [x − w, x + w]) and each level folded into the rows whose disc row
    // has that half-width. Rows are padded by the widest level with the zeros around the mask.
    const int gw = gx1 - gx0;
    const int padded = gw + 2 * level;
    std::vector<std::vector<int>> offsets(std::size_t(level) + 1);
    for (int dy = -reach; dy <= reach; ++dy)
        offsets[std::size_t(widths[std::size_t(std::abs(dy))])].push_back(dy);
    constexpr int kBand = 32;
    const int bands = (gy1 - gy0 + kBand - 1) / kBand;
    concurrency::parallelFor(std::size_t(bands), [&](std::size_t b) {
        const int band0 = gy0 + int(b) * kBand, band1 = std::min(gy1, band0 + kBand);
        std::vector<float> grown(std::size_t(band1 - band0) * std::size_t(gw), 0.0f);
        const auto length = static_cast<std::size_t>(padded);
        std::vector<float> row(length), one(length), two(length);
        for (int i = std::max(y0, band0 - reach); i < std::min(y1, band1 + reach); ++i) {
            // Row i of the scaled alpha over [gx0 − level, gx1 + level), zero beside it.
            std::fill(row.begin(), row.end(), 0.0f);
            const int from = std::max(x0, gx0 - level), to = std::min(x1, gx1 + level);
            std::copy_n(scaled.data() + std::size_t(i - y0) * std::size_t(sw) + (from - x0),
                        to - from, row.data() + (from - (gx0 - level)));
            const float* current = row.data();
            for (int w = 0; w <= level; ++w) {
                if (w > 0) {
                    float* next = (w % 2 == 1) ? one.data() : two.data();
                    for (int x = w; x < padded - w; ++x)
                        next[x] = std::max(current[x - 1], current[x + 1]);
                    if (w == 1)
                        for (int x = 1; x < padded - 1; ++x)
                            next[x] = std::max(next[x], row[std::size_t(x)]);
                    current = next;
                }
                for (int dy : offsets[std::size_t(w)]) {
                    const int y = i - dy;
                    if (y < band0 || y >= band1)
                        continue;
                    float* g = grown.data() + std::size_t(y - band0) * std::size_t(gw);
                    const float* l = current + level;
                    for (int x = 0; x < gw; ++x)
                        g[x] = std::max(g[x], l[x]);
                }
            }
        }
        // The growth laid over the scaled alpha, as the recipe composites them, in bytes.
        for (int y = band0; y < band1; ++y) {
            const float* g = grown.data() + std::size_t(y - band0) * std::size_t(gw);
            const bool inScaled = y >= y0 && y < y1;
            const float* e =
                inScaled ? scaled.data() + std::size_t(y - y0) * std::size_t(sw) : nullptr;
            std::uint8_t* out = region.alpha.data() + std::size_t(gy1 - 1 - y) * std::size_t(gw);
            for (int x = gx0; x < gx1; ++x) {
                const float s = g[x - gx0];
                const float d = e && x >= x0 && x < x1 ? e[x - x0] : 0.0f;
                const float a = s + d * (1.0f - s);
                out[x - gx0] = std::uint8_t(std::lrint(std::clamp(a, 0.0f, 1.0f) * 255.0f));
            }
        }
    });
    return region;
}

} // namespace

std::vector<std::uint8_t> widenedAlpha(const std::vector<std::uint8_t>& inside, int width,
                                       int height, int photoWidth, int photoHeight, double radius) {
    const std::optional<Region> region =
        widen(inside, width, height, photoWidth, photoHeight, radius);
    if (!region)
        return {};
    std::vector<std::uint8_t> alpha(std::size_t(photoWidth) * std::size_t(photoHeight), 0);
    for (int row = 0; row < region->height; ++row)
        std::copy_n(region->alpha.data() + std::size_t(row) * std::size_t(region->width),
                    region->width,
                    alpha.data() +
                        std::size_t(photoHeight - region->y - region->height + row) *
                            std::size_t(photoWidth) +
                        std::size_t(region->x));
    return alpha;
}

std::optional<ci::CIImage> widenedMaskImage(const std::vector<std::uint8_t>& inside, int width,
                                            int height, int photoWidth, int photoHeight,
                                            double radius) {
    const std::optional<Region> region =
        widen(inside, width, height, photoWidth, photoHeight, radius);
    if (!region)
        return std::nullopt;
    const cg::CGRect extent(0, 0, photoWidth, photoHeight);
    const ci::CIImage clear = ci::CIImage::constantColor(ci::CIColor::clear()).cropped(extent);
    if (region->alpha.empty())
        return clear;
    // Only the person's rectangle is a bitmap, laid on the clear photo: a mask of someone small
    // in a 12-megapixel photo then holds and renders little more than they cover.
    std::vector<std::uint8_t> pixels(region->alpha.size() * 4);
    for (std::size_t i = 0; i < region->alpha.size(); ++i)
        std::fill_n(&pixels[i * 4], 4, region->alpha[i]);
    const auto bitmap =
        cg::CGImage::create(std::size_t(region->width), std::size_t(region->height), 8, 32,
                            std::size_t(region->width) * 4, cg::CGColorSpace::deviceRGB(),
                            {cg::CGImageAlphaInfo::premultipliedLast}, std::move(pixels));
    if (!bitmap)
        return std::nullopt;
    return ci::CIImage(*bitmap)
        .transformed(cg::CGAffineTransform::translation(region->x, region->y))
        .composited(clear)
        .cropped(extent);
}

} // namespace vx
