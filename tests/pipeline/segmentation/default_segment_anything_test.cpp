// The default models staged in the build's bundle, loaded through the factory as the app loads
// them: a tap on a clear object in a sample photo gives small, medium and large candidates that
// hold the tap, nest, and stay on the object.
#include "pipeline/segmentation/core_ml_segment_anything.h"
#include "pipeline/segmentation/mask_reach.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "tests/pipeline/segmentation/segmentation_fixtures.h"
#include "tests/pipeline/segmentation/tap_cases.h"
#include "tests/pipeline/segmentation/traced_outlines.h"
#include "tests/support/sample_photos.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace vx;

struct Candidate {
    std::vector<bool> inside;
    std::size_t width = 0;
    std::size_t area = 0;
    std::size_t minX = SIZE_MAX, minY = SIZE_MAX, maxX = 0, maxY = 0;
    bool holds(std::size_t x, std::size_t y) const { return inside[y * width + x]; }
};

Candidate candidateOf(const ci::CIImage& mask) {
    const auto bitmap = ci::CIContext().createCGImage(mask, mask.extent());
    EXPECT_TRUE(bitmap);
    Candidate c;
    c.width = bitmap->width();
    c.inside.resize(bitmap->width() * bitmap->height());
    for (std::size_t y = 0; y < bitmap->height(); ++y)
        for (std::size_t x = 0; x < bitmap->width(); ++x)
            if (bitmap->row(y)[x * 4 + 3] == 255) {
                c.inside[y * c.width + x] = true;
                ++c.area;
                c.minX = std::min(c.minX, x);
                c.maxX = std::max(c.maxX, x);
                c.minY = std::min(c.minY, y);
                c.maxY = std::max(c.maxY, y);
            }
    return c;
}

// The candidates of one tap with the default models staged in the build, loaded as the app
// loads them.
std::vector<ci::CIImage> tapMasks(const ci::CIImage& photo, cg::CGPoint point) {
    foundation::Bundle bundle(vx::testing::kBuildBundle);
    auto segmenter = SegmentAnythingFactory(bundle).makeSegmentAnything();
    concurrency::syncWait(segmenter->prepare(photo));
    return concurrency::syncWait(segmenter->segment(point));
}

struct Tap {
    const char* photo;
    cg::CGPoint point;
    // Where every candidate must lie (photo pixels from the top-left), and the medium one's
    // least height: the object around the tap.
    std::size_t left, top, right, bottom;
    std::size_t mediumHeight;
};

class DefaultSegmentAnythingTest : public ::testing::TestWithParam<Tap> {};

TEST_P(DefaultSegmentAnythingTest, ATapOnAClearObjectGivesNestedCandidatesOnIt) {
    const Tap& tap = GetParam();
    VX_REQUIRE_SAMPLE_PHOTO(path, tap.photo);
    const auto photo = ci::CIImage::fromFile(path);
    ASSERT_TRUE(photo);
    const auto masks = tapMasks(*photo, tap.point);
    ASSERT_EQ(masks.size(), 3u);
    std::vector<Candidate> candidates;
    for (const auto& mask : masks) {
        EXPECT_EQ(mask.extent(), photo->extent());
        candidates.push_back(candidateOf(mask));
    }
    const auto x = static_cast<std::size_t>(tap.point.x), y = static_cast<std::size_t>(tap.point.y);
    const char* names[] = {"small", "medium", "large"};
    for (std::size_t i = 0; i < 3; ++i) {
        const Candidate& c = candidates[i];
        EXPECT_TRUE(c.holds(x, y)) << names[i] << " misses the tap";
        EXPECT_GE(c.minX, tap.left) << names[i];
        EXPECT_GE(c.minY, tap.top) << names[i];
        EXPECT_LE(c.maxX, tap.right) << names[i];
        EXPECT_LE(c.maxY, tap.bottom) << names[i];
    }
    for (std::size_t i = 0; i + 1 < 3; ++i) {
        EXPECT_LT(candidates[i].area, candidates[i + 1].area) << names[i];
        std::size_t outside = 0;
        for (std::size_t p = 0; p < candidates[i].inside.size(); ++p)
            outside += candidates[i].inside[p] && !candidates[i + 1].inside[p];
        // The blur can move an edge by a pixel or so; the regions themselves nest.
        EXPECT_LT(outside, candidates[i].area / 50 + 10) << names[i] << " is not inside the next";
    }
    EXPECT_GE(candidates[1].maxY - candidates[1].minY, tap.mediumHeight);
}

