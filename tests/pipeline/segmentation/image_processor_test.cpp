// The image processor: the resize rule, the parameter bytes, the input buffer's layout and reuse,
// the kernels against plain loops, both dispatch rules, the valid fractions, the prompt scaling,
// the tensor file, the texture loader and the mask clean-up with its fallbacks.
#include "pipeline/segmentation/image_processor.h"
#include "pipeline/segmentation/texture_loader.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/failure_injection.h"
#include "platform/coreimage/image_error.h"
#include "platform/metal/ci_image_from_texture.h"
#include "platform/metal/failure_injection.h"
#include "services/general_error.h"
#include "tests/pipeline/segmentation/segmentation_fixtures.h"
#include "tests/platform/coreimage/image_fixtures.h"
#include "tests/support/temp_dir.h"

#include <cmath>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace vx;
using namespace vx::testing;
using ::testing::HasSubstr;

// Gives the value that preprocessing should leave in a plane for one colour byte: scaled to 0–1,
// less the channel's mean, over its deviation. Byte 0 of channel 0 gives −0.485 / 0.229 ≈ −2.118,
// and byte 255 of channel 2 gives 0.594 / 0.225 = 2.64, so a black pixel is never mistaken for
// zeroed padding.
float normalised(std::uint8_t byte, int channel) {
    return (byte / 255.0f - kSegmentAnythingMean[channel]) / kSegmentAnythingStd[channel];
}

// Shares one processor with its pipelines loaded, built on the source tree's resources. The plain
// TEST cases do without it, because they need only free functions or a processor over a folder of
// their own.
class ImageProcessorTest : public ::testing::Test {
protected:
    void SetUp() override { processor.loadPipelines(); }

    // Points straight into the processor's input buffer, channel × 1048576 floats from its start.
    // It may be called only once preprocess has made that buffer, and what it points at changes
    // with the next preprocess, so results to be compared later must be copied out first.
    const float* plane(int channel) const {
        return static_cast<const float*>(processor.inputBuffer()->contents()) +
               std::size_t(channel) * 1024 * 1024;
    }

    // Members are initialised in the order they are declared, and both the queue and the processor
    // are built from the device. It has to stay first, and the bundle has to stay above the
    // processor.
    std::shared_ptr<mtl::MTLDevice> device = mtl::MTLCreateSystemDefaultDevice();
    std::shared_ptr<mtl::MTLCommandQueue> queue = device->newCommandQueue();
    foundation::Bundle resources{kSourceResources};
    ImageProcessor processor{device, kSegmentAnythingMean, kSegmentAnythingStd, resources};
};

// The short side is scaled by 1024 over the long side: 3024 × 1024 / 4032 = 768. Small photos are
// enlarged by the same rule, so 10 × 5 becomes 1024 × 512. For 1 × 3000 the width comes to 0.34,
// which would round to nothing, and is held at 1.
TEST(ImageProcessorRulesTest, TheLongerSideBecomes1024AndTheOtherRoundsHalfUp) {
    struct Case {
        std::size_t width, height;
        ResizedSize resized;
        // Counts the columns to the right of the resized photo, 1024 less its width. A landscape
        // photo has none; its padding lies in the rows below and is not part of this number.
        std::uint32_t paddingWidth;
    } cases[] = {
        {4032, 3024, {1024, 768}, 0},  {3024, 4032, {768, 1024}, 256},
        {2048, 1025, {1024, 513}, 0}, // 512.5 rounds up
        {1000, 1000, {1024, 1024}, 0}, {10, 5, {1024, 512}, 0},
        {1, 3000, {1, 1024}, 1023}, // never narrower than one texel
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resizedSize(c.width, c.height), c.resized) << c.width << " × " << c.height;
        const auto parameters =
            makePreprocessingParameters(kSegmentAnythingMean, kSegmentAnythingStd, c.resized);
        EXPECT_EQ(parameters.paddingWidth, c.paddingWidth) << c.width << " × " << c.height;
    }
}

