/*
 * Rectangle and affine-transform arithmetic with Core Graphics conventions. Two special
 * rectangles, null and infinite, are marked by particular stored values, so most operations test
 * for them before doing edge arithmetic. Rectangles may have negative sizes; operations
 * standardize them first and then work on minimum and maximum edges. Transforms treat points as
 * row vectors, so in a product the left-hand transform is applied first.
 */
#include "platform/coreimage/cg_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <ostream>

namespace cg {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// The values Core Graphics uses, so that an infinite rectangle survives arithmetic on its edges.
constexpr double kInfiniteOrigin = -DBL_MAX / 2;
constexpr double kInfiniteSize = DBL_MAX;
} // namespace

CGRect CGRect::null() {
    return {kInf, kInf, 0, 0};
}

// The right edge is -DBL_MAX / 2 + DBL_MAX = DBL_MAX / 2, which is still finite.
CGRect CGRect::infinite() {
    return {kInfiniteOrigin, kInfiniteOrigin, kInfiniteSize, kInfiniteSize};
}

// The x origin alone decides, so a rectangle with x at positive infinity is null whatever its
// other fields hold.
bool CGRect::isNull() const {
    return std::isinf(origin.x) && origin.x > 0;
}

// Exact comparison is intended: a merely huge rectangle is not infinite, and changing any field of
// the infinite one loses the mark.
bool CGRect::isInfinite() const {
    return origin.x == kInfiniteOrigin && origin.y == kInfiniteOrigin &&
           size.width == kInfiniteSize && size.height == kInfiniteSize;
}

// A negative size is not empty, because it still covers an area once standardized.
bool CGRect::isEmpty() const {
    return isNull() || size.width == 0 || size.height == 0;
}

