// How far a mask of a person or a tapped object reaches past the object's edge, so that an erase
// takes the mixed pixels of the edge, the blur of a small or moving subject and a thin contact
// shadow with it: left in the photo, the fill grows them inwards and draws the subject again.
#pragma once

#include "platform/coreimage/ci_image.h"

namespace vx {

/// The least reach, in the photo's pixels, of a mask of a `photoWidth` × `photoHeight` photo:
/// 3 pixels of the photo, or 2 pixels of the reduced copy the on-device fill works on (where one
/// of its pixels spans several of the photo's), whichever is more: 3 up to about 1300 × 975, 9.3 at
/// 4032 × 3024.
double leastEdgeReach(double photoWidth, double photoHeight);

/// The band a person's mask is widened by: 1 % of the smaller side of their box (in the photo's
/// pixels), or the least reach where that is more.
double personBandRadius(double photoWidth, double photoHeight, double boxWidth, double boxHeight);

/// `mask` (its alpha) grown by `radius` pixels, cropped to its own extent: the edge filter keeps
/// the mask's alpha, its maximum over a disc grows it. A filter that yields nothing leaves the
/// step before it, so that the subject stays covered.
ci::CIImage grownByBand(const ci::CIImage& mask, double radius);

} // namespace vx
