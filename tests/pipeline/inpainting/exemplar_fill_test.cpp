// The default model the build serves, an exemplar fill, run through the lite interpreter on small
// synthetic pictures: it copies texture into the hole where a smooth fill washes it out, carries
// straight edges and lines across the hole, shows no step at the border where the light changes,
// fills a plain wall under a gradient light as a smooth wall, leaves every known pixel alone, and
// copes with holes at the border, everything or nothing masked and pictures too small for a patch.
#include "pipeline/inpainting/torch/torch_module.h"
#include "tests/pipeline/inpainting/device_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tools/inpainting_model/lite_model_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace vx {
namespace {

// Planar RGB floats and a 0/1 mask, as the inpainter packs them.
struct Picture {
    int width = 0, height = 0;
    std::vector<float> rgb;
    std::vector<float> mask;

    std::size_t count() const { return std::size_t(width) * height; }
    bool masked(int x, int y) const { return mask[std::size_t(y) * width + x] > 0.5f; }
};

// A two-tone texture (`pattern` gives 0 or 1 per pixel) in contrasting colours, and a hole where
// `hole` says so.
Picture makePicture(int width, int height, const std::function<int(int, int)>& pattern,
                    const std::function<bool(int, int)>& hole) {
    Picture picture{width, height, std::vector<float>(std::size_t(width) * height * 3),
                    std::vector<float>(std::size_t(width) * height)};
    const std::size_t count = picture.count();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * width + x;
            const float value = pattern(x, y) ? 0.9f : 0.1f;
            picture.rgb[i] = value;
            picture.rgb[count + i] = 1.0f - value;
            picture.rgb[2 * count + i] = 0.5f;
            picture.mask[i] = hole(x, y) ? 1.0f : 0.0f;
        }
    return picture;
}

int stripes(int x, int) {
    return (x / 3) % 2;
}
int checker(int x, int y) {
    return (x / 4 + y / 4) % 2;
}
int diagonal(int x, int y) {
    return ((x + y) / 4) % 2;
}

// The red byte at (x, y) of RGB output bytes.
int redAt(const std::vector<std::uint8_t>& bytes, int width, int x, int y) {
    return bytes[(std::size_t(y) * width + x) * 3];
}

// Mean squared central-difference gradient of the red bytes over the pixels `where` selects.
double gradientEnergy(const std::vector<std::uint8_t>& bytes, int width, int height,
                      const std::function<bool(int, int)>& where) {
    double energy = 0;
    int pixels = 0;
    for (int y = 1; y + 1 < height; ++y)
        for (int x = 1; x + 1 < width; ++x) {
            if (!where(x, y))
                continue;
            const double gx = redAt(bytes, width, x + 1, y) - redAt(bytes, width, x - 1, y);
            const double gy = redAt(bytes, width, x, y + 1) - redAt(bytes, width, x, y - 1);
            energy += gx * gx + gy * gy;
            ++pixels;
        }
    return pixels ? energy / pixels : 0;
}

// The hole's gradient energy over that of a ring of known pixels up to `ring` pixels around it.
double textureRatio(const Picture& picture, const std::vector<std::uint8_t>& bytes, int ring = 6) {
    auto nearHole = [&](int x, int y) {
        for (int dy = -ring; dy <= ring; ++dy)
            for (int dx = -ring; dx <= ring; ++dx) {
                const int u = x + dx, v = y + dy;
                if (u >= 0 && v >= 0 && u < picture.width && v < picture.height &&
                    picture.masked(u, v))
                    return true;
            }
        return false;
    };
    const double inside = gradientEnergy(bytes, picture.width, picture.height,
                                         [&](int x, int y) { return picture.masked(x, y); });
    const double around = gradientEnergy(bytes, picture.width, picture.height, [&](int x, int y) {
        return !picture.masked(x, y) && nearHole(x, y);
    });
    return around > 0 ? inside / around : 0;
}