// Reads both parameter blocks as raw bytes, since the kernels see offsets and not field names.
// Each group of three floats is followed by a zero word, so that it fills 16 bytes, which is how
// Metal aligns a float3.
TEST(ImageProcessorRulesTest, ParameterBlocksHaveTheirByteLayout) {
    const auto parameters = makePreprocessingParameters(kSegmentAnythingMean, kSegmentAnythingStd,
                                                        resizedSize(3024, 4032));
    std::uint8_t bytes[48];
    std::memcpy(bytes, &parameters, 48);
    // Copying into a local reads a float at any offset without breaking the aliasing rules, which
    // a cast of the byte pointer would do.
    const auto floatAt = [&](std::size_t offset) {
        float value;
        std::memcpy(&value, bytes + offset, 4);
        return value;
    };
    const auto wordAt = [&](std::size_t offset) {
        std::uint32_t value;
        std::memcpy(&value, bytes + offset, 4);
        return value;
    };
    EXPECT_EQ(floatAt(0), 0.485f);
    EXPECT_EQ(floatAt(4), 0.456f);
    EXPECT_EQ(floatAt(8), 0.406f);
    EXPECT_EQ(wordAt(12), 0u);
    EXPECT_EQ(floatAt(16), 0.229f);
    EXPECT_EQ(floatAt(20), 0.224f);
    EXPECT_EQ(floatAt(24), 0.225f);
    EXPECT_EQ(wordAt(28), 0u);
    // The portrait photo makes width, height and padding three different numbers, 768, 1024 and
    // 1024 − 768 = 256, so swapped fields cannot pass.
    EXPECT_EQ(wordAt(32), 768u);
    EXPECT_EQ(wordAt(36), 1024u);
    EXPECT_EQ(wordAt(40), 256u);
    EXPECT_EQ(wordAt(44), 0u);

    // The long side fills the mask, giving 1. The short side covers 3024 × 256 / 4032 = 192 of 256
    // texels, giving 0.75.
    const PostprocessingParameters fractions = validFractions(4032, 3024);
    std::uint8_t post[8];
    std::memcpy(post, &fractions, 8);
    float fx, fy;
    std::memcpy(&fx, post, 4);
    std::memcpy(&fy, post + 4, 4);
    EXPECT_EQ(fx, 1.0f);
    EXPECT_EQ(fy, 0.75f);
}

TEST(ImageProcessorRulesTest, ValidFractionsRoundToWholeTexelsHalvesAwayFromZero) {
    struct Case {
        std::size_t width, height;
        float fx, fy;
    } cases[] = {
        {4032, 3024, 1.0f, 0.75f},      {1000, 1000, 1.0f, 1.0f},
        {3024, 4032, 0.75f, 1.0f},      {512, 5, 1.0f, 3.0f / 256}, // 2.5 texels round to 3
        {600, 400, 1.0f, 171.0f / 256},                             // 170.67
    };
    for (const Case& c : cases) {
        const auto fractions = validFractions(c.width, c.height);
        EXPECT_EQ(fractions.validFractionX, c.fx) << c.width << " × " << c.height;
        EXPECT_EQ(fractions.validFractionY, c.fy) << c.width << " × " << c.height;
    }
}

// A photo twice the resized size whose 2 × 2 blocks are each one colour: every element of the
// planes is that block's colour, normalised.
std::array<std::uint8_t, 4> blockColour(std::size_t x, std::size_t y) {
    // Each colour channel follows a different mix of x and y, so swapped axes or planes give wrong
    // values. Block (10, 20) is 70, 60, 30.
    return {static_cast<std::uint8_t>(x * 7 % 256), static_cast<std::uint8_t>(y * 3 % 256),
            static_cast<std::uint8_t>((x + y) % 256), 255};
}

