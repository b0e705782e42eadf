// The mask editor's marked area kept flat: the 8-bit RGBA pixels (sRGB, premultiplied) that the
// image layer renders of it, in square tiles that one version shares with the next. A stroke
// copies only the tiles it changes, so that merging one costs what the stroke covers, and every
// version stays whole and unchanged for undo. Tiles that are wholly clear or wholly white (most of
// them) hold no memory of their own.
//
//     auto area = vx::MarkedArea::transparent(1920, 1440, {0, 0, 1920, 1440});
//     area = area.merged(strokeBitmap, left, top, 10, vx::MarkedArea::Merge::paint);
//     ci::CIImage mask = area.image();
//
// THREAD-SAFETY: immutable values; copy, merge and render them on any thread.
#pragma once

#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vx {

class MarkedArea {
public:
    /// The side of a tile in pixels.
    static constexpr std::size_t kTileSide = 128;

    /// What a stroke does where it goes.
    enum class Merge { paint, erase };

    /// A clear area of `width` × `height` pixels (both above zero) whose image has `extent`
    /// (inside the pixels).
    static MarkedArea transparent(std::size_t width, std::size_t height, cg::CGRect extent);
    /// The pixels of `bitmap` when it is 8-bit RGBA, premultiplied, in sRGB; nothing otherwise.
    static std::optional<MarkedArea> fromBitmap(const cg::CGImage& bitmap);
    /// Makes tiles ahead on the worker pool, so that the new tiles of the next strokes' merges
    /// do not wait for fresh pages; at a moment the person is not waiting. Any thread.
    static void prepareTiles();

    /// This area with every pixel where `stroke`'s alpha is at least `threshold` made opaque
    /// white (`paint`) or clear (`erase`); `stroke`, an 8-bit RGBA bitmap with alpha last, lies
    /// with its top-left pixel at column `left`, row `top` (rows from the top), clipped to the
    /// area. Nothing when `stroke` has another layout.
    std::optional<MarkedArea> merged(const cg::CGImage& stroke, std::size_t left, std::size_t top,
                                     std::uint8_t threshold, Merge merge) const;

    /// The area as an image (the same recipe every time it is asked).
    const ci::CIImage& image() const { return image_; }
    std::size_t width() const;
    std::size_t height() const;

private:
    struct Tiles;
    MarkedArea(std::shared_ptr<const Tiles> tiles, cg::CGRect extent);

    std::shared_ptr<const Tiles> tiles_;
    cg::CGRect extent_;
    ci::CIImage image_;
};

} // namespace vx
