/*
 * Loads a compiled model folder into an `MLModel` and runs predictions on it. Loading settles what
 * needs no input (folder, description, compute units, module), and the description it keeps is
 * what a prediction later checks inputs and outputs against. A prediction turns named values into
 * raw tensor arguments, runs the program under the model's own mutex and wraps the results as
 * multi-arrays. Both entry points also consult a process-wide list of injected failures, which has
 * a separate mutex and is filled and emptied by the scoped test guards.
 */
#include "platform/coreml/ml_model.h"

#include "platform/coreml/torch/torch_program.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <tuple>

namespace ml {

namespace {

// A description is a few lines; anything far larger is not one.
constexpr std::uintmax_t kLargestDescription = 1 << 20;

struct InjectedFailure {
    ScopedComputeUnitsFailure::Stage stage;
    MLComputeUnits units;
    std::string modelName;
};

// A function-local static is built on first use, and that is thread-safe, so a guard made during
// static initialisation of another file still finds a working mutex.
std::mutex& injectedFailuresGuard() {
    static std::mutex guard;
    return guard;
}

// The caller must hold `injectedFailuresGuard()` for as long as it uses the returned reference.
std::vector<InjectedFailure>& injectedFailures() {
    static std::vector<InjectedFailure> failures;
    return failures;
}

// An entry with an empty model name matches any model; otherwise stage, units and name must all
// agree.
bool failureInjected(ScopedComputeUnitsFailure::Stage stage, MLComputeUnits units,
                     const std::string& modelName) {
    std::lock_guard lock(injectedFailuresGuard());
    return std::any_of(injectedFailures().begin(), injectedFailures().end(),
                       [&](const InjectedFailure& failure) {
                           return failure.stage == stage && failure.units == units &&
                                  (failure.modelName.empty() || failure.modelName == modelName);
                       });
}

// "yolact" for ".../yolact.mlmodelc".
std::string modelNameOf(const std::filesystem::path& url) {
    std::filesystem::path path = url;
    // A path with a trailing slash has an empty filename: "a/yolact.mlmodelc/" first becomes
    // "a/yolact.mlmodelc", whose stem is "yolact". Without this step the name would be empty.
    if (!path.has_filename())
        path = path.parent_path();
    return path.stem().string();
}

std::string readDescription(const std::filesystem::path& path, const std::string& model) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        throw MLModelError(MLModelErrorCode::io, "The model \"" + model + "\" has no readable " +
                                                     std::string(kCompiledModelDescriptionFile));
    // Tested before reading, so an oversized file never reaches memory; exactly 1048576 bytes
    // still pass.
    if (size > kLargestDescription)
        throw MLModelError(MLModelErrorCode::io,
                           "The description of the model \"" + model + "\" is too large to be one");
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A failed open sets the stream's failbit and surfaces here; the buffer iterators above leave
    // the stream's flags alone, so a complete read passes.
    if (!file.good() && !file.eof())
        throw MLModelError(MLModelErrorCode::io,
                           "The description of the model \"" + model + "\" could not be read");
    return text;
}

// The arguments are not interchangeable: -1 is a wildcard in `declared` only. Declared [1, -1, 4]
// accepts [1, 300, 4] but neither [1, 300] (other rank) nor [1, 300, 5].
bool shapeMatches(const std::vector<std::int64_t>& declared,
                  const std::vector<std::int64_t>& actual) {
    if (declared.size() != actual.size())
        return false;
    for (std::size_t i = 0; i < declared.size(); ++i)
        if (declared[i] != -1 && declared[i] != actual[i])
            return false;
    return true;
}

// The pixels of `buffer` as planes [1, 3, height, width] of channel values 0 to 255.
std::vector<float> planesOf(const ci::CVPixelBuffer& buffer, MLImageColorLayout layout) {
    // These are byte offsets within a four-byte pixel; the alpha byte is never copied.
    // `prediction` admits only the three formats listed here, so a new format needs a case here
    // and an entry in its check.
    std::size_t red = 0, green = 1, blue = 2;
    switch (buffer.pixelFormatType()) {
    case ci::kCVPixelFormatType_32BGRA:
        red = 2, green = 1, blue = 0;
        break;
    case ci::kCVPixelFormatType_32RGBA:
        red = 0, green = 1, blue = 2;
        break;
    case ci::kCVPixelFormatType_32ARGB:
        red = 1, green = 2, blue = 3;
        break;
    }
    // After the swap `red` names the byte that goes into the first plane, whatever its colour. For
    // 32BGRA the offsets 2, 1, 0 become 0, 1, 2, so blue comes first.
    if (layout == MLImageColorLayout::bgr)
        std::swap(red, blue);
    const std::size_t width = buffer.width(), height = buffer.height(), plane = width * height;
    std::vector<float> planes(plane * 3);
    for (std::size_t y = 0; y < height; ++y) {
        // Rows are stepped by `bytesPerRow`, not by width * 4, because a buffer may pad its rows;
        // the planes written below are packed.
        const std::uint8_t* row = buffer.baseAddress() + y * buffer.bytesPerRow();
        float* first = planes.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* pixel = row + x * 4;
            // With width 4 and height 2 a plane is 8 floats, so the pixel at x = 2, y = 1 lands at
            // indexes 6, 14 and 22.
            first[x] = pixel[red];
            first[plane + x] = pixel[green];
            first[2 * plane + x] = pixel[blue];
        }
    }
    return planes;
}

} // namespace