INSTANTIATE_TEST_SUITE_P(
    SamplePhotos, DefaultSegmentAnythingTest,
    ::testing::Values(
        // The coffee in the cup: on the cup with its rim and handle, not the saucer's far side
        // or the table.
        Tap{"coffee.png", {290, 150}, 150, 0, 440, 340, 50},
        // The rocket on its pad: the narrow white body, not the sky or the towers.
        Tap{"rocket.jpg", {322, 260}, 290, 140, 390, 427, 150}),
    [](const ::testing::TestParamInfo<Tap>& info) {
        return std::string(info.param.photo).substr(0, std::string(info.param.photo).find('.'));
    });

// A candidate reaches past its object's edge by the least reach of the photo; shrunk back by
// it (a pixel stays where every pixel of the disc around it is inside, the photo's outside
// counting as inside), it is the object's own outline again.
std::vector<bool> shrunkBack(const Candidate& candidate, std::size_t height) {
    const double reach = vx::leastEdgeReach(double(candidate.width), double(height));
    const int r = int(reach), width = int(candidate.width);
    std::vector<bool> kept(candidate.inside.size());
    for (int y = 0; y < int(height); ++y)
        for (int x = 0; x < width; ++x) {
            bool all = candidate.inside[std::size_t(y) * candidate.width + std::size_t(x)];
            for (int dy = -r; dy <= r && all; ++dy)
                for (int dx = -r; dx <= r && all; ++dx) {
                    const int u = x + dx, v = y + dy;
                    if (dx * dx + dy * dy <= reach * reach && u >= 0 && v >= 0 && u < width &&
                        v < int(height))
                        all = candidate.inside[std::size_t(v) * candidate.width + std::size_t(u)];
                }
            kept[std::size_t(y) * candidate.width + std::size_t(x)] = all;
        }
    return kept;
}

// How well a candidate, shrunk back by its reach, covers a traced outline.
double overlapWithOutline(const Candidate& candidate, std::size_t height,
                          const vx::testing::PersonOutline& outline) {
    const int width = int(candidate.width);
    return vx::testing::intersectionOverUnion(
        vx::testing::Coverage{width, int(height), shrunkBack(candidate, height)},
        vx::testing::filled(outline, width, int(height)));
}

struct TapOnObject {
    const char* name;
    const char* photo;
    cg::CGPoint point; // photo pixels from the top left
    const vx::testing::PersonOutline* outline;
};

class TapOnObjectTest : public ::testing::TestWithParam<TapOnObject> {};

// The best of the three candidates covers the whole object the tap lies in, across its inner
// edges, and no more.
TEST_P(TapOnObjectTest, TheBestCandidateCoversTheWholeObject) {
    const TapOnObject& tap = GetParam();
    VX_REQUIRE_SAMPLE_PHOTO(path, tap.photo);
    const auto photo = ci::CIImage::fromFile(path);
    ASSERT_TRUE(photo);
    const auto masks = tapMasks(*photo, tap.point);
    ASSERT_EQ(masks.size(), 3u);
    double best = 0;
    std::string each;
    for (const auto& mask : masks) {
        const double overlap = overlapWithOutline(
            candidateOf(mask), std::size_t(photo->extent().height()), *tap.outline);
        best = std::max(best, overlap);
        each += " " + std::to_string(overlap);
    }
    EXPECT_GE(best, 0.75) << "small, medium, large:" << each;
}

