// Core Graphics geometry: points, sizes, rectangles and affine transforms in floating point, with
// the null and infinite rectangles that image extents use.
#pragma once

#include <iosfwd>

namespace cg {

/// A point; y grows upwards in Core Image coordinates.
struct CGPoint {
    double x = 0;
    double y = 0;
    bool operator==(const CGPoint&) const = default;
};

/// A width and a height.
struct CGSize {
    double width = 0;
    double height = 0;
    bool operator==(const CGSize&) const = default;
};

struct CGAffineTransform;

/// A rectangle given by its origin and size. The null rectangle (no area, no position) is what an
/// intersection of disjoint rectangles gives; the infinite rectangle is the extent of a constant
/// colour. Accessors read the standardised rectangle (a negative size flips the origin).
struct CGRect {
    CGPoint origin;
    CGSize size;

    CGRect() = default;
    CGRect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}
    CGRect(CGPoint origin, CGSize size) : origin(origin), size(size) {}

    /// The rectangle (0, 0, 0, 0).
    static CGRect zero() { return {}; }
    /// The null rectangle: the result of intersecting rectangles that do not meet.
    static CGRect null();
    /// The infinite rectangle: contains every finite rectangle.
    static CGRect infinite();

    /// True for the null rectangle.
    bool isNull() const;
    /// True for the infinite rectangle.
    bool isInfinite() const;
    /// True for the null rectangle and for rectangles of zero width or height.
    bool isEmpty() const;

    /// The same rectangle with a non-negative size.
    CGRect standardized() const;
    double minX() const;
    double minY() const;
    double maxX() const;
    double maxY() const;
    double midX() const;
    double midY() const;
    /// The standardised width.
    double width() const;
    /// The standardised height.
    double height() const;

    /// The smallest rectangle with whole-number coordinates that contains this one (rounded
    /// outwards). Null and infinite rectangles are returned unchanged.
    CGRect integral() const;
    /// The common part of both rectangles, or the null rectangle when they do not meet.
    CGRect intersection(const CGRect& other) const;
    /// The smallest rectangle containing both; a null rectangle does not count.
    CGRect unionWith(const CGRect& other) const;
    /// True when the rectangles share some area.
    bool intersects(const CGRect& other) const;
    /// Half-open containment: minX <= x < maxX and minY <= y < maxY.
    bool contains(const CGPoint& point) const;
    /// True when `other` lies entirely inside this rectangle.
    bool contains(const CGRect& other) const;
    /// The rectangle moved by (dx, dy).
    CGRect offsetBy(double dx, double dy) const;
    /// The rectangle shrunk by dx on the left and right and dy at the bottom and top (grown when
    /// negative); null when it shrinks past nothing.
    CGRect insetBy(double dx, double dy) const;
    /// The bounding box of the rectangle's corners under `transform`.
    CGRect applying(const CGAffineTransform& transform) const;

    /// Exact equality of origin and size (null equals null).
    bool operator==(const CGRect& other) const;
};

/// The affine map (x, y) -> (a x + c y + tx, b x + d y + ty).
struct CGAffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    /// The identity.
    static CGAffineTransform identity() { return {}; }
    /// A translation by (tx, ty).
    static CGAffineTransform translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    /// A scale by (sx, sy) about the origin.
    static CGAffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    /// A counter-clockwise rotation by `radians` about the origin.
    static CGAffineTransform rotation(double radians);

    /// This transform followed by `then`.
    CGAffineTransform concatenating(const CGAffineTransform& then) const;
    /// A translation applied before this transform.
    CGAffineTransform translatedBy(double x, double y) const;
    /// A scale applied before this transform.
    CGAffineTransform scaledBy(double sx, double sy) const;
    /// The inverse; the transform itself when it cannot be inverted (as Core Graphics does).
    CGAffineTransform inverted() const;
    /// True when the transform has an inverse.
    bool isInvertible() const;
    /// True for the identity.
    bool isIdentity() const;
    /// The image of a point.
    CGPoint apply(const CGPoint& point) const;

    bool operator==(const CGAffineTransform&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CGPoint& point);
std::ostream& operator<<(std::ostream& out, const CGSize& size);
std::ostream& operator<<(std::ostream& out, const CGRect& rect);

} // namespace cg
