/*
 * Turns a filter name and a bag of parameters into one step of an image recipe. A static table
 * maps each known name to a builder, which reads its inputs through a typed reader and hands them
 * to a node factory; no pixels are computed here. The work is shared out: builders reject missing
 * inputs and bad ranges, while the reader notes wrong types and non-finite numbers in a flag that
 * the caller tests once the builder is done. The typed shortcuts at the end take the same route by
 * name, so both ways of making a filter obey the same checks.
 */
#include "platform/coreimage/ci_filter.h"

#include "platform/coreimage/failure_injection.h"
#include "platform/coreimage/internal/nodes.h"

#include <cmath>
#include <functional>

namespace ci {

namespace {

// Radii past this would need more memory per tile than a render should take.
constexpr double kMaxRadius = 1000;

using internal::NodePtr;

// Typed reader over a filter's parameters, made afresh for one build. A getter that meets a bad
// value still returns something usable and clears `ok`, so builders need no error path for types.
// Nothing sets `ok` back to true, so one bad value spoils the whole build.
class Parameters {
public:
    // Keeps a reference, not a copy, so the map must outlive the reader and stay unchanged while a
    // builder runs.
    explicit Parameters(const CIFilterParameters& p) : p_(p) {}

    // An image parameter: nothing when absent or not an image (`ok` turns false when mistyped).
    std::optional<CIImage> image(std::string_view key) {
        auto it = p_.find(key);
        if (it == p_.end())
            return std::nullopt;
        if (auto* v = std::get_if<CIImage>(&it->second))
            return *v;
        ok = false;
        return std::nullopt;
    }
    // An absent key gives the fallback and leaves `ok` alone; a value of another type gives the
    // fallback and clears it. NaN or infinity also clears `ok` but is returned as it is, so a
    // caller's range test has to cope with NaN.
    double number(std::string_view key, double fallback) {
        auto it = p_.find(key);
        if (it == p_.end())
            return fallback;
        if (auto* v = std::get_if<double>(&it->second)) {
            if (!std::isfinite(*v))
                ok = false;
            return *v;
        }
        ok = false;
        return fallback;
    }
    // Follows the same rules as `number`, with each component tested for being finite. The
    // fallback itself is not tested, so a caller whose default may be infinite must check the
    // result.
    CIVector vector(std::string_view key, const CIVector& fallback) {
        auto it = p_.find(key);
        if (it == p_.end())
            return fallback;
        if (auto* v = std::get_if<CIVector>(&it->second)) {
            for (std::size_t i = 0; i < v->count(); ++i)
                if (!std::isfinite(v->value(i)))
                    ok = false;
            return *v;
        }
        ok = false;
        return fallback;
    }
    bool ok = true;

private:
    const CIFilterParameters& p_;
};

// Narrows to the single-precision groups of four in which colour kernels carry their values.
std::array<float, 4> floats(const CIVector& v) {
    return {static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()),
            static_cast<float>(v.w())};
}

using Builder = std::function<std::optional<NodePtr>(Parameters&)>;

// Both inputs are required. Their order matters to the factory: the image comes first, the
// background second.
std::optional<NodePtr> composite(Parameters& p, internal::CompositeOp op) {
    auto image = p.image(kCIInputImageKey);
    auto background = p.image(kCIInputBackgroundImageKey);
    if (!image || !background)
        return std::nullopt;
    return internal::makeCompositeNode(op, image->node(), background->node());
}

// Shared end of the colour filters. The caller has already packed its numbers into `kernel`, so
// only the input image is left to check.
std::optional<NodePtr> colorKernel(Parameters& p, internal::ColorKernel kernel) {
    auto image = p.image(kCIInputImageKey);
    if (!image)
        return std::nullopt;
    return internal::makeColorKernelNode(image->node(), kernel);
}

// Without a radius the filter is built with 0. The test is written as !(radius >= 0) because NaN
// fails every comparison and would slip past radius < 0. A radius of exactly 1000 is accepted,
// 1000.5 is not.
std::optional<NodePtr> morphology(Parameters& p, internal::MorphologyOp op) {
    auto image = p.image(kCIInputImageKey);
    const double radius = p.number(kCIInputRadiusKey, 0);
    if (!image || !(radius >= 0) || radius > kMaxRadius)
        return std::nullopt;
    return internal::makeMorphologyNode(image->node(), op, radius);
}

// The one list of known filters: `named`, `filterNames` and `outputImage` all use it, so a new
// entry here is at once available by name. std::less<> lets a string_view be looked up without
// building a string.
const std::map<std::string, Builder, std::less<>>& builders() {
    using K = internal::ColorKernel::Kind;
    // Built once on first use, which C++ makes thread-safe, and only read afterwards. It is never
    // freed, so it remains usable while other static objects are being destroyed.
    static const auto* table = new std::map<std::string, Builder, std::less<>>{
        {"CISourceOverCompositing",
         [](Parameters& p) { return composite(p, internal::CompositeOp::sourceOver); }},
        {"CISourceInCompositing",
         [](Parameters& p) { return composite(p, internal::CompositeOp::sourceIn); }},
        {"CISourceOutCompositing",
         [](Parameters& p) { return composite(p, internal::CompositeOp::sourceOut); }},
        {"CIMultiplyCompositing",
         [](Parameters& p) { return composite(p, internal::CompositeOp::multiply); }},
        {"CIBlendWithAlphaMask",
         [](Parameters& p) -> std::optional<NodePtr> {
             auto image = p.image(kCIInputImageKey);
             // The background is optional: an absent one becomes the empty image. One of the wrong
             // type also becomes empty here, but the cleared `ok` still makes `outputImage` return
             // nothing.
             auto background = p.image(kCIInputBackgroundImageKey).value_or(CIImage::empty());
             auto mask = p.image(kCIInputMaskImageKey);
             if (!image || !mask)
                 return std::nullopt;
             return internal::makeBlendWithAlphaMaskNode(image->node(), background.node(),
                                                         mask->node());
         }},
        {"CIColorInvert",
         [](Parameters& p) {
             return colorKernel(p, {K::colorInvert, {}});
         }},
        {"CIMinimumComponent",
         [](Parameters& p) {
             return colorKernel(p, {K::minimumComponent, {}});
         }},
        {"CIMaskToAlpha",
         [](Parameters& p) {
             return colorKernel(p, {K::maskToAlpha, {}});
         }},
        {"CIColorMatrix",
         [](Parameters& p) {
             internal::ColorKernel k{K::colorMatrix, {}};
             // The defaults form the identity matrix with no bias, so a caller may set just the
             // rows to be changed. Slots 0 to 3 hold the r, g, b and a vectors and slot 4 the
             // bias.
             k.values[0] = floats(p.vector(kCIInputRVectorKey, {1, 0, 0, 0}));
             k.values[1] = floats(p.vector(kCIInputGVectorKey, {0, 1, 0, 0}));
             k.values[2] = floats(p.vector(kCIInputBVectorKey, {0, 0, 1, 0}));
             k.values[3] = floats(p.vector(kCIInputAVectorKey, {0, 0, 0, 1}));
             k.values[4] = floats(p.vector(kCIInputBiasVectorKey, {0, 0, 0, 0}));
             return colorKernel(p, k);
         }},
        {"CIColorControls",
         [](Parameters& p) {
             internal::ColorKernel k{K::colorControls, {}};
             // Three scalars share one group in the order saturation, brightness, contrast, with
             // the last place filled by 0. The defaults 1, 0, 1 are the neutral settings.
             k.values[0] = {static_cast<float>(p.number(kCIInputSaturationKey, 1)),
                            static_cast<float>(p.number(kCIInputBrightnessKey, 0)),
                            static_cast<float>(p.number(kCIInputContrastKey, 1)), 0};
             return colorKernel(p, k);
         }},
        {"CIColorClamp",
         [](Parameters& p) {
             internal::ColorKernel k{K::colorClamp, {}};
             k.values[0] = floats(p.vector(kCIInputMinComponentsKey, {0, 0, 0, 0}));
             k.values[1] = floats(p.vector(kCIInputMaxComponentsKey, {1, 1, 1, 1}));
             return colorKernel(p, k);
         }},
        {"CIEdges",
         [](Parameters& p) -> std::optional<NodePtr> {
             auto image = p.image(kCIInputImageKey);
             const double intensity = p.number(kCIInputIntensityKey, 1);
             if (!image)
                 return std::nullopt;
             return internal::makeEdgesNode(image->node(), static_cast<float>(intensity));
         }},
        {"CIMorphologyMaximum",
         [](Parameters& p) { return morphology(p, internal::MorphologyOp::maximum); }},
        {"CIMorphologyMinimum",
         [](Parameters& p) { return morphology(p, internal::MorphologyOp::minimum); }},
        {"CIBoxBlur",
         [](Parameters& p) -> std::optional<NodePtr> {
             auto image = p.image(kCIInputImageKey);
             const double radius = p.number(kCIInputRadiusKey, 10);
             // Same limits as the morphology filters, but a missing radius means 10 here instead
             // of 0.
             if (!image || !(radius >= 0) || radius > kMaxRadius)
                 return std::nullopt;
             return internal::makeBoxBlurNode(image->node(), radius);
         }},
        {"CIAreaAverage",
         [](Parameters& p) -> std::optional<NodePtr> {
             auto image = p.image(kCIInputImageKey);
             if (!image)
                 return std::nullopt;
             // Without "inputExtent" the image's own extent is averaged. It goes through a vector
             // as well, so both cases meet the same checks below.
             const cg::CGRect extent =
                 p.vector(kCIInputExtentKey, CIVector(image->extent())).cgRect();
             // An average needs a finite, non-empty region. This also catches an image of
             // unbounded extent used without "inputExtent", since a fallback is not checked by
             // `vector`.
             if (extent.isNull() || extent.isInfinite() || extent.isEmpty())
                 return std::nullopt;
             const internal::PixelRect region = internal::pixelsCovering(extent);
             // A region past the addressable plane is as good as infinite.
             if (region.empty() || region.width >= internal::kMaxCoordinate ||
                 region.height >= internal::kMaxCoordinate)
                 return std::nullopt;
             return internal::makeAreaAverageNode(image->node(), region);
         }},
    };
    return *table;
}

} // namespace

