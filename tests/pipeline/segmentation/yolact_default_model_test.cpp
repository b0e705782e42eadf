// The default person model the build stages, through the real loading code, on the sample photos:
// the astronaut (a frontal face) and the cameraman (a face in profile) are found, the coffee cup
// holds nobody.
#include "pipeline/segmentation/yolact_matched_person_masking.h"
#include "platform/coreimage/ci_context.h"
#include "tests/platform/coreimage/image_fixtures.h"
#include "tests/support/sample_photos.h"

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
    VX_REQUIRE_SAMPLE_PHOTO(path, "coffee.png");
    const auto photo = ci::CIImage::fromFile(path);
    ASSERT_TRUE(photo);
    EXPECT_TRUE(masking.personMasks(*photo).empty());
}

} // namespace