class ExemplarFillTest : public ::testing::Test {
protected:
    void SetUp() override {
        served = TorchModule::initWithFileAtPath(
            (std::filesystem::path(VX_BUNDLE_RESOURCES_DIR) /
             "CloudKit/iCloud.app.vestrix/public/assets/inpainting.ptl")
                .string());
        ASSERT_TRUE(served);
    }

    static std::vector<std::uint8_t> run(TorchModule& module, Picture picture) {
        std::string failure;
        auto bytes = module.segmentImage(picture.rgb.data(), picture.mask.data(), picture.width,
                                         picture.height, &failure);
        EXPECT_TRUE(bytes) << failure;
        return bytes.value_or(std::vector<std::uint8_t>(picture.count() * 3));
    }

    // Every pixel outside the hole comes back as it went in.
    static void expectKnownPixelsKept(const Picture& picture,
                                      const std::vector<std::uint8_t>& bytes) {
        const std::size_t count = picture.count();
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                if (picture.masked(x, y))
                    continue;
                const std::size_t i = std::size_t(y) * picture.width + x;
                for (std::size_t c = 0; c < 3; ++c)
                    ASSERT_EQ(bytes[i * 3 + c], outputByte(picture.rgb[c * count + i]))
                        << x << "," << y << " channel " << c;
            }
    }

    std::unique_ptr<TorchModule> served;
};

TEST_F(ExemplarFillTest, CopiesTextureIntoTheHoleWhereTheSmoothFillWashesItOut) {
    testing::TempDir folder;
    testing::writeModel(folder / "push_pull.ptl", tools::pushPullFillSource());
    auto pushPull = TorchModule::initWithFileAtPath((folder / "push_pull.ptl").string());
    ASSERT_TRUE(pushPull);

    const int width = 128, height = 96;
    auto disc = [](int x, int y) { return std::hypot(x + 0.5 - 64, y + 0.5 - 48) < 20; };
    auto bar = [](int x, int y) { return x >= 24 && x < 104 && y >= 40 && y < 52; };
    const struct {
        const char* name;
        int (*pattern)(int, int);
        std::function<bool(int, int)> hole;
    } cases[] = {
        {"stripes, disc", stripes, disc},
        {"checker, disc", checker, disc},
        {"diagonal stripes, bar", diagonal, bar},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture = makePicture(width, height, c.pattern, c.hole);
        const auto filled = run(*served, picture);
        expectKnownPixelsKept(picture, filled);
        EXPECT_GT(textureRatio(picture, filled), 0.6) << "the hole has lost the texture";
        // Copied texture keeps the texture's two tones rather than their average.
        int extremes = 0, holePixels = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (picture.masked(x, y)) {
                    const int red = redAt(filled, width, x, y);
                    extremes += red < 80 || red > 175;
                    ++holePixels;
                }
        EXPECT_GT(extremes, holePixels * 3 / 4);

        const auto smooth = run(*pushPull, picture);
        expectKnownPixelsKept(picture, smooth);
        EXPECT_LT(textureRatio(picture, smooth), 0.3)
            << "the fixture does not tell the fills apart";
    }
}

