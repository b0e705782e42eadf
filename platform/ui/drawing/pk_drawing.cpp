#include "platform/ui/drawing/pk_drawing.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/cg_color_space.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace pk {

namespace {

constexpr double kMaximumPixels = double(1u << 28);

// A stroke's bitmap is a few megabytes, made and dropped once a stroke: fresh memory for it costs
// a page fault every 4 KB, about as much as drawing the stroke. The memory of the last bitmap
// dropped is kept for the next one, up to the size of a mask editor's working copy.
class KeptBitmapMemory {
public:
    /// `bytes` zeroed bytes, given back here when the last bitmap over them goes.
    static std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t bytes) {
        std::unique_ptr<std::vector<std::uint8_t>> memory;
        {
            std::lock_guard lock(mutex());
            if (kept() && kept()->capacity() >= bytes)
                memory = std::move(kept());
        }
        if (!memory) {
            // Strokes grow a little one after another: room to grow into means the next one
            // takes this memory too, with page faults only for what it adds, instead of a fresh
            // bitmap's thousand. Only what is written takes memory.
            memory = std::make_unique<std::vector<std::uint8_t>>();
            memory->reserve(std::max(bytes, std::min(2 * bytes, kMaxKeptBytes)));
        }
        memory->assign(bytes, 0);
        return {memory.release(), [](std::vector<std::uint8_t>* given) { giveBack(given); }};
    }

private:
    static constexpr std::size_t kMaxKeptBytes = std::size_t(1920) * 1440 * 4;

    static void giveBack(std::vector<std::uint8_t>* given) {
        std::unique_ptr<std::vector<std::uint8_t>> memory(given);
        if (memory->capacity() > kMaxKeptBytes)
            return;
        std::lock_guard lock(mutex());
        if (!kept() || kept()->capacity() < memory->capacity())
            kept() = std::move(memory);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::unique_ptr<std::vector<std::uint8_t>>& kept() {
        // Never destroyed: a bitmap may outlive every static.
        static auto* memory = new std::unique_ptr<std::vector<std::uint8_t>>;
        return *memory;
    }
};

struct PixelPoint {
    double x;
    double y;
    double radius;
    double opacity;
};

double clamp01(double v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// The distance from (px, py) to the segment a–b, and the radius there (the two ends' radii
// blended along it).
struct Nearest {
    double distance;
    double radius;
};

inline Nearest nearest(const PixelPoint& a, const PixelPoint& b, double px, double py) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double lengthSquared = dx * dx + dy * dy;
    double t = 0;
    if (lengthSquared > 0)
        t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) / lengthSquared, 0.0, 1.0);
    const double cx = a.x + t * dx - px;
    const double cy = a.y + t * dy - py;
    return {std::sqrt(cx * cx + cy * cy), a.radius + t * (b.radius - a.radius)};
}

// Pixels are visited in blocks; a whole block is passed over or filled at once when its centre
// is far enough outside or inside the capsule.
constexpr long kBlock = 8;
// Well above the rounding of the distances, well below a pixel.
constexpr double kMargin = 1e-6;