const auto tapName = [](const ::testing::TestParamInfo<TapOnObject>& info) {
    return std::string(info.param.name);
};

INSTANTIATE_TEST_SUITE_P(
    TracedObjects, TapOnObjectTest,
    ::testing::Values(
        TapOnObject{"CupTappedOnItsBody", "coffee.png", {300, 225}, &vx::testing::kCupOutline},
        TapOnObject{"CupTappedOnTheCoffee", "coffee.png", {290, 150}, &vx::testing::kCupOutline},
        TapOnObject{"Astronaut", "astronaut.png", {100, 400}, &vx::testing::kAstronautOutline},
        TapOnObject{"Cameraman", "camera.png", {80, 350}, &vx::testing::kCameramanOutline},
        // A man in dark clothes on a dark ground, full length in a wide photo, a ball over his
        // hands: the segmenter's view of the whole photo misses his legs.
        TapOnObject{"BallPlayer", "basketball1.png", {90, 250}, &vx::testing::kBallPlayerOutline},
        // The same man a moment later, tapped on his chest: the segmenter's view of the whole
        // photo holds his torso alone, and a view framed on it ends his legs at its side.
        TapOnObject{"BallPlayerAgain",
                    "basketball2.png",
                    {100, 200},
                    &vx::testing::kBallPlayerAgainOutline},
        // The man on the right, cut off by the photo's right and bottom edges, tapped on his
        // patterned shirt.
        TapOnObject{"Catcher", "basketball1.png", {580, 300}, &vx::testing::kCatcherOutline},
        TapOnObject{
            "CatcherAgain", "basketball2.png", {570, 300}, &vx::testing::kCatcherAgainOutline},
        // A person and not the ball at his foot, which the segmenter sees with him.
        TapOnObject{"Footballer", "messi5.jpg", {250, 140}, &vx::testing::kFootballerOutline},
        // A coin among others of its kind on a plain ground; the segmenter, looking closer around
        // the tap, sees the coins as one shape, which is no person.
        TapOnObject{"Coin", "coins.png", {333, 55}, &vx::testing::kCoinOutline},
        // A dark shape the person segmenter takes for a person, closed all round by its edge.
        TapOnObject{"Horse", "horse.png", {200, 150}, &vx::testing::kHorseOutline},
        // Stripes and eyes stronger than the outline, which fades into a blurred background
        // and runs off three sides of the photo.
        TapOnObject{"Cat", "chelsea.png", {250, 180}, &vx::testing::kCatOutline},
        TapOnObject{
            "HelmetedHeadCoin", "coins.png", {348, 187}, &vx::testing::kHelmetedHeadCoinOutline},
        // Objects inside a larger one the tap also offers: a patch on a person, an eye.
        TapOnObject{
            "MissionPatch", "astronaut.png", {172, 385}, &vx::testing::kMissionPatchOutline},
        TapOnObject{"CatsEye", "chelsea.png", {160, 125}, &vx::testing::kCatEyeOutline},
        // A tap on a dark patch of a ball whose outline is weaker than the patch's edge.
        TapOnObject{"Football", "messi5.jpg", {362, 310}, &vx::testing::kFootballOutline},
        // A lit and a shaded side, on a lit pad that runs off the photo's bottom.
        TapOnObject{"Rocket", "rocket.jpg", {322, 260}, &vx::testing::kRocketOutline},
        // Fruit on a textured ground, tapped on a highlight too, and in a shadow as dark as the
        // ground beside it.
        TapOnObject{"AppleTappedOnItsBody", "apple.jpg", {250, 300}, &vx::testing::kAppleOutline},
        TapOnObject{
            "AppleTappedOnAHighlight", "apple.jpg", {130, 170}, &vx::testing::kAppleOutline},
        TapOnObject{
            "OrangeTappedOnItsLitSide", "orange.jpg", {350, 250}, &vx::testing::kOrangeOutline},
        TapOnObject{
            "OrangeTappedInItsShadow", "orange.jpg", {110, 300}, &vx::testing::kOrangeOutline},
        // One sweet among others, its shadow beside it.
        TapOnObject{"Sweet", "smarties.png", {205, 210}, &vx::testing::kSweetOutline},
        // A drawing the person segmenter takes in part for a person: parts of other colours,
        // each closed by a thin black line; the tail is a piece of the silhouette on its own.
        TapOnObject{"FishTappedOnItsBody", "HappyFish.jpg", {165, 110}, &vx::testing::kFishOutline},
        TapOnObject{"FishTappedOnItsTail", "HappyFish.jpg", {230, 110}, &vx::testing::kFishOutline},
        // Black wings with white spots, whose edges are stronger than the wings' outline, on a
        // leaf and a ground partly as dark as they are.
        TapOnObject{
            "ButterflyTappedOnAWing", "butterfly.jpg", {100, 200}, &vx::testing::kButterflyOutline},
        TapOnObject{"ButterflyTappedOnItsBody",
                    "butterfly.jpg",
                    {232, 180},
                    &vx::testing::kButterflyOutline},
        // Fur of the colours of the branch it sits on, its tail soft against a blurred ground;
        // the person segmenter takes it for a person, its silhouette running on into the branch
        // and the ground at the photo's bottom.
        TapOnObject{"SquirrelTappedOnItsBack",
                    "squirrel_cls.jpg",
                    {200, 250},
                    &vx::testing::kSquirrelOutline},
        TapOnObject{"SquirrelTappedOnItsTail",
                    "squirrel_cls.jpg",
                    {165, 280},
                    &vx::testing::kSquirrelOutline},
        // A label with lettering inside, its white rim between its dark ground and the box's,
        // closed by a thin dark line.
        TapOnObject{"BoxBadge", "box.png", {135, 110}, &vx::testing::kBoxBadgeOutline},
        // A white model shuttle on a pale, mottled wall it barely differs from, its brown tank
        // between, on a dark stand beside a person: tapped in the shade beside the tank, on the
        // tank, on a booster, and on its white parts, where the regions leak onto the wall at once.
        TapOnObject{
            "ShuttleTappedInTheShade", "astronaut.png", {410, 200}, &vx::testing::kShuttleOutline},
        TapOnObject{
            "ShuttleTappedOnItsTank", "astronaut.png", {415, 100}, &vx::testing::kShuttleOutline},
        TapOnObject{
            "ShuttleTappedOnABooster", "astronaut.png", {445, 150}, &vx::testing::kShuttleOutline},
        TapOnObject{"ShuttleTappedOnTheOrbiter",
                    "astronaut.png",
                    {392, 100},
                    &vx::testing::kShuttleOutline},
        TapOnObject{"ShuttleTappedOnTheOtherBooster",
                    "astronaut.png",
                    {388, 60},
                    &vx::testing::kShuttleOutline}),
    tapName);