// Where a straight structure runs through the hole, the fill continues it in place: the share of
// hole pixels whose red is on the truth's side of the two tones.
TEST_F(ExemplarFillTest, CarriesStraightEdgesAndLinesAcrossTheHole) {
    const int width = 160, height = 120;
    auto disc = [](int x, int y) { return std::hypot(x + 0.5 - 80, y + 0.5 - 60) < 24; };
    const struct {
        const char* name;
        std::function<int(int, int)> pattern;
    } cases[] = {
        {"vertical bar", [](int x, int) { return x >= 74 && x < 86; }},
        {"diagonal boundary", [](int x, int y) { return x - 80 > (y - 60) / 2; }},
        {"horizontal lines every 10 rows", [](int, int y) { return y % 10 < 3; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture = makePicture(width, height, c.pattern, disc);
        const auto filled = run(*served, picture);
        expectKnownPixelsKept(picture, filled);
        int right = 0, holePixels = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (picture.masked(x, y)) {
                    const int truth = outputByte(c.pattern(x, y) ? 0.9f : 0.1f);
                    right += std::abs(redAt(filled, width, x, y) - truth) < 64;
                    ++holePixels;
                }
        EXPECT_GT(right, holePixels * 9 / 10);
    }
}

// Whether a filled pixel is, within 48 in every channel, the flat colour of its side of an edge
// between the red side (0.9, 0.1, 0.5) and the green one (0.1, 0.9, 0.5).
bool ofItsSideColour(const std::vector<std::uint8_t>& filled, int width, int x, int y, bool red) {
    const float r = red ? 0.9f : 0.1f;
    const std::array<int, 3> truth{outputByte(r), outputByte(1.0f - r), outputByte(0.5f)};
    const std::size_t i = (std::size_t(y) * width + x) * 3;
    for (std::size_t ch = 0; ch < 3; ++ch)
        if (std::abs(int(filled[i + ch]) - truth[ch]) >= 48)
            return false;
    return true;
}

// Two flat colours split by a straight edge that runs through a large hole, with a dark block
// that touches the edge beside the hole: the whole hole takes the colour of its own side, and
// the edge runs on straight between them, rather than bringing the block (which the patches
// along the edge hold) into the hole.
TEST_F(ExemplarFillTest, KeepsEachSideOfAStraightEdgeToItsOwnColourAcrossTheHole) {
    const int width = 160, height = 120;
    const struct {
        const char* name;
        double slope; // the edge's x step per row
        int blockTop; // the block's rows, beside the hole above it or below it
    } cases[] = {
        {"steep edge, block above", 0.4, 24},
        {"steep edge, block below", 0.4, 86},
        {"upright edge, block above", 0.0, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto offset = [&](int x, int y) { return x + 0.5 - (80 + (y + 0.5 - 60) * c.slope); };
        Picture picture = makePicture(
            width, height, [&](int x, int y) { return offset(x, y) < 0; },
            [](int x, int y) { return std::hypot(x + 0.5 - 80, y + 0.5 - 60) < 26; });
        const std::size_t count = picture.count();
        for (int y = c.blockTop; y < c.blockTop + 10; ++y)
            for (int x = 0; x < width; ++x)
                if (offset(x, y) < 0 && offset(x, y) >= -10)
                    for (std::size_t ch = 0; ch < 3; ++ch)
                        picture.rgb[ch * count + std::size_t(y) * width + x] = 0.15f;
        const auto filled = run(*served, picture);
        expectKnownPixelsKept(picture, filled);
        int wrong = 0, holePixels = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (!picture.masked(x, y) || std::abs(offset(x, y)) < 2)
                    continue;
                wrong += !ofItsSideColour(filled, width, x, y, offset(x, y) < 0);
                ++holePixels;
            }
        EXPECT_LT(wrong, holePixels / 50) << wrong << " of " << holePixels << " hole pixels";
    }
}

// A straight edge between two flat colours with dark blobs standing on it all along its known
// stretches, more blob than bare edge, and a large hole across it: the edge runs on through the
// hole clean, each side in its own colour, rather than as a row of copies of the blobs. Judged
// away from the hole's border, where the seamless blend spreads the blobs' shade a little way in.
TEST_F(ExemplarFillTest, CarriesAStraightEdgeAcrossTheHoleWithoutWhatStandsOnIt) {
    const int width = 160, height = 120;
    const struct {
        const char* name;
        bool upright; // the edge runs down the middle, else across it
        bool before;  // the blobs stand above (left of) the edge, else below (right of) it
    } cases[] = {
        {"level edge, blobs above", false, true},
        {"level edge, blobs below", false, false},
        {"upright edge, blobs left", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto offset = [&](int x, int y) { return c.upright ? x + 0.5 - 80 : y + 0.5 - 60; };
        Picture picture = makePicture(
            width, height, [&](int x, int y) { return offset(x, y) < 0; },
            [](int x, int y) { return std::hypot(x + 0.5 - 80, y + 0.5 - 60) < 28; });
        const std::size_t count = picture.count();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double o = c.before ? -offset(x, y) : offset(x, y);
                if ((c.upright ? y : x) % 8 < 5 && o > 0 && o <= 6)
                    for (std::size_t ch = 0; ch < 3; ++ch)
                        picture.rgb[ch * count + std::size_t(y) * width + x] = 0.15f;
            }
        const auto filled = run(*served, picture);
        expectKnownPixelsKept(picture, filled);
        int wrong = 0, nearEdge = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double o = offset(x, y);
                if (!picture.masked(x, y) || std::abs(o) < 2 || std::abs(o) > 10 ||
                    std::hypot(x + 0.5 - 80, y + 0.5 - 60) > 22)
                    continue;
                wrong += !ofItsSideColour(filled, width, x, y, o < 0);
                ++nearEdge;
            }
        EXPECT_LT(wrong, nearEdge / 50)
            << wrong << " of " << nearEdge << " hole pixels by the edge";
    }
}

// Light that falls off from the hole's middle (a spot under a fine texture): every source lies
// darker than the hole, yet the hole's edge meets the known pixels at their brightness. Measured
// along the border in blocks of 8 x 8 pixels, so that the texture's own ups and downs cancel: the
// mean step from the hole's outermost pixels to their known neighbours, against the mean step
// one pixel further out.
TEST_F(ExemplarFillTest, ShowsNoStepAtTheBorderWhereTheLightFallsOff) {
    const int width = 160, height = 120;
    const struct {
        const char* name;
        std::function<bool(int, int)> hole;
    } cases[] = {
        {"disc", [](int x, int y) { return std::hypot(x + 0.5 - 80, y + 0.5 - 60) < 26; }},
        {"bar", [](int x, int y) { return x >= 30 && x < 130 && y >= 54 && y < 66; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture = makePicture(width, height, checker, c.hole);
        const std::size_t count = picture.count();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y) * width + x;
                const double away = std::hypot(x + 0.5 - 80, y + 0.5 - 60) / 80;
                const float light = float(0.85 - 0.6 * std::min(1.0, away));
                for (std::size_t ch = 0; ch < 3; ++ch)
                    picture.rgb[ch * count + i] =
                        light + (picture.rgb[ch * count + i] - 0.5f) * 0.15f;
            }
        const auto filled = run(*served, picture);
        expectKnownPixelsKept(picture, filled);
        // Per block: the summed steps across the edge and beside it, and their count.
        std::map<int, std::array<double, 3>> blocks;
        for (int y = 2; y + 2 < height; ++y)
            for (int x = 2; x + 2 < width; ++x) {
                if (!picture.masked(x, y))
                    continue;
                for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    if (picture.masked(x + dx, y + dy) || picture.masked(x + 2 * dx, y + 2 * dy))
                        continue;
                    // Both steps taken outwards, so that the light's own fall-off adds alike.
                    const int in = redAt(filled, width, x, y);
                    const int edge = redAt(filled, width, x + dx, y + dy);
                    const int out = redAt(filled, width, x + 2 * dx, y + 2 * dy);
                    auto& block = blocks[(y / 8) * 1000 + x / 8];
                    block[0] += in - edge;
                    block[1] += edge - out;
                    block[2] += 1;
                }
            }
        ASSERT_FALSE(blocks.empty());
        double across = 0, beside = 0;
        for (const auto& [at, block] : blocks) {
            across += std::abs(block[0] / block[2]);
            beside += std::abs(block[1] / block[2]);
        }
        across /= blocks.size();
        beside /= blocks.size();
        EXPECT_LT(across, beside * 1.5 + 2) << "a step at the hole's edge";
    }
}

