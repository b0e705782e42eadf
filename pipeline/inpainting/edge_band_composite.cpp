#include "pipeline/inpainting/edge_band_composite.h"

#include "platform/coreimage/ci_filter.h"

#include <algorithm>
#include <optional>

namespace vx {

namespace {

// The ring is proportional to the mask so that a 4000 × 3000 mask gets 30 pixels of blending.
constexpr double kBandRadiusFraction = 0.01;

std::optional<ci::CIImage> bandOf(const ci::CIImage& mask) {
    // The edge filter keeps the mask's alpha, so growing its output grows the mask itself.
    const std::optional<ci::CIImage> edges = ci::filters::edges(mask, 1.0);
    if (!edges)
        return std::nullopt;
    const cg::CGRect extent = mask.extent();
    const double radius = kBandRadiusFraction * std::min(extent.width(), extent.height());
    const std::optional<ci::CIImage> grown = ci::filters::morphologyMaximum(*edges, radius);
    if (!grown)
        return std::nullopt;
    return grown->composited(*edges);
}

} // namespace

ci::CIImage compositeWithEdgeBand(const ci::CIImage& result, const ci::CIImage& photo,
                                  const ci::CIImage& mask, const ci::CIImage& fallback) {
    std::optional<ci::CIImage> banded;
    if (const std::optional<ci::CIImage> band = bandOf(mask))
        banded = ci::filters::sourceInCompositing(result, *band);
    return banded.value_or(fallback).composited(photo);
}

} // namespace vx
