// The people step's helpers: the default selection count, the union of masks, the cut-out
// thumbnail (steps, sizes, fallbacks) and the photo selection that loads one.
#include "pipeline/segmentation/person_selection.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/failure_injection.h"
#include "tests/platform/coreimage/image_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ci::CIImage;
using vx::Mask;
using vx::testing::Pixel8;
using vx::testing::pixelAt;

// The size of a person comes from the rectangle alone, since the image is empty. With a height of
// 1 the width is the area.
Mask maskOfArea(double width, double height) {
    return {CIImage::empty(), cg::CGRect(0, 0, width, height)};
}

TEST(DefaultPeopleSelectionCountTest, CountsThePeopleBelowTheLargestMoreThanTwofoldJump) {
    struct Case {
        const char* what;
        std::vector<double> areas;
        int expected;
    };
    // The areas are compared in ascending order, each with the one before. For 100, 150, 1000,
    // 1200 the ratios are 1.5, about 6.7 and 1.2, so the largest jump lies after two people and
    // the answer is 2. For 100, 300, 900 both ratios are 3 and the earlier one counts, which gives
    // 1. For 0, 500, 600 the step from zero has no ratio, and 1.2 is too small, which gives 0.
    const Case cases[] = {
        {"nobody", {}, 0},
        {"one person", {500}, 1},
        {"one small person among large ones", {100, 150, 1000, 1200}, 2},
        {"no jump beyond twofold", {100, 190, 370}, 0},
        {"equal jumps: the first wins", {100, 300, 900}, 1},
        {"a previous area of zero is skipped", {0, 500, 600}, 0},
        {"exactly twofold is no jump", {100, 200}, 0},
        {"given in any order", {1200, 100, 1000, 150}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Mask> masks;
        for (double area : c.areas)
            masks.push_back(maskOfArea(area, 1));
        EXPECT_EQ(vx::defaultPeopleSelectionCount(masks), c.expected);
    }
}

// A constant colour has no bounds of its own, so the crop is what gives the image a finite extent.
CIImage square(const ci::CIColor& colour, double x, double y, double side) {
    return CIImage::constantColor(colour).cropped({x, y, side, side});
}

// Renders just the one-pixel region at (x, y), so the wanted pixel is at (0, 0) of the bitmap
// whichever way its rows run. A failed render is reported here and yields a zero pixel instead of
// reading an absent bitmap.
Pixel8 pixelOf(const CIImage& image, double x, double y) {
    const auto bitmap = ci::CIContext().createCGImage(image, {x, y, 1, 1});
    EXPECT_TRUE(bitmap);
    return bitmap ? pixelAt(*bitmap, 0, 0) : Pixel8{};
}

TEST(MergeMasksTest, NoneIsNothingAndOneIsTheVeryImage) {
    EXPECT_FALSE(vx::mergeMasks({}));
    const CIImage only = square(ci::CIColor::white(), 0, 0, 10);
    const auto merged = vx::mergeMasks({{only, {0, 0, 10, 10}}});
    ASSERT_TRUE(merged);
    // Identity, not equal pixels: a single mask must be handed back without being rendered.
    EXPECT_TRUE(merged->isIdenticalTo(only));
}

TEST(MergeMasksTest, SeveralAreRenderedWithEachLaterMaskOverTheOnesBefore) {
    const CIImage background = square({0, 0, 1, 1}, 0, 0, 20); // the photo-sized first mask
    const CIImage red = square({1, 0, 0, 1}, 2, 2, 10);
    const CIImage green = square({0, 1, 0, 1}, 8, 8, 10);
    // The background's rectangle is left empty, yet the result must span 20 x 20, so the extent
    // has to come from the images and not from the rectangles.
    const auto merged =
        vx::mergeMasks({{background, {}}, {red, {2, 2, 10, 10}}, {green, {8, 8, 10, 10}}});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->extent(), cg::CGRect(0, 0, 20, 20));
    // Red covers 2 to 12 and green 8 to 18 on both axes. So (9, 9) lies in both, (3, 3) in red
    // only and (19, 0) in neither.
    EXPECT_EQ(pixelOf(*merged, 9, 9), (Pixel8{0, 255, 0, 255}));  // green over red
    EXPECT_EQ(pixelOf(*merged, 3, 3), (Pixel8{255, 0, 0, 255}));  // red over blue
    EXPECT_EQ(pixelOf(*merged, 19, 0), (Pixel8{0, 0, 255, 255})); // the first alone
    // Rendered: a bitmap image, not the recipe.
    EXPECT_FALSE(merged->isIdenticalTo(green.composited(red.composited(background))));
}