// Registers a copy of the three values, not a pointer to the guard; the destructor finds its entry
// again by comparing them.
ScopedComputeUnitsFailure::ScopedComputeUnitsFailure(Stage stage, MLComputeUnits units,
                                                     std::string modelName)
    : stage_(stage), units_(units), modelName_(std::move(modelName)) {
    std::lock_guard lock(injectedFailuresGuard());
    injectedFailures().push_back({stage_, units_, modelName_});
}

ScopedComputeUnitsFailure::~ScopedComputeUnitsFailure() {
    std::lock_guard lock(injectedFailuresGuard());
    auto& failures = injectedFailures();
    // Erases just one equal entry. Two identical guards therefore leave one entry when either of
    // them ends, in whatever order they go, and the failure lasts until the second is gone.
    const auto found = std::find_if(failures.begin(), failures.end(), [&](const auto& failure) {
        return failure.stage == stage_ && failure.units == units_ &&
               failure.modelName == modelName_;
    });
    if (found != failures.end())
        failures.erase(found);
}

// `name_` is computed from the member `url_`, as the parameter has been moved from by then; this
// relies on `url_` being declared before `name_`.
MLModel::MLModel(std::filesystem::path url, MLModelConfiguration configuration,
                 MLModelDescription description, std::unique_ptr<TorchProgram> program)
    : url_(std::move(url)), name_(modelNameOf(url_)), configuration_(configuration),
      description_(std::move(description)), program_(std::move(program)) {}

// Defined here because the header only forward-declares `TorchProgram`, and destroying the
// `unique_ptr` needs the complete type.
MLModel::~MLModel() = default;