TEST_F(ImageProcessorTest, PreprocessingShrinksAndNormalisesIntoThreePlanesOverTheBuffer) {
    // Halving puts each output centre at (x + 0.5) × 2 = 2x + 1, the corner shared by the four
    // texels of one block. Blending four equal colours gives that colour back, so the expected
    // value needs no filter arithmetic.
    auto photo = makeColourTexture(
        2048, 1536, [](std::size_t x, std::size_t y) { return blockColour(x / 2, y / 2); });
    auto input = processor.preprocess(photo, *queue);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->shape(), (std::vector<std::int64_t>{1, 3, 1024, 1024}));
    // Strides count elements: 1024 to a row, 1024² to a plane and three planes to the batch. At
    // four bytes each, the 3145728 elements make the 0xC00000 bytes checked below.
    EXPECT_EQ(input->strides(), (std::vector<std::int64_t>{3145728, 1048576, 1024, 1}));
    ASSERT_TRUE(processor.inputBuffer());
    EXPECT_EQ(processor.inputBuffer()->length(), 0xC00000u);
    // The returned array lies directly over the buffer, so its contents last only until the next
    // preprocess call writes there.
    EXPECT_EQ(input->dataPointer(), processor.inputBuffer()->contents());
    EXPECT_EQ(processor.originalWidth(), 2048u);
    EXPECT_EQ(processor.originalHeight(), 1536u);
    EXPECT_EQ(processor.resizedWidth(), 1024u);
    EXPECT_EQ(processor.resizedHeight(), 768u);
    for (int c = 0; c < 3; ++c)
        for (std::size_t y = 0; y < 1024; ++y)
            for (std::size_t x = 0; x < 1024; ++x) {
                // Rows from 768 down are padding and must hold plain 0, not a normalised black,
                // which would be about −2.118 in the red plane.
                const float expected = y < 768 ? normalised(blockColour(x, y)[c], c) : 0.0f;
                ASSERT_NEAR(plane(c)[y * 1024 + x], expected, 1e-4)
                    << "plane " << c << " at " << x << ", " << y;
            }
    // The multi-array reads the same elements through its strides.
    EXPECT_EQ(input->at({0, 1, 10, 20}), plane(1)[10 * 1024 + 20]);

    // Whole threadgroups on an older device write the same planes.
    std::vector<float> exact(plane(0), plane(0) + 3 * 1024 * 1024);
    {
        // The failure holds only inside this block. The first result was copied into a vector
        // beforehand, because this second run writes over the same buffer.
        mtl::testing::ScopedFailure old(mtl::testing::kNoGPUFamilyCommon3);
        processor.preprocess(photo, *queue);
    }
    // Compares bits and not rounded values, four bytes to a float: the choice of dispatch must not
    // change the result at all.
    EXPECT_EQ(std::memcmp(exact.data(), plane(0), exact.size() * 4), 0);
}

TEST_F(ImageProcessorTest, EnlargingInterpolatesBetweenTexelCentres) {
    // Two texels, black and red, stretched over 1024 × 512.
    auto photo = makeColourTexture(2, 1, [](std::size_t x, std::size_t) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 255), 0, 0, 255};
    });
    processor.preprocess(photo, *queue);
    EXPECT_EQ(processor.resizedHeight(), 512u);
    // The columns sit on both sides of each bend in the curve. Column 255 maps to −0.001 and is
    // clamped to 0 while 256 maps to +0.001; 767 maps to 0.999 while 768 passes 1 and is clamped.
    for (std::size_t x : {0, 200, 255, 256, 511, 512, 700, 767, 768, 1023}) {
        const double centre = std::clamp((x + 0.5) * 2 / 1024 - 0.5, 0.0, 1.0);
        // The texels' red values are 0 and 1, so the position between their centres is itself the
        // blended red, and only the normalisation is left to apply.
        const float red = static_cast<float>(centre) - kSegmentAnythingMean[0];
        EXPECT_NEAR(plane(0)[300 * 1024 + x], red / kSegmentAnythingStd[0], 1e-4) << x;
    }
}

// The order matters: a white landscape photo goes first and a black portrait one second, so that
// the second photo's padding columns fall where the first left bright values.
TEST_F(ImageProcessorTest, ASecondPhotoReusesTheBufferAndFindsItsPaddingZeroed) {
    processor.preprocess(makeColourTexture(2048, 1536, {255, 255, 255, 255}), *queue);
    const auto buffer = processor.inputBuffer();
    // Column 900 of row 100 lies inside the first photo and holds about 2.64. This proves there is
    // something to clear before the zero check below.
    EXPECT_GT(plane(2)[100 * 1024 + 900], 1.0f);
    processor.preprocess(makeColourTexture(1536, 2048, {0, 0, 0, 255}), *queue);
    // Compares the pointers, so a new buffer of equal size would fail.
    EXPECT_EQ(processor.inputBuffer(), buffer);
    EXPECT_EQ(processor.resizedWidth(), 768u);
    for (int c = 0; c < 3; ++c)
        for (std::size_t y = 0; y < 1024; ++y)
            for (std::size_t x = 768; x < 1024; ++x)
                ASSERT_EQ(plane(c)[y * 1024 + x], 0.0f)
                    << "the first photo shows at " << x << ", " << y << " of plane " << c;
    // Row 1000 was padding under the first photo, 768 rows high, and now belongs to the second. It
    // must hold normalised black, about −2.118, and not a leftover 0.
    EXPECT_NEAR(plane(0)[1000 * 1024 + 700], normalised(0, 0), 1e-4);
}

