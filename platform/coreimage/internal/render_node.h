// The recipe graph behind CIImage: immutable nodes that render any requested pixel rectangle of
// themselves, asking each input only for the region they need (their region of interest).
#pragma once

#include "platform/coreimage/cg_geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ci::internal {

/// Coordinates beyond this are treated as infinitely far; it keeps pixel arithmetic in range.
inline constexpr std::int64_t kMaxCoordinate = std::int64_t(1) << 40;

/// A rectangle of whole pixels in Core Image coordinates (origin bottom-left); pixel (x, y) is
/// the unit cell whose lower-left corner is (x, y).
struct PixelRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    std::int64_t maxX() const { return x + width; }
    std::int64_t maxY() const { return y + height; }
    std::int64_t area() const { return empty() ? 0 : width * height; }
    PixelRect intersection(const PixelRect& o) const;
    PixelRect unionWith(const PixelRect& o) const;
    /// Grown by dx left and right and dy below and above.
    PixelRect expanded(std::int64_t dx, std::int64_t dy) const;
    bool contains(const PixelRect& o) const;
    bool operator==(const PixelRect&) const = default;
};

/// The pixels whose centres lie inside `rect` (half-open); an infinite rectangle gives the whole
/// addressable plane.
PixelRect pixelsCovering(const cg::CGRect& rect);
/// The whole addressable plane.
PixelRect unboundedPixels();
cg::CGRect toCGRect(const PixelRect& r);

/// Which components a render produces: all four, or alpha alone (what a mask needs).
enum class Channels : std::uint8_t { alpha = 1, rgba = 4 };

/// A view of premultiplied linear float pixels over `rect`; row 0 is the bottom row (rect.y).
struct Buffer {
    PixelRect rect;
    Channels channels = Channels::rgba;
    float* data = nullptr;
    std::ptrdiff_t stride = 0; ///< floats from one row to the next

    int count() const { return static_cast<int>(channels); }
    /// The first float of row y (absolute) at column rect.x.
    float* row(std::int64_t y) const { return data + (y - rect.y) * stride; }
    float* at(std::int64_t x, std::int64_t y) const { return row(y) + (x - rect.x) * count(); }
    /// The same memory over the sub-rectangle r (inside rect).
    Buffer sub(const PixelRect& r) const;
    /// The same memory seen as if moved by (dx, dy).
    Buffer shifted(std::int64_t dx, std::int64_t dy) const;
    void zero() const;
    /// Zeroes every pixel outside `keep`.
    void zeroOutside(const PixelRect& keep) const;
};

/// A buffer owned for the duration of a render step, taken from a per-thread pool so that tiles
/// reuse memory instead of mapping fresh pages each time.
class Scratch {
public:
    Scratch(const PixelRect& rect, Channels channels);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const Buffer& view() const { return view_; }

private:
    std::unique_ptr<float[]> memory_;
    std::size_t capacity_ = 0;
    Buffer view_;
};

class Node;
using NodePtr = std::shared_ptr<const Node>;

/// One step of a recipe.
///
/// THREAD-SAFETY: immutable after construction; `render` may run on many threads at once.
class Node {
public:
    Node(std::string name, std::vector<NodePtr> inputs);
    virtual ~Node() = default;

    const std::string& name() const { return name_; }
    const std::vector<NodePtr>& inputs() const { return inputs_; }
    /// The extent in Core Image coordinates (may be infinite).
    const cg::CGRect& extent() const { return extent_; }
    /// The pixels that may be non-zero.
    const PixelRect& pixelExtent() const { return pixelExtent_; }

    /// The region of input `index` read to render `rect` with `channels`.
    virtual PixelRect regionOfInterest(std::size_t index, const PixelRect& rect,
                                       Channels channels) const;
    /// The components needed of input `index` to produce `requested`.
    virtual Channels inputChannels(std::size_t index, Channels requested) const;

    /// Fills every pixel of `out`: the node's pixels inside its extent, zero elsewhere.
    void render(const Buffer& out) const;

protected:
    /// Called once by subclasses' constructors.
    void setExtent(const cg::CGRect& extent);
    /// Fills `out`, whose rectangle lies inside the pixel extent.
    virtual void renderInside(const Buffer& out) const = 0;
    /// Renders input `index` over `rect` into a new scratch buffer.
    std::unique_ptr<Scratch> renderInput(std::size_t index, const PixelRect& rect,
                                         Channels channels) const;

private:
    std::string name_;
    std::vector<NodePtr> inputs_;
    cg::CGRect extent_ = cg::CGRect::null();
    PixelRect pixelExtent_;
};

} // namespace ci::internal