TEST(MergeMasksTest, FailedRenderGivesTheCompositeItself) {
    ci::testing::ScopedFailure failure(ci::testing::kRenderFailure);
    // The squares span 0 to 4 and 2 to 6, so their union is 6 x 6. Only the extent is compared,
    // because reading a pixel would need a render too.
    const auto merged = vx::mergeMasks(
        {{square(ci::CIColor::white(), 0, 0, 4), {}}, {square(ci::CIColor::white(), 2, 2, 4), {}}});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->extent(), cg::CGRect(0, 0, 6, 6));
}

// A photo whose left half is red and right half blue, and a mask over a square of its left part.
CIImage twoColourPhoto(double width, double height) {
    // The red square takes the longer side so that it fills the full height before being cut to
    // half the width. The blue behind it is unbounded, which makes the last crop necessary. For
    // 400 x 200, red spans x 0 to 200 and blue 200 to 400.
    return square({1, 0, 0, 1}, 0, 0, std::max(width, height))
        .cropped({0, 0, width / 2, height})
        .composited(CIImage::constantColor({0, 0, 1, 1}))
        .cropped({0, 0, width, height});
}

TEST(CutOutThumbnailTest, PersonInColourOverTheBlurredGreyPhotoCroppedToTheBounds) {
    const CIImage photo = twoColourPhoto(400, 200);
    // The mask spans 50 to 150 on both axes, wholly inside the red half, so the person at (100,
    // 100) is pure red.
    const CIImage mask = square(ci::CIColor::white(), 50, 50, 100);
    const CIImage thumbnail = vx::makeCutOutThumbnail(photo, mask, {0, 0, 300, 200});
    EXPECT_EQ(thumbnail.extent(), cg::CGRect(0, 0, 300, 200));
    EXPECT_EQ(pixelOf(thumbnail, 100, 100), (Pixel8{255, 0, 0, 255})); // the person, in colour
    // Outside the person: the blurred photo's smallest channel as grey, which is 0 away from
    // the red-blue border (red and blue each have a zero channel), and opaque.
    const Pixel8 background = pixelOf(thumbnail, 280, 100);
    EXPECT_EQ(background[0], background[1]);
    EXPECT_EQ(background[1], background[2]);
    EXPECT_EQ(background[3], 255);
}

TEST(CutOutThumbnailTest, ThumbnailIsScaledToAtMost512PixelsAndNeverEnlarged) {
    struct Case {
        cg::CGRect bounds;
        double width, height;
    };
    // The longer side decides the scale, capped at 1. For 1200 x 2000 it is 512 / 2000 = 0.256,
    // and 1200 x 0.256 = 307.2. For 2048 x 1024 it is 0.25, and 300 x 450 already fits.
    const Case cases[] = {
        {{100, 100, 1200, 2000}, 307.2, 512},
        {{0, 0, 300, 450}, 300, 450},
        {{0, 0, 2048, 1024}, 512, 256},
    };
    const CIImage photo = twoColourPhoto(2400, 2400);
    const CIImage mask = square(ci::CIColor::white(), 500, 500, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bounds.width() << " x " << c.bounds.height());
        const CIImage thumbnail = vx::makeCutOutThumbnail(photo, mask, c.bounds);
        // A rendered image has whole pixels, so a width such as 307.2 can only be met to within
        // one.
        EXPECT_NEAR(thumbnail.extent().width(), c.width, 1.0);
        EXPECT_NEAR(thumbnail.extent().height(), c.height, 1.0);
        // The first case has bounds starting at (100, 100), so this also checks that the crop's
        // offset is removed.
        EXPECT_EQ(thumbnail.extent().minX(), 0);
        EXPECT_EQ(thumbnail.extent().minY(), 0);
    }
}

