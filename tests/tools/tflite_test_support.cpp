/*
 * Runs a converted graph end to end: the network's source gets a forward method and a JSON
 * description, both are written as a compiled model to a folder, and that folder is loaded again
 * for one prediction. Data enters and leaves channels-last, while the model itself works
 * channels-first, so rank 4 values are reordered on both sides of the prediction. A photo can be
 * sampled into such an input.
 */
#include "tests/tools/tflite_test_support.h"

#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "platform/coreml/ml_model.h"
#include "platform/coreml/ml_multi_array.h"
#include "tools/default_models/tflite_converter.h"

#include <stdexcept>

namespace vx::testing {

namespace {

std::string shapeJson(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// NHWC sizes as the converted method lays them (rank 4 as NCHW).
std::vector<std::int64_t> ours(const std::vector<std::int64_t>& shape) {
    // Other ranks pass unchanged. For example {1, 8, 6, 3} becomes {1, 3, 8, 6}.
    if (shape.size() != 4)
        return shape;
    return {shape[0], shape[3], shape[1], shape[2]};
}

} // namespace

std::vector<TensorValues> runConverted(const tools::TfliteModel& model, const TensorValues& input,
                                       const std::filesystem::path& folder) {
    const tools::ConvertedNetwork network = tools::convertTfliteNetwork(model, "net");
    std::string outputs, names, described;
    // Two outputs give "o[0], o[1]", the types "Tensor, Tensor" and the description names y0 and
    // y1, which the result lookup below relies on.
    for (std::size_t i = 0; i < model.outputs.size(); ++i) {
        outputs += (i ? ", " : "") + std::string("o[") + std::to_string(i) + "]";
        names += (i ? ", " : "") + std::string("Tensor");
        const auto& shape = model.tensors[std::size_t(model.outputs[i])].shape;
        described += std::string(i ? ", " : "") + R"({"name": "y)" + std::to_string(i) +
                     R"(", "type": "multiArray", "shape": )" + shapeJson(ours(shape)) + "}";
    }
    // With one output the return must read "(o[0],)": without the comma the parentheses would
    // yield a plain tensor, which does not match the declared Tuple[Tensor].
    const std::string source = network.source + "def forward(self, x: Tensor) -> Tuple[" + names +
                               "]:\n    o = self.net(x)\n    return (" + outputs +
                               (model.outputs.size() == 1 ? ",)" : ")") + "\n";
    const auto& inputShape = model.tensors[std::size_t(model.inputs[0])].shape;
    const std::string description = R"({"inputs": [{"name": "x", "type": "multiArray", "shape": )" +
                                    shapeJson(ours(inputShape)) + R"(}], "outputs": [)" +
                                    described + "]}";
    tools::writeCompiledModel(folder, "Converted", source, description, network.constants);

    // The input, NHWC → NCHW.
    std::vector<float> planar(input.values.size());
    // Neither index has a batch term, so a rank 4 input must have a batch of 1. With h = 2, w = 3,
    // c = 3, the value at y = 1, x = 2, k = 1 moves from index 16 to index 11.
    if (input.shape.size() == 4) {
        const std::int64_t h = input.shape[1], w = input.shape[2], c = input.shape[3];
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x)
                for (std::int64_t k = 0; k < c; ++k)
                    planar[std::size_t((k * h + y) * w + x)] =
                        input.values[std::size_t((y * w + x) * c + k)];
    } else {
        planar = input.values;
    }
    // The array is made from a raw pointer into planar, which lives until the function returns and
    // so covers the prediction.
    const auto array = ml::MLMultiArray::makeWithDataPointer(
        planar.data(), ours(input.shape), ml::MLMultiArrayDataType::float32,
        ml::MLMultiArray::contiguousStrides(ours(input.shape)));
    const auto loaded = ml::MLModel::load(folder);
    const auto result = loaded->prediction(ml::MLDictionaryFeatureProvider(
        {{"x", ml::MLFeatureValue::featureValueWithMultiArray(array)}}));

    std::vector<TensorValues> values;
    for (std::size_t i = 0; i < model.outputs.size(); ++i) {
        const auto output = result->featureValueForName("y" + std::to_string(i))->multiArrayValue();
        const auto& shape = model.tensors[std::size_t(model.outputs[i])].shape;
        TensorValues out{shape, std::vector<float>(std::size_t(output->count()))};
        const float* data = output->floatData();
        if (shape.size() == 4) {
            const std::int64_t h = shape[1], w = shape[2], c = shape[3];
            // Offsets go through the output's own strides, counted in floats, so rows or planes
            // with padding between them are still read correctly.
            const auto& strides = output->strides();
            for (std::int64_t y = 0; y < h; ++y)
                for (std::int64_t x = 0; x < w; ++x)
                    for (std::int64_t k = 0; k < c; ++k)
                        out.values[std::size_t((y * w + x) * c + k)] =
                            data[k * strides[1] + y * strides[2] + x * strides[3]];
        } else {
            std::copy(data, data + output->count(), out.values.begin());
        }
        values.push_back(std::move(out));
    }
    return values;
}

TensorValues photoInput(const std::filesystem::path& photo, int width, int height, float low,
                        float high) {
    const auto image = ci::CIImage::fromFile(photo);
    if (!image)
        throw std::runtime_error("cannot read " + photo.string());
    const auto bitmap = ci::CIContext().createCGImage(*image, image->extent());
    if (!bitmap)
        throw std::runtime_error("cannot render " + photo.string());
    TensorValues input{{1, height, width, 3}, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The multiplication comes before the division to keep the sampling even: a source 10
            // pixels wide read at width 4 gives columns 0, 2, 5 and 7. The factor 4 comes last, so
            // the offset falls on the start of a four-byte pixel.
            const std::uint8_t* p =
                bitmap->row(std::size_t(y) * bitmap->height() / std::size_t(height)) +
                std::size_t(x) * bitmap->width() / std::size_t(width) * 4;
            // The fourth byte of the pixel is skipped. With low = -1 and high = 1, byte 0 maps to
            // -1 and byte 255 to 1.
            for (int c = 0; c < 3; ++c)
                input.values.push_back(low + (high - low) * float(p[c]) / 255.0f);
        }
    return input;
}

} // namespace vx::testing
