#include "pipeline/segmentation/overlay_highlight_painter.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_filter.h"
#include "platform/coreimage/ci_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace vx {

namespace {

// A worker's tile of the region; each reads the radius' pixels around it again.
constexpr std::int64_t kStripRows = 32, kTileColumns = 64;
constexpr std::uint32_t kClearBits = 0x00000000, kFullBits = 0x3f800000; // 0.0f and 1.0f

cg::CGRect toCGRect(const HighlightPixels& p) {
    return {double(p.x), double(p.y), double(p.width), double(p.height)};
}

std::int64_t clampTo(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return std::min(std::max(v, lo), hi);
}

// The float plane of the mask's levels around a stroke is a few megabytes: fresh memory for it
// costs a page fault every 4 KB, about as much as rendering it. The last plane is kept for the
// next stroke, up to the size of a working copy's; a paint that finds it taken (another runs at
// the same time) makes its own.
class LevelPlane {
public:
    explicit LevelPlane(std::size_t floats) {
        {
            std::lock_guard lock(keptMutex());
            if (kept().size >= floats)
                taken_ = std::exchange(kept(), {});
        }
        if (!taken_.memory)
            taken_ = {std::unique_ptr<float[]>(new float[floats]), floats};
    }
    ~LevelPlane() {
        if (taken_.size > kMaxKeptFloats)
            return;
        std::lock_guard lock(keptMutex());
        if (taken_.size > kept().size)
            kept() = std::move(taken_);
    }
    LevelPlane(const LevelPlane&) = delete;
    LevelPlane& operator=(const LevelPlane&) = delete;
    float* get() const { return taken_.memory.get(); }
    float& operator[](std::size_t i) const { return taken_.memory[i]; }

private:
    struct Memory {
        std::unique_ptr<float[]> memory;
        std::size_t size = 0;
    };
    static constexpr std::size_t kMaxKeptFloats = std::size_t(1920) * 1440;
    static std::mutex& keptMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static Memory& kept() {
        // Never destroyed: a paint may still run on a worker at exit.
        static Memory* memory = new Memory;
        return *memory;
    }
    Memory taken_;
};

} // namespace

HighlightPixels HighlightPixels::intersection(const HighlightPixels& o) const {
    const std::int64_t x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    const std::int64_t x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0)
        return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

HighlightPixels HighlightPixels::expanded(std::int64_t d) const {
    if (empty())
        return *this;
    return {x - d, y - d, width + 2 * d, height + 2 * d};
}

HighlightPixels pixelsCovering(const cg::CGRect& rect) {
    if (rect.isNull() || rect.isEmpty() || rect.isInfinite())
        return {};
    // Pixel x is inside when its centre x + 0.5 lies in [minX, maxX).
    const auto x0 = static_cast<std::int64_t>(std::ceil(rect.minX() - 0.5));
    const auto x1 = static_cast<std::int64_t>(std::ceil(rect.maxX() - 0.5));
    const auto y0 = static_cast<std::int64_t>(std::ceil(rect.minY() - 0.5));
    const auto y1 = static_cast<std::int64_t>(std::ceil(rect.maxY() - 0.5));
    if (x1 <= x0 || y1 <= y0)
        return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

OverlayHighlightPainter::OverlayHighlightPainter(ci::CIImage mask, cg::CGRect rect, double radius,
                                                 double gain, double bias,
                                                 const ci::CIImage& fillColour,
                                                 const ci::CIImage& borderColour,
                                                 const ci::CIContext& context)
    : mask_(std::move(mask)), covered_(pixelsCovering(rect)), context_(context),
      gain_(static_cast<float>(gain)), bias_(static_cast<float>(bias)),
      discHalfWidths_(ci::discHalfWidths(radius)) {
    if (discHalfWidths_.empty())
        discHalfWidths_.push_back(0);
    const int reach = static_cast<int>(discHalfWidths_.size()) - 1;
    discRowsOfWidth_.resize(static_cast<std::size_t>(discHalfWidths_[0]) + 1);
    for (int dy = -reach; dy <= reach; ++dy)
        discRowsOfWidth_[static_cast<std::size_t>(discHalfWidths_[std::abs(dy)])].push_back(dy);

    // The colours as the constant-colour images give them to the compositing, premultiplied.
    const cg::CGRect swatch =
        covered_.empty() ? cg::CGRect(0, 0, 1, 1) : toCGRect({covered_.x, covered_.y, 1, 1});
    for (auto [image, colour] :
         {std::pair{&fillColour, &fillColour_}, std::pair{&borderColour, &borderColour_}})
        if (!context_.render(*image, colour->data(), sizeof(float) * 4, swatch, ci::CIFormat::RGBAf,
                             std::nullopt))
            throw std::runtime_error("the highlight's colours could not be rendered");
    const auto fill = encode(fillColour_, {0.0f, 1.0f});
    const auto border = encode(borderColour_, {0.0f, 1.0f});
    if (!fill || !border)
        throw std::runtime_error("the highlight's colours could not be encoded");
    fillClear_ = (*fill)[0];
    fillFull_ = (*fill)[1];
    borderClear_ = (*border)[0];
    borderFull_ = (*border)[1];
}

std::optional<std::vector<OverlayHighlightPainter::Pixel>>
OverlayHighlightPainter::encode(const std::array<float, 4>& colour,
                                const std::vector<float>& levels) const {
    // The compositing scales the colour by the level; the context then encodes the product.
    const std::size_t n = levels.size();
    auto floats = std::make_shared<std::vector<std::uint8_t>>(n * sizeof(float) * 4);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 4; ++c) {
            const float v = colour[c] * levels[i];
            std::memcpy(floats->data() + (4 * i + c) * sizeof(float), &v, sizeof v);
        }
    auto image = ci::CIImage::fromBitmapData(floats, n * sizeof(float) * 4, {double(n), 1},
                                             ci::CIFormat::RGBAf, std::nullopt);
    std::optional<cg::CGImage> bitmap;
    if (image)
        bitmap = context_.createCGImage(*image, {0, 0, double(n), 1});
    if (!bitmap)
        return std::nullopt;
    std::vector<Pixel> pixels(n);
    for (std::size_t i = 0; i < n; ++i)
        std::memcpy(pixels[i].data(), bitmap->row(0) + 4 * i, 4);
    return pixels;
}

