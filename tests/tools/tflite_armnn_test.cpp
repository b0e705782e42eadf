// The learned networks of the default person model against Arm NN, a runtime of their own file
// format, on real photos: each converted network gives Arm NN's outputs within float rounding, up
// to its first bilinear resize (the person detector's: to its first depth to space, which Arm NN
// 20.08 does not run). Arm NN 20.08 samples a half-pixel resize otherwise than TensorFlow defines
// it (the operator tests check ours, and the segmenter's custom operator, against that
// definition). Arm NN reads float32 weights only, so its copy has the float16
// weights folded first.
#include "tests/support/sample_photos.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tflite_test_support.h"
#include "tests/tools/tflite_writer.h"

#include <algorithm>
#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>
#include <cmath>
#include <gtest/gtest.h>

namespace vx {
namespace {

using testing::TensorValues;

std::vector<TensorValues> runArmNN(const tools::TfliteModel& model, const TensorValues& input) {
    auto parser = armnnTfLiteParser::ITfLiteParser::Create();
    armnn::INetworkPtr network =
        parser->CreateNetworkFromBinary(testing::writeTfliteModel(testing::foldDequantize(model)));
    armnn::IRuntimePtr runtime = armnn::IRuntime::Create(armnn::IRuntime::CreationOptions());
    armnn::IOptimizedNetworkPtr optimized =
        armnn::Optimize(*network, {armnn::Compute::CpuRef}, runtime->GetDeviceSpec());
    EXPECT_TRUE(optimized) << "Arm NN's reference backend is missing";
    if (!optimized)
        return {};
    armnn::NetworkId id = 0;
    std::string error;
    EXPECT_EQ(runtime->LoadNetwork(id, std::move(optimized), error, armnn::INetworkProperties()),
              armnn::Status::Success)
        << error;
    const auto inputName = parser->GetSubgraphInputTensorNames(0).at(0);
    const auto inputBinding = parser->GetNetworkInputBindingInfo(0, inputName);
    armnn::InputTensors inputs{
        {inputBinding.first, armnn::ConstTensor(inputBinding.second, input.values.data())}};
    std::vector<TensorValues> results;
    armnn::OutputTensors outputs;
    const auto names = parser->GetSubgraphOutputTensorNames(0);
    results.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto binding = parser->GetNetworkOutputBindingInfo(0, names[i]);
        results.push_back({model.tensors[std::size_t(model.outputs[i])].shape,
                           std::vector<float>(binding.second.GetNumElements())});
        outputs.push_back(
            {binding.first, armnn::Tensor(binding.second, results.back().values.data())});
    }
    EXPECT_EQ(runtime->EnqueueWorkload(id, inputs, outputs), armnn::Status::Success);
    return results;
}

// The graph up to its first resize, custom operator or depth to space, ending at that operator's
// input.
tools::TfliteModel beforeResize(tools::TfliteModel model) {
    const auto stop =
        std::find_if(model.operators.begin(), model.operators.end(), [](const auto& op) {
            return op.builtin == tools::tflite_op::kCustom ||
                   op.builtin == tools::tflite_op::kResizeBilinear ||
                   op.builtin == tools::tflite_op::kDepthToSpace;
        });
    if (stop == model.operators.end())
        return model;
    model.outputs = {stop->inputs[0]};
    model.operators.erase(stop, model.operators.end());
    return model;
}

struct NetworkCase {
    const char* name;
    const char* file;
    const char* photo;
    int width, height;
    float low, high;
    const char* loader = nullptr; // the packed assets' loader script, when `file` is packed
};

class NetworkAgainstArmNNTest : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(NetworkAgainstArmNNTest, ConvertedNetworkGivesTheSameOutputs) {
    const NetworkCase& c = GetParam();
    VX_REQUIRE_SAMPLE_PHOTO(photo, c.photo);
    const std::string folder = std::string(VX_MEDIAPIPE_DIR) + "/";
    const tools::TfliteModel model =
        beforeResize(c.loader ? tools::readPackedTfliteModel(folder + c.loader, folder + c.file,
                                                             "pose_detection.tflite")
                              : tools::readTfliteModel(folder + c.file));
    // Most of the network lies before it: the test means something only then.
    ASSERT_GT(model.operators.size(), 60u);
    const TensorValues input = testing::photoInput(photo, c.width, c.height, c.low, c.high);
    testing::TempDir dir;
    const auto ours = testing::runConverted(model, input, dir.path() / "converted.mlmodelc");
    const auto theirs = runArmNN(model, input);
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t o = 0; o < ours.size(); ++o) {
        SCOPED_TRACE("output " + std::to_string(o));
        ASSERT_EQ(ours[o].values.size(), theirs[o].values.size());
        float range = 1.0f;
        for (float value : theirs[o].values)
            range = std::max(range, std::fabs(value));
        // Float32 both ways; only the order of the sums differs.
        const float tolerance = 2e-3f * range;
        for (std::size_t i = 0; i < ours[o].values.size(); ++i)
            ASSERT_NEAR(ours[o].values[i], theirs[o].values[i], tolerance)
                << "first difference at element " << i << " of " << ours[o].values.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Networks, NetworkAgainstArmNNTest,
    ::testing::Values(
        NetworkCase{"FacesInAPortrait", "face_detection/face_detection_full_range.tflite",
                    "astronaut.png", 192, 192, -1.0f, 1.0f},
        NetworkCase{"FacesInProfile", "face_detection/face_detection_full_range.tflite",
                    "camera.png", 192, 192, -1.0f, 1.0f},
        NetworkCase{"BodyOfAPortrait", "pose/pose_landmark_lite.tflite", "astronaut.png", 256, 256,
                    0.0f, 1.0f},
        // Its weights are sparse: made dense as the file is read.
        NetworkCase{"PersonDetector", "pose/pose_solution_packed_assets.data", "messi5.jpg", 224,
                    224, -1.0f, 1.0f, "pose/pose_solution_packed_assets_loader.js"},
        // The larger body network outlines the people kept.
        NetworkCase{"OutlineOfABodyInProfile", "pose/pose_landmark_full.tflite", "camera.png", 256,
                    256, 0.0f, 1.0f},
        NetworkCase{"Silhouette", "selfie_segmentation/selfie_segmentation.tflite", "camera.png",
                    256, 256, 0.0f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vx