// Objects the tap does not cover yet.
INSTANTIATE_TEST_SUITE_P(DISABLED_TracedObjectsNotYetCovered, TapOnObjectTest,
                         ::testing::Values(
                             // The tip of the shuttle's wing: the regions step past it onto a
                             // closed patch of the wall.
                             TapOnObject{"ShuttleTappedOnItsWingTip",
                                         "astronaut.png",
                                         {372, 232},
                                         &vx::testing::kShuttleOutline}),
                         tapName);

// A traced person cut from their photo and pasted onto a photo of nobody (rocket.jpg, 1024 × 768),
// `height` of its height, the top left of their outline's box at 30 % across and 10 % down; the
// tap lies where it lay in their own photo.
struct PastedPerson {
    const char* name;
    const vx::testing::PersonOutline* outline;
    const char* photo;
    cg::CGPoint point; // in the person's own photo
    double height;
};

class PastedPersonTest : public ::testing::TestWithParam<PastedPerson> {};

// A person standing smaller in a wider photo than the one they were traced in is still outlined.
TEST_P(PastedPersonTest, ATapOnThemGivesTheirOutline) {
    const PastedPerson& person = GetParam();
    VX_REQUIRE_SAMPLE_PHOTO(backdropPath, "rocket.jpg");
    VX_REQUIRE_SAMPLE_PHOTO(path, person.photo);
    const auto backdrop = ci::CIImage::fromFile(backdropPath);
    const auto source = ci::CIImage::fromFile(path);
    ASSERT_TRUE(backdrop && source);
    const int width = 1024, height = 768;
    const ci::CIImage scaled = backdrop->transformed(cg::CGAffineTransform::scale(
        width / backdrop->extent().width(), height / backdrop->extent().height()));
    const auto back = ci::CIContext().createCGImage(scaled, scaled.extent());
    const auto own = ci::CIContext().createCGImage(*source, source->extent());
    ASSERT_TRUE(back && own);
    const auto placed =
        vx::testing::pasted(*person.outline, width, height, person.height, 0.3, 0.1);
    const vx::testing::Coverage& truth = placed.truth;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* from = back->row(std::size_t(y)) + std::size_t(x) * 4;
            if (truth.at(x, y)) {
                const auto [sx, sy] = placed.sourceOf(x, y, own->width(), own->height());
                from = own->row(sy) + sx * 4;
            }
            std::copy(from, from + 3, &pixels[(std::size_t(y) * width + x) * 4]);
            pixels[(std::size_t(y) * width + x) * 4 + 3] = 255;
        }
    const ci::CIImage photo(
        *cg::CGImage::create(width, height, 8, 32, width * 4, cg::CGColorSpace::sRGB(),
                             {cg::CGImageAlphaInfo::noneSkipLast}, std::move(pixels)));
    const auto masks = tapMasks(photo, {person.point.x * placed.scale + placed.dx,
                                        person.point.y * placed.scale + placed.dy});
    ASSERT_EQ(masks.size(), 3u);
    double best = 0;
    std::string each;
    for (const auto& mask : masks) {
        const double overlap = vx::testing::intersectionOverUnion(
            vx::testing::Coverage{width, height, shrunkBack(candidateOf(mask), height)}, truth);
        best = std::max(best, overlap);
        each += " " + std::to_string(overlap);
    }
    EXPECT_GE(best, 0.75) << "small, medium, large:" << each;
}

