// Core Graphics colour values.
#include "platform/coreimage/cg_color.h"

#include <gtest/gtest.h>

namespace {

// Checks that colours behave as values: changing the alpha makes a new colour, and equality covers
// the alpha too.
TEST(CGColorTest, CopyWithAlphaReplacesOnlyTheAlpha) {
    const cg::CGColor red(1, 59.0 / 255, 48.0 / 255, 1, cg::CGColorSpace::deviceRGB());
    const cg::CGColor faded = red.copyWithAlpha(0.55);
    EXPECT_EQ(faded.red(), red.red());
    EXPECT_EQ(faded.green(), red.green());
    EXPECT_EQ(faded.blue(), red.blue());
    EXPECT_EQ(faded.alpha(), 0.55);
    EXPECT_EQ(faded.colorSpace(), cg::CGColorSpace::deviceRGB());
    EXPECT_NE(faded, red);
    // Red began with alpha 1, so restoring 1 must give back an equal colour.
    EXPECT_EQ(faded.copyWithAlpha(1), red);
}

TEST(CGColorTest, DefaultIsOpaqueBlackInSRGB) {
    EXPECT_EQ(cg::CGColor(), cg::CGColor(0, 0, 0, 1, cg::CGColorSpace::sRGB()));
}

} // namespace