// A plain wall under light that brightens across it and a little down it, with a fine grain,
// and a person-shaped hole (a head over a tall body) or a disc: the fill is the wall, following
// the light, with no cells of their own brightness, and with the wall's grain. Judged on 6 x 6
// blocks wholly inside the hole, where the grain averages out: each block's mean red against the
// light's own, and the step between neighbouring blocks against the light's; and the hole's
// gradient energy against the wall's around it.
TEST_F(ExemplarFillTest, FillsAPlainWallUnderAGradientLightAsTheWallWithNoCells) {
    const int width = 240, height = 180;
    const struct {
        const char* name;
        std::function<bool(int, int)> hole;
    } cases[] = {
        {"person",
         [](int x, int y) {
             return std::hypot(x + 0.5 - 130, y + 0.5 - 38) < 12 ||
                    (x >= 112 && x < 150 && y >= 50 && y < 165);
         }},
        {"disc", [](int x, int y) { return std::hypot(x + 0.5 - 100, y + 0.5 - 90) < 40; }},
    };
    auto light = [&](int x, int y) { return 0.3 + 0.45 * x / width + 0.12 * y / height; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture = makePicture(width, height, checker, c.hole);
        const std::size_t count = picture.count();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y) * width + x;
                const unsigned grain = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
                const double noise = (grain % 1000u) / 1000.0 * 0.024 - 0.012;
                const double tint[3] = {1.0, 0.92, 0.8};
                for (std::size_t ch = 0; ch < 3; ++ch)
                    picture.rgb[ch * count + i] = float(light(x, y) * tint[ch] + noise);
            }
        const auto filled = run(*served, picture);
        expectKnownPixelsKept(picture, filled);
        const int block = 6;
        std::map<std::pair<int, int>, double> misses; // block -> mean red minus the light's
        for (int by = 0; by + block <= height; by += block)
            for (int bx = 0; bx + block <= width; bx += block) {
                double sum = 0, expected = 0;
                bool inside = true;
                for (int y = by; y < by + block && inside; ++y)
                    for (int x = bx; x < bx + block; ++x) {
                        if (!picture.masked(x, y)) {
                            inside = false;
                            break;
                        }
                        sum += redAt(filled, width, x, y);
                        expected += light(x, y) * 255;
                    }
                if (inside)
                    misses[{bx / block, by / block}] = (sum - expected) / (block * block);
            }
        ASSERT_GT(misses.size(), 20u);
        double worst = 0, worstStep = 0;
        for (const auto& [at, miss] : misses) {
            worst = std::max(worst, std::abs(miss));
            for (const auto& next : {std::pair{at.first + 1, at.second}, {at.first, at.second + 1}})
                if (const auto found = misses.find(next); found != misses.end())
                    worstStep = std::max(worstStep, std::abs(found->second - miss));
        }
        EXPECT_LT(worst, 6.0) << "a block off the wall's light";
        EXPECT_LT(worstStep, 3.0) << "a border between blocks of their own brightness";
        const double grain = textureRatio(picture, filled);
        EXPECT_GT(grain, 0.6) << "smoother than the wall";
        EXPECT_LT(grain, 1.5) << "rougher than the wall";
    }
}