INSTANTIATE_TEST_SUITE_P(
    TracedPeople, PastedPersonTest,
    ::testing::Values(
        PastedPerson{
            "AstronautAThird", &vx::testing::kAstronautOutline, "astronaut.png", {100, 400}, 0.3},
        PastedPerson{
            "CameramanAHalf", &vx::testing::kCameramanOutline, "camera.png", {80, 350}, 0.5},
        PastedPerson{"FootballerFourFifths",
                     &vx::testing::kFootballerOutline,
                     "messi5.jpg",
                     {250, 140},
                     0.8},
        // Both moments of the man with the ball, tapped on his shirt and on his chest.
        PastedPerson{
            "BallPlayerAHalf", &vx::testing::kBallPlayerOutline, "basketball1.png", {90, 250}, 0.5},
        PastedPerson{"BallPlayerAgainAHalf",
                     &vx::testing::kBallPlayerAgainOutline,
                     "basketball2.png",
                     {100, 200},
                     0.5},
        // Smaller, so that the segmenter's view of the whole photo spills around them or misses
        // them: a closer look finds them.
        PastedPerson{"FootballerAThird",
                     &vx::testing::kFootballerOutline,
                     "messi5.jpg",
                     {250, 140},
                     1.0 / 3},
        PastedPerson{
            "FootballerAQuarter", &vx::testing::kFootballerOutline, "messi5.jpg", {250, 140}, 0.25},
        PastedPerson{"BallPlayerAgainAThird",
                     &vx::testing::kBallPlayerAgainOutline,
                     "basketball2.png",
                     {100, 200},
                     1.0 / 3},
        PastedPerson{"BallPlayerAgainAQuarter",
                     &vx::testing::kBallPlayerAgainOutline,
                     "basketball2.png",
                     {100, 200},
                     0.25},
        PastedPerson{"BallPlayerAThird",
                     &vx::testing::kBallPlayerOutline,
                     "basketball1.png",
                     {90, 250},
                     1.0 / 3},
        PastedPerson{"BallPlayerAQuarter",
                     &vx::testing::kBallPlayerOutline,
                     "basketball1.png",
                     {90, 250},
                     0.25},
        PastedPerson{"AstronautAQuarter",
                     &vx::testing::kAstronautOutline,
                     "astronaut.png",
                     {100, 400},
                     0.25},
        PastedPerson{
            "CameramanAQuarter", &vx::testing::kCameramanOutline, "camera.png", {80, 350}, 0.25}),
    [](const ::testing::TestParamInfo<PastedPerson>& info) {
        return std::string(info.param.name);
    });

