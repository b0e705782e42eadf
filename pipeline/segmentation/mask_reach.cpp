#include "pipeline/segmentation/mask_reach.h"

#include "pipeline/inpainting/inpainting_packing.h"
#include "platform/coreimage/ci_filter.h"

#include <algorithm>
#include <cmath>

namespace vx {

namespace {

/// The photo's own mixed edge pixels, a lens's or a motion's blur and a thin shadow at the feet.
constexpr double kPhotoReach = 3;
/// The reduced copy's: each of its edge pixels mixes the subject into its surroundings.
constexpr double kWorkingReach = 2;

} // namespace

double leastEdgeReach(double photoWidth, double photoHeight) {
    // The on-device fill's copy keeps the photo's aspect within its pixel budget.
    const double pixels = photoWidth * photoHeight;
    const double photoPerWorking =
        pixels > kOnDevicePixelBudget ? std::sqrt(pixels / kOnDevicePixelBudget) : 1.0;
    return std::max(kPhotoReach, kWorkingReach * photoPerWorking);
}

double personBandRadius(double photoWidth, double photoHeight, double boxWidth, double boxHeight) {
    return std::max(0.01 * std::min(boxWidth, boxHeight), leastEdgeReach(photoWidth, photoHeight));
}

ci::CIImage grownByBand(const ci::CIImage& mask, double radius) {
    const ci::CIImage edges = ci::filters::edges(mask, 1.0).value_or(mask);
    const ci::CIImage grown = ci::filters::morphologyMaximum(edges, radius).value_or(edges);
    return grown.composited(edges).cropped(mask.extent());
}

} // namespace vx
