/*
 * Sends a reduced photo and mask to a cloud function and blends the reply back into the full-size
 * photo. inpaint drives it all: it fits both images to a pixel budget, encodes them as base64 PNG,
 * awaits the call, then decodes the reply, evens out its colours and pastes it through the edge
 * band. The request, the reply and the photo used for colour matching share one fitted size, which
 * lets them be compared pixel for pixel. A request that cannot be encoded or a reply that cannot
 * be read throws, while a failed colour match just leaves the reply's colours as they are.
 */
#include "pipeline/inpainting/firebase_cloud_inpainter.h"

#include "pipeline/inpainting/edge_band_composite.h"
#include "platform/backend/functions.h"
#include "platform/concurrency/continuation.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/cg_image_source.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"
#include "platform/foundation/base64.h"
#include "services/general_error.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

namespace vx {

namespace {

using nlohmann::json;

constexpr float kMinimumChannelMean = 0.001f;
// The two limits are reciprocals (1 ÷ 0.8 = 1.25), so brightening and darkening are allowed to the
// same degree.
constexpr float kMinimumChannelRatio = 0.8f;
constexpr float kMaximumChannelRatio = 1.25f;

// Scales `image` to exactly `size`. The crop keeps a factor like 1182 ÷ 4032 from leaving the
// extent a hair wider than asked, which would add a pixel column when it is rounded outwards.
ci::CIImage scaledTo(const ci::CIImage& image, cg::CGSize size) {
    // The extent must not be empty, since both factors divide by it. Scaling moves the origin too,
    // so the crop's origin is multiplied as well: at factor 0.5 an image starting at x = 100 is
    // cropped from x = 50.
    const cg::CGRect extent = image.extent();
    const double sx = size.width / extent.width();
    const double sy = size.height / extent.height();
    return image.transformed(cg::CGAffineTransform::scale(sx, sy))
        .cropped({extent.minX() * sx, extent.minY() * sy, size.width, size.height});
}

std::string pngBase64(const ci::CIImage& image) {
    const ci::CIContext context;
    const std::optional<cg::CGColorSpace> sRGB = cg::CGColorSpace::named(cg::kCGColorSpaceSRGB);
    if (!sRGB)
        throw GeneralError::make("No colour space");
    const std::optional<ci::Bytes> png =
        context.pngRepresentation(image, ci::CIFormat::RGBA8, *sRGB, {});
    if (!png)
        throw GeneralError::make("Could not make png data");
    return foundation::base64Encoded(*png);
}

// The inpainted image carried by the callable's reply data.
ci::CIImage replyImage(const json& data) {
    // Each malformed reply gives this one error, whichever step of the unpacking finds it.
    const auto dataMissing = [] { return GeneralError::make("Data missing"); };
    if (!data.is_object())
        throw dataMissing();
    const auto image = data.find("image");
    if (image == data.end() || !image->is_object())
        throw dataMissing();
    const auto encoded = image->find("bytesBase64Encoded");
    if (encoded == image->end() || !encoded->is_string())
        throw dataMissing();
    const std::optional<std::vector<std::uint8_t>> bytes =
        foundation::base64Decoded(encoded->get_ref<const std::string&>());
    if (!bytes)
        throw dataMissing();
    std::optional<ci::CIImage> decoded = decodeAssumingSRGB(*bytes);
    // An empty image counts as missing data because scaledTo would divide by its zero size.
    if (!decoded || decoded->extent().isEmpty())
        throw dataMissing();
    return std::move(*decoded);
}

// Compares by division because width times height could overflow. Rounding down does no harm: with
// a limit of 100 and a height of 30 the quotient is 3, so width 3 (90 pixels) passes and width 4
// (120) is too much.
bool declaresMoreThan(const ci::ImageProperties& properties, std::uint64_t maxPixels) {
    if (!properties.is_object())
        return false;
    const auto width = properties.find(cg::kCGImagePropertyPixelWidth);
    const auto height = properties.find(cg::kCGImagePropertyPixelHeight);
    if (width == properties.end() || height == properties.end() || !width->is_number_integer() ||
        !height->is_number_integer())
        return false; // the decoder checks the size it finds itself
    const std::int64_t w = width->get<std::int64_t>();
    const std::int64_t h = height->get<std::int64_t>();
    return w > 0 && h > 0 &&
           static_cast<std::uint64_t>(w) > maxPixels / static_cast<std::uint64_t>(h);
}

// The mean colour of `background` outside the mask (masked pixels count as zero), over
// `extent`, in linear sRGB.
std::optional<std::array<float, 4>> meanOutsideMask(const ci::CIContext& context,
                                                    const ci::CIImage& invertedMask,
                                                    const ci::CIImage& background,
                                                    const cg::CGRect& extent,
                                                    const cg::CGColorSpace& linear) {
    // The blacked-out pixels still count in the average's area, which lowers both means by the
    // same share and cancels out in their ratio. With a quarter masked, surroundings of 0.30 and
    // 0.33 average 0.225 and 0.2475, and the ratio stays 1.1.
    const std::optional<ci::CIImage> masked =
        ci::filters::multiplyCompositing(invertedMask, background);
    if (!masked)
        return std::nullopt;
    const std::optional<ci::CIImage> average = ci::filters::areaAverage(*masked, extent);
    if (!average)
        return std::nullopt;
    std::array<float, 4> pixel{};
    // The average's one pixel sits at the extent's origin (0, 0 for every image sent here).
    const cg::CGRect bounds(std::floor(extent.minX()), std::floor(extent.minY()), 1, 1);
    if (!context.render(*average, pixel.data(), sizeof pixel, bounds, ci::CIFormat::RGBAf, linear))
        return std::nullopt;
    return pixel;
}

} // namespace

// Shrinks both sides by one factor, the square root because the budget is an area; a size within
// the budget is returned unchanged. With a budget of 1,000,000, 4000 × 3000 has a factor of about
// 0.2887 and becomes 1154 × 866, or 999,364 pixels. Truncating rather than rounding keeps the
// product from passing the budget.
cg::CGSize fitSizeToPixelBudget(double budget, double width, double height) {
    if (width * height <= budget)
        return {width, height};
    const double scale = std::sqrt(budget / (width * height));
    return {std::trunc(width * scale), std::trunc(height * scale)};
}

// Turns the mask's alpha into brightness: white where it is opaque, black where it is clear. A
// constant colour has no bounds, so both are cropped to the mask's extent.
ci::CIImage makeWhiteOnBlackMask(const ci::CIImage& mask) {
    const cg::CGRect extent = mask.extent();
    const ci::CIImage white = ci::CIImage::constantColor(ci::CIColor::white()).cropped(extent);
    const ci::CIImage black = ci::CIImage::constantColor(ci::CIColor::black()).cropped(extent);
    // Without a blend there is no mask to send; the empty image then fails the PNG encoding.
    return ci::filters::blendWithAlphaMask(white, black, mask).value_or(ci::CIImage::empty());
}

std::optional<ci::CIImage> decodeAssumingSRGB(std::span<const std::uint8_t> data,
                                              std::uint64_t maxPixels) {
    const std::optional<cg::CGImageSource> source = cg::CGImageSource::create(data);
    const std::optional<ci::ImageProperties> properties =
        source ? source->copyPropertiesAtIndex(0) : std::nullopt;
    // The declared size is checked before the pixels are decoded, so a small file that claims huge
    // dimensions is turned away without the memory being spent.
    if (properties && declaresMoreThan(*properties, maxPixels))
        return std::nullopt;

    // An image that names its own colour profile is decoded without an override; sRGB is supplied
    // only when no profile name is found.
    if (properties && properties->is_object()) {
        const auto profile = properties->find(cg::kCGImagePropertyProfileName);
        if (profile != properties->end() && profile->is_string())
            return ci::CIImage::fromData(data);
    }
    ci::CIImageOptions options;
    options.colorSpace = cg::CGColorSpace::named(cg::kCGColorSpaceSRGB);
    return ci::CIImage::fromData(data, options);
}

// Scales red, green and blue so that the result's surroundings match the photo's. The mask must be
// the white-on-black one, because its inverse has to be white outside the masked region. It is all
// or nothing: if a step fails or one channel is out of range, the result comes back untouched,
// since correcting only some channels would tint it.
ci::CIImage matchColors(const ci::CIImage& result, const ci::CIImage& photo,
                        const ci::CIImage& mask) {
    const cg::CGRect extent = result.extent();
    if (extent.isEmpty())
        return result;
    const std::optional<cg::CGColorSpace> linear =
        cg::CGColorSpace::named(cg::kCGColorSpaceLinearSRGB);
    if (!linear)
        return result;

    const ci::CIContext context;
    const std::optional<ci::CIImage> inverted = ci::filters::colorInvert(mask);
    if (!inverted)
        return result;
    // Both means use the result's extent, so the photo and mask must already be at that size and
    // position.
    const auto resultMean = meanOutsideMask(context, *inverted, result, extent, *linear);
    const auto photoMean = meanOutsideMask(context, *inverted, photo, extent, *linear);
    if (!resultMean || !photoMean)
        return result;

    std::array<float, 3> factors{};
    for (std::size_t channel = 0; channel < 3; ++channel) {
        const float r0 = (*resultMean)[channel];
        const float r1 = (*photoMean)[channel];
        // A near-black surrounding says nothing about the balance; a large ratio means the
        // reply is not the same scene, and scaling it would only make it worse.
        if (!(r0 > kMinimumChannelMean) || !(r1 > kMinimumChannelMean))
            return result;
        // For example, means of 0.20 in the result and 0.22 in the photo give a factor of 1.1,
        // while 0.20 and 0.30 give 1.5 and end the correction. The negated comparisons here and
        // above also turn away NaN.
        const float ratio = r1 / r0;
        if (!(ratio >= kMinimumChannelRatio && ratio <= kMaximumChannelRatio))
            return result;
        factors[channel] = ratio;
    }
    const double kr = factors[0], kg = factors[1], kb = factors[2];
    // The alpha row is the identity and the bias is zero, so only the three colours are scaled.
    return ci::filters::colorMatrix(result, {kr, 0, 0, 0}, {0, kg, 0, 0}, {0, 0, kb, 0},
                                    {0, 0, 0, 1}, {0, 0, 0, 0})
        .value_or(result);
}

FirebaseCloudInpainter::FirebaseCloudInpainter()
    : FirebaseCloudInpainter([](const std::string& region) -> backend::Functions& {
          return backend::Functions::functions(region);
      }) {}

FirebaseCloudInpainter::FirebaseCloudInpainter(FunctionsProvider provider)
    : provider_(std::move(provider)) {}

backend::Functions& FirebaseCloudInpainter::functions() {
    // The provider runs on first use, once even when several threads arrive together; if it
    // throws, the next call tries again. Only a pointer is kept, so the object the provider
    // returns must outlive this inpainter.
    std::call_once(functionsOnce_, [this] { functions_ = &provider_(region); });
    return *functions_;
}

concurrency::Task<ci::CIImage> FirebaseCloudInpainter::inpaint(ci::CIImage image,
                                                               ci::CIImage mask) {
    // Moves to the worker pool first, so the rendering, PNG encoding and base64 work before the
    // call do not hold up the caller's thread.
    co_await concurrency::resumeOn(concurrency::WorkerPool::shared());

    const backend::HTTPSCallable callable = functions().httpsCallable(functionName);
    const cg::CGRect extent = image.extent();
    const cg::CGSize fitted =
        fitSizeToPixelBudget(kCloudPixelBudget, extent.width(), extent.height());

    // Over black, so the PNG is opaque and whatever the photo does not cover is black.
    const ci::CIImage overPhoto = mask.composited(image);
    const ci::CIImage black =
        ci::CIImage::constantColor(ci::CIColor::black()).cropped(overPhoto.extent());
    const ci::CIImage base = scaledTo(overPhoto.composited(black), fitted);
    // Brought to the same size as the base image, so that each mask pixel lies over the photo
    // pixel it stands for.
    const ci::CIImage maskImage = scaledTo(makeWhiteOnBlackMask(mask), fitted);

    json request = json::object();
    request["baseImageB64"] = pngBase64(base);
    request["maskImageB64"] = pngBase64(maskImage);

    // The callable's own error reaches the caller unchanged through the continuation.
    const json reply =
        co_await concurrency::withContinuation<json>([&](concurrency::Continuation<json> done) {
            callable.call(std::move(request), [done](backend::CallResult outcome) {
                // The error is tested first, so data that comes along with an error is not used.
                if (outcome.error)
                    done.resumeThrowing(outcome.error);
                else
                    done.resume(std::move(outcome.data));
            });
        });

    // The reply may have any size; bringing it to the fitted one lets matchColors compare it with
    // the photo.
    const ci::CIImage inpainted = scaledTo(replyImage(reply), fitted);
    // Taken from the plain photo, not from the base with the mask painted over it, so the mask's
    // own colours cannot leak into the comparison.
    const ci::CIImage scaledPhoto = scaledTo(image, fitted);
    const ci::CIImage corrected = matchColors(inpainted, scaledPhoto, maskImage);
    const ci::CIImage atPhotoSize = scaledTo(corrected, {extent.width(), extent.height()});
    // The unbanded result is also the fallback: if no band can be made, the whole inpainted image
    // covers the photo instead of the edit being lost.
    co_return compositeWithEdgeBand(atPhotoSize, image, mask, atPhotoSize);
}

} // namespace vx
