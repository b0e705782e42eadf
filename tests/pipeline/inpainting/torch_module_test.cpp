/*
 * Tests the wrapper that runs a TorchScript model on planar float buffers and returns interleaved
 * RGB bytes. Small models are written from source to a temporary file, loaded and run, so that
 * each shows one property: argument order, shared buffers, byte conversion, or a rejected output.
 * The model from the build's bundle is run too, at several working sizes. A fixture holds the
 * inputs, which must be filled before a run because the wrapper receives only pointers and a size.
 */
#include "pipeline/inpainting/torch/torch_module.h"
#include "tests/pipeline/inpainting/device_fixtures.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace vx {
namespace {

using ::testing::HasSubstr;

TEST(TorchModuleOutput, BytesWrapAroundInsteadOfSaturating) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        std::uint8_t byte;
    } cases[] = {
        {0.0f, 0},          {1.0f, 255}, {0.5f, 127},   {1.5f, 126},  {-0.5f, 129},
        {2.0f, 254},        {-1.0f, 1},  {0.999f, 254}, {-0.001f, 0}, // −0.255 truncates to 0
        {std::nanf(""), 0}, {inf, 255},  {-inf, 0},     {1e30f, 255}, {-1e30f, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(int(outputByte(c.value)), int(c.byte)) << "value " << c.value;
}

// Holds one set of inputs and the folder for model files. A test calls makeInputs, then load, and
// then run, which passes the current buffers to the module.
class TorchModuleTest : public ::testing::Test {
protected:
    // A model file of `source`, loaded.
    std::unique_ptr<TorchModule> load(const std::string& source) {
        // Every load writes to the same path, so a second call in one test replaces the first
        // model's file.
        const auto path = folder / "model.ptl";
        testing::writeModel(path, source);
        auto module = TorchModule::initWithFileAtPath(path.string());
        // A fatal assertion cannot be used in a function that returns a value, so callers assert
        // the returned pointer before they use it.
        EXPECT_TRUE(module) << "could not load the test model";
        return module;
    }

    // Planar inputs of width × height with a distinct value per element.
    void makeInputs(int width, int height) {
        // The parameters hide the fields of the same name, hence the explicit this.
        this->width = width;
        this->height = height;
        const std::size_t count = std::size_t(width) * height;
        image.resize(count * 3);
        // The values run from 0 to 250 over 255 and then start again. At 24 x 16 the green plane
        // begins at element 384, which holds 133 / 255 where red begins with 0, so swapped planes
        // are noticed.
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = float(i % 251) / 255.0f;
        mask.assign(count, 0.0f);
        // Masks pixels 0, 3, 6 and so on, a pattern the mask echo test looks for in the output.
        for (std::size_t i = 0; i < count; i += 3)
            mask[i] = 1.0f;
    }

    // Passes raw pointers into the fixture's vectors, so width and height must still match their
    // sizes. The failure text is optional.
    std::optional<std::vector<std::uint8_t>> run(TorchModule& module,
                                                 std::string* failure = nullptr) {
        return module.segmentImage(image.data(), mask.data(), width, height, failure);
    }

    testing::TempDir folder;
    int width = 0, height = 0;
    // The image is three whole planes, red, green and blue, and the mask is a single plane of the
    // same width and height.
    std::vector<float> image, mask;
};

TEST_F(TorchModuleTest, TheImageGoesFirstAndTheOutputIsReadAsPlanarRGB) {
    makeInputs(24, 16); // not square: a swapped width and height would show
    auto identity = load(testing::models::identity());
    ASSERT_TRUE(identity);
    // Copied before the run, because a model can write into the buffers it is given.
    const std::vector<float> sent = image;
    auto bytes = run(*identity);
    ASSERT_TRUE(bytes);
    const std::size_t count = std::size_t(width) * height;
    ASSERT_EQ(bytes->size(), count * 3);
    // Planar input against interleaved output: with 384 pixels, the green of pixel 1 is read from
    // element 385 and lands in byte 4.
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            ASSERT_EQ((*bytes)[i * 3 + c], outputByte(sent[c * count + i]))
                << "pixel " << i << " channel " << c;

    auto echo = load(testing::models::maskEcho());
    ASSERT_TRUE(echo);
    bytes = run(*echo);
    ASSERT_TRUE(bytes);
    // Mask values of 1 come back as 255 at every third pixel, which shows that the mask is the
    // second argument.
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ((*bytes)[i * 3 + 1], i % 3 == 0 ? 255 : 0) << "pixel " << i;
}

TEST_F(TorchModuleTest, TheModelSeesTheCallersBuffersUnderInferenceMode) {
    makeInputs(16, 8);
    // Writes into its inputs, which only reach the caller when they wrap its buffers, and reports
    // in every channel whether gradients are recorded (inference mode turns that off).
    auto module = load("def forward(self, image: Tensor, mask: Tensor) -> Tensor:\n"
                       "    image.mul_(0.5)\n"
                       "    mask.fill_(0.25)\n"
                       "    grad = 1.0 if torch.is_grad_enabled() else 0.0\n"
                       "    return torch.full_like(image, grad)\n");
    ASSERT_TRUE(module);
    const std::vector<float> sent = image;
    auto bytes = run(*module);
    ASSERT_TRUE(bytes);
    // Halving these floats is exact, so the comparison needs no tolerance.
    for (std::size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(image[i], sent[i] * 0.5f) << "element " << i;
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 0.25f), long(mask.size()));
    // Gradient recording would make the model return 1.0, and so 255 in every byte.
    EXPECT_EQ(std::count(bytes->begin(), bytes->end(), 0), long(bytes->size()))
        << "the model ran with gradients recorded";
}

