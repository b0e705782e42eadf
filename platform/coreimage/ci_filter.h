// Named Core Image filters with their parameters, and typed shortcuts for each. A filter whose
// inputs are missing, of the wrong kind or out of range gives no output image, and tests can make
// any filter give none (ci::testing::ScopedFailure with the filter's name).
#pragma once

#include "platform/coreimage/ci_image.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ci {

inline constexpr std::string_view kCIInputImageKey = "inputImage";
inline constexpr std::string_view kCIInputBackgroundImageKey = "inputBackgroundImage";
inline constexpr std::string_view kCIInputMaskImageKey = "inputMaskImage";
inline constexpr std::string_view kCIInputRadiusKey = "inputRadius";
inline constexpr std::string_view kCIInputIntensityKey = "inputIntensity";
inline constexpr std::string_view kCIInputExtentKey = "inputExtent";
inline constexpr std::string_view kCIInputSaturationKey = "inputSaturation";
inline constexpr std::string_view kCIInputBrightnessKey = "inputBrightness";
inline constexpr std::string_view kCIInputContrastKey = "inputContrast";
inline constexpr std::string_view kCIInputRVectorKey = "inputRVector";
inline constexpr std::string_view kCIInputGVectorKey = "inputGVector";
inline constexpr std::string_view kCIInputBVectorKey = "inputBVector";
inline constexpr std::string_view kCIInputAVectorKey = "inputAVector";
inline constexpr std::string_view kCIInputBiasVectorKey = "inputBiasVector";
inline constexpr std::string_view kCIInputMinComponentsKey = "inputMinComponents";
inline constexpr std::string_view kCIInputMaxComponentsKey = "inputMaxComponents";

/// A named filter with its parameters; `outputImage` builds the recipe step.
///
/// Filters and what they compute (colours premultiplied, in linear sRGB):
/// - "CISourceOverCompositing" image over background; extent the union.
/// - "CISourceInCompositing" image × background alpha; extent the intersection.
/// - "CISourceOutCompositing" image × (1 − background alpha); extent the image's.
/// - "CIMultiplyCompositing" the multiply blend mode; extent the union.
/// - "CIBlendWithAlphaMask" image where the mask's alpha is, background elsewhere.
/// - "CIColorInvert", "CIMinimumComponent", "CIMaskToAlpha" (luminance becomes alpha, white),
///   "CIColorMatrix" (r, g, b, a vectors and a bias on the straight colour, unclamped),
///   "CIColorControls" (saturation, brightness, contrast), "CIColorClamp" (per component).
/// - "CIEdges" Sobel magnitude × intensity of the colour; the alpha passes through.
/// - "CIMorphologyMaximum", "CIMorphologyMinimum" over a disc of "inputRadius".
/// - "CIBoxBlur" a (2r + 1)² box with transparent surroundings; extent grown by r.
/// - "CIAreaAverage" one pixel, at the origin of "inputExtent", averaging that region.
///
/// THREAD-SAFETY: a filter object belongs to one thread at a time; its output image is
/// immutable and may be shared.
class CIFilter {
public:
    /// The filter of that name with its default parameters; nothing for an unknown name.
    static std::optional<CIFilter> named(std::string_view name);
    /// The names `named` knows.
    static std::vector<std::string> filterNames();

    const std::string& name() const { return name_; }
    /// Sets a parameter (replacing an earlier value).
    void setValue(std::string_view key, CIFilterValue value);
    /// The parameter's current value, when set.
    const CIFilterValue* value(std::string_view key) const;
    /// The filtered image, or nothing when the filter cannot act on its parameters.
    std::optional<CIImage> outputImage() const;

private:
    explicit CIFilter(std::string name) : name_(std::move(name)) {}
    std::string name_;
    CIFilterParameters parameters_;
};

/// Typed shortcuts for the named filters; each gives what `CIFilter::outputImage` gives.
namespace filters {
std::optional<CIImage> sourceOverCompositing(const CIImage& image, const CIImage& background);
std::optional<CIImage> sourceInCompositing(const CIImage& image, const CIImage& background);
std::optional<CIImage> sourceOutCompositing(const CIImage& image, const CIImage& background);
std::optional<CIImage> multiplyCompositing(const CIImage& image, const CIImage& background);
std::optional<CIImage> blendWithAlphaMask(const CIImage& image, const CIImage& background,
                                          const CIImage& mask);
std::optional<CIImage> colorInvert(const CIImage& image);
std::optional<CIImage> minimumComponent(const CIImage& image);
std::optional<CIImage> maskToAlpha(const CIImage& image);
std::optional<CIImage> colorMatrix(const CIImage& image, const CIVector& r, const CIVector& g,
                                   const CIVector& b, const CIVector& a, const CIVector& bias);
std::optional<CIImage> colorControls(const CIImage& image, double saturation = 1,
                                     double brightness = 0, double contrast = 1);
std::optional<CIImage> colorClamp(const CIImage& image, const CIVector& minimum = {0, 0, 0, 0},
                                  const CIVector& maximum = {1, 1, 1, 1});
std::optional<CIImage> edges(const CIImage& image, double intensity = 1);
std::optional<CIImage> morphologyMaximum(const CIImage& image, double radius);
std::optional<CIImage> morphologyMinimum(const CIImage& image, double radius);
std::optional<CIImage> boxBlur(const CIImage& image, double radius = 10);
std::optional<CIImage> areaAverage(const CIImage& image, const cg::CGRect& extent);
} // namespace filters

/// The disc the morphology filters read over: result[dy] is the largest w with w² + dy² <= r², for
/// dy = 0..floor(radius); empty for a negative or NaN radius.
std::vector<int> discHalfWidths(double radius);

} // namespace ci