bool OverlayHighlightPainter::paint(const HighlightPixels& region,
                                    const HighlightBitmapMemory& memory) const {
    const std::size_t rowBytes = memory.width * 4;
    auto pixelAt = [&](std::uint8_t* base, std::int64_t x, std::int64_t y) {
        return base + static_cast<std::size_t>(std::int64_t(memory.height) - 1 - y) * rowBytes +
               static_cast<std::size_t>(x) * 4;
    };
    // What lies outside the mask's pixels stays clear, as the layers' crops leave it.
    const HighlightPixels inside = region.intersection(covered_);
    auto clear = [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
        if (x1 <= x0)
            return;
        for (std::uint8_t* base : {memory.border, memory.fill})
            std::memset(pixelAt(base, x0, y), 0, static_cast<std::size_t>(x1 - x0) * 4);
    };
    for (std::int64_t y = region.y; y < region.maxY(); ++y) {
        if (inside.empty() || y < inside.y || y >= inside.maxY()) {
            clear(y, region.x, region.maxX());
        } else {
            clear(y, region.x, inside.x);
            clear(y, inside.maxX(), region.maxX());
        }
    }
    if (inside.empty())
        return true;

    // The mask's alpha around the region, as far as the disc reaches, binarised.
    const std::int64_t reach = std::int64_t(discHalfWidths_.size()) - 1;
    const HighlightPixels sampled = inside.expanded(reach).intersection(covered_);
    const std::size_t sampledWidth = static_cast<std::size_t>(sampled.width);
    const std::size_t sampledArea = sampledWidth * static_cast<std::size_t>(sampled.height);
    // Written whole by the render before it is read: not cleared.
    const LevelPlane level(sampledArea);
    if (!context_.render(mask_, level.get(), std::ptrdiff_t(sampledWidth * sizeof(float)),
                         toCGRect(sampled), ci::CIFormat::Af, std::nullopt))
        return false;
    const std::size_t chunks = (sampledArea + 65535) / 65536;
    concurrency::parallelFor(chunks, [&](std::size_t i) {
        const std::size_t end = std::min(sampledArea, (i + 1) * 65536);
        for (std::size_t k = i * 65536; k < end; ++k)
            level[k] = std::clamp(gain_ * level[k] + bias_, 0.0f, 1.0f);
    });
    // Rows of `level` run from the top; the edge pixels repeat outwards.
    auto levelRow = [&](std::int64_t y) {
        const std::int64_t clamped = clampTo(y, covered_.y, covered_.maxY() - 1);
        return level.get() + static_cast<std::size_t>(sampled.maxY() - 1 - clamped) * sampledWidth;
    };
    // Columns x0 to x0 + count − 1 of a row of levels, the edge repeated, into `line`.
    auto fillLine = [&](float* line, const float* row, std::int64_t x0, std::int64_t count) {
        for (std::int64_t j = 0; j < count; ++j)
            line[j] = row[clampTo(x0 + j, covered_.x, covered_.maxX() - 1) - sampled.x];
    };

    // Tiles whose whole neighbourhood holds one level of 0 or 1 have that fill and no border;
    // the rest are eroded. Pixels of levels between 0 and 1 wait for their bytes.
    struct Waiting {
        std::int64_t x, y;
        float fill, border;
    };
    const std::int64_t columns = (inside.width + kTileColumns - 1) / kTileColumns;
    const std::int64_t strips = (inside.height + kStripRows - 1) / kStripRows;
    std::vector<std::vector<Waiting>> waiting(static_cast<std::size_t>(columns * strips));
    const int widest = discHalfWidths_[0];
    concurrency::parallelFor(waiting.size(), [&](std::size_t tile) {
        const std::int64_t x0 = inside.x + std::int64_t(tile) % columns * kTileColumns;
        const std::int64_t y0 = inside.y + std::int64_t(tile) / columns * kStripRows;
        const std::int64_t width = std::min(kTileColumns, inside.maxX() - x0);
        const std::int64_t rows = std::min(kStripRows, inside.maxY() - y0);
        auto put = [&](std::int64_t x, std::int64_t y, float fill, float border) {
            const auto fillBits = std::bit_cast<std::uint32_t>(fill);
            const auto borderBits = std::bit_cast<std::uint32_t>(border);
            if ((fillBits != kClearBits && fillBits != kFullBits) ||
                (borderBits != kClearBits && borderBits != kFullBits)) {
                waiting[tile].push_back({x, y, fill, border});
                return;
            }
            std::memcpy(pixelAt(memory.fill, x, y),
                        (fillBits == kFullBits ? fillFull_ : fillClear_).data(), 4);
            std::memcpy(pixelAt(memory.border, x, y),
                        (borderBits == kFullBits ? borderFull_ : borderClear_).data(), 4);
        };

        const HighlightPixels window =
            HighlightPixels{x0, y0, width, rows}.expanded(reach).intersection(covered_);
        const float first = levelRow(window.y)[window.x - sampled.x];
        const auto firstBits = std::bit_cast<std::uint32_t>(first);
        bool uniform = firstBits == kClearBits || firstBits == kFullBits;
        for (std::int64_t y = window.y; uniform && y < window.maxY(); ++y) {
            const float* row = levelRow(y) + (window.x - sampled.x);
            for (std::int64_t x = 0; x < window.width; ++x)
                uniform = uniform && std::bit_cast<std::uint32_t>(row[x]) == firstBits;
        }
        if (uniform) {
            // The erosion of one level is that level.
            const float border = first * (1.0f - first);
            for (std::int64_t y = y0; y < y0 + rows; ++y)
                for (std::int64_t x = x0; x < x0 + width; ++x)
                    put(x, y, first, border);
            return;
        }

        const std::int64_t lineWidth = width + 2 * reach;
        std::vector<float> line(static_cast<std::size_t>(lineWidth));
        std::vector<float> even(line.size()), odd(line.size());
        std::vector<float> eroded(static_cast<std::size_t>(rows * width),
                                  std::numeric_limits<float>::infinity());
        // Each row is widened one step at a time (step w holds the minimum over [x − w, x + w])
        // and every step is folded into the output rows whose disc row is that wide.
        for (std::int64_t k = 0; k < rows + 2 * reach; ++k) {
            fillLine(line.data(), levelRow(y0 - reach + k), x0 - reach, lineWidth);
            const float* step = line.data();
            for (int w = 0; w <= widest; ++w) {
                if (w == 1) {
                    for (std::int64_t x = 1; x < lineWidth - 1; ++x) {
                        const float a = step[x - 1] < step[x] ? step[x - 1] : step[x];
                        odd[std::size_t(x)] = a < step[x + 1] ? a : step[x + 1];
                    }
                    step = odd.data();
                } else if (w > 1) {
                    float* next = (w % 2 == 1) ? odd.data() : even.data();
                    for (std::int64_t x = w; x < lineWidth - w; ++x)
                        next[x] = step[x - 1] < step[x + 1] ? step[x - 1] : step[x + 1];
                    step = next;
                }
                for (int dy : discRowsOfWidth_[std::size_t(w)]) {
                    const std::int64_t y = k - reach - dy;
                    if (y < 0 || y >= rows)
                        continue;
                    float* out = eroded.data() + y * width;
                    const float* in = step + reach;
                    for (std::int64_t x = 0; x < width; ++x)
                        out[x] = in[x] < out[x] ? in[x] : out[x];
                }
            }
        }
        for (std::int64_t y = 0; y < rows; ++y) {
            const float* b = levelRow(y0 + y) + (x0 - sampled.x);
            const float* e = eroded.data() + y * width;
            for (std::int64_t x = 0; x < width; ++x)
                put(x0 + x, y0 + y, b[x], b[x] * (1.0f - e[x]));
        }
    });

    // Levels between 0 and 1 (soft or resampled edges) are few; each is encoded once.
    std::vector<std::uint32_t> others;
    for (const auto& list : waiting)
        for (const Waiting& w : list)
            for (float v : {w.fill, w.border})
                others.push_back(std::bit_cast<std::uint32_t>(v));
    if (others.empty())
        return true;
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    std::vector<float> otherLevels;
    for (std::uint32_t bits : others)
        otherLevels.push_back(std::bit_cast<float>(bits));
    const auto fillOthers = encode(fillColour_, otherLevels);
    const auto borderOthers = encode(borderColour_, otherLevels);
    if (!fillOthers || !borderOthers)
        return false;
    auto at = [&](float v) {
        return std::size_t(
            std::lower_bound(others.begin(), others.end(), std::bit_cast<std::uint32_t>(v)) -
            others.begin());
    };
    for (const auto& list : waiting)
        for (const Waiting& w : list) {
            std::memcpy(pixelAt(memory.fill, w.x, w.y), (*fillOthers)[at(w.fill)].data(), 4);
            std::memcpy(pixelAt(memory.border, w.x, w.y), (*borderOthers)[at(w.border)].data(), 4);
        }
    return true;
}

} // namespace vx
