// The kinds of recipe node: pixel sources, geometry, colour kernels, compositing and the
// neighbourhood filters. CIImage and CIFilter build graphs of these.
#pragma once

#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/ci_format.h"
#include "platform/coreimage/internal/color_transfer.h"
#include "platform/coreimage/internal/render_node.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace ci::internal {

enum class SampleType : std::uint8_t { u8, f32 };
enum class AlphaMode : std::uint8_t { none, premultiplied, straight };

/// Where the components of one stored pixel are: byte offsets (-1 when absent). Formats with red
/// alone read as (r, 0, 0, 1) and formats with alpha alone as (0, 0, 0, a).
struct PixelLayout {
    SampleType type = SampleType::u8;
    int bytesPerPixel = 4;
    int red = 0;
    int green = 1;
    int blue = 2;
    int alpha = 3;
    AlphaMode alphaMode = AlphaMode::premultiplied;
};

/// Where the components of a pixel of `format` are.
PixelLayout layoutOf(CIFormat format);

class ColorConversion;

/// Stored pixels a source node reads; `owner` keeps the bytes alive.
struct BitmapSource {
    std::shared_ptr<const void> owner;
    const std::uint8_t* base = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::size_t bytesPerRow = 0;
    PixelLayout layout;
    Transfer transfer = Transfer::sRGB;
    /// For a space beyond the sRGB family: its conversion, which replaces `transfer`.
    std::shared_ptr<const ColorConversion> conversion;
    bool topRowFirst = true; ///< memory row 0 is the top of the picture
    /// In place of `base`: writes the stored pixels of the rectangle at column x, row y (rows
    /// from the top) of width × height into a buffer, rows `bytesPerRow` apart.
    std::function<void(std::uint8_t* data, std::size_t bytesPerRow, std::int64_t x, std::int64_t y,
                       std::int64_t width, std::int64_t height)>
        provide;
};

/// Converts `count` stored pixels starting at `src` into working-space floats.
void decodePixels(const BitmapSource& source, const std::uint8_t* src, std::int64_t count,
                  float* out, Channels channels);

NodePtr makeBitmapNode(BitmapSource source);
/// The pixels a node shows unchanged, when it is a bitmap's own node; else null.
const BitmapSource* bitmapSourceOf(const Node& node);
/// The stored pixel at (x, y) of a bitmap held in memory (y up from the bottom, as in the image).
const std::uint8_t* bitmapPixel(const BitmapSource& source, std::int64_t x, std::int64_t y);
/// A colour given premultiplied in the working space, everywhere.
NodePtr makeConstantNode(std::array<float, 4> premultipliedLinear);
NodePtr makeCropNode(NodePtr input, const cg::CGRect& rect);
NodePtr makeClampNode(NodePtr input);
NodePtr makeTransformNode(NodePtr input, const cg::CGAffineTransform& transform);

/// Per-pixel colour filters.
struct ColorKernel {
    enum class Kind {
        colorMatrix,
        colorInvert,
        minimumComponent,
        maskToAlpha,
        colorControls,
        colorClamp
    };
    Kind kind = Kind::colorInvert;
    // colorMatrix: rows for r, g, b, a, then the bias. colorClamp: row 0 minimum, row 1 maximum.
    // colorControls: row 0 = (saturation, brightness, contrast, unused).
    std::array<std::array<float, 4>, 5> values{};
};
NodePtr makeColorKernelNode(NodePtr input, const ColorKernel& kernel);

/// Porter-Duff and blend-mode compositing of `source` with `destination` (the background).
enum class CompositeOp { sourceOver, sourceIn, sourceOut, multiply };
NodePtr makeCompositeNode(CompositeOp op, NodePtr source, NodePtr destination);
/// input where the mask's alpha is, background elsewhere.
NodePtr makeBlendWithAlphaMaskNode(NodePtr input, NodePtr background, NodePtr mask);

NodePtr makeEdgesNode(NodePtr input, float intensity);
enum class MorphologyOp { maximum, minimum };
/// Maximum or minimum over a disc of `radius` (offsets with dx² + dy² <= radius²).
NodePtr makeMorphologyNode(NodePtr input, MorphologyOp op, double radius);
NodePtr makeBoxBlurNode(NodePtr input, double radius);
/// One pixel at the region's origin holding the average of the region.
NodePtr makeAreaAverageNode(NodePtr input, const PixelRect& region);

} // namespace ci::internal