// Round caps and joins come from covering each segment as a capsule: the union of capsules that
// share their end discs is the stroke. Coverage falls off over one pixel across the edge. Only
// rows [bandY0, bandY1) of the box are covered.
void coverSegment(const PixelPoint& a, const PixelPoint& b, float* coverage, long originX,
                  long originY, long boxWidth, long boxHeight, long bandY0, long bandY1) {
    const double reach = std::max(a.radius, b.radius) + 1;
    const long x0 = std::max(originX, long(std::floor(std::min(a.x, b.x) - reach)));
    const long x1 = std::min(originX + boxWidth, long(std::ceil(std::max(a.x, b.x) + reach)));
    const long y0 =
        std::max(std::max(originY, bandY0), long(std::floor(std::min(a.y, b.y) - reach)));
    const long y1 = std::min(std::min(originY + boxHeight, bandY1),
                             long(std::ceil(std::max(a.y, b.y) + reach)));
    const double opacity = std::max(a.opacity, b.opacity);
    // No cover exceeds the one of a pixel deep inside.
    const float full = float(1.0 * opacity);
    const double outer = std::max(a.radius, b.radius) + 0.5 + kMargin;
    const double inner = std::min(a.radius, b.radius) - 0.5 - kMargin;
    for (long by = y0; by < y1; by += kBlock) {
        const long ey = std::min(by + kBlock, y1);
        for (long bx = x0; bx < x1; bx += kBlock) {
            const long ex = std::min(bx + kBlock, x1);
            // Distances change no faster than the position, so the block's pixels lie within
            // its half-diagonal of the centre's distance.
            const double ox = double(ex - bx - 1) / 2, oy = double(ey - by - 1) / 2;
            const double halfDiagonal = std::sqrt(ox * ox + oy * oy);
            const Nearest centre = nearest(a, b, double(bx + ex) / 2, double(by + ey) / 2);
            if (centre.distance - halfDiagonal > outer)
                continue; // nothing of the block is covered
            const bool inside = centre.distance + halfDiagonal < inner;
            for (long y = by; y < ey; ++y) {
                const double py = y + 0.5;
                float* row = coverage + (y - originY) * boxWidth - originX;
                for (long x = bx; x < ex; ++x) {
                    if (row[x] >= full)
                        continue;
                    if (inside) {
                        row[x] = full;
                        continue;
                    }
                    const Nearest n = nearest(a, b, x + 0.5, py);
                    const float cover = float(clamp01(n.radius - n.distance + 0.5) * opacity);
                    if (cover > row[x])
                        row[x] = cover;
                }
            }
        }
    }
}

// Rows of the stroke's box each worker takes at a time.
constexpr long kBandRows = 32;

// std::lround for 0 <= v < 256, without the library call: v − floor(v) is exact there.
inline std::uint8_t roundedByte(double v) {
    const double whole = std::floor(v);
    return std::uint8_t(long(v - whole >= 0.5 ? whole + 1 : whole));
}

void renderStroke(const PKStroke& stroke, const cg::CGRect& rect, double scale,
                  std::uint8_t* pixels, std::size_t width, std::size_t height) {
    const auto& points = stroke.path.points;
    if (points.empty())
        return;
    std::vector<PixelPoint> mapped;
    mapped.reserve(points.size());
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& p : points) {
        PixelPoint q{(p.location.x - rect.minX()) * scale, (p.location.y - rect.minY()) * scale,
                     std::max(0.0, p.size.width) * 0.5 * scale, clamp01(p.opacity)};
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.radius))
            return;
        minX = std::min(minX, q.x - q.radius - 1);
        minY = std::min(minY, q.y - q.radius - 1);
        maxX = std::max(maxX, q.x + q.radius + 1);
        maxY = std::max(maxY, q.y + q.radius + 1);
        mapped.push_back(q);
    }
    const long originX = std::max(0L, long(std::floor(minX)));
    const long originY = std::max(0L, long(std::floor(minY)));
    const long endX = std::min(long(width), long(std::ceil(maxX)));
    const long endY = std::min(long(height), long(std::ceil(maxY)));
    if (endX <= originX || endY <= originY)
        return;
    const long boxWidth = endX - originX;
    const long boxHeight = endY - originY;

    const ui::RGBA colour =
        stroke.ink.color.resolvedColor(ui::TraitCollection::of(ui::ColorScheme::light));
    const double alpha = clamp01(colour.alpha);
    const double red = clamp01(colour.red), green = clamp01(colour.green),
                 blue = clamp01(colour.blue);
    // What a pixel deep inside the stroke gets over a clear one, nearly every covered pixel.
    const float full = float(1.0 * std::max_element(mapped.begin(), mapped.end(),
                                                    [](const PixelPoint& l, const PixelPoint& r) {
                                                        return l.opacity < r.opacity;
                                                    })
                                       ->opacity);
    auto blend = [&](float cover, std::uint8_t* out) {
        const double a = cover * alpha;
        const double keep = 1 - a;
        out[0] = roundedByte(red * a * 255 + out[0] * keep);
        out[1] = roundedByte(green * a * 255 + out[1] * keep);
        out[2] = roundedByte(blue * a * 255 + out[2] * keep);
        out[3] = roundedByte(a * 255 + out[3] * keep);
    };
    std::uint8_t fullOverClear[4] = {0, 0, 0, 0};
    blend(full, fullOverClear);

    // Bands of rows are independent: each covers and blends its own rows, with coverage memory
    // of its own that the thread keeps for the next stroke.
    const std::size_t bands = std::size_t((boxHeight + kBandRows - 1) / kBandRows);
    auto renderBand = [&](std::size_t band) {
        const long bandY0 = originY + long(band) * kBandRows;
        const long bandY1 = std::min(bandY0 + kBandRows, endY);
        thread_local std::vector<float> coverage;
        coverage.assign(std::size_t(boxWidth) * std::size_t(bandY1 - bandY0), 0.0f);
        if (mapped.size() == 1)
            coverSegment(mapped[0], mapped[0], coverage.data(), originX, bandY0, boxWidth,
                         bandY1 - bandY0, bandY0, bandY1);
        for (std::size_t i = 1; i < mapped.size(); ++i)
            coverSegment(mapped[i - 1], mapped[i], coverage.data(), originX, bandY0, boxWidth,
                         bandY1 - bandY0, bandY0, bandY1);
        for (long y = 0; y < bandY1 - bandY0; ++y) {
            const float* cover = coverage.data() + y * boxWidth;
            std::uint8_t* out = pixels + ((std::size_t(bandY0 + y) * width) + originX) * 4;
            for (long x = 0; x < boxWidth; ++x, out += 4) {
                if (cover[x] <= 0)
                    continue;
                if (cover[x] == full && (out[0] | out[1] | out[2] | out[3]) == 0)
                    std::memcpy(out, fullOverClear, 4);
                else
                    blend(cover[x], out);
            }
        }
    };
    concurrency::parallelFor(bands, renderBand);
}

} // namespace

