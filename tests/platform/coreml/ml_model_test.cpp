/*
 * Checks that a compiled model folder loads, predicts and fails as its description says. Most
 * tests write a small TorchScript module and a JSON description into a temporary folder, load it
 * as an MLModel and compare the prediction with values worked out by hand. The failing cases run
 * through one helper that turns the thrown MLModelError into a code and a message, so a test can
 * check both the kind of failure and the words that explain it. The last test needs no module and
 * parses a description on its own.
 */
#include "platform/coreml/ml_model.h"
#include "tests/support/temp_dir.h"
#include "tools/compiled_model/compiled_model_writer.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using ml::MLComputeUnits;
using ml::MLDictionaryFeatureProvider;
using ml::MLFeatureValue;
using ml::MLModel;
using ml::MLModelErrorCode;
using ml::MLMultiArray;

// forward(x) → (x × 2, the sum of each row): a model with known outputs.
const char* kDoublerSource = R"JIT(
def forward(self, x: Tensor) -> Tuple[Tensor, Tensor]:
    return x * 2.0, torch.sum(x, dim=1)
)JIT";

// Describes the doubler module. A -1 leaves that size open, so any number of rows fits while the
// row length must be 3. `extra` is pasted straight after the outputs list and so has to begin with
// a comma; `sumShape` lets a test describe the sums wrongly on purpose.
std::string doublerDescription(const std::string& extra = "",
                               const std::string& sumShape = "[-1]") {
    return R"({"inputs": [{"name": "x", "type": "multiArray", "shape": [-1, 3]}],
               "outputs": [{"name": "doubled", "type": "multiArray", "shape": [-1, 3]},
                           {"name": "sums", "type": "multiArray", "shape": )" +
           sumShape + "}]" + extra + "}";
}

class MLModelTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& source,
                                const std::string& description) {
        // The folder's stem is the name that error messages quote, as in "picky" or "broken"; the
        // "TestModel" passed to the writer is not what the tests look for. Writing the same name
        // twice in one test reuses the folder path.
        const auto folder = dir / (name + ".mlmodelc");
        vx::tools::writeCompiledModel(folder, "TestModel", source, description);
        return folder;
    }

    // Wraps rows × 3 floats as the input "x", row after row. `values` must hold at least that
    // many. It comes by reference because the array is built on its data pointer, and a by-value
    // copy would be gone when this returns; keep the vector alive until the prediction is done.
    static MLDictionaryFeatureProvider inputOf(std::vector<float>& values, std::int64_t rows) {
        std::vector<std::int64_t> shape = {rows, 3};
        return MLDictionaryFeatureProvider(
            {{"x", MLFeatureValue::featureValueWithMultiArray(MLMultiArray::makeWithDataPointer(
                       values.data(), shape, ml::MLMultiArrayDataType::float32,
                       MLMultiArray::contiguousStrides(shape)))}});
    }

    // The code of the error `run` throws, and its message in `message`.
    template <typename Run>
    static MLModelErrorCode failureOf(Run run, std::string* message = nullptr) {
        // Only MLModelError is caught. Another exception type passes through and GoogleTest
        // reports it as a failure of the test.
        try {
            run();
        } catch (const ml::MLModelError& error) {
            if (message)
                *message = error.what();
            return error.code();
        }
        // Reached only when `run` did not throw. The failure is recorded here because the code
        // returned below is just a filler: without it, a test that expects `generic` would pass
        // although nothing failed.
        ADD_FAILURE() << "no error";
        return MLModelErrorCode::generic;
    }

    // GoogleTest builds a new fixture for each test, so several tests can write a "doubler"
    // without sharing this object.
    vx::testing::TempDir dir;
};

