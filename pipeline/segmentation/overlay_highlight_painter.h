// The highlight's two bitmaps painted straight from the mask's alpha: byte for byte what the
// image layer renders of the highlight's filter chain (the binarising matrices and clamp, mask to
// alpha, the disc erosion with the edge repeated, the ring, the two colours), without the chain's
// float RGBA intermediates, and over any rectangle of the pair, so that a change of the mask can
// be painted again in place of a whole new pair.
#pragma once

#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vx {

/// A rectangle of whole pixels in Core Image coordinates (origin bottom-left).
struct HighlightPixels {
    std::int64_t x = 0, y = 0, width = 0, height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const HighlightPixels&) const = default;
    std::int64_t maxX() const { return x + width; }
    std::int64_t maxY() const { return y + height; }
    HighlightPixels intersection(const HighlightPixels& other) const;
    /// Grown by `d` on every side.
    HighlightPixels expanded(std::int64_t d) const;
};

/// The pixels whose centres lie inside `rect` (a finite rectangle), as the image layer counts
/// them for a crop.
HighlightPixels pixelsCovering(const cg::CGRect& rect);

/// Both bitmaps of a highlight in memory: 8-bit RGBA of the context's output, premultiplied, the
/// top row first, `width` × 4 bytes a row.
struct HighlightBitmapMemory {
    std::uint8_t* border = nullptr;
    std::uint8_t* fill = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
};

/// Paints a highlight's bitmaps from its mask, region by region.
///
/// THREAD-SAFETY: immutable once made; `paint` may run on any thread, several at once, and
/// spreads its rows over the shared worker pool.
class OverlayHighlightPainter {
public:
    /// For `mask` (moved to the origin and scaled) over the working rectangle `rect`: the alpha
    /// binarised as `gain` × alpha + `bias` clamped to [0, 1], the border eroded by a disc of
    /// `radius`, the fill and the border in the colours of the constant-colour images
    /// `fillColour` and `borderColour`, encoded by `context` (which must outlive the painter).
    /// Throws `std::runtime_error` when the colours cannot be rendered.
    OverlayHighlightPainter(ci::CIImage mask, cg::CGRect rect, double radius, double gain,
                            double bias, const ci::CIImage& fillColour,
                            const ci::CIImage& borderColour, const ci::CIContext& context);

    /// Paints `region` (inside the bitmaps) of both bitmaps in `memory`; false when the mask or
    /// a colour cannot be rendered.
    bool paint(const HighlightPixels& region, const HighlightBitmapMemory& memory) const;

private:
    using Pixel = std::array<std::uint8_t, 4>;

    /// The bytes `context` writes for `colour` (premultiplied floats) scaled by each level;
    /// nothing when the render fails.
    std::optional<std::vector<Pixel>> encode(const std::array<float, 4>& colour,
                                             const std::vector<float>& levels) const;

    ci::CIImage mask_;
    HighlightPixels covered_;
    const ci::CIContext& context_;
    float gain_, bias_;
    std::vector<int> discHalfWidths_;
    // For each half-width, the disc rows (from −reach to reach) that are that wide.
    std::vector<std::vector<int>> discRowsOfWidth_;
    std::array<float, 4> fillColour_{}, borderColour_{};
    // The bytes of levels 0 and 1, nearly every pixel's.
    Pixel fillClear_{}, fillFull_{}, borderClear_{}, borderFull_{};
};

} // namespace vx
