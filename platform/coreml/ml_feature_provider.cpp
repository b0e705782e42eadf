/*
 * Holds an array or a pixel buffer in one variant, and serves such values by name from a map.
 * Asking for the wrong kind or an unknown name gives null or nothing instead of throwing, so the
 * caller decides what to report.
 */
#include "platform/coreml/ml_feature_provider.h"

#include <cassert>

namespace ml {

MLFeatureValue MLFeatureValue::featureValueWithMultiArray(std::shared_ptr<MLMultiArray> array) {
    // The assert is gone under NDEBUG, so callers must keep to the non-null rule themselves.
    assert(array && "a multi-array feature value needs an array");
    return MLFeatureValue(std::move(array));
}

MLFeatureValue MLFeatureValue::featureValueWithPixelBuffer(ci::CVPixelBuffer buffer) {
    return MLFeatureValue(std::move(buffer));
}

MLFeatureType MLFeatureValue::type() const {
    // The variant has two alternatives, so `invalid` is never returned.
    return std::holds_alternative<ci::CVPixelBuffer>(value_) ? MLFeatureType::image
                                                             : MLFeatureType::multiArray;
}

std::shared_ptr<MLMultiArray> MLFeatureValue::multiArrayValue() const {
    if (const auto* array = std::get_if<std::shared_ptr<MLMultiArray>>(&value_))
        return *array;
    return nullptr;
}

std::optional<ci::CVPixelBuffer> MLFeatureValue::imageBufferValue() const {
    if (const auto* buffer = std::get_if<ci::CVPixelBuffer>(&value_))
        return *buffer;
    return std::nullopt;
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : values_)
        names.insert(name);
    return names;
}

std::optional<MLFeatureValue>
MLDictionaryFeatureProvider::featureValueForName(const std::string& featureName) const {
    if (auto found = values_.find(featureName); found != values_.end())
        return found->second;
    return std::nullopt;
}

} // namespace ml