TEST_F(MLModelTest, PredictsNamedOutputsThatOutliveTheModel) {
    auto model = MLModel::load(write("doubler", kDoublerSource, doublerDescription()));
    EXPECT_EQ(model->modelDescription().outputDescriptions.size(), 2u);
    // No configuration was passed, so this pins the default setting; a later test relies on it.
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::all);
    std::vector<float> values = {1, 2, 3, 4, 5, 6};
    auto output = model->prediction(inputOf(values, 2));
    EXPECT_EQ(output->featureNames(), (std::set<std::string>{"doubled", "sums"}));
    // Only outputs are in the result; asking for the input's name gives an empty value instead of
    // throwing.
    EXPECT_FALSE(output->featureValueForName("x"));
    auto doubled = output->featureValueForName("doubled")->multiArrayValue();
    auto sums = output->featureValueForName("sums")->multiArrayValue();
    // Drops the test's hold on the model before any element is read, so the arrays must keep their
    // own storage alive. The last element is then 6 × 2 = 12 and the row sums are 1 + 2 + 3 = 6
    // and 4 + 5 + 6 = 15.
    model.reset();
    ASSERT_EQ(doubled->shape(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(doubled->at({1, 2}), 12.0f);
    ASSERT_EQ(sums->shape(), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(sums->at({0}), 6.0f);
    EXPECT_EQ(sums->at({1}), 15.0f);
}

TEST_F(MLModelTest, StridedInputIsReadThroughItsStrides) {
    auto model = MLModel::load(write("doubler", kDoublerSource, doublerDescription()));
    // Column-major 2 × 3: the rows are (1, 2, 3) and (4, 5, 6).
    std::vector<float> values = {1, 4, 2, 5, 3, 6};
    // Strides {1, 2} place element (r, c) at r + 2c, so (0, 1) is values[2] = 2 and (1, 0) is
    // values[1] = 4. Code that ignored the strides would sum 1 + 4 + 2 = 7 and 5 + 3 + 6 = 14
    // instead of 6 and 15.
    MLDictionaryFeatureProvider input(
        {{"x", MLFeatureValue::featureValueWithMultiArray(MLMultiArray::makeWithDataPointer(
                   values.data(), {2, 3}, ml::MLMultiArrayDataType::float32, {1, 2}))}});
    auto sums = model->prediction(input)->featureValueForName("sums")->multiArrayValue();
    EXPECT_EQ(sums->at({0}), 6.0f);
    EXPECT_EQ(sums->at({1}), 15.0f);
}

TEST_F(MLModelTest, ImageInputReachesTheModuleAsPlanesInTheDescribedChannelOrder) {
    // Returning the input unchanged makes the tensor that the module received visible as the
    // output.
    const char* identity = "def forward(self, image: Tensor) -> Tensor:\n    return image\n";
    for (const char* layout : {"RGB", "BGR"}) {
        SCOPED_TRACE(layout);
        auto model =
            MLModel::load(write(std::string("image") + layout, identity,
                                std::string(R"({"inputs": [{"name": "image", "type": "image",
                                            "width": 3, "height": 2, "colorLayout": ")") +
                                    layout + R"("}],
                            "outputs": [{"name": "planes", "type": "multiArray",
                                         "shape": [1, 3, 2, 3]}]})"));
        auto buffer = ci::CVPixelBuffer::create(3, 2, ci::kCVPixelFormatType_32BGRA);
        ASSERT_TRUE(buffer);
        // Pixel (x 2, y 1): blue 10, green 20, red 30.
        std::uint8_t* pixel = buffer->baseAddress() + buffer->bytesPerRow() + 2 * 4;
        // The bytes of a 32BGRA pixel lie in memory as blue, green, red, alpha. Three different
        // values show which channel ended up in which plane.
        pixel[0] = 10, pixel[1] = 20, pixel[2] = 30, pixel[3] = 255;
        auto planes = model
                          ->prediction(MLDictionaryFeatureProvider(
                              {{"image", MLFeatureValue::featureValueWithPixelBuffer(*buffer)}}))
                          ->featureValueForName("planes")
                          ->multiArrayValue();
        const bool rgb = std::string(layout) == "RGB";
        // The indices are batch, plane, row and column. Plane 0 holds the first letter of the
        // layout: red 30 for RGB, blue 10 for BGR. Green stays in the middle either way. The
        // values arrive as 0 to 255, not scaled to 0 to 1.
        EXPECT_EQ(planes->at({0, 0, 1, 2}), rgb ? 30.0f : 10.0f);
        EXPECT_EQ(planes->at({0, 1, 1, 2}), 20.0f);
        EXPECT_EQ(planes->at({0, 2, 1, 2}), rgb ? 10.0f : 30.0f);
        // Nothing here writes pixel (0, 0), so this expects a new buffer to start out zeroed.
        EXPECT_EQ(planes->at({0, 0, 0, 0}), 0.0f);
    }
}