TEST_F(TorchModuleTest, TheDefaultFillKeepsKnownPixelsAndFillsFromTheirSide) {
    // The model the build serves, at working sizes of every shape down to the smallest.
    const auto served = std::filesystem::path(VX_BUNDLE_RESOURCES_DIR) /
                        "CloudKit/iCloud.app.vestrix/public/assets/inpainting.ptl";
    auto module = TorchModule::initWithFileAtPath(served.string());
    ASSERT_TRUE(module);
    const struct {
        int width, height;
    } sizes[] = {{864, 648}, {648, 864}, {1000, 560}, {744, 744}, {24, 8}, {8, 8}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        // Dark on the left, light on the right; a hole across the middle of both halves.
        makeInputs(size.width, size.height);
        const std::size_t count = std::size_t(width) * height;
        // The hole leaves a quarter of each side as a border, and x1 and y1 are exclusive. At 8 x
        // 8 it covers 2 to 5 both ways, so even the smallest size keeps known pixels all round.
        const int x0 = width / 4, x1 = width - width / 4, y0 = height / 4, y1 = height - height / 4;
        auto inHole = [&](int x, int y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y) * width + x;
                const float value = x < width / 2 ? 0.2f : 0.8f;
                image[i] = value;
                image[count + i] = value * 0.5f;
                // Blue runs the opposite way to red and green, light on the left and dark on the
                // right, so the bounds below take the smaller and larger of the two ends.
                image[2 * count + i] = 1.0f - value;
                mask[i] = inHole(x, y) ? 1.0f : 0.0f;
            }
        const std::vector<float> sent = image;
        auto bytes = run(*module);
        ASSERT_TRUE(bytes);
        double leftColumn = 0, rightColumn = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y) * width + x;
                for (std::size_t c = 0; c < 3; ++c) {
                    const std::uint8_t byte = (*bytes)[i * 3 + c];
                    if (!inHole(x, y)) {
                        // Known pixels must come back exactly, with only the byte conversion
                        // applied to what was sent.
                        ASSERT_EQ(byte, outputByte(sent[c * count + i])) << x << "," << y;
                        continue;
                    }
                    // A fill from the surroundings stays between their darkest and lightest.
                    const std::uint8_t a = outputByte(sent[c * count]),
                                       b = outputByte(sent[c * count + width - 1]);
                    // One step of rounding is allowed on either side. The sums are computed as
                    // int, so adding 1 to 255 does not wrap.
                    ASSERT_GE(byte + 1, std::min(a, b)) << x << "," << y;
                    ASSERT_LE(byte, std::max(a, b) + 1) << x << "," << y;
                }
                // Sums red down the hole's first and last columns. Red is darker on the left, so a
                // fill that follows the nearer side makes the left sum the smaller one.
                if (inHole(x, y) && x == x0)
                    leftColumn += (*bytes)[i * 3];
                if (inHole(x, y) && x == x1 - 1)
                    rightColumn += (*bytes)[i * 3];
            }
        EXPECT_LT(leftColumn, rightColumn) << "the hole's left edge is not taken from the left";
    }
}