// Each block makes one filter or the render fail, and the failure ends with its block, so the
// cases don't affect each other.
TEST(CutOutThumbnailTest, FailingStepsFallBack) {
    const CIImage photo = twoColourPhoto(100, 100);
    const CIImage mask = square(ci::CIColor::white(), 10, 10, 20);
    {
        SCOPED_TRACE("no cut-out: the photo itself");
        ci::testing::ScopedFailure failure("CISourceInCompositing");
        EXPECT_TRUE(vx::makeCutOutThumbnail(photo, mask, {0, 0, 50, 50}).isIdenticalTo(photo));
    }
    {
        SCOPED_TRACE("no blur: the cut-out, uncropped and unscaled");
        ci::testing::ScopedFailure failure("CIBoxBlur");
        const CIImage thumbnail = vx::makeCutOutThumbnail(photo, mask, {0, 0, 50, 50});
        // The extent is still the mask's own square at (10, 10), which shows that neither the crop
        // to 50 x 50 nor the move to the origin took place.
        EXPECT_EQ(thumbnail.extent(), cg::CGRect(10, 10, 20, 20));
    }
    {
        SCOPED_TRACE("no grey: the blurred photo in colour behind the person");
        ci::testing::ScopedFailure failure("CIMinimumComponent");
        const CIImage thumbnail = vx::makeCutOutThumbnail(photo, mask, {0, 0, 100, 100});
        // The point (5, 50) is outside the mask, which spans 10 to 30, and inside the red half,
        // which ends at 50.
        const Pixel8 background = pixelOf(thumbnail, 5, 50);
        EXPECT_GT(background[0], background[2] + 100); // red, not grey
    }
    {
        SCOPED_TRACE("no composite: the cut-out, uncropped, rendered at its own size");
        ci::testing::ScopedFailure failure("CISourceOverCompositing");
        // Unlike the case without blur, this one goes on to the render, so the 20 x 20 cut-out now
        // starts at the origin.
        EXPECT_EQ(vx::makeCutOutThumbnail(photo, mask, {0, 0, 50, 50}).extent(),
                  cg::CGRect(0, 0, 20, 20));
    }
    {
        SCOPED_TRACE("no render: the scaled image");
        ci::testing::ScopedFailure failure(ci::testing::kRenderFailure);
        EXPECT_EQ(vx::makeCutOutThumbnail(photo, mask, {0, 0, 50, 50}).extent(),
                  cg::CGRect(0, 0, 50, 50));
    }
}

// Counts attempts, not successes: the counter goes up before the throw. The failure flag clears
// itself, so just one load fails and the next succeeds.
class CountingSelection final : public vx::PhotoSelection {
public:
    concurrency::Task<CIImage> load() override {
        ++loads;
        if (failNext) {
            failNext = false;
            throw std::runtime_error("no photo");
        }
        co_return twoColourPhoto(200, 100);
    }
    std::string itemIdentifier() const override { return "photo-1"; }

    int loads = 0;
    bool failNext = false;
};

TEST(IndividualMaskPhotoSelectionDecoratorTest, LoadsThePhotoOnceAndRetriesAfterAFailure) {
    auto photo = std::make_shared<CountingSelection>();
    photo->failNext = true;
    vx::IndividualMaskPhotoSelectionDecorator decorator(
        photo, square(ci::CIColor::white(), 20, 20, 40), {0, 0, 100, 100});
    EXPECT_EQ(decorator.itemIdentifier(), "photo-1");
    EXPECT_THROW(concurrency::syncWait(decorator.load()), std::runtime_error);
    const CIImage first = concurrency::syncWait(decorator.load());
    const CIImage second = concurrency::syncWait(decorator.load());
    // Three calls to the decorator reach the photo twice: the failed attempt is not remembered,
    // the second one loads, and the third is answered with the kept thumbnail.
    EXPECT_EQ(photo->loads, 2);
    EXPECT_TRUE(second.isIdenticalTo(first));
    EXPECT_EQ(first.extent(), cg::CGRect(0, 0, 100, 100));
    // The point (30, 30) is inside the mask, 20 to 60, and in the red half of the 200 x 100 photo.
    EXPECT_EQ(pixelOf(first, 30, 30), (Pixel8{255, 0, 0, 255}));
}

} // namespace