PKStroke PKStroke::along(PKInk ink, const std::vector<cg::CGPoint>& locations, double width) {
    PKStroke stroke;
    stroke.ink = std::move(ink);
    double time = 0;
    for (const auto& location : locations) {
        stroke.path.points.push_back(PKStrokePoint{location, time, {width, width}, 1, 1});
        time += 0.01;
    }
    return stroke;
}

cg::CGRect PKStroke::renderBounds() const {
    cg::CGRect bounds = cg::CGRect::null();
    for (const auto& p : path.points) {
        const double r = std::max(0.0, p.size.width) * 0.5;
        bounds = bounds.unionWith(cg::CGRect(p.location.x - r, p.location.y - r, 2 * r, 2 * r));
    }
    return bounds;
}

cg::CGRect PKDrawing::bounds() const {
    cg::CGRect bounds = cg::CGRect::null();
    for (const auto& stroke : strokes) {
        const cg::CGRect b = stroke.renderBounds();
        if (!b.isNull())
            bounds = bounds.unionWith(b);
    }
    return bounds;
}

void renderDrawing(const PKDrawing& drawing, cg::CGRect rect, double scale, std::uint8_t* pixels,
                   std::size_t width, std::size_t height) {
    for (const auto& stroke : drawing.strokes)
        renderStroke(stroke, rect, scale, pixels, width, height);
}

std::optional<cg::CGImage> PKDrawing::image(cg::CGRect rect, double scale) const {
    if (rect.isNull() || rect.isInfinite() || !std::isfinite(scale) || !(scale > 0))
        return std::nullopt;
    const double w = std::round(rect.width() * scale);
    const double h = std::round(rect.height() * scale);
    if (!(w >= 1) || !(h >= 1) || !std::isfinite(w) || !std::isfinite(h) || w * h > kMaximumPixels)
        return std::nullopt;
    const auto width = std::size_t(w);
    const auto height = std::size_t(h);
    auto bytes = KeptBitmapMemory::take(width * height * 4);
    renderDrawing(*this, rect, scale, bytes->data(), width, height);
    return cg::CGImage::create(width, height, 8, 32, width * 4, cg::CGColorSpace::sRGB(),
                               cg::CGBitmapInfo{cg::CGImageAlphaInfo::premultipliedLast},
                               std::shared_ptr<const std::vector<std::uint8_t>>(std::move(bytes)));
}

} // namespace pk
