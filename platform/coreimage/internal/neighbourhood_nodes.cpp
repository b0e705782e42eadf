// Filters that read around each pixel: edge detection, disc-shaped morphology, box blur, and the
// area average that reads a whole region.
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_filter.h"
#include "platform/coreimage/internal/nodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace ci {

std::vector<int> discHalfWidths(double radius) {
    std::vector<int> widths;
    // Written as a negation so that NaN, like a negative radius, returns an empty table.
    if (!(radius >= 0))
        return widths;
    const double r2 = radius * radius;
    const int rows = static_cast<int>(std::floor(radius));
    for (int dy = 0; dy <= rows; ++dy) {
        int w = static_cast<int>(std::floor(std::sqrt(std::max(0.0, r2 - double(dy) * dy))));
        // The square root may round to the wrong side of a whole number, so these two loops settle
        // w against the condition w * w + dy * dy <= r2 itself.
        while (double(w + 1) * (w + 1) + double(dy) * dy <= r2)
            ++w;
        while (w > 0 && double(w) * w + double(dy) * dy > r2)
            --w;
        widths.push_back(w);
    }
    return widths;
}

} // namespace ci

namespace ci::internal {

namespace {

// Copies component `c` of an interleaved buffer into a contiguous plane, and back.
void extractPlane(const Buffer& b, int c, std::vector<float>& plane) {
    // The plane has no padding: its stride is the rect's width and its first row is b.rect.y.
    // MorphologyNode passes that same width to morphPlane as the input stride.
    const std::size_t w = static_cast<std::size_t>(b.rect.width);
    plane.resize(w * static_cast<std::size_t>(b.rect.height));
    const int n = b.count();
    for (std::int64_t y = b.rect.y; y < b.rect.maxY(); ++y) {
        const float* s = b.row(y) + c;
        float* d = plane.data() + static_cast<std::size_t>(y - b.rect.y) * w;
        for (std::size_t x = 0; x < w; ++x)
            d[x] = s[x * n];
    }
}

// Replaces each colour component with the length of its Sobel gradient times the intensity. The
// extent stays that of the input, although pixels on its border still read one pixel beyond it.
class EdgesNode final : public Node {
public:
    EdgesNode(NodePtr input, float intensity)
        : Node("CIEdges", {std::move(input)}), intensity_(intensity) {
        setExtent(inputs()[0]->extent());
    }
    PixelRect regionOfInterest(std::size_t, const PixelRect& rect,
                               Channels channels) const override {
        // The alpha passes through; only the colour looks at the neighbours.
        return channels == Channels::alpha ? rect : rect.expanded(1, 1);
    }

protected:
    void renderInside(const Buffer& out) const override {
        // An alpha request needs no gradient and no scratch buffer, so the input draws straight
        // into out.
        if (out.channels == Channels::alpha) {
            inputs()[0]->render(out);
            return;
        }
        const PixelRect roi = regionOfInterest(0, out.rect, out.channels);
        auto in = renderInput(0, roi, Channels::rgba);
        const Buffer& s = in->view();
        for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
            // Row y + 1 is the one above. Both neighbouring rows exist even for the first and last
            // output rows, because roi has a one-pixel border around out.rect.
            const float* up = s.row(y + 1);
            const float* mid = s.row(y);
            const float* down = s.row(y - 1);
            float* d = out.row(y);
            for (std::int64_t x = out.rect.x; x < out.rect.maxX(); ++x, d += 4) {
                // Float index of pixel x within a roi row. As roi.x is out.rect.x - 1, the first
                // pixel has i = 4, so i - 4 and i + 4 stay inside the row.
                const std::int64_t i = (x - roi.x) * 4;
                const float a = mid[i + 3];
                for (int c = 0; c < 3; ++c) {
                    // Sobel on the premultiplied components.
                    const float gx = (up[i + 4 + c] + 2 * mid[i + 4 + c] + down[i + 4 + c]) -
                                     (up[i - 4 + c] + 2 * mid[i - 4 + c] + down[i - 4 + c]);
                    const float gy = (up[i - 4 + c] + 2 * up[i + c] + up[i + 4 + c]) -
                                     (down[i - 4 + c] + 2 * down[i + c] + down[i + 4 + c]);
                    // Capping at the alpha keeps the result a valid premultiplied colour. A
                    // vertical step from 0 to 1 in an opaque image gives gx = 4, so intensity 0.25
                    // yields 1 and a higher one is cut to 1. The inner max keeps the upper bound
                    // from dropping below the lower one, which std::clamp requires.
                    d[c] = std::clamp(std::sqrt(gx * gx + gy * gy) * intensity_, 0.0f,
                                      std::max(a, 0.0f));
                }
                d[3] = a;
            }
        }
    }

private:
    float intensity_;
};

// The direction is a template argument, so the inner loops carry no run-time test for it. A
// comparison with NaN is false and returns b: a NaN in a is dropped, one in b is kept.
template <bool Maximum>
inline float pick(float a, float b) {
    if constexpr (Maximum)
        return a > b ? a : b;
    else
        return a < b ? a : b;
}

// Maximum (or minimum) over a disc, one plane. `in` covers the output grown by R = widths.size() -
// 1 on every side. Each input row is widened step by step (level w holds the extreme over
// [x - w, x + w]) and every level is folded into the output rows whose disc row has that width,
// so each pixel costs about R + 2R + 1 comparisons whatever the radius' shape.
template <bool Maximum>
void morphPlane(const float* in, std::ptrdiff_t inStride, float* out, std::ptrdiff_t outStride,
                std::int64_t width, std::int64_t height, const std::vector<int>& widths) {
    const int R = static_cast<int>(widths.size()) - 1;
    const std::int64_t inWidth = width + 2 * R;
    const std::int64_t inHeight = height + 2 * R;
    // The neutral start value: the first disc row folded in replaces it, whichever input row that
    // comes from.
    const float init =
        Maximum ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    for (std::int64_t y = 0; y < height; ++y)
        std::fill(out + y * outStride, out + y * outStride + width, init);

    // For each level w, the row offsets dy whose half-width is w.
    const int maxLevel = widths.empty() ? 0 : widths[0];
    // Widths {2, 1, 0} give offsets[0] = {-2, 2}, offsets[1] = {-1, 1} and offsets[2] = {0}, so a
    // level is folded in as soon as it is built and need not be kept.
    std::vector<std::vector<int>> offsets(static_cast<std::size_t>(maxLevel) + 1);
    for (int dy = -R; dy <= R; ++dy)
        offsets[static_cast<std::size_t>(widths[std::abs(dy)])].push_back(dy);

    // Two buffers take turns by the parity of w. Level w reads level w - 1 at x - 1, which writing
    // in place would already have overwritten.
    std::vector<float> a(static_cast<std::size_t>(inWidth)), b(static_cast<std::size_t>(inWidth));
    for (std::int64_t i = 0; i < inHeight; ++i) {
        const float* row = in + i * inStride;
        const float* level = row; // level 0 is the row itself
        for (int w = 0; w <= maxLevel; ++w) {
            if (w > 0) {
                // Level w is valid over [w, inWidth - w).
                float* next = (w % 2 == 1) ? a.data() : b.data();
                // Level 1 must read the centre as well, since x - 1 and x + 1 alone would miss it.
                // From level 2 on, the two shifted spans overlap or touch: [x - 2, x] and [x, x +
                // 2] cover all of [x - 2, x + 2].
                if (w == 1) {
                    for (std::int64_t x = 1; x < inWidth - 1; ++x)
                        next[x] = pick<Maximum>(pick<Maximum>(row[x - 1], row[x]), row[x + 1]);
                } else {
                    for (std::int64_t x = w; x < inWidth - w; ++x)
                        next[x] = pick<Maximum>(level[x - 1], level[x + 1]);
                }
                level = next;
            }
            // A level that no disc row uses is still built, because the next level is made from
            // it.
            for (int dy : offsets[static_cast<std::size_t>(w)]) {
                // Input row i is output row y's disc row dy when i = y + R + dy.
                const std::int64_t y = i - R - dy;
                if (y < 0 || y >= height)
                    continue;
                float* o = out + y * outStride;
                // Output column 0 is input column R. With a table from discHalfWidths no level is
                // wider than R, so the columns read here lie in the level's valid span.
                const float* l = level + R;
                for (std::int64_t x = 0; x < width; ++x)
                    o[x] = pick<Maximum>(o[x], l[x]);
            }
        }
    }
}

// Morphology over a disc whose row table is built once, in the constructor, and shared by later
// renders. Components are treated separately. As colour does not exceed alpha in a premultiplied
// pixel, the extreme of a colour does not exceed the extreme of the alpha either.
class MorphologyNode final : public Node {
public:
    MorphologyNode(NodePtr input, MorphologyOp op, double radius)
        : Node(op == MorphologyOp::maximum ? "CIMorphologyMaximum" : "CIMorphologyMinimum",
               {std::move(input)}),
          op_(op), widths_(discHalfWidths(radius)) {
        const cg::CGRect& e = inputs()[0]->extent();
        // A maximum spreads into the transparent surroundings; a minimum only shrinks.
        const double reach = static_cast<double>(widths_.size()) - 1;
        setExtent(op == MorphologyOp::maximum ? e.insetBy(-reach, -reach) : e);
    }
    PixelRect regionOfInterest(std::size_t, const PixelRect& rect, Channels) const override {
        const std::int64_t R = static_cast<std::int64_t>(widths_.size()) - 1;
        return rect.expanded(R, R);
    }

protected:
    void renderInside(const Buffer& out) const override {
        const std::int64_t R = static_cast<std::int64_t>(widths_.size()) - 1;
        // A radius from 0 up to but not including 1 gives a disc of the centre pixel alone, so the
        // input is the answer.
        if (R == 0 && widths_[0] == 0) {
            inputs()[0]->render(out);
            return;
        }
        const PixelRect roi = out.rect.expanded(R, R);
        auto in = renderInput(0, roi, out.channels);
        const Buffer& s = in->view();
        const bool maximum = op_ == MorphologyOp::maximum;
        auto run = [&](const float* src, std::ptrdiff_t srcStride, float* dst,
                       std::ptrdiff_t dstStride) {
            if (maximum)
                morphPlane<true>(src, srcStride, dst, dstStride, out.rect.width, out.rect.height,
                                 widths_);
            else
                morphPlane<false>(src, srcStride, dst, dstStride, out.rect.width, out.rect.height,
                                  widths_);
        };
        // An alpha buffer is already a single plane, so it is filtered in place of a copy, with
        // its own strides.
        if (out.channels == Channels::alpha) {
            run(s.data, s.stride, out.data, out.stride);
            return;
        }
        // Both planes are reused for the four components. Nothing carries over, since morphPlane
        // resets its output before folding rows in.
        std::vector<float> plane, result(static_cast<std::size_t>(out.rect.area()));
        for (int c = 0; c < 4; ++c) {
            extractPlane(s, c, plane);
            run(plane.data(), roi.width, result.data(), out.rect.width);
            for (std::int64_t y = 0; y < out.rect.height; ++y) {
                float* d = out.row(out.rect.y + y) + c;
                const float* r = result.data() + y * out.rect.width;
                for (std::int64_t x = 0; x < out.rect.width; ++x)
                    d[x * 4] = r[x];
            }
        }
    }

private:
    MorphologyOp op_;
    std::vector<int> widths_;
};

// Box blur in two passes, rows then columns, using sliding sums. Beyond filling the first window,
// the cost of a pixel does not depend on the radius.
class BoxBlurNode final : public Node {
public:
    // The radius is rounded to whole pixels, halves upwards: 2.5 becomes 3, a window of 7.
    // Negative values and NaN become 0, because std::max returns its first argument when the
    // comparison is false.
    BoxBlurNode(NodePtr input, double radius)
        : Node("CIBoxBlur", {std::move(input)}),
          k_(static_cast<std::int64_t>(std::llround(std::max(0.0, radius)))) {
        const double k = static_cast<double>(k_);
        setExtent(inputs()[0]->extent().insetBy(-k, -k));
    }
    PixelRect regionOfInterest(std::size_t, const PixelRect& rect, Channels) const override {
        return rect.expanded(k_, k_);
    }

protected:
    void renderInside(const Buffer& out) const override {
        if (k_ == 0) {
            inputs()[0]->render(out);
            return;
        }
        const PixelRect roi = out.rect.expanded(k_, k_);
        auto in = renderInput(0, roi, out.channels);
        const Buffer& s = in->view();
        const int n = out.count();
        const std::int64_t W = out.rect.width, H = out.rect.height, size = 2 * k_ + 1;
        // Running sums in double are exact for these magnitudes, so a pixel's value does not
        // depend on where its tile starts.
        Scratch across(PixelRect{out.rect.x, roi.y, W, roi.height}, out.channels);
        const Buffer& h = across.view();
        std::vector<double> sum(static_cast<std::size_t>(n));
        // This pass covers the rows of roi, k_ more than the output above and below, because the
        // column pass reads them. Its columns are already cut to the output's.
        for (std::int64_t y = roi.y; y < roi.maxY(); ++y) {
            const float* src = s.row(y);
            float* dst = h.row(y);
            std::fill(sum.begin(), sum.end(), 0.0);
            // src starts k_ pixels left of the output, so the first 2 * k_ + 1 samples are centred
            // on the first output pixel.
            for (std::int64_t x = 0; x < size; ++x)
                for (int c = 0; c < n; ++c)
                    sum[c] += src[x * n + c];
            for (std::int64_t x = 0; x < W; ++x) {
                for (int c = 0; c < n; ++c) {
                    dst[x * n + c] = static_cast<float>(sum[c]);
                    // After the last pixel there is nothing to slide to, and src[x + size] would
                    // lie one pixel past the end of the roi row.
                    if (x + 1 < W)
                        sum[c] += double(src[(x + size) * n + c]) - src[x * n + c];
                }
            }
        }
        const std::size_t rowFloats = static_cast<std::size_t>(W) * n;
        std::vector<double> column(rowFloats, 0.0);
        // The row pass stores plain sums, so the division by the window's area happens once, here.
        // For k_ = 1 the factor is 1/9.
        const double norm = 1.0 / (double(size) * double(size));
        for (std::int64_t y = 0; y < size; ++y) {
            const float* r = h.row(roi.y + y);
            for (std::size_t i = 0; i < rowFloats; ++i)
                column[i] += r[i];
        }
        for (std::int64_t y = 0; y < H; ++y) {
            float* d = out.row(out.rect.y + y);
            for (std::size_t i = 0; i < rowFloats; ++i)
                d[i] = static_cast<float>(column[i] * norm);
            // The same guard as in the row pass: after the last output row, the row to add would
            // be roi.maxY().
            if (y + 1 < H) {
                const float* add = h.row(roi.y + y + size);
                const float* sub = h.row(roi.y + y);
                for (std::size_t i = 0; i < rowFloats; ++i)
                    column[i] += double(add[i]) - sub[i];
            }
        }
    }

private:
    std::int64_t k_;
};

// Gives one pixel, at the region's origin, holding the region's mean. The mean is kept in the
// node, so later renders, for colour or alpha, reuse it.
class AreaAverageNode final : public Node {
public:
    AreaAverageNode(NodePtr input, const PixelRect& region)
        : Node("CIAreaAverage", {std::move(input)}), region_(region) {
        setExtent({static_cast<double>(region.x), static_cast<double>(region.y), 1, 1});
    }
    PixelRect regionOfInterest(std::size_t, const PixelRect&, Channels) const override {
        return region_;
    }

protected:
    void renderInside(const Buffer& out) const override {
        const std::array<float, 4>& v = average();
        float* p = out.row(region_.y);
        if (out.channels == Channels::alpha)
            p[0] = v[3];
        else
            std::memcpy(p, v.data(), sizeof(float) * 4);
    }

private:
    // Computed once, in strips across the worker pool, with no buffer the size of the region.
    const std::array<float, 4>& average() const {
        // Renders may arrive from several threads: one computes while the others wait, then they
        // read value_. If the computation throws, the flag stays unset and the next call tries
        // again.
        std::call_once(once_, [this] {
            const Node& input = *inputs()[0];
            const PixelRect covered = region_.intersection(input.pixelExtent());
            std::array<double, 4> total{};
            if (!covered.empty()) {
                constexpr std::int64_t kStrip = 64;
                // Rounds up so that a short last strip is counted: 130 rows make 3 strips of 64,
                // 64 and 2.
                const std::size_t strips =
                    static_cast<std::size_t>((covered.height + kStrip - 1) / kStrip);
                // One slot per strip lets workers write without a lock. Adding the slots in index
                // order afterwards makes the total independent of which strip finishes first.
                std::vector<std::array<double, 4>> sums(strips);
                concurrency::parallelFor(strips, [&](std::size_t i) {
                    const std::int64_t y0 = covered.y + static_cast<std::int64_t>(i) * kStrip;
                    const PixelRect strip{covered.x, y0, covered.width,
                                          std::min(kStrip, covered.maxY() - y0)};
                    Scratch s(strip, Channels::rgba);
                    input.render(s.view());
                    std::array<double, 4> acc{};
                    for (std::int64_t y = strip.y; y < strip.maxY(); ++y) {
                        const float* p = s.view().row(y);
                        for (std::int64_t x = 0; x < strip.width; ++x, p += 4)
                            for (int c = 0; c < 4; ++c)
                                acc[c] += p[c];
                    }
                    sums[i] = acc;
                });
                for (const auto& s : sums)
                    for (int c = 0; c < 4; ++c)
                        total[c] += s[c];
            }
            // Divides by the whole region, not the covered part, so pixels outside the input count
            // as transparent. If opaque white covers half the region, the four components come out
            // as 0.5.
            const double count = static_cast<double>(region_.area());
            for (int c = 0; c < 4; ++c)
                value_[c] = static_cast<float>(total[c] / count);
        });
        return value_;
    }

    PixelRect region_;
    // Mutable because average() is const and fills the cache on first use.
    mutable std::once_flag once_;
    mutable std::array<float, 4> value_{};
};

} // namespace

NodePtr makeEdgesNode(NodePtr input, float intensity) {
    return std::make_shared<EdgesNode>(std::move(input), intensity);
}

NodePtr makeMorphologyNode(NodePtr input, MorphologyOp op, double radius) {
    return std::make_shared<MorphologyNode>(std::move(input), op, radius);
}

NodePtr makeBoxBlurNode(NodePtr input, double radius) {
    return std::make_shared<BoxBlurNode>(std::move(input), radius);
}

// Nothing is read from the input's pixels here; the sum runs at the first render.
NodePtr makeAreaAverageNode(NodePtr input, const PixelRect& region) {
    return std::make_shared<AreaAverageNode>(std::move(input), region);
}

} // namespace ci::internal