// Moves the origin to the lower corner and keeps the area: x 10 with width -4 becomes x 6 with
// width 4. Null is returned untouched so that its mark survives.
CGRect CGRect::standardized() const {
    if (isNull())
        return *this;
    CGRect r = *this;
    if (r.size.width < 0) {
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

double CGRect::minX() const {
    return standardized().origin.x;
}
double CGRect::minY() const {
    return standardized().origin.y;
}
double CGRect::maxX() const {
    CGRect r = standardized();
    return r.origin.x + r.size.width;
}
double CGRect::maxY() const {
    CGRect r = standardized();
    return r.origin.y + r.size.height;
}
double CGRect::midX() const {
    CGRect r = standardized();
    return r.origin.x + r.size.width / 2;
}
double CGRect::midY() const {
    CGRect r = standardized();
    return r.origin.y + r.size.height / 2;
}
double CGRect::width() const {
    return std::abs(size.width);
}
double CGRect::height() const {
    return std::abs(size.height);
}

// Rounds the edges, not the size, so the result covers the whole rectangle. From x 1.2 with width
// 2.5, the edges 1.2 and 3.7 become 1 and 4, giving width 3.
CGRect CGRect::integral() const {
    if (isNull() || isInfinite())
        return *this;
    CGRect r = standardized();
    const double x0 = std::floor(r.origin.x);
    const double y0 = std::floor(r.origin.y);
    const double x1 = std::ceil(r.origin.x + r.size.width);
    const double y1 = std::ceil(r.origin.y + r.size.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

CGRect CGRect::intersection(const CGRect& other) const {
    if (isNull() || other.isNull())
        return null();
    if (isInfinite())
        return other.standardized();
    if (other.isInfinite())
        return standardized();
    const CGRect a = standardized();
    const CGRect b = other.standardized();
    const double x0 = std::max(a.minX(), b.minX());
    const double y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX());
    const double y1 = std::min(a.maxY(), b.maxY());
    // The strict test lets rectangles that only touch give a zero-width or zero-height result
    // instead of null: 0 to 10 and 10 to 20 meet in an empty rectangle at 10.
    if (x1 < x0 || y1 < y0)
        return null();
    return {x0, y0, x1 - x0, y1 - y0};
}

// Null is the neutral element, so a union can be accumulated starting from null. A rectangle of
// zero size that is not null still extends the result to its position.
CGRect CGRect::unionWith(const CGRect& other) const {
    if (isNull())
        return other.standardized();
    if (other.isNull())
        return standardized();
    if (isInfinite() || other.isInfinite())
        return infinite();
    const CGRect a = standardized();
    const CGRect b = other.standardized();
    const double x0 = std::min(a.minX(), b.minX());
    const double y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX());
    const double y1 = std::max(a.maxY(), b.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

bool CGRect::intersects(const CGRect& other) const {
    const CGRect common = intersection(other);
    // Testing for emptiness rather than null means that touching edges do not count as
    // intersecting.
    return !common.isEmpty();
}

bool CGRect::contains(const CGPoint& p) const {
    if (isNull())
        return false;
    if (isInfinite())
        return true;
    // The minimum edges are inside and the maximum edges outside, so a point on the border shared
    // by two adjacent rectangles belongs to one of them.
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool CGRect::contains(const CGRect& other) const {
    if (isNull() || other.isNull())
        return false;
    if (isInfinite())
        return true;
    if (other.isInfinite())
        return false;
    // Here all edges are inclusive, so a rectangle contains itself, and also an empty rectangle
    // lying on its border.
    return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() &&
           other.maxY() <= maxY();
}

CGRect CGRect::offsetBy(double dx, double dy) const {
    if (isNull() || isInfinite())
        return *this;
    CGRect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

// Negative amounts grow the rectangle. A width of 10 inset by 5 leaves an empty rectangle of width
// 0; inset by 6 it would be -2, and the result is null.
CGRect CGRect::insetBy(double dx, double dy) const {
    if (isNull() || isInfinite())
        return *this;
    CGRect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    // Must come before returning, as a negative size would later be standardized into a real area.
    if (r.size.width < 0 || r.size.height < 0)
        return null();
    return r;
}

// Gives the upright bounding box of the four transformed corners, which for a rotation can be
// larger than the shape itself. A quarter turn of (0, 0, 2, 1) gives about (-1, 0, 1, 2).
CGRect CGRect::applying(const CGAffineTransform& t) const {
    if (isNull())
        return *this;
    // The corner arithmetic could overflow or lose the infinite mark, so even a shrinking or
    // moving transform leaves the rectangle infinite.
    if (isInfinite())
        return t.isIdentity() ? *this : infinite();
    const CGRect r = standardized();
    const CGPoint corners[4] = {t.apply({r.minX(), r.minY()}), t.apply({r.maxX(), r.minY()}),
                                t.apply({r.minX(), r.maxY()}), t.apply({r.maxX(), r.maxY()})};
    double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (const CGPoint& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// All null rectangles are equal, whatever their remaining fields. Others compare as stored: x 10
// with width -4 differs from x 6 with width 4 although both cover the same area.
bool CGRect::operator==(const CGRect& other) const {
    if (isNull() || other.isNull())
        return isNull() && other.isNull();
    return origin == other.origin && size == other.size;
}

// Turns the x axis towards the y axis, which is counterclockwise when y points up.
CGAffineTransform CGAffineTransform::rotation(double radians) {
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

// Applies this transform, then `t`. Scaling by 2 and then translating by 3 takes x 1 to 2 and on
// to 5.
CGAffineTransform CGAffineTransform::concatenating(const CGAffineTransform& t) const {
    return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
            c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

// The translation happens before this transform, in its input coordinates. A scale of 2 translated
// by 3 takes x 1 to 4 and then to 8.
CGAffineTransform CGAffineTransform::translatedBy(double x, double y) const {
    return translation(x, y).concatenating(*this);
}

CGAffineTransform CGAffineTransform::scaledBy(double sx, double sy) const {
    return scale(sx, sy).concatenating(*this);
}

bool CGAffineTransform::isInvertible() const {
    const double det = a * d - b * c;
    return det != 0 && std::isfinite(det);
}

// A transform without a usable inverse is returned unchanged, so callers that must tell the cases
// apart ask isInvertible first.
CGAffineTransform CGAffineTransform::inverted() const {
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det))
        return *this;
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    // The offset is the original translation sent through the inverse matrix and negated. For a
    // scale of 2 with tx 6 it is -3, which takes x 8 back to 1.
    return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

// Compares exactly, so a transform that returns to identity with rounding error does not count.
bool CGAffineTransform::isIdentity() const {
    return *this == CGAffineTransform{};
}

CGPoint CGAffineTransform::apply(const CGPoint& p) const {
    return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
}

std::ostream& operator<<(std::ostream& out, const CGPoint& p) {
    return out << "(" << p.x << ", " << p.y << ")";
}

std::ostream& operator<<(std::ostream& out, const CGSize& s) {
    return out << "(" << s.width << " x " << s.height << ")";
}

// Prints the size as stored, so a negative width remains visible in the output.
std::ostream& operator<<(std::ostream& out, const CGRect& r) {
    if (r.isNull())
        return out << "CGRect.null";
    if (r.isInfinite())
        return out << "CGRect.infinite";
    return out << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", "
               << r.size.height << ")";
}

} // namespace cg