// The order of the checks decides which error a caller sees when several things are wrong; the
// module, the last step, is opened only once the description and compute units are accepted.
std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& compiledModelURL,
                                       const MLModelConfiguration& configuration) {
    const std::string name = modelNameOf(compiledModelURL);
    std::error_code error;
    // The overload taking an `error_code` returns false when the query itself fails, so that case
    // also ends in an `MLModelError` and not in a filesystem exception.
    if (!std::filesystem::is_directory(compiledModelURL, error))
        throw MLModelError(MLModelErrorCode::io, "The compiled model \"" + name +
                                                     "\" is not a folder at " +
                                                     compiledModelURL.string());
    MLModelDescription description;
    try {
        description = MLModelDescription::parse(
            readDescription(compiledModelURL / kCompiledModelDescriptionFile, name));
    } catch (const MLModelError& failure) {
        if (failure.code() != MLModelErrorCode::io)
            throw;
        std::string message = failure.what();
        // Messages from `readDescription` already quote the model's name, while those from the
        // parser do not know it. The prefix is added only when missing, giving for example: The
        // model "yolact": The model description is not valid: it is not a JSON object.
        if (message.find("\"" + name + "\"") == std::string::npos)
            message = "The model \"" + name + "\": " + message;
        throw MLModelError(MLModelErrorCode::io, message);
    }
    // Comes before the support check, so an injected failure reports `generic` even for units the
    // description refuses.
    if (failureInjected(ScopedComputeUnitsFailure::Stage::load, configuration.computeUnits, name))
        throw MLModelError(MLModelErrorCode::generic,
                           "The model \"" + name + "\" failed to load with the compute units " +
                               std::string(toString(configuration.computeUnits)) +
                               " (test failure)");
    if (!description.supports(configuration.computeUnits))
        throw MLModelError(MLModelErrorCode::computeUnits,
                           "The model \"" + name + "\" cannot run with the compute units " +
                               std::string(toString(configuration.computeUnits)));
    const std::filesystem::path module = compiledModelURL / kCompiledModelModuleFile;
    if (!std::filesystem::is_regular_file(module, error))
        throw MLModelError(MLModelErrorCode::io, "The model \"" + name + "\" has no " +
                                                     std::string(kCompiledModelModuleFile));
    std::unique_ptr<TorchProgram> program;
    try {
        program = TorchProgram::load(module.string());
    } catch (const std::runtime_error& failure) {
        throw MLModelError(MLModelErrorCode::io, "The module of the model \"" + name +
                                                     "\" could not be loaded: " + failure.what());
    }
    // The constructor is private, which rules out `std::make_shared`.
    return std::shared_ptr<MLModel>(
        new MLModel(compiledModelURL, configuration, std::move(description), std::move(program)));
}

