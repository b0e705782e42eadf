/*
 * Converts a model description between JSON text and feature lists with compute units. Parsing
 * descends from the root to each list and then to each feature, and the first problem found ends
 * it through `refuse`, which throws, so a caller gets a complete description or none. Writing uses
 * the same keys and spellings that parsing reads, so the two sides must change together.
 */
#include "platform/coreml/ml_model_description.h"

#include "platform/coreml/ml_error.h"

#include <nlohmann/json.hpp>
#include <sstream>

namespace ml {

namespace {

// Serves both as the table `computeUnitsNamed` searches and as the default when a description
// lists no settings. A new enumerator has to be added here as well as in `toString`, or its name
// will be refused.
constexpr MLComputeUnits kAllComputeUnits[] = {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU,
                                               MLComputeUnits::all,
                                               MLComputeUnits::cpuAndNeuralEngine};

// Keeps a bad description from asking for absurd buffers before anything runs.
constexpr std::int64_t kLargestSize = std::int64_t(1) << 31;

// Being `[[noreturn]]`, it lets callers such as `sizeOf` end on it without a return value. The
// message lacks the model's name, which `MLModel::load` puts in front.
[[noreturn]] void refuse(const std::string& why) {
    throw MLModelError(MLModelErrorCode::io, "The model description is not valid: " + why);
}

// `where` opens the message, for example: the input "image" has no "type" text. A value of another
// JSON type is treated like a missing key.
std::string textOf(const nlohmann::json& object, const char* key, const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        refuse(where + " has no \"" + key + "\" text");
    return found->get<std::string>();
}

// Accepts 1 up to and including `kLargestSize`, plus -1 when `mayVary` is set. Shape [1, -1, 4] is
// therefore fine, while a width of -1 is refused, as is 0 anywhere.
std::int64_t sizeOf(const nlohmann::json& value, const std::string& where, bool mayVary) {
    if (!value.is_number_integer())
        refuse(where + " has a size that is not a whole number");
    const auto size = value.get<std::int64_t>();
    if ((size == -1 && mayVary) || (size >= 1 && size <= kLargestSize))
        return size;
    refuse(where + " has the size " + std::to_string(size));
}

MLFeatureDescription featureOf(const nlohmann::json& object, const std::string& where) {
    if (!object.is_object())
        refuse(where + " is not an object");
    MLFeatureDescription feature;
    feature.name = textOf(object, "name", where);
    if (feature.name.empty())
        refuse(where + " has an empty name");
    // The name is read first so that later messages can point at the feature by name.
    const std::string named = where + " \"" + feature.name + "\"";
    const std::string type = textOf(object, "type", named);
    if (type == "multiArray") {
        feature.type = MLFeatureType::multiArray;
        const auto shape = object.find("shape");
        // An empty list is refused too, so a described multi-array has at least one dimension.
        if (shape == object.end() || !shape->is_array() || shape->empty())
            refuse(named + " has no shape");
        for (const auto& size : *shape)
            feature.shape.push_back(sizeOf(size, named, true));
        // The key is optional and its absence means float32. `contains` goes first because `at` on
        // a missing key throws the library's own exception, which would bypass `refuse`.
        if (object.contains("dataType") && object.at("dataType") != "float32")
            refuse(named + " has an element type other than float32");
    } else if (type == "image") {
        feature.type = MLFeatureType::image;
        if (!object.contains("width") || !object.contains("height"))
            refuse(named + " has no width and height");
        feature.pixelsWide = sizeOf(object.at("width"), named, false);
        feature.pixelsHigh = sizeOf(object.at("height"), named, false);
        // Also optional: without the key the feature keeps its default layout. The spelling is
        // matched exactly, so "rgb" is refused.
        if (object.contains("colorLayout")) {
            const std::string layout = textOf(object, "colorLayout", named);
            if (layout == "RGB")
                feature.colorLayout = MLImageColorLayout::rgb;
            else if (layout == "BGR")
                feature.colorLayout = MLImageColorLayout::bgr;
            else
                refuse(named + " has the colour layout \"" + layout + "\"");
        }
    } else {
        refuse(named + " has the type \"" + type + "\"");
    }
    return feature;
}

std::vector<MLFeatureDescription> featuresOf(const nlohmann::json& root, const char* key) {
    const auto list = root.find(key);
    if (list == root.end() || !list->is_array() || list->empty())
        refuse(std::string("there are no \"") + key + "\"");
    std::vector<MLFeatureDescription> features;
    const std::string where = std::string(key) == "inputs" ? "the input" : "the output";
    for (const auto& object : *list) {
        features.push_back(featureOf(object, where));
        // Compares the newest feature with the earlier ones only: with three features, indexes 0
        // and 1 against 2. Unique names matter because `input` and `output` return the first match
        // and a prediction's result is keyed by name. An input and an output may share a name, as
        // each list is checked by itself.
        for (std::size_t i = 0; i + 1 < features.size(); ++i)
            if (features[i].name == features.back().name)
                refuse(where + " \"" + features.back().name + "\" is listed twice");
    }
    return features;
}

// Writes the optional keys as well, so the text does not depend on the parser's defaults.
nlohmann::json jsonOf(const MLFeatureDescription& feature) {
    nlohmann::json object = {{"name", feature.name}};
    if (feature.type == MLFeatureType::image) {
        object["type"] = "image";
        object["width"] = feature.pixelsWide;
        object["height"] = feature.pixelsHigh;
        object["colorLayout"] = feature.colorLayout == MLImageColorLayout::bgr ? "BGR" : "RGB";
    } else {
        object["type"] = "multiArray";
        object["dataType"] = "float32";
        object["shape"] = feature.shape;
    }
    return object;
}

} // namespace

// These spellings are part of the file format: `json` writes them and `computeUnitsNamed` compares
// against them, so renaming one makes descriptions that use the old name unreadable.
std::string_view toString(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return "cpuOnly";
    case MLComputeUnits::cpuAndGPU:
        return "cpuAndGPU";
    case MLComputeUnits::all:
        return "all";
    case MLComputeUnits::cpuAndNeuralEngine:
        return "cpuAndNeuralEngine";
    }
    return "all";
}