// A ball with dark patches on a plain lawn: a patch's edge is stronger than the ball's outline,
// so the regions that grow from a tap on a patch jump from the patch straight to the lawn, and a
// patch alone is too small to come back through the blur after the masks are stretched.
struct PatchedBall {
    static constexpr int kWidth = 512, kHeight = 384, kCentreX = 256, kCentreY = 192, kRadius = 40;
    // Where the patches lie, from the ball's centre, and their radius.
    static constexpr int kPatches[][2] = {{0, 0}, {-22, -16}, {22, -16}, {-20, 20}, {21, 19}};
    static constexpr int kPatchRadius = 6;

    static bool onBall(int x, int y) {
        const int dx = x - kCentreX, dy = y - kCentreY;
        return dx * dx + dy * dy <= kRadius * kRadius;
    }
    static bool onPatch(int x, int y) {
        for (const auto& patch : kPatches) {
            const int dx = x - kCentreX - patch[0], dy = y - kCentreY - patch[1];
            if (dx * dx + dy * dy <= kPatchRadius * kPatchRadius)
                return onBall(x, y);
        }
        return false;
    }
    static ci::CIImage photo() {
        std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = &pixels[(std::size_t(y) * kWidth + x) * 4];
                const std::uint8_t lawn[] = {70, 125, 55}, ball[] = {225, 210, 60},
                                   patch[] = {45, 30, 85};
                const std::uint8_t* colour = onPatch(x, y) ? patch : onBall(x, y) ? ball : lawn;
                std::copy(colour, colour + 3, p);
                p[3] = 255;
            }
        return ci::CIImage(
            *cg::CGImage::create(kWidth, kHeight, 8, 32, kWidth * 4, cg::CGColorSpace::sRGB(),
                                 {cg::CGImageAlphaInfo::noneSkipLast}, std::move(pixels)));
    }
};

struct BallTap {
    const char* name;
    cg::CGPoint point; // photo pixels from the top left
};

class PatchedBallTest : public ::testing::TestWithParam<BallTap> {};

TEST_P(PatchedBallTest, EveryCandidateHoldsTheTapAndOneIsTheBall) {
    const cg::CGPoint point = GetParam().point;
    const auto masks = tapMasks(PatchedBall::photo(), point);
    ASSERT_EQ(masks.size(), 3u);
    const char* names[] = {"small", "medium", "large"};
    const std::size_t ballArea =
        std::size_t(std::lround(std::acos(-1.0) * PatchedBall::kRadius * PatchedBall::kRadius));
    double best = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const Candidate c = candidateOf(masks[i]);
        EXPECT_GT(c.area, 0u) << names[i] << " is empty";
        if (c.area == 0)
            continue;
        EXPECT_TRUE(c.holds(std::size_t(point.x), std::size_t(point.y)))
            << names[i] << " misses the tap";
        EXPECT_LT(c.area, 2 * ballArea) << names[i] << " floods the lawn";
        std::size_t both = 0, ball = 0;
        for (int y = 0; y < PatchedBall::kHeight; ++y)
            for (int x = 0; x < PatchedBall::kWidth; ++x) {
                both += c.holds(x, y) && PatchedBall::onBall(x, y);
                ball += PatchedBall::onBall(x, y);
            }
        best = std::max(best, double(both) / double(ball + c.area - both));
    }
    EXPECT_GE(best, 0.75) << "no candidate covers the ball";
}

