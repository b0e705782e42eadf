/*
 * Does the whole-pixel arithmetic, float buffer views and pooled scratch memory that a recipe's
 * steps share, and fixes how a step is rendered. A request enters Node::render, which zeroes what
 * lies outside the node's pixel extent and hands the rest to the subclass's renderInside. That in
 * turn pulls its sources through renderInput, which calls render on an input and so recurses down
 * the graph. Intermediate pixels live in Scratch buffers, whose memory goes back to the pool of
 * the destroying thread.
 */
#include "platform/coreimage/internal/render_node.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace ci::internal {

PixelRect PixelRect::intersection(const PixelRect& o) const {
    const std::int64_t x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    const std::int64_t x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    // Rectangles that are apart or merely touch give zero sizes, not negative ones.
    if (x1 <= x0 || y1 <= y0)
        return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect PixelRect::unionWith(const PixelRect& o) const {
    // An empty side is ignored, since its x and y would otherwise stretch the result towards a
    // place that holds no pixels.
    if (empty())
        return o;
    if (o.empty())
        return *this;
    const std::int64_t x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    const std::int64_t x1 = std::max(maxX(), o.maxX()), y1 = std::max(maxY(), o.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect PixelRect::expanded(std::int64_t dx, std::int64_t dy) const {
    // Growing an empty rectangle would make pixels out of nothing: width 0 with dx 1 would become
    // 2.
    if (empty())
        return *this;
    return {x - dx, y - dy, width + 2 * dx, height + 2 * dy};
}

bool PixelRect::contains(const PixelRect& o) const {
    if (o.empty())
        return true;
    return o.x >= x && o.y >= y && o.maxX() <= maxX() && o.maxY() <= maxY();
}

namespace {
std::int64_t clampCoordinate(double v) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it, as it
    // is for values beyond the integer's range.
    if (std::isnan(v))
        return 0;
    if (v <= -static_cast<double>(kMaxCoordinate))
        return -kMaxCoordinate;
    if (v >= static_cast<double>(kMaxCoordinate))
        return kMaxCoordinate;
    return static_cast<std::int64_t>(v);
}
} // namespace

PixelRect unboundedPixels() {
    return {-kMaxCoordinate, -kMaxCoordinate, 2 * kMaxCoordinate, 2 * kMaxCoordinate};
}

PixelRect pixelsCovering(const cg::CGRect& rect) {
    if (rect.isNull() || rect.isEmpty())
        return {};
    if (rect.isInfinite())
        return unboundedPixels();
    // Pixel x is inside when its centre x + 0.5 lies in [minX, maxX).
    const std::int64_t x0 = clampCoordinate(std::ceil(rect.minX() - 0.5));
    // The half-open rule in numbers: edges 0.5 and 2.5 give ceil(0) = 0 and ceil(2) = 2, so pixels
    // 0 and 1 are in, while pixel 2, centred exactly on the far edge, is out.
    const std::int64_t x1 = clampCoordinate(std::ceil(rect.maxX() - 0.5));
    const std::int64_t y0 = clampCoordinate(std::ceil(rect.minY() - 0.5));
    const std::int64_t y1 = clampCoordinate(std::ceil(rect.maxY() - 0.5));
    if (x1 <= x0 || y1 <= y0)
        return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

cg::CGRect toCGRect(const PixelRect& r) {
    return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
            static_cast<double>(r.height)};
}

Buffer Buffer::sub(const PixelRect& r) const {
    assert(rect.contains(r) && "sub-buffer outside its buffer");
    Buffer b = *this;
    b.rect = r;
    // The stride stays that of the parent, so rows still step over the pixels left out.
    if (!r.empty())
        b.data = at(r.x, r.y);
    return b;
}

// Only the rectangle moves. Since row() and at() subtract its origin, the same float now answers
// to coordinates shifted by (dx, dy).
Buffer Buffer::shifted(std::int64_t dx, std::int64_t dy) const {
    Buffer b = *this;
    b.rect.x += dx;
    b.rect.y += dy;
    return b;
}

void Buffer::zero() const {
    if (rect.empty())
        return;
    // Cleared row by row because in a sub-buffer the floats between one row's end and the next
    // row's start belong to its neighbours.
    const std::size_t n = static_cast<std::size_t>(rect.width) * count();
    for (std::int64_t y = rect.y; y < rect.maxY(); ++y)
        std::memset(row(y), 0, n * sizeof(float));
}

void Buffer::zeroOutside(const PixelRect& keep) const {
    const PixelRect k = rect.intersection(keep);
    if (k.empty()) {
        zero();
        return;
    }
    if (k == rect)
        return;
    // Four strips that do not overlap: full-width rows below and above, then the left and right
    // sides at the kept height. Keeping {2, 3, 4, 5} of a 10 by 10 buffer clears rows 0-2 and 8-9,
    // then columns 0-1 and 6-9 of rows 3-7. A strip may be empty.
    sub({rect.x, rect.y, rect.width, k.y - rect.y}).zero();
    sub({rect.x, k.maxY(), rect.width, rect.maxY() - k.maxY()}).zero();
    sub({rect.x, k.y, k.x - rect.x, k.height}).zero();
    sub({k.maxX(), k.y, rect.maxX() - k.maxX(), k.height}).zero();
}

namespace {

// A few buffers per thread are kept for reuse; larger leftovers are freed.
struct Pool {
    struct Entry {
        std::unique_ptr<float[]> memory;
        std::size_t capacity;
    };
    std::vector<Entry> free;
    std::size_t cachedFloats = 0;
    static constexpr std::size_t kMaxCachedFloats = std::size_t(2) << 20; // 8 MB per thread

    // Best fit: the smallest cached block that is large enough. The floats hold leftovers or are
    // uninitialised, so whoever takes them must write before reading.
    std::unique_ptr<float[]> take(std::size_t floats, std::size_t& capacity) {
        std::size_t best = free.size();
        for (std::size_t i = 0; i < free.size(); ++i) {
            if (free[i].capacity >= floats &&
                (best == free.size() || free[i].capacity < free[best].capacity))
                best = i;
        }
        if (best != free.size()) {
            Entry e = std::move(free[best]);
            free.erase(free.begin() + static_cast<std::ptrdiff_t>(best));
            cachedFloats -= e.capacity;
            capacity = e.capacity;
            return std::move(e.memory);
        }
        capacity = floats;
        return std::unique_ptr<float[]>(new float[floats]);
    }

    void give(std::unique_ptr<float[]> memory, std::size_t capacity) {
        if (capacity > kMaxCachedFloats)
            return;
        // New blocks are appended, so the front one was returned longest ago and goes first.
        while (!free.empty() && cachedFloats + capacity > kMaxCachedFloats) {
            cachedFloats -= free.front().capacity;
            free.erase(free.begin());
        }
        cachedFloats += capacity;
        free.push_back({std::move(memory), capacity});
    }
};

Pool& pool() {
    // One pool per thread, hence no lock.
    thread_local Pool p;
    return p;
}

} // namespace

Scratch::Scratch(const PixelRect& rect, Channels channels) {
    view_.rect = rect;
    view_.channels = channels;
    view_.stride = rect.empty() ? 0 : rect.width * static_cast<int>(channels);
    // An empty rectangle still takes one float, which keeps the data pointer non-null.
    const std::size_t floats = rect.empty() ? 1
                                            : static_cast<std::size_t>(view_.stride) *
                                                  static_cast<std::size_t>(rect.height);
    memory_ = pool().take(floats, capacity_);
    view_.data = memory_.get();
}

Scratch::~Scratch() {
    pool().give(std::move(memory_), capacity_);
}

Node::Node(std::string name, std::vector<NodePtr> inputs)
    : name_(std::move(name)), inputs_(std::move(inputs)) {}

void Node::setExtent(const cg::CGRect& extent) {
    extent_ = extent;
    pixelExtent_ = pixelsCovering(extent);
}

PixelRect Node::regionOfInterest(std::size_t, const PixelRect& rect, Channels) const {
    return rect;
}

Channels Node::inputChannels(std::size_t, Channels requested) const {
    return requested;
}

// Subclasses can rely on renderInside getting a non-empty rectangle within the pixel extent, but
// must write every pixel of it, as nothing clears that part first.
void Node::render(const Buffer& out) const {
    const PixelRect inside = out.rect.intersection(pixelExtent_);
    if (inside.empty()) {
        out.zero();
        return;
    }
    out.zeroOutside(inside);
    renderInside(out.sub(inside));
}

std::unique_ptr<Scratch> Node::renderInput(std::size_t index, const PixelRect& rect,
                                           Channels channels) const {
    auto scratch = std::make_unique<Scratch>(rect, channels);
    if (!rect.empty())
        inputs_[index]->render(scratch->view());
    return scratch;
}

} // namespace ci::internal
