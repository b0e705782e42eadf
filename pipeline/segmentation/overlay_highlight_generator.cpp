#include "pipeline/segmentation/overlay_highlight_generator.h"

#include "services/general_error.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_filter.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vx {

namespace {

constexpr double kFillAlpha = 0.55;
constexpr double kBorderFactor = 0.005;
constexpr double kMinimumBorderRadius = 1.0;
// 8-bit alpha levels of 10.5/255 and above become 1, 9.5/255 and below 0.
constexpr double kBinariseGain = 255;
constexpr double kBinariseBias = -9.5;

constexpr const char* kEmptyMaskMessage = "Cannot generate a highlight from an empty mask";
constexpr const char* kRenderMessage = "Could not render a highlight layer";

// Named filters that cannot act give what the platform's own filter call gives: an empty image,
// which then renders as nothing.
ci::CIImage orEmpty(std::optional<ci::CIImage> image) {
    return image ? std::move(*image) : ci::CIImage::empty();
}

ci::CIImage movedToOrigin(const ci::CIImage& image) {
    const cg::CGRect extent = image.extent();
    if (extent.minX() == 0 && extent.minY() == 0)
        return image;
    return image.transformed(cg::CGAffineTransform::translation(-extent.minX(), -extent.minY()));
}

ci::CIImage colourRectangle(const cg::CGColor& colour, double alpha, const cg::CGRect& rect) {
    return ci::CIImage::constantColor(
               ci::CIColor(colour.red(), colour.green(), colour.blue(), alpha, colour.colorSpace()))
        .cropped(rect);
}

} // namespace

double overlayHighlightBorderRadius(const cg::CGSize& size) {
    return std::max(std::min(size.width, size.height) * kBorderFactor, kMinimumBorderRadius);
}

OverlayHighlightLayers makeOverlayHighlightLayers(const ci::CIImage& mask,
                                                  const cg::CGColor& colour, double largestSide) {
    const cg::CGRect original = mask.extent();
    if (original.isInfinite())
        throw GeneralError::make(kRenderMessage);
    if (original.isNull() || original.isEmpty())
        throw GeneralError::make(kEmptyMaskMessage);

    // Scale down before any filter runs, so every step works at display size.
    ci::CIImage scaled = movedToOrigin(mask);
    const double longer = std::max(original.width(), original.height());
    const double scale = std::min(largestSide / longer, 1.0);
    if (!(scale > 0)) // also NaN
        throw GeneralError::make(kEmptyMaskMessage);
    if (scale < 1.0)
        scaled = movedToOrigin(scaled.transformed(cg::CGAffineTransform::scale(scale, scale)));
    const cg::CGRect r = scaled.extent();
    if (r.isNull() || r.isEmpty())
        throw GeneralError::make(kEmptyMaskMessage);

    concurrency::checkCancellation();

    // Alpha to opaque grey at the level of the alpha.
    const ci::CIVector alphaToColour{0, 0, 0, 1};
    const ci::CIImage grey =
        orEmpty(ci::filters::colorMatrix(scaled, alphaToColour, alphaToColour, alphaToColour,
                                         {0, 0, 0, 0}, {0, 0, 0, 1}))
            .cropped(r);
    // Binarise with a one-level ramp around 10/255.
    const ci::CIImage binary = orEmpty(ci::filters::colorClamp(orEmpty(ci::filters::colorMatrix(
        grey, {kBinariseGain, 0, 0, 0}, {0, kBinariseGain, 0, 0}, {0, 0, kBinariseGain, 0},
        {0, 0, 0, 1}, {kBinariseBias, kBinariseBias, kBinariseBias, 0}))));
    const ci::CIImage region = orEmpty(ci::filters::maskToAlpha(binary)).cropped(r);

    const ci::CIImage fillColour = colourRectangle(colour, kFillAlpha, r);
    const ci::CIImage fill =
        ci::filters::sourceInCompositing(fillColour, region).value_or(fillColour).cropped(r);

    concurrency::checkCancellation();

    const double radius = overlayHighlightBorderRadius({r.width(), r.height()});
    // Clamping first keeps the image's own edge from counting as the region's edge.
    const ci::CIImage eroded = orEmpty(ci::filters::maskToAlpha(
        orEmpty(ci::filters::morphologyMinimum(binary.clampedToExtent(), radius)).cropped(r)));
    const ci::CIImage ring =
        ci::filters::sourceOutCompositing(region, eroded).value_or(region).cropped(r);
    const ci::CIImage borderColour = colourRectangle(colour, 1.0, r);
    const ci::CIImage border =
        ci::filters::sourceInCompositing(borderColour, ring).value_or(borderColour).cropped(r);

    concurrency::checkCancellation();
    return {border, fill};
}

concurrency::Task<RenderedOverlayHighlight>
OverlayHighlightGenerator::generate(ci::CIImage mask, cg::CGColor colour, double largestSide) {
    co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
    const OverlayHighlightLayers layers = makeOverlayHighlightLayers(mask, colour, largestSide);

    concurrency::checkCancellation();
    const ci::CIContext& context = highlightRenderContext();
    std::optional<cg::CGImage> border =
        context.createCGImage(layers.border, layers.border.extent());
    if (!border)
        throw GeneralError::make(kRenderMessage);
    std::optional<cg::CGImage> fill = context.createCGImage(layers.fill, layers.fill.extent());
    if (!fill)
        throw GeneralError::make(kRenderMessage);
    co_return RenderedOverlayHighlight{std::move(*border), std::move(*fill)};
}

const ui::UIColor& highlightColour() {
    static const ui::UIColor colour = ui::UIColor::systemRed();
    return colour;
}

const cg::CGColor& highlightCGColour() {
    static const cg::CGColor colour = [] {
        const ui::RGBA rgba = highlightColour().resolvedColor(ui::TraitCollection{});
        return cg::CGColor(rgba.red, rgba.green, rgba.blue, rgba.alpha, cg::CGColorSpace::sRGB());
    }();
    return colour;
}

const ci::CIContext& highlightRenderContext() {
    static const ci::CIContext context;
    return context;
}

} // namespace vx
