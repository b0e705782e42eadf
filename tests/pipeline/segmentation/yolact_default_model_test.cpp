// The default person model the build stages, through the real loading code, on photos: each
// person is found once, at every photo size, with a mask that covers their traced outline; photos
// without people give nobody.
#include "pipeline/segmentation/mask_reach.h"
#include "pipeline/segmentation/yolact_matched_person_masking.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"
#include "tests/pipeline/segmentation/traced_outlines.h"
#include "tests/platform/coreimage/image_fixtures.h"
#include "tests/support/sample_photos.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using vx::YolactMatchedPersonMasking;

int alphaAt(const ci::CIImage& mask, double x, double y) {
    const auto pixel = ci::CIContext().createCGImage(mask, {x, y, 1, 1});
    return pixel ? vx::testing::pixelAt(*pixel, 0, 0)[3] : -1;
}

class DefaultPersonModelTest : public ::testing::Test {
protected:
    foundation::Bundle bundle{VX_BUNDLE_RESOURCES_DIR};
    YolactMatchedPersonMasking masking{bundle};
};

TEST_F(DefaultPersonModelTest, FindsTheOnePersonInEachPortrait) {
    struct Case {
        const char* photo;
        double faceX, faceY; // the face's centre, bottom-left origin
    };
    const Case cases[] = {{"astronaut.png", 224, 398}, {"camera.png", 206, 370}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        VX_REQUIRE_SAMPLE_PHOTO(path, c.photo);
        const auto photo = ci::CIImage::fromFile(path);
        ASSERT_TRUE(photo);
        const auto masks = masking.personMasks(*photo);
        ASSERT_EQ(masks.size(), 1u);
        const vx::Mask& person = masks[0];
        EXPECT_EQ(person.image.extent(), photo->extent());
        EXPECT_TRUE(person.extent.contains(cg::CGPoint{c.faceX, c.faceY}))
            << person.extent.minX() << " " << person.extent.minY() << " " << person.extent.width()
            << " " << person.extent.height();
        // The face, the hair above it and the body below it are covered; the far side of the photo
        // is not.
        EXPECT_EQ(alphaAt(person.image, c.faceX, c.faceY), 255);
        EXPECT_EQ(alphaAt(person.image, c.faceX, c.faceY + 45), 255);
        EXPECT_EQ(alphaAt(person.image, c.faceX, c.faceY - 150), 255);
        const double farX = c.faceX < photo->extent().midX() ? photo->extent().maxX() - 5 : 5;
        EXPECT_EQ(alphaAt(person.image, farX, photo->extent().maxY() - 5), 0);
    }
}

TEST_F(DefaultPersonModelTest, FindsNobodyInAPhotoWithoutPeople) {
    // A cat's face filling the frame, a cup, a rocket at night (whose nose the body model takes
    // for a person), coins with heads on them, a horse, textures, fruit, a butterfly, a fish, a
    // squirrel, sweets, a box.
    for (const char* name :
         {"coffee.png", "chelsea.png", "rocket.jpg", "coins.png", "horse.png", "brick.png",
          "grass.png", "gravel.png", "apple.jpg", "orange.jpg", "butterfly.jpg", "HappyFish.jpg",
          "squirrel_cls.jpg", "smarties.png", "box.png"}) {
        SCOPED_TRACE(name);
        VX_REQUIRE_SAMPLE_PHOTO(path, name);
        const auto photo = ci::CIImage::fromFile(path);
        ASSERT_TRUE(photo);
        EXPECT_TRUE(masking.personMasks(*photo).empty());
    }
}

using vx::testing::Coverage;
using vx::testing::filled;
using vx::testing::intersectionOverUnion;

// Which pixels a mask covers, row 0 at the top.
Coverage coverageOf(const ci::CIImage& mask) {
    const auto bitmap = ci::CIContext().createCGImage(mask, mask.extent());
    Coverage coverage{int(bitmap->width()), int(bitmap->height()), {}};
    coverage.covered.resize(std::size_t(coverage.width) * std::size_t(coverage.height));
    for (int y = 0; y < coverage.height; ++y)
        for (int x = 0; x < coverage.width; ++x)
            coverage.covered[std::size_t(y) * std::size_t(coverage.width) + x] =
                vx::testing::pixelAt(*bitmap, std::size_t(x), std::size_t(y))[3] > 0;
    return coverage;
}