INSTANTIATE_TEST_SUITE_P(Taps, PatchedBallTest,
                         ::testing::Values(BallTap{"OnThePatchInTheMiddle", {257, 193}},
                                           BallTap{"OnAPatchNearTheEdge", {277, 211}}),
                         [](const ::testing::TestParamInfo<BallTap>& info) {
                             return std::string(info.param.name);
                         });

// Cases of the tap_quality bench (tap_cases.h, seed 1): an object or a drawn shape pasted at a
// random place and size, tapped at a random point inside it. One candidate outlines it, and the
// largest does not spill past it by more than 30 % of its area.
struct PastedTap {
    const char* name;
    int index;
};

class PastedTapTest : public ::testing::TestWithParam<PastedTap> {};

TEST_P(PastedTapTest, OneCandidateOutlinesTheObjectAndTheLargestStaysOnIt) {
    // The cases are made from every sample photo: without one of them they are other cases.
    std::map<std::string, std::unique_ptr<vx::testing::Picture>> loaded;
    for (const std::string& name : vx::testing::tapBackdrops()) {
        VX_REQUIRE_SAMPLE_PHOTO(path, name);
        auto picture = vx::testing::pictureOf(path);
        ASSERT_TRUE(picture) << name;
        loaded[name] = std::make_unique<vx::testing::Picture>(std::move(*picture));
    }
    const vx::testing::TapCase c =
        vx::testing::makeTapCase(1, GetParam().index, [&](const std::string& name) {
            const auto found = loaded.find(name);
            return found == loaded.end() ? nullptr : found->second.get();
        });
    ASSERT_FALSE(c.truth.covered.empty());
    const auto masks = tapMasks(vx::testing::imageOf(c.photo), {c.tapX, c.tapY});
    ASSERT_EQ(masks.size(), 3u);
    std::vector<vx::testing::Coverage> candidates;
    for (const auto& mask : masks)
        candidates.push_back(vx::testing::coverageOf(mask));
    const vx::testing::TapScore score = vx::testing::scoreOf(candidates, c.truth);
    EXPECT_GE(score.best, 0.75) << c.name << ", small, medium, large: " << score.each[0] << " "
                                << score.each[1] << " " << score.each[2];
    EXPECT_LE(score.spill, 0.3) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    TapQualitySample, PastedTapTest,
    ::testing::Values(PastedTap{"MissionPatchOnCamera", 1}, PastedTap{"SquareOnTexture", 3},
                      PastedTap{"DiscOnPlain", 19}, PastedTap{"CatOnBrick", 29},
                      PastedTap{"SquareOnPlain", 39}, PastedTap{"OrangeOnSweets", 64},
                      PastedTap{"LetterOnFootball", 73}, PastedTap{"BadgeOnPlain", 102},
                      // A ring's middle shows the ground: it stays open.
                      PastedTap{"RingOnPlain", 2}, PastedTap{"RingOnGraded", 161},
                      // A shape on what the person segmenter takes for a person (a man holding
                      // it, fruit or coins filling the photo) is what was tapped.
                      PastedTap{"SquareHeldByAMan", 17}, PastedTap{"LetterOnAnOrange", 38},
                      PastedTap{"LetterOnCoins", 71}, PastedTap{"DiscOnAnApple", 91},
                      // A shape standing clearly off the colour of a blob the segmenter takes for
                      // a person without a closer look to confirm it.
                      PastedTap{"PlainDiscOnAnApple", 44}, PastedTap{"GradedDiscOnAnApple", 112},
                      PastedTap{"GradedSquareOnTheFootballPhoto", 28}),
    [](const ::testing::TestParamInfo<PastedTap>& info) { return std::string(info.param.name); });

} // namespace
