/*
 * Keeps a mask as a grid of shared tiles and makes each new version by copying the grid's pointers
 * and replacing only the slots a stroke alters. A merge first counts the hit pixels of each
 * touched tile, then leaves the tile, swaps in a shared constant or writes a private copy. Tiles
 * that end up uniform go back to a null pointer or to the one white tile, and later merges compare
 * against those pointers to skip work. The image of an area reads its pixels straight from the
 * same grid. Private copies draw on a process-wide reserve that a worker task fills under a lock.
 */
#include "editing/maskeditor/marked_area.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/cg_color_space.h"
#include "platform/coreimage/ci_format.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace vx {

namespace {

constexpr std::size_t kSide = MarkedArea::kTileSide;
constexpr std::size_t kTileRowBytes = kSide * 4;
// 128 × 128 pixels of 4 bytes make 65,536 bytes a tile.
constexpr std::size_t kTileBytes = kSide * kTileRowBytes;
// Fewer tiles than this are merged on the calling thread: the pool's hand-over costs more.
constexpr std::size_t kTilesInline = 8;

struct Tile {
    std::uint8_t bytes[kTileBytes];
};
using TilePtr = std::shared_ptr<const Tile>;

// Shared by every wholly white tile of every area.
const TilePtr& whiteTile() {
    // There must be one instance only: merged() recognises a white tile by comparing pointers, not
    // bytes.
    static const TilePtr tile = [] {
        auto t = std::make_shared<Tile>();
        std::memset(t->bytes, 0xff, kTileBytes);
        return TilePtr(std::move(t));
    }();
    return tile;
}

// Tiles made ahead, their pages written: a stroke's new tiles are taken from here, so that the
// stroke does not wait for fresh pages (a stroke's score of new tiles is some 300 page faults).
class TileReserve {
public:
    static TileReserve& shared() {
        // Never destroyed: a refill may still run while statics go.
        static auto* reserve = new TileReserve;
        return *reserve;
    }

    /// A tile of unspecified bytes.
    std::shared_ptr<Tile> take() {
        {
            std::lock_guard lock(mutex_);
            if (!tiles_.empty()) {
                auto tile = std::move(tiles_.back());
                tiles_.pop_back();
                return tile;
            }
        }
        // Allocated after the lock is released, so an empty reserve doesn't hold up other threads.
        return std::make_shared<Tile>();
    }

    /// Fills the reserve up on the worker pool, unless a refill is under way.
    void refill() {
        {
            std::lock_guard lock(mutex_);
            // The flag is tested and set under one lock, so two callers can't both post a refill.
            // With a single filler that adds one tile at a time, the reserve never exceeds
            // kReserved.
            if (filling_ || tiles_.size() >= kReserved)
                return;
            filling_ = true;
        }
        concurrency::WorkerPool::shared().post([this] {
            for (;;) {
                auto tile = std::make_shared<Tile>();
                // Allocating and writing the tile come before the lock, so that take() waits for a
                // push at most, not for page faults.
                std::memset(tile->bytes, 0, kTileBytes);
                std::lock_guard lock(mutex_);
                tiles_.push_back(std::move(tile));
                // The flag falls under the same lock as the last push; a refill() after that sees
                // either a full reserve or a free flag.
                if (tiles_.size() >= kReserved) {
                    filling_ = false;
                    return;
                }
            }
        });
    }

private:
    // About three strokes' worth.
    static constexpr std::size_t kReserved = 48;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Tile>> tiles_;
    bool filling_ = false;
};

// Compares eight bytes at a time and stops at the first difference. The tile size is a multiple of
// eight, so no tail is left over.
bool allBytes(const Tile& tile, std::uint8_t value) {
    std::uint64_t word;
    std::memset(&word, value, sizeof word);
    for (std::size_t i = 0; i < kTileBytes; i += sizeof word) {
        std::uint64_t w;
        std::memcpy(&w, tile.bytes + i, sizeof w);
        if (w != word)
            return false;
    }
    return true;
}

// Checks the place of alpha but not the order of the colours: merged() reads byte 3 alone, while
// fromBitmap() tests the rest itself.
bool hasAlphaLast(const cg::CGImage& image) {
    const cg::CGPixelComponents& c = image.components();
    return c.bytesPerPixel == 4 && c.alpha == 3;
}

} // namespace

