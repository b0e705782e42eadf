// The marked area in tiles: strokes painted and erased as a plain loop over one flat bitmap gives
// them, at every tile edge and the area's own; earlier versions unchanged by later merges; flat
// bitmaps taken in byte for byte.
#include "editing/maskeditor/marked_area.h"
#include "platform/coreimage/ci_context.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using vx::MarkedArea;

// An 8-bit RGBA bitmap, premultiplied, in sRGB, from its bytes (top row first).
cg::CGImage bitmapOf(std::size_t width, std::size_t height, std::vector<std::uint8_t> bytes,
                     cg::CGImageAlphaInfo alpha = cg::CGImageAlphaInfo::premultipliedLast) {
    return *cg::CGImage::create(width, height, 8, 32, width * 4, cg::CGColorSpace::sRGB(),
                                {alpha, cg::CGImageByteOrderInfo::order32Big}, std::move(bytes));
}

std::vector<std::uint8_t> rendered(const MarkedArea& area, std::size_t width, std::size_t height) {
    auto bitmap =
        ci::CIContext().createCGImage(area.image(), {0, 0, double(width), double(height)});
    if (!bitmap)
        return {};
    return {bitmap->bytes().begin(), bitmap->bytes().end()};
}

// A stroke's bitmap: every alpha level somewhere, colours up to it.
std::vector<std::uint8_t> strokeBytes(std::size_t width, std::size_t height) {
    std::vector<std::uint8_t> bytes(width * height * 4);
    for (std::size_t row = 0; row < height; ++row)
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = bytes.data() + (row * width + x) * 4;
            // Mostly whole runs of full cover, with soft edges between them.
            const std::size_t band = (x / 7 + row / 5) % 4;
            const auto a = std::uint8_t(band == 0   ? (x * 37 + row * 11) % 256
                                        : band == 1 ? 0
                                                    : 255);
            p[0] = a;
            p[1] = std::uint8_t(a / 3);
            p[2] = std::uint8_t(a / 2);
            p[3] = a;
        }
    return bytes;
}

TEST(MarkedAreaTest, StrokesMergeAsAPlainLoopOverOneBitmapGivesThem) {
    // Not a whole number of tiles in either direction.
    constexpr std::size_t W = 300, H = 200;
    // A start with colours and every alpha level, clear and white patches, so that tiles of
    // each kind are met.
    std::vector<std::uint8_t> flat(W * H * 4, 0);
    for (std::size_t row = 0; row < H; ++row)
        for (std::size_t x = 0; x < W; ++x) {
            std::uint8_t* p = flat.data() + (row * W + x) * 4;
            if (x >= 128 && x < 256 && row < 128)
                std::memset(p, 255, 4); // one wholly white tile
            else if (row >= 128 && x < 200)
                p[0] = p[1] = p[2] = p[3] = std::uint8_t((x + row) % 256);
        }
    std::optional<MarkedArea> area = MarkedArea::fromBitmap(bitmapOf(W, H, flat));
    ASSERT_TRUE(area);
    ASSERT_EQ(rendered(*area, W, H), flat) << "taken in byte for byte";

    struct Step {
        const char* name;
        std::size_t left, top, width, height;
        MarkedArea::Merge merge;
        bool solid = false; // opaque all over
    } steps[] = {
        {"paint across tile edges", 100, 90, 120, 70, MarkedArea::Merge::paint},
        {"erase through the white tile", 150, 20, 90, 60, MarkedArea::Merge::erase},
        {"paint over the area's corner", 250, 170, 80, 50, MarkedArea::Merge::paint},
        {"soft paint over whole tiles", 0, 0, 260, 140, MarkedArea::Merge::paint},
        {"solid paint over whole tiles", 0, 0, 270, 150, MarkedArea::Merge::paint, true},
        {"erase inside one tile", 10, 10, 20, 20, MarkedArea::Merge::erase},
        {"solid erase over whole tiles and edges", 120, 0, 180, 200, MarkedArea::Merge::erase,
         true},
        {"a stroke wholly off the area", 400, 10, 20, 20, MarkedArea::Merge::paint},
    };
    for (const Step& step : steps) {
        const std::vector<std::uint8_t> stroke =
            step.solid ? std::vector<std::uint8_t>(step.width * step.height * 4, 255)
                       : strokeBytes(step.width, step.height);
        const std::vector<std::uint8_t> before = rendered(*area, W, H);
        const MarkedArea earlier = *area;
        auto merged = area->merged(bitmapOf(step.width, step.height, stroke), step.left, step.top,
                                   10, step.merge);
        ASSERT_TRUE(merged) << step.name;
        for (std::size_t row = 0; row < step.height && step.top + row < H; ++row)
            for (std::size_t x = 0; x < step.width && step.left + x < W; ++x)
                if (stroke[(row * step.width + x) * 4 + 3] >= 10)
                    std::memset(flat.data() + ((step.top + row) * W + step.left + x) * 4,
                                step.merge == MarkedArea::Merge::paint ? 255 : 0, 4);
        area = merged;
        EXPECT_EQ(rendered(*area, W, H), flat) << step.name;
        EXPECT_EQ(rendered(earlier, W, H), before) << step.name << ": the earlier version";
    }

    // Thresholds are inclusive.
    std::vector<std::uint8_t> levels(3 * 4, 0);
    levels[3] = 9;
    levels[7] = 10;
    levels[11] = 11;
    auto clear = MarkedArea::transparent(3, 1, {0, 0, 3, 1});
    auto painted = clear.merged(bitmapOf(3, 1, levels), 0, 0, 10, MarkedArea::Merge::paint);
    ASSERT_TRUE(painted);
    EXPECT_EQ(rendered(*painted, 3, 1),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}));
}

TEST(MarkedAreaTest, ExtentAndLayoutsItTakes) {
    auto area = MarkedArea::transparent(400, 300, {0, 0, 400, 299.5});
    EXPECT_EQ(area.image().extent(), cg::CGRect(0, 0, 400, 299.5));
    EXPECT_EQ(MarkedArea::transparent(400, 300, {0, 0, 400, 300}).image().extent(),
              cg::CGRect(0, 0, 400, 300));
    // Straight alpha is not what the image layer renders of a marked area.
    EXPECT_FALSE(MarkedArea::fromBitmap(
        bitmapOf(2, 2, std::vector<std::uint8_t>(16, 128), cg::CGImageAlphaInfo::last)));
    // A stroke without alpha last cannot be merged.
    auto rgb = *cg::CGImage::create(
        2, 2, 8, 32, 8, cg::CGColorSpace::sRGB(),
        {cg::CGImageAlphaInfo::premultipliedFirst, cg::CGImageByteOrderInfo::order32Big},
        std::vector<std::uint8_t>(16, 255));
    EXPECT_FALSE(area.merged(rgb, 0, 0, 10, MarkedArea::Merge::paint));
}

} // namespace
