// Named model inputs and outputs: feature values (multi-arrays or pixel buffers) and the
// providers that hand them out by name.
#pragma once

#include "platform/coreimage/cv_pixel_buffer.h"
#include "platform/coreml/ml_multi_array.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace ml {

/// The kinds of feature a model takes or gives.
enum class MLFeatureType {
    invalid,
    multiArray, ///< an `MLMultiArray`
    image,      ///< a `CVPixelBuffer`
};

/// One feature's value. Copies share the array or the pixels.
class MLFeatureValue {
public:
    /// A value holding `array` (which must not be null).
    static MLFeatureValue featureValueWithMultiArray(std::shared_ptr<MLMultiArray> array);
    /// A value holding `buffer`.
    static MLFeatureValue featureValueWithPixelBuffer(ci::CVPixelBuffer buffer);

    /// What the value holds.
    MLFeatureType type() const;
    /// The array, or null when the value is not a multi-array.
    std::shared_ptr<MLMultiArray> multiArrayValue() const;
    /// The pixel buffer, or nothing when the value is not an image.
    std::optional<ci::CVPixelBuffer> imageBufferValue() const;

private:
    explicit MLFeatureValue(std::variant<std::shared_ptr<MLMultiArray>, ci::CVPixelBuffer> value)
        : value_(std::move(value)) {}
    std::variant<std::shared_ptr<MLMultiArray>, ci::CVPixelBuffer> value_;
};

/// A set of named feature values: a model's input, or a prediction's result.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    /// The names this provider has values for.
    virtual std::set<std::string> featureNames() const = 0;
    /// The value named `featureName`, or nothing when there is none by that name.
    virtual std::optional<MLFeatureValue>
    featureValueForName(const std::string& featureName) const = 0;
};

/// A provider over a map of values; predictions return one.
class MLDictionaryFeatureProvider final : public MLFeatureProvider {
public:
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> values)
        : values_(std::move(values)) {}
    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue>
    featureValueForName(const std::string& featureName) const override;

private:
    std::map<std::string, MLFeatureValue> values_;
};

} // namespace ml