// A plain grey wall with a fine grain and a disc hole, and a few white pixels left on the
// hole's border (a bright rim the mask missed): the fill next to them is the wall, not a glow
// of their light spreading into the hole.
TEST_F(ExemplarFillTest, AStrayBrightPixelOnTheBorderDoesNotGlowIntoTheHole) {
    const int width = 160, height = 120;
    auto hole = [](int x, int y) { return std::hypot(x + 0.5 - 80, y + 0.5 - 60) < 24; };
    Picture picture = makePicture(width, height, checker, hole);
    const std::size_t count = picture.count();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * width + x;
            const unsigned grain = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u);
            const float value = 0.45f + (grain % 1000u) / 1000.0f * 0.02f;
            for (std::size_t ch = 0; ch < 3; ++ch)
                picture.rgb[ch * count + i] = value;
        }
    // Known pixels touching the hole on its left and on its top, white.
    std::vector<std::pair<int, int>> stray;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool touching = !hole(x, y) && (hole(x + 1, y) || hole(x, y + 1));
            if (touching &&
                ((x < 60 && std::abs(y - 60) <= 1) || (y < 40 && std::abs(x - 80) <= 1)))
                stray.emplace_back(x, y);
        }
    ASSERT_GE(stray.size(), 4u);
    for (const auto& [x, y] : stray)
        for (std::size_t ch = 0; ch < 3; ++ch)
            picture.rgb[ch * count + std::size_t(y) * width + x] = 1.0f;
    const auto filled = run(*served, picture);
    expectKnownPixelsKept(picture, filled);
    const int wall = outputByte(0.46f);
    int worst = 0;
    for (const auto& [sx, sy] : stray)
        for (int y = sy - 3; y <= sy + 3; ++y)
            for (int x = sx - 3; x <= sx + 3; ++x)
                if (picture.masked(x, y))
                    worst = std::max(worst, redAt(filled, width, x, y) - wall);
    EXPECT_LT(worst, 20) << "the stray pixels' light spread into the hole";
}

