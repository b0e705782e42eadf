// Core Graphics colours: straight (unpremultiplied) components in an RGB colour space, as drawing
// code hands them to Core Image.
#pragma once

#include "platform/coreimage/cg_color_space.h"

namespace cg {

/// An immutable colour value: red, green, blue and alpha, each nominally 0 to 1.
///
/// THREAD-SAFETY: a plain value; copy and read it on any thread.
class CGColor {
public:
    /// Opaque black in sRGB.
    CGColor() = default;
    /// The colour of these components in `colorSpace`.
    CGColor(double red, double green, double blue, double alpha = 1,
            CGColorSpace colorSpace = CGColorSpace::sRGB())
        : red_(red), green_(green), blue_(blue), alpha_(alpha), colorSpace_(colorSpace) {}

    double red() const { return red_; }
    double green() const { return green_; }
    double blue() const { return blue_; }
    double alpha() const { return alpha_; }
    const CGColorSpace& colorSpace() const { return colorSpace_; }

    /// The same colour and colour space with `alpha` in place of this one's.
    CGColor copyWithAlpha(double alpha) const {
        return CGColor(red_, green_, blue_, alpha, colorSpace_);
    }

    bool operator==(const CGColor&) const = default;

private:
    double red_ = 0;
    double green_ = 0;
    double blue_ = 0;
    double alpha_ = 1;
    CGColorSpace colorSpace_ = CGColorSpace::sRGB();
};

} // namespace cg