std::optional<MLComputeUnits> computeUnitsNamed(std::string_view name) {
    for (MLComputeUnits units : kAllComputeUnits)
        if (toString(units) == name)
            return units;
    return std::nullopt;
}

MLModelDescription MLModelDescription::parse(std::string_view json) {
    nlohmann::json root;
    try {
        // The library's exception is turned into an `MLModelError`, the type callers of `load`
        // expect.
        root = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& error) {
        refuse(std::string("it is not JSON (") + error.what() + ")");
    }
    if (!root.is_object())
        refuse("it is not a JSON object");
    MLModelDescription description;
    description.inputDescriptions = featuresOf(root, "inputs");
    description.outputDescriptions = featuresOf(root, "outputs");
    // A missing key and an empty list differ: without the key all four settings are supported,
    // while an empty list supports none, so `MLModel::load` refuses whatever setting it is given.
    if (const auto units = root.find("computeUnits"); units != root.end()) {
        if (!units->is_array())
            refuse("\"computeUnits\" is not a list");
        for (const auto& name : *units) {
            const auto setting =
                name.is_string() ? computeUnitsNamed(name.get<std::string>()) : std::nullopt;
            if (!setting)
                refuse("\"computeUnits\" names an unknown setting " + name.dump());
            description.supportedComputeUnits.push_back(*setting);
        }
    } else {
        description.supportedComputeUnits.assign(std::begin(kAllComputeUnits),
                                                 std::end(kAllComputeUnits));
    }
    return description;
}

// The "computeUnits" list is written even when empty, which keeps "none" from being read back as
// "all".
std::string MLModelDescription::json() const {
    nlohmann::json root = {{"inputs", nlohmann::json::array()},
                           {"outputs", nlohmann::json::array()},
                           {"computeUnits", nlohmann::json::array()}};
    for (const auto& feature : inputDescriptions)
        root["inputs"].push_back(jsonOf(feature));
    for (const auto& feature : outputDescriptions)
        root["outputs"].push_back(jsonOf(feature));
    for (MLComputeUnits units : supportedComputeUnits)
        root["computeUnits"].push_back(std::string(toString(units)));
    return root.dump(2) + "\n";
}

// The pointer refers into the description's own list, so it lasts only while the description lives
// and that list is unchanged.
const MLFeatureDescription* MLModelDescription::input(std::string_view name) const {
    for (const auto& feature : inputDescriptions)
        if (feature.name == name)
            return &feature;
    return nullptr;
}

const MLFeatureDescription* MLModelDescription::output(std::string_view name) const {
    for (const auto& feature : outputDescriptions)
        if (feature.name == name)
            return &feature;
    return nullptr;
}

bool MLModelDescription::supports(MLComputeUnits units) const {
    for (MLComputeUnits supported : supportedComputeUnits)
        if (supported == units)
            return true;
    return false;
}

// Gives "[1, 3, 550, 550]" for those four sizes and "[]" for an empty shape; a varying size shows
// as -1.
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::ostringstream text;
    text << '[';
    for (std::size_t i = 0; i < shape.size(); ++i)
        text << (i ? ", " : "") << shape[i];
    text << ']';
    return text.str();
}

} // namespace ml