// Low-resolution masks whose plane i holds the ramp a_i x + b_i y + c_i over the valid region
// and 1000 below it, in memory of the given strides.
struct Ramps {
    // Kept beside the array made over its pointer. Moving the struct leaves the vector's heap
    // block where it is, but in a copy the array would still point at the first struct's memory.
    std::vector<float> memory;
    std::shared_ptr<ml::MLMultiArray> masks;
};

// Both strides count floats. With a row stride above 256 or a plane stride above 256 rows, gaps
// appear between the data.
Ramps ramps(std::int64_t planes, std::int64_t validRows, std::int64_t rowStride,
            std::int64_t planeStride) {
    Ramps r;
    // The gaps keep −7, so code that ignores the strides picks up values that do not fit the ramp.
    // The vector gets its full size here, before its pointer is handed on; growing it later could
    // move the block.
    r.memory.assign(static_cast<std::size_t>(planeStride * planes), -7.0f);
    for (std::int64_t i = 0; i < planes; ++i)
        for (std::int64_t y = 0; y < 256; ++y)
            for (std::int64_t x = 0; x < 256; ++x)
                r.memory[i * planeStride + y * rowStride + x] =
                    y < validRows ? 0.5f * (i + 1) * x - 0.25f * y + i : 1000.0f;
    r.masks = ml::MLMultiArray::makeWithDataPointer(
        r.memory.data(), {1, planes, 256, 256}, ml::MLMultiArrayDataType::float32,
        {planes * planeStride, planeStride, rowStride, 1});
    return r;
}

TEST_F(ImageProcessorTest, PostprocessingStretchesTheValidRegionOverThePhotoAndBlurs) {
    // The postprocessing takes its output size and valid region from the photo last preprocessed,
    // so this call must come first. The colour plays no part.
    processor.preprocess(makeColourTexture(400, 300, {10, 20, 30, 255}), *queue);
    // 400 × 300: the photo fills 256 × 192 texels of each mask.
    for (bool strided : {false, true}) {
        // The strided version leaves 44 unused floats after each row of 256 and 17 more after each
        // plane, so neither stride can be worked out from the shape.
        Ramps r = strided ? ramps(2, 192, 300, 256 * 300 + 17) : ramps(2, 192, 256, 256 * 256);
        auto textures = processor.postprocess(r.masks, *queue);
        ASSERT_EQ(textures.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(textures[i]->width(), 400u);
            ASSERT_EQ(textures[i]->height(), 300u);
            ASSERT_EQ(textures[i]->pixelFormat(), mtl::MTLPixelFormat::R32Float);
            const auto values = floatsOf(*textures[i]);
            // The steeper ramp peaks at 255 + 1 = 256, so 500 separates real mask values from the
            // 1000 written below the valid region.
            EXPECT_LT(*std::max_element(values.begin(), values.end()), 500.0f)
                << "values below the valid region reached the output";
            // Away from the borders the blur leaves a ramp as it is.
            for (std::size_t y = 16; y < 284; y += 7)
                for (std::size_t x = 16; x < 384; x += 5) {
                    // Maps an output pixel's centre back to mask texels. For x = y = 16 both u and
                    // v are 16.5 × 0.64 − 0.5 = 10.06, so mask 0 should hold 5.03 − 2.515 = 2.515.
                    const double u = (x + 0.5) * 256 / 400 - 0.5;
                    const double v = (y + 0.5) * 192 / 300 - 0.5;
                    const double expected = 0.5 * (i + 1) * u - 0.25 * v + double(i);
                    ASSERT_NEAR(values[y * 400 + x], expected, 2e-3)
                        << "mask " << i << " at " << x << ", " << y
                        << (strided ? " (strided)" : "");
                }
        }
    }
    // An older device gives the same textures.
    Ramps r = ramps(1, 192, 256, 256 * 256);
    // Must be read before the failure below is set, since that one lasts to the end of the test.
    const auto exact = floatsOf(*processor.postprocess(r.masks, *queue)[0]);
    mtl::testing::ScopedFailure old(mtl::testing::kNoGPUFamilyCommon3);
    EXPECT_EQ(floatsOf(*processor.postprocess(r.masks, *queue)[0]), exact);
}