// Walks the description, not the provider: arguments are passed by position in the order of
// `inputDescriptions`, and extra values in `input` are ignored. Apart from the run itself, the
// work uses local data and members that stay fixed after loading, so only the run is locked.
std::unique_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions&) const {
    const std::string model = "The model \"" + name_ + "\"";
    if (failureInjected(ScopedComputeUnitsFailure::Stage::prediction, configuration_.computeUnits,
                        name_))
        throw MLModelError(MLModelErrorCode::generic,
                           model + " failed to predict with the compute units " +
                               std::string(toString(configuration_.computeUnits)) +
                               " (test failure)");

    // Inputs, checked against the description before anything runs.
    std::vector<TensorArgument> arguments;
    std::vector<std::shared_ptr<MLMultiArray>> arrays; // kept alive for the run
    std::vector<std::vector<float>> images;
    // The arguments point into these float buffers, which must therefore outlive the run. An input
    // adds at most one image, so the reserved room means the list never reallocates while it is
    // filled.
    images.reserve(description_.inputDescriptions.size());
    for (const MLFeatureDescription& feature : description_.inputDescriptions) {
        const std::string named = model + " needs the input \"" + feature.name + "\"";
        const auto value = input.featureValueForName(feature.name);
        if (!value)
            throw MLModelError(MLModelErrorCode::featureType, named + ", which was not given");
        if (feature.type == MLFeatureType::multiArray) {
            auto array = value->multiArrayValue();
            if (!array)
                throw MLModelError(MLModelErrorCode::featureType, named + " as a multi-array");
            // Checked before the data pointer is taken, since the module would otherwise read the
            // array with an unexpected layout.
            if (!shapeMatches(feature.shape, array->shape()))
                throw MLModelError(MLModelErrorCode::featureType,
                                   named + " of shape " + shapeText(feature.shape) + ", not " +
                                       shapeText(array->shape()));
            // Must precede the move below, which leaves `array` null. The array object itself
            // stays where it is, so the pointer taken here remains valid.
            arguments.push_back({array->floatData(), array->shape(), array->strides()});
            arrays.push_back(std::move(array));
        } else {
            const auto buffer = value->imageBufferValue();
            if (!buffer)
                throw MLModelError(MLModelErrorCode::featureType, named + " as an image");
            // The size has to match exactly; nothing here scales or crops.
            if (std::int64_t(buffer->width()) != feature.pixelsWide ||
                std::int64_t(buffer->height()) != feature.pixelsHigh)
                throw MLModelError(MLModelErrorCode::featureType,
                                   named + " as a " + std::to_string(feature.pixelsWide) + " × " +
                                       std::to_string(feature.pixelsHigh) + " image, not " +
                                       std::to_string(buffer->width()) + " × " +
                                       std::to_string(buffer->height()));
            // `planesOf` reads four bytes per pixel, so other formats have to be turned away
            // before the call.
            const auto format = buffer->pixelFormatType();
            if (format != ci::kCVPixelFormatType_32BGRA &&
                format != ci::kCVPixelFormatType_32RGBA && format != ci::kCVPixelFormatType_32ARGB)
                throw MLModelError(MLModelErrorCode::featureType,
                                   named + " in a 32-bit pixel format");
            images.push_back(planesOf(*buffer, feature.colorLayout));
            std::vector<std::int64_t> shape = {1, 3, feature.pixelsHigh, feature.pixelsWide};
            // The image becomes a packed float tensor: for a 4 by 2 image, shape [1, 3, 2, 4] with
            // 24 elements, matching the order `planesOf` writes.
            arguments.push_back(
                {images.back().data(), shape, MLMultiArray::contiguousStrides(shape)});
        }
    }

    std::vector<TensorResult> results;
    try {
        // The lock ends with the try block, so one thread can wrap its outputs while another
        // already runs the module.
        std::lock_guard lock(running_);
        // As Core ML does, a prediction takes the cores it may have.
        ml::RunOptions options;
        options.availableCores = true;
        results = program_->run(arguments, options);
    } catch (const std::runtime_error& failure) {
        throw MLModelError(MLModelErrorCode::prediction, model + " failed: " + failure.what());
    }

    // Outputs, matched to the description by name (a dictionary) or by position.
    const bool named = std::any_of(results.begin(), results.end(),
                                   [](const auto& result) { return result.name.has_value(); });
    // This count check keeps `results[i]` below in range. A dictionary skips it: entries the
    // description does not list are ignored, and a missing one is reported by name.
    if (!named && results.size() != description_.outputDescriptions.size())
        throw MLModelError(MLModelErrorCode::prediction,
                           model + " gave " + std::to_string(results.size()) +
                               " outputs where its description lists " +
                               std::to_string(description_.outputDescriptions.size()));
    std::map<std::string, MLFeatureValue> values;
    for (std::size_t i = 0; i < description_.outputDescriptions.size(); ++i) {
        const MLFeatureDescription& feature = description_.outputDescriptions[i];
        TensorResult* result = nullptr;
        if (named) {
            // The scan does not stop at a match, so the last result of that name counts; a result
            // without a name never equals a feature's name.
            for (auto& candidate : results)
                if (candidate.name == feature.name)
                    result = &candidate;
            if (!result)
                throw MLModelError(MLModelErrorCode::prediction,
                                   model + " gave no output \"" + feature.name + "\"");
        } else {
            result = &results[i];
        }
        const std::string output = model + " gave the output \"" + feature.name + "\"";
        // Has to hold before the data is wrapped below as float32, because the wrapping
        // reinterprets the memory and converts nothing.
        if (result->elementType != "Float")
            throw MLModelError(MLModelErrorCode::prediction, output + " with elements of type " +
                                                                 result->elementType +
                                                                 ", not float32");
        // The module decides the actual sizes here, so a dimension declared as -1 takes whatever
        // it gave, and the returned array carries that real shape.
        if (!shapeMatches(feature.shape, result->shape))
            throw MLModelError(MLModelErrorCode::prediction,
                               output + " of shape " + shapeText(result->shape) +
                                   " where its description says " + shapeText(feature.shape));
        // The deleter captures its own copy of `owner`, so the tensor's memory outlives `results`
        // and is let go when the array calls the deleter. The lambda is `mutable` because `reset`
        // changes the captured copy.
        auto owner = result->owner;
        values.emplace(feature.name,
                       MLFeatureValue::featureValueWithMultiArray(MLMultiArray::makeWithDataPointer(
                           result->data, result->shape, MLMultiArrayDataType::float32,
                           result->strides, [owner](void*) mutable { owner.reset(); })));
    }
    return std::make_unique<MLDictionaryFeatureProvider>(std::move(values));
}

} // namespace ml
