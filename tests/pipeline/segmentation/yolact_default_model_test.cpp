// The default person model the build stages, through the real loading code, on photos: each
// person is found once, at every photo size, with a mask that covers their traced outline; photos
// without people give nobody.
#include "pipeline/segmentation/yolact_matched_person_masking.h"
#include "platform/coreimage/ci_context.h"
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
    // A cat's face filling the frame, a cup, a rocket at night.
    for (const char* name : {"coffee.png", "chelsea.png", "rocket.jpg"}) {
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
        found.push_back(coverageOf(mask.image));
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
    ::testing::Values(PeopleCase{"astronaut.png", {{&vx::testing::kAstronautOutline, 0.85}}},
                      PeopleCase{"camera.png", {{&vx::testing::kCameramanOutline, 0.85}}},
                      // Thin limbs in a small photo: the mask's widening band costs most here.
                      PeopleCase{"messi5.jpg", {{&vx::testing::kFootballerOutline, 0.85}}},
                      // The man on the left is outlined without the ball over his hands, the man on
                      // the right with the chair before him.
                      PeopleCase{"basketball1.png",
                                 {{&vx::testing::kBallPlayerOutline, 0.78},
                                  {&vx::testing::kCatcherOutline, 0.78}}}),
    [](const auto& info) {
        std::string name = info.param.photo;
        return name.substr(0, name.find('.'));
    });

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
                      coverageOf(masks[0].image),
                      filled(vx::testing::kAstronautOutline, size.width, size.height, sx, sy)),
                  0.85);
    }
}

// Two portraits side by side: two people, each their own mask, outlined as well as in their own
// photo (stretched to the model's square, each would be squeezed to 0.625 of their width).
TEST_F(DefaultPersonModelTest, TwoPortraitsSideBySideAreTwoFindsOutlinedUnsqueezed) {
    VX_REQUIRE_SAMPLE_PHOTO(left, "astronaut.png");
    VX_REQUIRE_SAMPLE_PHOTO(right, "camera.png");
    const auto astronaut = ci::CIImage::fromFile(left);
    const auto camera = ci::CIImage::fromFile(right);
    ASSERT_TRUE(astronaut && camera);
    const ci::CIImage pair =
        camera->transformed(cg::CGAffineTransform::translation(512, 0)).composited(*astronaut);
    const auto masks = masking.personMasks(pair);
    ASSERT_EQ(masks.size(), 2u);
    const Coverage first = coverageOf(masks[0].image), second = coverageOf(masks[1].image);
    const Coverage her = filled(vx::testing::kAstronautOutline, 1024, 512);
    const Coverage him = filled(vx::testing::kCameramanOutline, 1024, 512, 1, 1, 512);
    const double herBest =
        std::max(intersectionOverUnion(first, her), intersectionOverUnion(second, her));
    const double himBest =
        std::max(intersectionOverUnion(first, him), intersectionOverUnion(second, him));
    EXPECT_GE(herBest, 0.85);
    EXPECT_GE(himBest, 0.85);
    // Neither mask reaches far into the other person.
    EXPECT_LT(intersectionOverUnion(first, second), 0.05);
}

// The same two portraits one above the other: squeezed into the square, only the upper one is
// found; on its own square the lower one is found too.
TEST_F(DefaultPersonModelTest, TwoPortraitsOneAboveTheOtherAreTwoFinds) {
    VX_REQUIRE_SAMPLE_PHOTO(top, "astronaut.png");
    VX_REQUIRE_SAMPLE_PHOTO(bottom, "camera.png");
    const auto astronaut = ci::CIImage::fromFile(top);
    const auto camera = ci::CIImage::fromFile(bottom);
    ASSERT_TRUE(astronaut && camera);
    // Bottom-left origin: the astronaut's photo is lifted above the cameraman's.
    const ci::CIImage pair =
        astronaut->transformed(cg::CGAffineTransform::translation(0, 512)).composited(*camera);
    const auto masks = masking.personMasks(pair);
    ASSERT_EQ(masks.size(), 2u);
    const Coverage first = coverageOf(masks[0].image), second = coverageOf(masks[1].image);
    const Coverage her = filled(vx::testing::kAstronautOutline, 512, 1024);
    const Coverage him = filled(vx::testing::kCameramanOutline, 512, 1024, 1, 1, 0, 512);
    const double herBest = std::max(intersectionOverUnion(first, her), intersectionOverUnion(second, her));
    const double himBest = std::max(intersectionOverUnion(first, him), intersectionOverUnion(second, him));
    EXPECT_GE(herBest, 0.85);
    EXPECT_GE(himBest, 0.85);
    EXPECT_LT(intersectionOverUnion(first, second), 0.05);
}

} // namespace