TEST_F(ImageProcessorTest, MaskArraysOfTheWrongLayoutAreRefusedBeforeAnyIsWrapped) {
    // The temporary ramps live until the end of the full expression, so the masks' memory outlasts
    // the call.
    EXPECT_THAT(
        generalErrorOf([&] { processor.postprocess(ramps(1, 256, 256, 65536).masks, *queue); }),
        HasSubstr("needs a preprocessed photo"));
    // Without a photo each case below would stop at the error just checked and never reach its own
    // layout check.
    processor.preprocess(makeColourTexture(64, 64, {0, 0, 0, 255}), *queue);
    // Room for four planes of 256 × 256, which is enough for the extent of each shape and stride
    // pair below, even where the call is expected to refuse it.
    std::vector<float> memory(4 * 256 * 256);
    const auto array = [&](std::vector<std::int64_t> shape, std::vector<std::int64_t> strides) {
        return ml::MLMultiArray::makeWithDataPointer(
            memory.data(), std::move(shape), ml::MLMultiArrayDataType::float32, std::move(strides));
    };
    // Apart from the rank, batch and width cases, the shapes are acceptable and only a stride is
    // wrong: columns 2 apart, rows of 256 only 100 apart, planes of 65536 only 1000 apart.
    struct Case {
        const char* name;
        std::shared_ptr<ml::MLMultiArray> masks;
        const char* reason;
    } cases[] = {
        {"rank 3", array({3, 256, 256}, {65536, 256, 1}), "not [1, M, h, w]"},
        {"batch of two", array({2, 1, 256, 256}, {65536, 65536, 256, 1}), "batch of one"},
        {"columns apart", array({1, 1, 256, 128}, {65536, 65536, 256, 2}), "next to each other"},
        {"rows overlap", array({1, 2, 256, 256}, {131072, 65536, 100, 1}), "rows overlap"},
        {"planes overlap", array({1, 2, 256, 256}, {131072, 1000, 256, 1}), "planes overlap"},
        {"too wide", array({1, 1, 1, 20000}, {20000, 20000, 20000, 1}), "out of range"},
    };
    for (const Case& c : cases)
        EXPECT_THAT(generalErrorOf([&] { processor.postprocess(c.masks, *queue); }),
                    HasSubstr(c.reason))
            << c.name;
    // No masks at all is a valid input and gives an empty list, not an error.
    EXPECT_TRUE(processor.postprocess(array({1, 0, 256, 256}, {0, 65536, 256, 1}), *queue).empty());
}