TEST_F(TorchModuleTest, OutOfRangeAndNonFiniteOutputsGiveDefinedBytes) {
    makeInputs(16, 8);
    const struct {
        std::string source;
        std::uint8_t red, green, blue;
    } cases[] = {
        {testing::models::constant(1.5, -0.5, 0.5), 126, 129, 127},
        {testing::models::nonFinite(), 0, 255, 0},
    };
    // The expected bytes agree with the outputByte table, here after a full trip through a model.
    for (const auto& c : cases) {
        auto module = load(c.source);
        ASSERT_TRUE(module);
        auto bytes = run(*module);
        ASSERT_TRUE(bytes);
        for (std::size_t i = 0; i < bytes->size(); i += 3) {
            ASSERT_EQ((*bytes)[i], c.red);
            ASSERT_EQ((*bytes)[i + 1], c.green);
            ASSERT_EQ((*bytes)[i + 2], c.blue);
        }
    }
}

TEST_F(TorchModuleTest, OutputsThatCannotBeReadGiveNothingWithAReason) {
    makeInputs(16, 16); // square, so that only the layout of the transposed output is wrong
    const struct {
        const char* name;
        std::string source;
        const char* reason;
    } cases[] = {
        {"wrong shape", testing::models::wrongShape(), "sizes [1, 3, 8, 16]"},
        {"wrong element type", testing::models::wrongElementType(), "Double"},
        {"not contiguous", testing::models::transposed(), "not contiguous"},
        {"not a tensor", testing::models::notATensor(), "Tensor"},
        {"throwing", testing::models::throwing(), "the model failed on purpose"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto module = load(c.source);
        ASSERT_TRUE(module);
        std::string failure;
        ::testing::internal::CaptureStderr();
        // Only the run is captured, so anything printed while loading does not count.
        auto bytes = run(*module, &failure);
        const std::string console = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(bytes);
        EXPECT_THAT(failure, HasSubstr(c.reason));
        // The caller's failure text and the console line must be the same message, ended by a
        // single newline.
        EXPECT_EQ(console, failure + "\n") << "one console line with the message alone";
    }
}

TEST_F(TorchModuleTest, FilesTheRuntimeCannotLoadGiveNothingAndOneConsoleLine) {
    std::ofstream(folder / "corrupt.ptl") << "PK\x03\x04 this is no model archive";
    for (const auto& path : {folder / "corrupt.ptl", folder / "absent.ptl"}) {
        ::testing::internal::CaptureStderr();
        auto module = TorchModule::initWithFileAtPath(path.string());
        const std::string console = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(module) << path;
        // This has to stop the test on empty output: size() - 1 would then wrap round to npos, the
        // very value find returns when there is no newline, and the next check would pass.
        ASSERT_FALSE(console.empty()) << path;
        // The first newline must also be the last character, which means exactly one complete
        // line.
        EXPECT_EQ(console.find('\n'), console.size() - 1) << console;
    }
}

// Each thread has its own module, image and result; the mask buffer is common to both. The two
// images differ, so a result that reached the wrong module would be seen.
TEST_F(TorchModuleTest, ModulesRunAtOnceOnSeparateThreads) {
    testing::writeModel(folder / "model.ptl", testing::models::identity());
    auto first = TorchModule::initWithFileAtPath((folder / "model.ptl").string());
    auto second = TorchModule::initWithFileAtPath((folder / "model.ptl").string());
    ASSERT_TRUE(first && second);
    std::vector<float> a(3 * 64 * 48, 0.25f), b(3 * 64 * 48, 0.75f), m(64 * 48, 0.0f);
    std::optional<std::vector<std::uint8_t>> outA, outB;
    std::thread ta([&] {
        // The condition stores each result and tests it, so the loop ends at the first failed run
        // and leaves outA empty for the assertion after the joins.
        for (int i = 0; i < 20 && (outA = first->segmentImage(a.data(), m.data(), 64, 48)); ++i) {
        }
    });
    std::thread tb([&] {
        for (int i = 0; i < 20 && (outB = second->segmentImage(b.data(), m.data(), 64, 48)); ++i) {
        }
    });
    // Both threads write to locals of this test, so they must have finished before the results are
    // read.
    ta.join();
    tb.join();
    ASSERT_TRUE(outA && outB);
    // 0.25 gives 63.75 and so byte 63, while 0.75 gives 191.25 and so byte 191.
    EXPECT_EQ(std::count(outA->begin(), outA->end(), outputByte(0.25f)), long(outA->size()));
    EXPECT_EQ(std::count(outB->begin(), outB->end(), outputByte(0.75f)), long(outB->size()));
}

} // namespace
} // namespace vx