// The private constructor is reached only after the name is found in the table; `outputImage`
// relies on that when it looks the name up again.
std::optional<CIFilter> CIFilter::named(std::string_view name) {
    if (builders().find(name) == builders().end())
        return std::nullopt;
    return CIFilter(std::string(name));
}

// Names come out in the map's sorted order, starting with "CIAreaAverage", not in the order
// written in the table.
std::vector<std::string> CIFilter::filterNames() {
    std::vector<std::string> names;
    for (const auto& [name, builder] : builders())
        names.push_back(name);
    return names;
}

// Neither key nor type is checked here. A wrong type shows up only when `outputImage` runs a
// builder that reads that key, and a key the builder does not read has no effect.
void CIFilter::setValue(std::string_view key, CIFilterValue value) {
    parameters_.insert_or_assign(std::string(key), std::move(value));
}

// Points into the filter's own storage, so it must not be used after the filter is gone. Null
// means the key was never set, even where the builder has a default for it.
const CIFilterValue* CIFilter::value(std::string_view key) const {
    auto it = parameters_.find(key);
    return it == parameters_.end() ? nullptr : &it->second;
}

// Builds a new node on each call and keeps nothing, so later `setValue` calls do not alter images
// already returned.
std::optional<CIImage> CIFilter::outputImage() const {
    if (testing::shouldFail(name_))
        return std::nullopt;
    Parameters p(parameters_);
    // The lookup is dereferenced without a test because `named` admits only names in the table.
    std::optional<NodePtr> node = builders().find(name_)->second(p);
    // `ok` has its final value only after the builder has run. For example, "CIBoxBlur" with a
    // vector as its radius reads the fallback 10 and does build a node, which is then dropped
    // here.
    if (!node || !p.ok)
        return std::nullopt;
    return CIImage(std::move(*node));
}