TEST_F(MLModelTest, DictionaryOutputsAreMatchedByName) {
    // The dictionary lists "sums" first while the description lists "doubled" first, so matching
    // by position would hand each output the other's tensor.
    auto model = MLModel::load(write("named", R"JIT(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"sums": torch.sum(x, dim=1), "doubled": x * 2.0}
)JIT",
                                     doublerDescription()));
    std::vector<float> values = {1, 2, 3};
    auto output = model->prediction(inputOf(values, 1));
    EXPECT_EQ(output->featureValueForName("sums")->multiArrayValue()->at({0}), 6.0f);
    EXPECT_EQ(output->featureValueForName("doubled")->multiArrayValue()->at({0, 0}), 2.0f);
}

TEST_F(MLModelTest, DescriptionMayRefuseComputeUnits) {
    // The extra key limits the model to cpuOnly. The refusal must come from load itself, before
    // there is a model to predict with.
    const auto folder =
        write("picky", kDoublerSource, doublerDescription(R"(, "computeUnits": ["cpuOnly"])"));
    std::string message;
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndGPU;
    EXPECT_EQ(failureOf([&] { MLModel::load(folder, configuration); }, &message),
              MLModelErrorCode::computeUnits);
    EXPECT_NE(message.find("\"picky\""), std::string::npos) << message;
    EXPECT_NE(message.find("cpuAndGPU"), std::string::npos) << message;
    // The same folder loads with the permitted setting, which shows that the setting alone caused
    // the refusal.
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    EXPECT_EQ(MLModel::load(folder, configuration)->configuration().computeUnits,
              MLComputeUnits::cpuOnly);
}

TEST_F(MLModelTest, TestSeamFailsLoadsOrPredictionsOfOneSetting) {
    const auto folder = write("doubler", kDoublerSource, doublerDescription());
    // `all` keeps the default compute units, which are MLComputeUnits::all.
    ml::MLModelConfiguration all, cpu;
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    std::vector<float> values = {1, 2, 3};
    {
        // While this object is in scope, loading "doubler" with the setting `all` fails; the
        // cpuOnly load of the same folder must still work.
        ml::ScopedComputeUnitsFailure failure(ml::ScopedComputeUnitsFailure::Stage::load,
                                              MLComputeUnits::all, "doubler");
        EXPECT_EQ(failureOf([&] { MLModel::load(folder, all); }), MLModelErrorCode::generic);
        EXPECT_NO_THROW(MLModel::load(folder, cpu));
        // Matches the cpuOnly setting but names another model, so loading "doubler" has to
        // succeed. It also shows that two of these objects can be in force together.
        ml::ScopedComputeUnitsFailure other(ml::ScopedComputeUnitsFailure::Stage::load,
                                            MLComputeUnits::cpuOnly, "someOtherModel");
        EXPECT_NO_THROW(MLModel::load(folder, cpu));
    }
    // Loaded between the two blocks: inside the first this load would fail, and the second needs a
    // model that already exists.
    auto model = MLModel::load(folder, all);
    {
        // Given no model name, this still applies to "doubler". The model was loaded before the
        // object existed, so the failure has to be looked up at prediction time, not stored at
        // load.
        ml::ScopedComputeUnitsFailure failure(ml::ScopedComputeUnitsFailure::Stage::prediction,
                                              MLComputeUnits::all);
        EXPECT_EQ(failureOf([&] { model->prediction(inputOf(values, 1)); }),
                  MLModelErrorCode::generic);
        EXPECT_NO_THROW(MLModel::load(folder, cpu)->prediction(inputOf(values, 1)));
    }
    // The same model object works again once the scope has ended, so an injected failure leaves
    // nothing behind in it.
    EXPECT_NO_THROW(model->prediction(inputOf(values, 1)));
}