// Which pixels a person's mask covers once shrunk back by what reaches past the person on
// purpose: the band, and the outline's rim (a pixel of the copy at most 640 pixels long that the
// outline is cut on), which lies on the mixed pixels of the person's edge. The rest is their
// outline. The photo's outside counts as covered, so that a person cut by the photo's edge keeps
// their pixels there.
Coverage shrunkCoverage(const vx::Mask& mask) {
    const cg::CGRect photo = mask.image.extent();
    const double rim = std::max(1.0, std::max(photo.width(), photo.height()) / 640);
    const double band = vx::personBandRadius(photo.width(), photo.height(), mask.extent.width(),
                                             mask.extent.height()) +
                        rim;
    const auto shrunk = ci::filters::morphologyMinimum(mask.image.clampedToExtent(), band);
    return coverageOf(shrunk ? shrunk->cropped(photo) : mask.image);
}

struct PeopleCase {
    const char* photo;
    std::vector<std::pair<const vx::testing::PersonOutline*, double>> people; // outline, least IoU
};

class PersonOutlineTest : public DefaultPersonModelTest,
                          public ::testing::WithParamInterface<PeopleCase> {};

// Each traced person is found once, and the mask that covers them best matches their outline.
TEST_P(PersonOutlineTest, EachPersonIsFoundOnceAndOutlined) {
    const PeopleCase& c = GetParam();
    VX_REQUIRE_SAMPLE_PHOTO(path, c.photo);
    const auto photo = ci::CIImage::fromFile(path);
    ASSERT_TRUE(photo);
    const auto masks = masking.personMasks(*photo);
    ASSERT_EQ(masks.size(), c.people.size());
    const int width = int(photo->extent().width()), height = int(photo->extent().height());
    std::vector<Coverage> found;
    for (const vx::Mask& mask : masks)
        found.push_back(shrunkCoverage(mask));
    for (std::size_t p = 0; p < c.people.size(); ++p) {
        const Coverage truth = filled(*c.people[p].first, width, height);
        double best = 0;
        for (const Coverage& mask : found)
            best = std::max(best, intersectionOverUnion(mask, truth));
        EXPECT_GE(best, c.people[p].second) << "person " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Photos, PersonOutlineTest,
    ::testing::Values(PeopleCase{"astronaut.png", {{&vx::testing::kAstronautOutline, 0.90}}},
                      PeopleCase{"camera.png", {{&vx::testing::kCameramanOutline, 0.91}}},
                      // Thin limbs in a small photo: the mask's widening band costs most here.
                      PeopleCase{"messi5.jpg", {{&vx::testing::kFootballerOutline, 0.88}}},
                      // Two moments in one room: the ball over the left man's hands has the grey
                      // of the wall behind it; in the first, the man on the right is seen from
                      // the side beside a dark chair that the segmenter joins to him.
                      PeopleCase{"basketball1.png",
                                 {{&vx::testing::kBallPlayerOutline, 0.875},
                                  {&vx::testing::kCatcherOutline, 0.89}}},
                      PeopleCase{"basketball2.png",
                                 {{&vx::testing::kBallPlayerAgainOutline, 0.85},
                                  {&vx::testing::kCatcherAgainOutline, 0.915}}}),
    [](const auto& info) {
        std::string name = info.param.photo;
        return name.substr(0, name.find('.'));
    });

// A traced person cut from their photo and pasted, scaled to `height` of the backdrop's height,
// with the top left of their outline's box at (x, y) as shares of the backdrop, mirrored or not.
// Each is pasted over the ones before; what stays seen of them is their truth.
struct Pasted {
    const vx::testing::PersonOutline* outline;
    const char* photo;
    double height, x, y;
    double leastIoU;
    bool mirrored = false;
};

// The outline mirrored within its photo, `width` pixels wide.
vx::testing::PersonOutline mirroredOutline(const vx::testing::PersonOutline& outline, int width) {
    vx::testing::PersonOutline mirrored = outline;
    for (std::vector<int>& polygon : mirrored)
        for (std::size_t i = 0; i + 1 < polygon.size(); i += 2)
            polygon[i] = width - polygon[i];
    return mirrored;
}

struct SmallPeopleCase {
    const char* name;
    std::vector<Pasted> people;
    const char* backdrop = "rocket.jpg"; // a photo of nobody
};

class SmallPeopleTest : public DefaultPersonModelTest,
                        public ::testing::WithParamInterface<SmallPeopleCase> {};

// People far from the camera, a tenth to a fifth of the photo's height, on a photo of nobody
// (rocket.jpg or a floor, scaled up): each found once at every size, their mask their pasted
// outline.
TEST_P(SmallPeopleTest, EachSmallPersonIsFoundOnceAndOutlined) {
    const SmallPeopleCase& c = GetParam();
    VX_REQUIRE_SAMPLE_PHOTO(backdropPath, c.backdrop);
    const auto backdrop = ci::CIImage::fromFile(backdropPath);
    ASSERT_TRUE(backdrop);
    const struct { int width, height; } sizes[] = {{2048, 1536}, {4032, 3024}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const int width = size.width, height = size.height;
        const ci::CIImage scaled = backdrop->transformed(cg::CGAffineTransform::scale(
            width / backdrop->extent().width(), height / backdrop->extent().height()));
        const auto back = ci::CIContext().createCGImage(scaled, scaled.extent());
        ASSERT_TRUE(back);
        std::vector<vx::testing::Pixel8> pixels(std::size_t(width) * std::size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                    vx::testing::pixelAt(*back, std::size_t(x), std::size_t(y));
        std::vector<Coverage> truths;
        for (const Pasted& person : c.people) {
            VX_REQUIRE_SAMPLE_PHOTO(path, person.photo);
            const auto source = ci::CIImage::fromFile(path);
            ASSERT_TRUE(source);
            const auto bitmap = ci::CIContext().createCGImage(*source, source->extent());
            ASSERT_TRUE(bitmap);
            const vx::testing::PersonOutline outline =
                person.mirrored ? mirroredOutline(*person.outline, int(bitmap->width()))
                                : *person.outline;
            const auto placed =
                vx::testing::pasted(outline, width, height, person.height, person.x, person.y);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (placed.truth.at(x, y)) {
                        const auto [sx, sy] =
                            placed.sourceOf(x, y, bitmap->width(), bitmap->height());
                        pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                            vx::testing::pixelAt(
                                *bitmap, person.mirrored ? bitmap->width() - 1 - sx : sx, sy);
                        for (Coverage& before : truths)
                            before.covered[std::size_t(y) * std::size_t(width) + x] = false;
                    }
            truths.push_back(placed.truth);
        }
        const ci::CIImage photo(vx::testing::makeBitmap(
            std::size_t(width), std::size_t(height), [&](std::size_t x, std::size_t row) {
                vx::testing::Pixel8 p = pixels[row * std::size_t(width) + x];
                p[3] = 255;
                return p;
            }));
        const auto masks = masking.personMasks(photo);
        ASSERT_EQ(masks.size(), c.people.size());
        std::vector<Coverage> found;
        for (const vx::Mask& mask : masks)
            found.push_back(shrunkCoverage(mask));
        for (std::size_t p = 0; p < c.people.size(); ++p) {
            double best = 0;
            for (const Coverage& mask : found)
                best = std::max(best, intersectionOverUnion(mask, truths[p]));
            EXPECT_GE(best, c.people[p].leastIoU) << "person " << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pasted, SmallPeopleTest,
    ::testing::Values(
        // Full length, kicking: a tenth of the photo's height, and more.
        SmallPeopleCase{"FootballerATenth",
                        {{&vx::testing::kFootballerOutline, "messi5.jpg", 0.1, 0.1, 0.5, 0.75}}},
        SmallPeopleCase{"FootballerASixth",
                        {{&vx::testing::kFootballerOutline, "messi5.jpg", 0.15, 0.1, 0.5, 0.85}}},
        // Two at once, far apart: the man with the ball, grey, beside a pole.
        SmallPeopleCase{
            "TwoAFifth",
            {{&vx::testing::kFootballerOutline, "messi5.jpg", 0.2, 0.1, 0.5, 0.85},
             {&vx::testing::kBallPlayerOutline, "basketball1.png", 0.2, 0.7, 0.3, 0.68}}},
        // Half length, seen from the side and behind: no face to find. At a tenth he is found
        // once but outlined loosely.
        SmallPeopleCase{"FromBehindAFifth",
                        {{&vx::testing::kCatcherOutline, "basketball1.png", 0.2, 0.7, 0.3, 0.72}}},
        SmallPeopleCase{"FromBehindASixth",
                        {{&vx::testing::kCatcherOutline, "basketball1.png", 0.15, 0.7, 0.3, 0.65}}},
        SmallPeopleCase{"FromBehindATenth",
                        {{&vx::testing::kCatcherOutline, "basketball1.png", 0.1, 0.7, 0.3, 0.41}}},
        // A crowd: two players side by side, a reaching arm over the other's, each their own
        // find (not one find over both).
        SmallPeopleCase{
            "TwoOverlappingByAQuarter",
            {{&vx::testing::kFootballerOutline, "messi5.jpg", 0.14, 0.31, 0.45, 0.7, true},
             {&vx::testing::kFootballerOutline, "messi5.jpg", 0.14, 0.42, 0.45, 0.7, true}},
            "brick.png"},
        // Two people seen from the waist up, side by side on the photo's bottom edge.
        SmallPeopleCase{
            "TwoSideBySide",
            {{&vx::testing::kAstronautOutline, "astronaut.png", 0.15, 0.6, 0.85, 0.75},
             {&vx::testing::kAstronautOutline, "astronaut.png", 0.15, 0.74, 0.85, 0.75}},
            "brick.png"}),
    [](const auto& info) { return std::string(info.param.name); });

// The photo at another size, stretched or not, still holds one person, outlined as before.
TEST_F(DefaultPersonModelTest, OnePersonIsOneFindAtEverySize) {
    VX_REQUIRE_SAMPLE_PHOTO(path, "astronaut.png");
    const auto photo = ci::CIImage::fromFile(path);
    ASSERT_TRUE(photo);
    const struct {
        int width, height;
    } sizes[] = {{4032, 3024}, {3024, 4032}, {1024, 768}, {512, 512}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const double sx = size.width / 512.0, sy = size.height / 512.0;
        const ci::CIImage scaled = photo->transformed(cg::CGAffineTransform::scale(sx, sy));
        const auto masks = masking.personMasks(scaled);
        ASSERT_EQ(masks.size(), 1u);
        EXPECT_GE(intersectionOverUnion(
                      shrunkCoverage(masks[0]),
                      filled(vx::testing::kAstronautOutline, size.width, size.height, sx, sy)),
                  0.90);
    }
}

// Two portraits in one long photo: two people, each their own mask, outlined as well as in their
// own photo. Side by side, stretched to the model's square, each would be squeezed to 0.625 of
// their width; one above the other, squeezed, only the upper one is found, and the lower one is
// found on its own square.
TEST_F(DefaultPersonModelTest, TwoPortraitsInOneLongPhotoAreTwoFindsOutlinedUnsqueezed) {
    VX_REQUIRE_SAMPLE_PHOTO(first, "astronaut.png");
    VX_REQUIRE_SAMPLE_PHOTO(second, "camera.png");
    const auto astronaut = ci::CIImage::fromFile(first);
    const auto camera = ci::CIImage::fromFile(second);
    ASSERT_TRUE(astronaut && camera);
    const struct {
        const char* name;
        int width, height;
        ci::CIImage pair;
        int herDy, himDx, himDy; // where each photo lies, rows from the top
    } cases[] = {
        {"side by side", 1024, 512,
         camera->transformed(cg::CGAffineTransform::translation(512, 0)).composited(*astronaut), 0,
         512, 0},
        // Bottom-left origin: the astronaut's photo is lifted above the cameraman's.
        {"one above the other", 512, 1024,
         astronaut->transformed(cg::CGAffineTransform::translation(0, 512)).composited(*camera), 0,
         0, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto masks = masking.personMasks(c.pair);
        ASSERT_EQ(masks.size(), 2u);
        const Coverage one = shrunkCoverage(masks[0]), other = shrunkCoverage(masks[1]);
        const Coverage her =
            filled(vx::testing::kAstronautOutline, c.width, c.height, 1, 1, 0, c.herDy);
        const Coverage him =
            filled(vx::testing::kCameramanOutline, c.width, c.height, 1, 1, c.himDx, c.himDy);
        EXPECT_GE(std::max(intersectionOverUnion(one, her), intersectionOverUnion(other, her)),
                  0.90);
        EXPECT_GE(std::max(intersectionOverUnion(one, him), intersectionOverUnion(other, him)),
                  0.90);
        // Neither mask reaches far into the other person.
        EXPECT_LT(intersectionOverUnion(one, other), 0.05);
    }
}

} // namespace