namespace filters {

namespace {
// `name` must be in the table, as the optional filter is used untested. The map is taken by value
// so that its values can be moved into the filter.
std::optional<CIImage> run(std::string_view name, CIFilterParameters parameters) {
    auto filter = CIFilter::named(name);
    for (auto& [key, value] : parameters)
        filter->setValue(key, std::move(value));
    return filter->outputImage();
}
} // namespace

// The key strings in these shortcuts must match the kCIInput constants the builders read; a
// misspelt one would count as an absent parameter.
std::optional<CIImage> sourceOverCompositing(const CIImage& image, const CIImage& background) {
    return run("CISourceOverCompositing",
               {{"inputImage", image}, {"inputBackgroundImage", background}});
}
std::optional<CIImage> sourceInCompositing(const CIImage& image, const CIImage& background) {
    return run("CISourceInCompositing",
               {{"inputImage", image}, {"inputBackgroundImage", background}});
}
std::optional<CIImage> sourceOutCompositing(const CIImage& image, const CIImage& background) {
    return run("CISourceOutCompositing",
               {{"inputImage", image}, {"inputBackgroundImage", background}});
}
std::optional<CIImage> multiplyCompositing(const CIImage& image, const CIImage& background) {
    return run("CIMultiplyCompositing",
               {{"inputImage", image}, {"inputBackgroundImage", background}});
}
// The background is a required argument here, so the builder's empty-image default is not used;
// pass an empty image for the same effect.
std::optional<CIImage> blendWithAlphaMask(const CIImage& image, const CIImage& background,
                                          const CIImage& mask) {
    return run(
        "CIBlendWithAlphaMask",
        {{"inputImage", image}, {"inputBackgroundImage", background}, {"inputMaskImage", mask}});
}
std::optional<CIImage> colorInvert(const CIImage& image) {
    return run("CIColorInvert", {{"inputImage", image}});
}
std::optional<CIImage> minimumComponent(const CIImage& image) {
    return run("CIMinimumComponent", {{"inputImage", image}});
}
std::optional<CIImage> maskToAlpha(const CIImage& image) {
    return run("CIMaskToAlpha", {{"inputImage", image}});
}
std::optional<CIImage> colorMatrix(const CIImage& image, const CIVector& r, const CIVector& g,
                                   const CIVector& b, const CIVector& a, const CIVector& bias) {
    return run("CIColorMatrix", {{"inputImage", image},
                                 {"inputRVector", r},
                                 {"inputGVector", g},
                                 {"inputBVector", b},
                                 {"inputAVector", a},
                                 {"inputBiasVector", bias}});
}
std::optional<CIImage> colorControls(const CIImage& image, double saturation, double brightness,
                                     double contrast) {
    return run("CIColorControls", {{"inputImage", image},
                                   {"inputSaturation", saturation},
                                   {"inputBrightness", brightness},
                                   {"inputContrast", contrast}});
}
std::optional<CIImage> colorClamp(const CIImage& image, const CIVector& minimum,
                                  const CIVector& maximum) {
    return run(
        "CIColorClamp",
        {{"inputImage", image}, {"inputMinComponents", minimum}, {"inputMaxComponents", maximum}});
}
std::optional<CIImage> edges(const CIImage& image, double intensity) {
    return run("CIEdges", {{"inputImage", image}, {"inputIntensity", intensity}});
}
std::optional<CIImage> morphologyMaximum(const CIImage& image, double radius) {
    return run("CIMorphologyMaximum", {{"inputImage", image}, {"inputRadius", radius}});
}
std::optional<CIImage> morphologyMinimum(const CIImage& image, double radius) {
    return run("CIMorphologyMinimum", {{"inputImage", image}, {"inputRadius", radius}});
}
std::optional<CIImage> boxBlur(const CIImage& image, double radius) {
    return run("CIBoxBlur", {{"inputImage", image}, {"inputRadius", radius}});
}
// The rectangle travels as a vector because the builder reads "inputExtent" as one. As it is
// always set, an empty rectangle gives nothing instead of falling back to the image's extent.
std::optional<CIImage> areaAverage(const CIImage& image, const cg::CGRect& extent) {
    return run("CIAreaAverage", {{"inputImage", image}, {"inputExtent", CIVector(extent)}});
}

} // namespace filters

} // namespace ci