TEST_F(ImageProcessorTest, PromptPointsAreScaledIntoTheResizedFrame) {
    // The scale comes from the photo's size, so there is nothing to convert with before preprocess
    // has run.
    EXPECT_THAT(generalErrorOf([&] {
                    processor.makePromptInput({{1, 2, 1}});
                }),
                HasSubstr("needs a preprocessed photo"));
    processor.preprocess(makeColourTexture(4032, 3024, {0, 0, 0, 255}), *queue);
    // Each prompt is x, y and a label. Points are scaled by 1024 / 4032, so (2016, 1512) becomes
    // (512, 384). The label passes through unscaled as a float, and a label of 0 at the origin
    // still takes its own row.
    const PromptEncoderInput prompt = processor.makePromptInput({{2016, 1512, 1}, {0, 0, 0}});
    EXPECT_EQ(prompt.points->shape(), (std::vector<std::int64_t>{1, 2, 2}));
    EXPECT_EQ(prompt.labels->shape(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_FLOAT_EQ(prompt.points->at({0, 0, 0}), 512.0f);
    EXPECT_FLOAT_EQ(prompt.points->at({0, 0, 1}), 384.0f);
    EXPECT_EQ(prompt.points->at({0, 1, 0}), 0.0f);
    EXPECT_EQ(prompt.labels->at({0, 0}), 1.0f);
    EXPECT_EQ(prompt.labels->at({0, 1}), 0.0f);
    EXPECT_EQ(prompt.featureNames(), (std::set<std::string>{"points", "labels"}));
    EXPECT_FALSE(prompt.featureValueForName("input"));
}

TEST(ImageProcessorTensorFileTest, TheFileMustHoldExactlyTheShapesBytes) {
    TempDir folder;
    foundation::Bundle bundle(folder.path());
    // The bundle is a bare folder with no compute library. Loading a tensor needs neither the
    // pipelines nor a photo.
    ImageProcessor processor(mtl::MTLCreateSystemDefaultDevice(), kSegmentAnythingMean,
                             kSegmentAnythingStd, bundle);
    const std::vector<std::int64_t> shape = {1, 256, 64, 64};
    // 256 × 64 × 64 floats of four bytes make exactly 4194304 bytes.
    writeTensorFile(folder / "image_embeddings.bin", 4194304);
    auto tensor = processor.loadTensorFile("image_embeddings", "bin", shape);
    EXPECT_EQ(tensor->shape(), shape);
    EXPECT_EQ(tensor->strides(), (std::vector<std::int64_t>{1048576, 4096, 64, 1}));
    // The expected value is the element's own index: 1 × 4096 + 2 × 64 + 3 = 4227. A wrong stride
    // would land on a different number.
    EXPECT_EQ(tensor->at({0, 1, 2, 3}), 4096.0f + 128 + 3);

    // Sizes one byte off on either side show that the match is exact. The last shape multiplies
    // out to 2^80, which would wrap to 0 in 64 bits, so the count has to be checked while it is
    // being multiplied.
    struct Case {
        const char* name;
        std::size_t bytes;
        std::vector<std::int64_t> shape;
        const char* reason;
    } cases[] = {
        {"one byte short", 4194303, shape, "holds 4194303 bytes, not the 4194304"},
        {"one byte long", 4194305, shape, "holds 4194305 bytes"},
        {"a negative size", 16, {1, -4}, "is not one a tensor file can hold"},
        {"a count past 64 bits",
         16,
         {std::int64_t(1) << 40, std::int64_t(1) << 40},
         "is not one a tensor file can hold"},
    };
    for (const Case& c : cases) {
        writeTensorFile(folder / "image_embeddings.bin", c.bytes);
        EXPECT_THAT(
            generalErrorOf([&] { processor.loadTensorFile("image_embeddings", "bin", c.shape); }),
            HasSubstr(c.reason))
            << c.name;
    }
    EXPECT_THAT(generalErrorOf([&] { processor.loadTensorFile("absent", "bin", shape); }),
                HasSubstr("No tensor file absent.bin"));
}

// Walks through the failures in the order a loader meets them: no file, a file lacking one kernel,
// a file that cannot be read. Construction itself succeeds without a library; the error comes from
// loadPipelines, or from preprocess if that step was skipped.
TEST(ImageProcessorPipelinesTest, AMissingLibraryOrKernelIsNamed) {
    TempDir folder;
    foundation::Bundle bundle(folder.path());
    ImageProcessor processor(mtl::MTLCreateSystemDefaultDevice(), kSegmentAnythingMean,
                             kSegmentAnythingStd, bundle);
    EXPECT_THAT(generalErrorOf([&] {
                    processor.preprocess(makeColourTexture(4, 4, {0, 0, 0, 255}),
                                         *mtl::MTLCreateSystemDefaultDevice()->newCommandQueue());
                }),
                HasSubstr("pipelines are not loaded"));
    EXPECT_THAT(generalErrorOf([&] { processor.loadPipelines(); }),
                HasSubstr("No compute library"));
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // loadPipelines opens the file. The list names the first kernel only, which leaves the second
    // to be reported.
    std::ofstream(folder / "image_processor_ios.metallib")
        << R"({"format": "compute-library", "version": 1, "functions": ["preprocessing_kernel"]})";
    EXPECT_THAT(generalErrorOf([&] { processor.loadPipelines(); }),
                HasSubstr("no function postprocessing_kernel"));
    // Opening the stream again truncates the file, so nothing of the earlier library remains.
    std::ofstream(folder / "image_processor_ios.metallib") << "not a library";
    EXPECT_THAT(generalErrorOf([&] { processor.loadPipelines(); }),
                HasSubstr("Could not load the compute library"));
}

TEST(TextureLoaderTest, APhotoBecomesATextureWithItsTopRowFirst) {
    // Green is 0 in the top row and 200 in the bottom one, so an image loaded upside down fails;
    // red steps by 80 and would show a mirrored row.
    const cg::CGImage bitmap = makeBitmap(3, 2, [](std::size_t x, std::size_t row) {
        return Pixel8{static_cast<std::uint8_t>(x * 80), static_cast<std::uint8_t>(row * 200), 7,
                      255};
    });
    TextureLoader loader{ci::CIContext(),
                         mtk::MTKTextureLoader(mtl::MTLCreateSystemDefaultDevice())};
    auto texture = concurrency::syncWait(loader.loadTexture(ci::CIImage(bitmap)));
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width(), 3u);
    EXPECT_EQ(texture->height(), 2u);
    EXPECT_EQ(texture->storageMode(), mtl::MTLStorageMode::Shared);
    ASSERT_EQ(texture->pixelFormat(), mtl::MTLPixelFormat::RGBA8Unorm);
    // Rows are compared one at a time, 3 pixels × 4 bytes each, because the texture's rows may be
    // further apart than 12 bytes.
    for (std::size_t row = 0; row < 2; ++row)
        EXPECT_EQ(
            std::memcmp(texture->contents() + row * texture->bytesPerRow(), bitmap.row(row), 12), 0)
            << "row " << row;

    // Set after the successful load, since it holds to the end of the test. The error raised
    // inside the task must come out of syncWait with its type intact.
    ci::testing::ScopedFailure noRender(ci::testing::kRenderFailure);
    EXPECT_THROW(concurrency::syncWait(loader.loadTexture(ci::CIImage(bitmap))), ci::ImageError);
}

// A float mask as the segmenter makes one: red = 2 in the left half, −2 in the right.
ci::CIImage halfMask() {
    auto texture = mtl::MTLCreateSystemDefaultDevice()->newTextureWithDescriptor(
        mtl::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(mtl::MTLPixelFormat::R32Float,
                                                                      8, 4, false));
    std::vector<float> values(32);
    for (std::size_t i = 0; i < 32; ++i)
        values[i] = i % 8 < 4 ? 2.0f : -2.0f;
    // The final 32 is the bytes in a row, 8 floats × 4, and only happens to equal the number of
    // values.
    texture->replaceRegion(mtl::MTLRegionMake2D(0, 0, 8, 4), 0, values.data(), 32);
    return *mtl::ciImageFromTexture(texture);
}

TEST(SegmentMaskCleanUpTest, GreyLevelsOfTenAndMoreBecomeOpaqueAndTheRestClear) {
    // The mask values 2 and −2 lie beyond both ends of the 0–1 range, so neither half sits near
    // the threshold. Only alpha, element 3 of the pixel, is compared.
    const ci::CIImage clean = cleanUpSegmentMask(halfMask());
    auto bitmap = ci::CIContext().createCGImage(clean, clean.extent());
    ASSERT_TRUE(bitmap);
    for (std::size_t row = 0; row < 4; ++row)
        for (std::size_t x = 0; x < 8; ++x)
            EXPECT_EQ(pixelAt(*bitmap, x, row)[3], x < 4 ? 255 : 0) << x << ", " << row;
}

TEST(SegmentMaskCleanUpTest, StepsThatYieldNothingFallBackAsTheyShould) {
    // Without the threshold's input the colour-controlled mask comes back: grey, opaque.
    {
        // Confined to this block, so that the filter works again for the first half of the next
        // one.
        ci::testing::ScopedFailure noAlpha("CIMaskToAlpha");
        auto bitmap = ci::CIContext().createCGImage(cleanUpSegmentMask(halfMask()), {0, 0, 8, 4});
        const Pixel8 left = pixelAt(*bitmap, 0, 0);
        // The mask going in has red alone. Equal red and green therefore show that the colour
        // controls ran and their result was returned.
        EXPECT_EQ(left[0], left[1]);
        EXPECT_EQ(left[3], 255);
        EXPECT_GT(left[0], 0);
    }
    // Without the colour controls the input goes on as it is: red only, and still thresholded.
    {
        ci::testing::ScopedFailure noControls("CIColorControls");
        auto bitmap = ci::CIContext().createCGImage(cleanUpSegmentMask(halfMask()), {0, 0, 8, 4});
        EXPECT_EQ(pixelAt(*bitmap, 0, 0)[3], 255);
        EXPECT_EQ(pixelAt(*bitmap, 7, 0)[3], 0);
        // Joins the failure above, which still holds, so both steps now yield nothing and the
        // untouched input should come back. It must follow the two checks above, which need the
        // threshold to work.
        ci::testing::ScopedFailure noAlpha("CIMaskToAlpha");
        auto input = ci::CIContext().createCGImage(cleanUpSegmentMask(halfMask()), {0, 0, 8, 4});
        const Pixel8 left = pixelAt(*input, 0, 0);
        EXPECT_EQ(left[1], 0) << "the colour controls ran";
        // The input's red of 2 is cut to the top of the byte range when the bitmap is drawn.
        EXPECT_EQ(left[0], 255);
    }
}

} // namespace