TEST_F(MLModelTest, BrokenModelFoldersFailToLoadWithClearErrors) {
    const auto good = write("doubler", kDoublerSource, doublerDescription());
    std::ifstream file(good / "model.ptl", std::ios::binary);
    // The empty second argument is the end-of-stream iterator, so the whole module file is read.
    // The cases below write it back whole or cut in half.
    const std::string module((std::istreambuf_iterator<char>(file)), {});
    struct Case {
        const char* what;
        const char* module;      // nullptr: no module file; "good" or its first half
        const char* description; // nullptr: no description file
        const char* expected;    // part of the message
    };
    // Kept in a named variable because the cases store its c_str(), which would dangle if it came
    // from a temporary.
    const std::string goodDescription = doublerDescription();
    // Each case breaks one thing and keeps the other file usable, so the expected text can be tied
    // to that one defect. The descriptions fail in different ways: not JSON at all, JSON without a
    // required key, and well-formed JSON with a value that is not accepted.
    const Case cases[] = {
        {"no module", nullptr, goodDescription.c_str(), "no model.ptl"},
        {"a corrupt module", "not a zip archive", goodDescription.c_str(), "could not be loaded"},
        {"a truncated module", "half", goodDescription.c_str(), "could not be loaded"},
        {"no description", "good", nullptr, "description.json"},
        {"a description that is not JSON", "good", "{\"inputs\": [", "not JSON"},
        {"a description without outputs", "good",
         R"({"inputs": [{"name": "x", "type": "multiArray", "shape": [3]}]})", "outputs"},
        {"an unknown feature type", "good",
         R"({"inputs": [{"name": "x", "type": "text"}], "outputs": [{"name": "y", "type": "image",
            "width": 2, "height": 2}]})",
         "\"text\""},
        {"a zero size", "good",
         R"({"inputs": [{"name": "x", "type": "multiArray", "shape": [0, 3]}],
             "outputs": [{"name": "y", "type": "multiArray", "shape": [3]}]})",
         "size 0"},
        {"an unknown compute setting", "good",
         R"({"inputs": [{"name": "x", "type": "multiArray", "shape": [3]}],
             "outputs": [{"name": "y", "type": "multiArray", "shape": [3]}],
             "computeUnits": ["gpuOnly"]})",
         "gpuOnly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = dir / "broken.mlmodelc";
        // All cases share one folder path. Without clearing it, the case with no module would find
        // the file left by another case.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        if (c.module) {
            std::string bytes = c.module;
            // "good" and "half" are markers for the real module's bytes; any other text is written
            // as it stands, which is how the corrupt module is made.
            if (bytes == "good")
                bytes = module;
            else if (bytes == "half")
                bytes = module.substr(0, module.size() / 2);
            // The temporary stream closes at the end of the statement, so the bytes are on disk
            // before load opens the file.
            std::ofstream(folder / "model.ptl", std::ios::binary) << bytes;
        }
        if (c.description)
            std::ofstream(folder / "description.json", std::ios::binary) << c.description;
        std::string message;
        // A malformed description counts as an io failure just like a missing file, so only the
        // message tells the cases apart.
        EXPECT_EQ(failureOf([&] { MLModel::load(folder); }, &message), MLModelErrorCode::io);
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_NE(message.find("\"broken\""), std::string::npos) << message;
    }
    // A folder that does not exist gives the same code as one with broken contents.
    EXPECT_EQ(failureOf([&] { MLModel::load(dir / "absent.mlmodelc"); }), MLModelErrorCode::io);
}

TEST_F(MLModelTest, InputsThatDoNotFitTheDescriptionFailBeforeTheModuleRuns) {
    // A module that would fail on a wrong shape anyway: the check must come first and say why.
    auto model = MLModel::load(write("doubler", kDoublerSource, doublerDescription()));
    // Eight zeros, enough for the 2 × 4 array below; the values don't matter because the
    // prediction is refused.
    std::vector<float> values(8);
    std::string message;
    // An empty provider: the message must name the input that is lacking. The featureType code
    // marks a fault in the input, whereas a fault in the module or its outputs gives the
    // prediction code.
    EXPECT_EQ(failureOf([&] { model->prediction(MLDictionaryFeatureProvider({})); }, &message),
              MLModelErrorCode::featureType);
    EXPECT_NE(message.find("\"x\", which was not given"), std::string::npos) << message;
    // A well-formed row-major 2 × 4 array. The open first size accepts the 2, so the refusal rests
    // on the 4 where the description says 3.
    MLDictionaryFeatureProvider wrongShape(
        {{"x", MLFeatureValue::featureValueWithMultiArray(MLMultiArray::makeWithDataPointer(
                   values.data(), {2, 4}, ml::MLMultiArrayDataType::float32, {4, 1}))}});
    EXPECT_EQ(failureOf([&] { model->prediction(wrongShape); }, &message),
              MLModelErrorCode::featureType);
    EXPECT_NE(message.find("[-1, 3], not [2, 4]"), std::string::npos) << message;
    auto buffer = ci::CVPixelBuffer::create(2, 2, ci::kCVPixelFormatType_32BGRA);
    // The right name with the wrong kind of value: a pixel buffer where a multi-array is
    // described.
    MLDictionaryFeatureProvider image(
        {{"x", MLFeatureValue::featureValueWithPixelBuffer(*buffer)}});
    EXPECT_EQ(failureOf([&] { model->prediction(image); }, &message),
              MLModelErrorCode::featureType);
    EXPECT_NE(message.find("as a multi-array"), std::string::npos) << message;
}

