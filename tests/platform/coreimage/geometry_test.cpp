/*
 * Pins down the edge behaviour of the rectangle and affine transform value types: outward
 * rounding, half-open containment, null and infinite rectangles, and the order in which transforms
 * combine. The tests build their values in place and share no state. Results are mostly compared
 * exactly; only the inverted point and the rotation, where rounding can creep in, get a tolerance.
 */
#include "platform/coreimage/cg_geometry.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using cg::CGAffineTransform;
using cg::CGPoint;
using cg::CGRect;

TEST(CGRectTest, IntegralRoundsOutwards) {
    struct Case {
        CGRect in, out;
    } cases[] = {
        {{10.5, 20.2, 99.0, 50.0}, {10, 20, 100, 51}},
        {{0, 0, 100, 100}, {0, 0, 100, 100}},
        {{-0.5, -1.5, 1, 1}, {-1, -2, 2, 2}},
        {{5, 5, -2.5, -2.5}, {2, 2, 3, 3}}, // standardised first
        {{0.1, 0.1, 0.1, 0.1}, {0, 0, 1, 1}},
    };
    // The edges are rounded, not the size: x 10.5 with width 99 ends at 109.5, so it becomes 10 to
    // 110, width 100.
    for (const Case& c : cases)
        EXPECT_EQ(c.in.integral(), c.out) << c.in;
    EXPECT_TRUE(CGRect::null().integral().isNull());
    EXPECT_TRUE(CGRect::infinite().integral().isInfinite());
}

TEST(CGRectTest, IntersectionUnionAndNullRectangles) {
    const CGRect a{0, 0, 10, 10}, b{5, 5, 10, 10}, far{20, 20, 1, 1};
    EXPECT_EQ(a.intersection(b), CGRect(5, 5, 5, 5));
    EXPECT_TRUE(a.intersection(far).isNull());
    EXPECT_TRUE(a.intersection(far).isEmpty());
    EXPECT_EQ(a.unionWith(b), CGRect(0, 0, 15, 15));
    EXPECT_EQ(a.unionWith(CGRect::null()), a);
    EXPECT_EQ(CGRect::null().unionWith(a), a);
    EXPECT_EQ(CGRect::infinite().intersection(a), a);
    EXPECT_TRUE(CGRect::infinite().unionWith(a).isInfinite());
    EXPECT_TRUE(CGRect::infinite().contains(a));
    // Rectangles that only touch meet in a line: empty but not null.
    const CGRect touching = a.intersection({10, 0, 5, 5});
    EXPECT_FALSE(touching.isNull());
    EXPECT_TRUE(touching.isEmpty());
    EXPECT_FALSE(a.intersects({10, 0, 5, 5}));
}

TEST(CGRectTest, ContainsIsHalfOpen) {
    const CGRect r{0, 0, 10, 5};
    struct Case {
        CGPoint p;
        bool inside;
    } cases[] = {{{0, 0}, true},  {{9.999, 4.999}, true}, {{10, 0}, false},
                 {{0, 5}, false}, {{-0.001, 1}, false},   {{5, 2.5}, true}};
    for (const Case& c : cases)
        EXPECT_EQ(r.contains(c.p), c.inside) << c.p;
    EXPECT_FALSE(CGRect::null().contains(CGPoint{0, 0}));
}

TEST(CGRectTest, InsetAndApplying) {
    EXPECT_EQ(CGRect(0, 0, 10, 10).insetBy(-30, -30), CGRect(-30, -30, 70, 70));
    // Taking 6 off both sides would leave a width of 10 - 12 = -2, so the result is null and is
    // not flipped into a positive size.
    EXPECT_TRUE(CGRect(0, 0, 10, 10).insetBy(6, 0).isNull());
    const CGRect flipped = CGRect(0, 0, 4, 3).applying(CGAffineTransform::scale(1, -1));
    EXPECT_EQ(flipped, CGRect(0, -3, 4, 3));
}

TEST(CGAffineTransformTest, ConcatenationAppliesLeftFirstAndInvertsExactly) {
    const auto t =
        CGAffineTransform::scale(2, 3).concatenating(CGAffineTransform::translation(10, 20));
    // Scaling first gives (1 * 2 + 10, 1 * 3 + 20) = (12, 23); moving first would give (22, 63).
    const CGPoint p = t.apply({1, 1});
    EXPECT_EQ(p, (CGPoint{12, 23}));
    const CGPoint back = t.inverted().apply(p);
    EXPECT_DOUBLE_EQ(back.x, 1);
    EXPECT_DOUBLE_EQ(back.y, 1);
    EXPECT_EQ(CGAffineTransform::identity().translatedBy(5, 0).apply({0, 0}), (CGPoint{5, 0}));
    const auto singular = CGAffineTransform::scale(0, 1);
    EXPECT_FALSE(singular.isInvertible());
    // A transform without an inverse comes back unchanged, so a caller has to ask isInvertible()
    // to tell the cases apart.
    EXPECT_EQ(singular.inverted(), singular);
    const CGPoint r = CGAffineTransform::rotation(M_PI / 2).apply({1, 0});
    EXPECT_NEAR(r.x, 0, 1e-12);
    EXPECT_NEAR(r.y, 1, 1e-12);
}

} // namespace
