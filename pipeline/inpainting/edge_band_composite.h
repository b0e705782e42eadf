// Pastes an inpainted result into the photo through a band around the mask, so that only the
// masked region and a thin ring around it come from the (reduced, upscaled) result while the rest
// of the photo keeps its own pixels at full resolution. Both inpainters finish with it.
#pragma once

#include "platform/coreimage/ci_image.h"

namespace vx {

/// The result kept where the band is (the mask's opaque region grown by 1 % of the mask's smaller
/// side), weighted by the band's alpha, over `photo`. `result` is already at the photo's size.
/// `fallback` stands in for the band-limited result when the band or the source-in step yields
/// nothing. Never fails.
///
/// THREAD-SAFETY: pure; call from any thread.
ci::CIImage compositeWithEdgeBand(const ci::CIImage& result, const ci::CIImage& photo,
                                  const ci::CIImage& mask, const ci::CIImage& fallback);

} // namespace vx
