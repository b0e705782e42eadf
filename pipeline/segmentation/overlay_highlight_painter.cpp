#include "pipeline/segmentation/overlay_highlight_painter.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace vx {

namespace {

// The rows a worker takes at a time; each strip reads the radius' rows above and below it again.
constexpr std::int64_t kStripRows = 32;
constexpr std::uint32_t kClearBits = 0x00000000, kFullBits = 0x3f800000; // 0.0f and 1.0f

cg::CGRect toCGRect(const HighlightPixels& p) {
    return {double(p.x), double(p.y), double(p.width), double(p.height)};
}

std::int64_t clampTo(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return std::min(std::max(v, lo), hi);
}

// The disc of the morphology filters: row dy (0 to the radius' whole part) reaches the largest w
// with w² + dy² ≤ radius².
std::vector<int> halfWidthsOfDisc(double radius) {
    std::vector<int> widths;
    if (!(radius >= 0))
        return widths;
    const double r2 = radius * radius;
    const int rows = static_cast<int>(std::floor(radius));
    for (int dy = 0; dy <= rows; ++dy) {
        int w = static_cast<int>(std::floor(std::sqrt(std::max(0.0, r2 - double(dy) * dy))));
        while (double(w + 1) * (w + 1) + double(dy) * dy <= r2)
            ++w;
        while (w > 0 && double(w) * w + double(dy) * dy > r2)
            --w;
        widths.push_back(w);
    }
    return widths;
}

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
      discHalfWidths_(halfWidthsOfDisc(radius)) {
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
    auto rowOf = [&](std::uint8_t* base, std::int64_t y) {
        return base + static_cast<std::size_t>(std::int64_t(memory.height) - 1 - y) * rowBytes;
    };
    // What lies outside the mask's pixels stays clear, as the layers' crops leave it.
    const HighlightPixels inside = region.intersection(covered_);
    auto clear = [&](std::int64_t y, std::int64_t x0, std::int64_t x1) {
        if (x1 <= x0)
            return;
        for (std::uint8_t* base : {memory.border, memory.fill})
            std::memset(rowOf(base, y) + x0 * 4, 0, static_cast<std::size_t>(x1 - x0) * 4);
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
    // Planes of the region's size are written before they are read: not cleared.
    const std::unique_ptr<float[]> level(new float[sampledArea]);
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

    // Per pixel the fill's level (the binarised alpha) and the border's (that level where the
    // erosion left nothing), rows from the bottom.
    const std::int64_t width = inside.width;
    const std::size_t area = static_cast<std::size_t>(width * inside.height);
    const std::unique_ptr<float[]> fillLevels(new float[area]), borderLevels(new float[area]);
    const std::size_t strips =
        static_cast<std::size_t>((inside.height + kStripRows - 1) / kStripRows);
    std::vector<std::vector<float>> unusual(strips);
    const int widest = discHalfWidths_[0];
    concurrency::parallelFor(strips, [&](std::size_t strip) {
        const std::int64_t y0 = inside.y + std::int64_t(strip) * kStripRows;
        const std::int64_t rows = std::min(kStripRows, inside.maxY() - y0);
        const std::int64_t lineWidth = width + 2 * reach;
        std::vector<float> line(static_cast<std::size_t>(lineWidth));
        std::vector<float> even(line.size()), odd(line.size());
        std::vector<float> eroded(static_cast<std::size_t>(rows * width),
                                  std::numeric_limits<float>::infinity());
        // Each row is widened one step at a time (step w holds the minimum over [x − w, x + w])
        // and every step is folded into the output rows whose disc row is that wide.
        for (std::int64_t k = 0; k < rows + 2 * reach; ++k) {
            const float* src = levelRow(y0 - reach + k);
            for (std::int64_t j = 0; j < lineWidth; ++j) {
                const std::int64_t x =
                    clampTo(inside.x - reach + j, covered_.x, covered_.maxX() - 1);
                line[std::size_t(j)] = src[x - sampled.x];
            }
            const float* step = line.data();
            for (int w = 0; w <= widest; ++w) {
                if (w > 0) {
                    float* next = (w % 2 == 1) ? odd.data() : even.data();
                    for (std::int64_t x = w; x < lineWidth - w; ++x) {
                        const float a = step[x - 1] < step[x + 1] ? step[x - 1] : step[x + 1];
                        next[x] = w == 1 && step[x] < a ? step[x] : a;
                    }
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
        std::vector<float>& seen = unusual[strip];
        for (std::int64_t y = 0; y < rows; ++y) {
            const float* b = levelRow(y0 + y) + (inside.x - sampled.x);
            const std::size_t at = static_cast<std::size_t>((y0 - inside.y + y) * width);
            for (std::int64_t x = 0; x < width; ++x) {
                const float fill = b[x];
                const float border = fill * (1.0f - eroded[std::size_t(y * width + x)]);
                fillLevels[at + std::size_t(x)] = fill;
                borderLevels[at + std::size_t(x)] = border;
                for (float v : {fill, border}) {
                    const auto bits = std::bit_cast<std::uint32_t>(v);
                    if (bits != kClearBits && bits != kFullBits &&
                        (seen.empty() || std::bit_cast<std::uint32_t>(seen.back()) != bits))
                        seen.push_back(v);
                }
            }
        }
    });

    // Levels between 0 and 1 (soft or resampled edges) are few; each is encoded once.
    std::vector<std::uint32_t> others;
    for (const auto& list : unusual)
        for (float v : list)
            others.push_back(std::bit_cast<std::uint32_t>(v));
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    std::vector<float> otherLevels;
    for (std::uint32_t bits : others)
        otherLevels.push_back(std::bit_cast<float>(bits));
    std::vector<Pixel> fillOthers, borderOthers;
    if (!otherLevels.empty()) {
        auto fill = encode(fillColour_, otherLevels);
        auto border = encode(borderColour_, otherLevels);
        if (!fill || !border)
            return false;
        fillOthers = std::move(*fill);
        borderOthers = std::move(*border);
    }
    auto pixelOf = [&](float v, const Pixel& clearPixel, const Pixel& fullPixel,
                       const std::vector<Pixel>& table) -> const Pixel& {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        if (bits == kClearBits)
            return clearPixel;
        if (bits == kFullBits)
            return fullPixel;
        return table[std::size_t(std::lower_bound(others.begin(), others.end(), bits) -
                                 others.begin())];
    };
    concurrency::parallelFor(static_cast<std::size_t>(inside.height), [&](std::size_t i) {
        const std::int64_t y = inside.y + std::int64_t(i);
        std::uint8_t* fill = rowOf(memory.fill, y) + inside.x * 4;
        std::uint8_t* border = rowOf(memory.border, y) + inside.x * 4;
        const std::size_t at = i * static_cast<std::size_t>(width);
        for (std::int64_t x = 0; x < width; ++x) {
            std::memcpy(
                fill + 4 * x,
                pixelOf(fillLevels[at + std::size_t(x)], fillClear_, fillFull_, fillOthers).data(),
                4);
            std::memcpy(
                border + 4 * x,
                pixelOf(borderLevels[at + std::size_t(x)], borderClear_, borderFull_, borderOthers)
                    .data(),
                4);
        }
    });
    return true;
}

} // namespace vx