TEST_F(MLModelTest, OutputsThatContradictTheDescriptionFailThePrediction) {
    struct Case {
        const char* what;
        std::string source, description, expected;
    };
    // With two input rows the sums have shape [2]. That contradicts [-1, 1] by rank, although -1
    // would accept any size, and [3] by size at the right rank. The last module multiplies a 2 × 3
    // matrix by itself, which torch rejects because the inner sizes 3 and 2 differ.
    const Case cases[] = {
        {"a rank the description does not say", kDoublerSource, doublerDescription("", "[-1, 1]"),
         "of shape [2] where its description says [-1, 1]"},
        {"a size the description does not say", kDoublerSource, doublerDescription("", "[3]"),
         "of shape [2] where its description says [3]"},
        {"fewer outputs than described", "def forward(self, x: Tensor) -> Tensor:\n    return x\n",
         doublerDescription(), "gave 1 outputs where its description lists 2"},
        {"integer elements", R"JIT(
def forward(self, x: Tensor) -> Tuple[Tensor, Tensor]:
    return x, torch.sum(x, dim=1).long()
)JIT",
         doublerDescription(), "\"sums\" with elements of type Long, not float32"},
        {"a missing name", R"JIT(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"doubled": x, "total": torch.sum(x, dim=1)}
)JIT",
         doublerDescription(), "gave no output \"sums\""},
        {"a module that throws", R"JIT(
def forward(self, x: Tensor) -> Tuple[Tensor, Tensor]:
    return torch.mm(x, x), x
)JIT",
         doublerDescription(), "\"doubler\" failed: "},
    };
    std::vector<float> values = {1, 2, 3, 4, 5, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loading stands outside failureOf and must succeed for each case: these contradictions
        // only come to light once the module has run.
        auto model = MLModel::load(write("doubler", c.source, c.description));
        std::string message;
        EXPECT_EQ(failureOf([&] { model->prediction(inputOf(values, 2)); }, &message),
                  MLModelErrorCode::prediction);
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

// Parses a description, writes it as JSON and parses that again. The checks look at the second
// result, so a field lost or changed by either direction shows up.
TEST(MLModelDescriptionTest, DescriptionRoundTripsThroughItsJSON) {
    const auto description = ml::MLModelDescription::parse(R"({
        "inputs": [{"name": "image", "type": "image", "width": 640, "height": 480,
                    "colorLayout": "BGR"}],
        "outputs": [{"name": "var_1551", "type": "multiArray", "shape": [1, -1, 38]}],
        "computeUnits": ["cpuOnly", "all"]})");
    const auto again = ml::MLModelDescription::parse(description.json());
    ASSERT_EQ(again.inputDescriptions.size(), 1u);
    EXPECT_EQ(again.inputDescriptions[0].type, ml::MLFeatureType::image);
    EXPECT_EQ(again.inputDescriptions[0].pixelsWide, 640);
    EXPECT_EQ(again.inputDescriptions[0].pixelsHigh, 480);
    EXPECT_EQ(again.inputDescriptions[0].colorLayout, ml::MLImageColorLayout::bgr);
    // The lookup gives a pointer, so the test stops here on null before the next line dereferences
    // it.
    ASSERT_NE(again.output("var_1551"), nullptr);
    // The open size must come back as -1, in its place between the fixed ones.
    EXPECT_EQ(again.output("var_1551")->shape, (std::vector<std::int64_t>{1, -1, 38}));
    EXPECT_TRUE(again.supports(MLComputeUnits::all));
    // Listing `all` does not imply the other settings: cpuAndGPU is not in the list and so is not
    // supported.
    EXPECT_FALSE(again.supports(MLComputeUnits::cpuAndGPU));
}

} // namespace