// The tiles row by row; a null tile is clear. Pixels of edge tiles beyond the area stay clear.
struct MarkedArea::Tiles final : ci::CIImageProvider {
    // Must stay declared before `tiles`, whose size is computed from them. Counts round up: a
    // height of 1440 gives 12 rows, the last holding 32 pixel rows. The slots start null, hence
    // clear.
    std::size_t width = 0, height = 0, columns = 0, rows = 0;
    std::vector<TilePtr> tiles;

    Tiles(std::size_t width, std::size_t height)
        : width(width), height(height), columns((width + kSide - 1) / kSide),
          rows((height + kSide - 1) / kSide), tiles(columns * rows) {}

    void provideImageData(std::uint8_t* data, std::size_t bytesPerRow, std::size_t x, std::size_t y,
                          std::size_t w, std::size_t h) const override {
        for (std::size_t row = y; row < y + h; ++row, data += bytesPerRow) {
            const std::size_t tileRow = row / kSide, inside = row % kSide;
            // Copies in runs that end at tile borders: x = 100 with w = 100 takes 28 pixels from
            // column 0, then 72 from column 1. The rectangle must lie inside the area, as nothing
            // here clips it.
            for (std::size_t from = x; from < x + w;) {
                const std::size_t column = from / kSide;
                const std::size_t to = std::min(x + w, (column + 1) * kSide);
                std::uint8_t* out = data + (from - x) * 4;
                const Tile* tile = tiles[tileRow * columns + column].get();
                if (tile)
                    std::memcpy(out, tile->bytes + inside * kTileRowBytes + (from % kSide) * 4,
                                (to - from) * 4);
                else
                    std::memset(out, 0, (to - from) * 4);
                from = to;
            }
        }
    }
};

MarkedArea::MarkedArea(std::shared_ptr<const Tiles> tiles, cg::CGRect extent)
    : tiles_(std::move(tiles)), extent_(extent) {
    ci::CIImage image = *ci::CIImage::fromProvider(tiles_, tiles_->width, tiles_->height,
                                                   ci::CIFormat::RGBA8, cg::CGColorSpace::sRGB());
    if (!(extent_ == image.extent()))
        image = image.cropped(extent_);
    image_ = std::move(image);
}

std::size_t MarkedArea::width() const {
    return tiles_->width;
}

std::size_t MarkedArea::height() const {
    return tiles_->height;
}

MarkedArea MarkedArea::transparent(std::size_t width, std::size_t height, cg::CGRect extent) {
    return MarkedArea(std::make_shared<Tiles>(width, height), extent);
}

std::optional<MarkedArea> MarkedArea::fromBitmap(const cg::CGImage& bitmap) {
    const cg::CGPixelComponents& c = bitmap.components();
    // The bytes are copied below without conversion, so layout, premultiplication and colour space
    // must match exactly.
    if (!hasAlphaLast(bitmap) || !c.premultiplied || c.red != 0 ||
        !(bitmap.colorSpace() == cg::CGColorSpace::sRGB()))
        return std::nullopt;
    auto tiles = std::make_shared<Tiles>(bitmap.width(), bitmap.height());
    // Each index writes only its own slot, so the parallel loop needs no lock.
    concurrency::parallelFor(tiles->tiles.size(), [&](std::size_t index) {
        const std::size_t x0 = index % tiles->columns * kSide, y0 = index / tiles->columns * kSide;
        const std::size_t w = std::min(kSide, bitmap.width() - x0);
        const std::size_t h = std::min(kSide, bitmap.height() - y0);
        auto tile = std::make_shared<Tile>();
        // Edge tiles are filled only in part; the zeros keep their pixels beyond the bitmap clear.
        // Such a tile therefore never equals the white one.
        std::memset(tile->bytes, 0, kTileBytes);
        for (std::size_t row = 0; row < h; ++row)
            std::memcpy(tile->bytes + row * kTileRowBytes, bitmap.row(y0 + row) + x0 * 4, w * 4);
        if (allBytes(*tile, 0))
            return;
        tiles->tiles[index] = allBytes(*tile, 0xff) ? whiteTile() : TilePtr(std::move(tile));
    });
    return MarkedArea(std::move(tiles), {0, 0, double(bitmap.width()), double(bitmap.height())});
}