TEST_F(ExemplarFillTest, FillsHolesAtTheBorderFromTheRestOfThePicture) {
    const int width = 96, height = 80;
    const struct {
        const char* name;
        std::function<bool(int, int)> hole;
    } cases[] = {
        {"corner", [](int x, int y) { return x < 24 && y < 20; }},
        {"bottom edge", [](int, int y) { return y >= 70; }},
        {"right edge", [](int x, int y) { return x >= 84 && y >= 20 && y < 60; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture = makePicture(width, height, checker, c.hole);
        const auto filled = run(*served, picture);
        expectKnownPixelsKept(picture, filled);
        EXPECT_GT(textureRatio(picture, filled), 0.6);
    }
}

TEST_F(ExemplarFillTest, NothingMaskedGivesThePictureBackAndEverythingMaskedStillGivesAPicture) {
    const Picture untouched = makePicture(64, 48, checker, [](int, int) { return false; });
    const auto same = run(*served, untouched);
    expectKnownPixelsKept(untouched, same);

    // Nothing to copy from: the smooth fill's answer, one flat value per channel.
    const Picture everything = makePicture(64, 48, checker, [](int, int) { return true; });
    const auto flat = run(*served, everything);
    ASSERT_EQ(flat.size(), everything.count() * 3);
    for (std::size_t i = 0; i < everything.count(); ++i)
        for (std::size_t c = 0; c < 3; ++c)
            ASSERT_EQ(flat[i * 3 + c], flat[c]) << "pixel " << i;
}

TEST_F(ExemplarFillTest, PicturesTooSmallForItsPatchesGetTheSmoothFill) {
    const struct { int width, height; } sizes[] = {{8, 8}, {16, 8}, {8, 24}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const Picture picture = makePicture(size.width, size.height, stripes, [&](int x, int y) {
            return x >= size.width / 4 && x < size.width * 3 / 4 && y >= 2 && y < size.height - 2;
        });
        const auto filled = run(*served, picture);
        expectKnownPixelsKept(picture, filled);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const int red = redAt(filled, size.width, x, y);
                ASSERT_GE(red, outputByte(0.1f) - 1) << x << "," << y;
                ASSERT_LE(red, outputByte(0.9f) + 1) << x << "," << y;
            }
    }
}

TEST_F(ExemplarFillTest, TheSameInputGivesTheSameFill) {
    const Picture picture = makePicture(160, 120, diagonal, [](int x, int y) {
        return std::hypot(x - 70.0, y - 60.0) < 25 || (x >= 120 && y >= 100);
    });
    const auto first = run(*served, picture);
    const auto second = run(*served, picture);
    EXPECT_EQ(first, second);
}

} // namespace
} // namespace vx