std::optional<MarkedArea> MarkedArea::merged(const cg::CGImage& stroke, std::size_t left,
                                             std::size_t top, std::uint8_t threshold,
                                             Merge merge) const {
    if (!hasAlphaLast(stroke))
        return std::nullopt;
    const std::size_t x0 = std::min(left, width()), y0 = std::min(top, height());
    const std::size_t x1 = std::min(left + stroke.width(), width());
    const std::size_t y1 = std::min(top + stroke.height(), height());
    // A stroke wholly outside the area changes nothing. Past this point x0 equals `left` and y0
    // equals `top`, which the unsigned subtractions in alphaRow rely on.
    if (x1 <= x0 || y1 <= y0)
        return *this;
    // Copies pointers, not pixels; this area's own grid stays untouched.
    auto tiles = std::make_shared<Tiles>(*tiles_);
    const std::size_t firstColumn = x0 / kSide, lastColumn = (x1 - 1) / kSide;
    const std::size_t firstRow = y0 / kSide, lastRow = (y1 - 1) / kSide;
    const std::size_t across = lastColumn - firstColumn + 1;
    const std::size_t touched = across * (lastRow - firstRow + 1);
    // Opaque white and clear both have four equal bytes when premultiplied, so one memset writes a
    // pixel.
    const std::uint8_t value = merge == Merge::paint ? 0xff : 0x00;

    // Replaces a slot and never writes into the tile it pointed to, since older versions may share
    // that tile. Calls for different `i` touch different slots and can run at once.
    auto mergeTile = [&](std::size_t i) {
        const std::size_t column = firstColumn + i % across, row = firstRow + i / across;
        TilePtr& slot = tiles->tiles[row * tiles->columns + column];
        // The part of the tile the stroke covers, in the tile's own pixels.
        const std::size_t tx0 = std::max(x0, column * kSide) - column * kSide;
        const std::size_t tx1 = std::min(x1, (column + 1) * kSide) - column * kSide;
        const std::size_t ty0 = std::max(y0, row * kSide) - row * kSide;
        const std::size_t ty1 = std::min(y1, (row + 1) * kSide) - row * kSide;
        // The alpha of the stroke's pixel under the tile's pixel (tx0, ty).
        auto alphaRow = [&](std::size_t ty) {
            return stroke.row(row * kSide + ty - top) + (column * kSide + tx0 - left) * 4 + 3;
        };
        // Counting first needs no new tile, so a stroke whose bounds cross a tile without hitting
        // it costs only a read.
        std::size_t hits = 0;
        for (std::size_t ty = ty0; ty < ty1; ++ty) {
            const std::uint8_t* alpha = alphaRow(ty);
            for (std::size_t i = 0; i < tx1 - tx0; ++i)
                hits += alpha[i * 4] >= threshold;
        }
        if (hits == 0)
            return;
        // Already what the stroke makes it.
        if ((merge == Merge::paint && slot == whiteTile()) || (merge == Merge::erase && !slot))
            return;
        // Reached only when the stroke covers all 16,384 pixels of the tile, so the old contents
        // don't matter.
        if (hits == kSide * kSide) {
            slot = merge == Merge::paint ? whiteTile() : TilePtr();
            return;
        }
        // The reserve's bytes are unspecified, so both branches below must write the whole tile.
        auto tile = TileReserve::shared().take();
        if (slot)
            std::memcpy(tile->bytes, slot->bytes, kTileBytes);
        else
            std::memset(tile->bytes, 0, kTileBytes);
        for (std::size_t ty = ty0; ty < ty1; ++ty) {
            const std::uint8_t* alpha = alphaRow(ty);
            std::uint8_t* out = tile->bytes + ty * kTileRowBytes + tx0 * 4;
            for (std::size_t i = 0; i < tx1 - tx0; ++i)
                if (alpha[i * 4] >= threshold)
                    std::memset(out + i * 4, value, 4);
        }
        // Restores the shared forms, as when an eraser clears a tile's last marked pixels. Without
        // it the pointer tests above would miss uniform tiles and each would keep its 64 KiB.
        if (allBytes(*tile, 0))
            slot = TilePtr();
        else if (allBytes(*tile, 0xff))
            slot = whiteTile();
        else
            slot = std::move(tile);
    };
    // A stroke touching 2 × 3 tiles stays on this thread; one touching 3 × 3 goes to the pool.
    if (touched < kTilesInline) {
        for (std::size_t i = 0; i < touched; ++i)
            mergeTile(i);
    } else {
        concurrency::parallelFor(touched, mergeTile);
    }
    return MarkedArea(std::move(tiles), extent_);
}

// merged() never refills the reserve itself. Without this call merges give the same result but
// allocate their tiles on the spot.
void MarkedArea::prepareTiles() {
    TileReserve::shared().refill();
}

} // namespace vx
