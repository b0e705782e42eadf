// The Gaussian blur against a plain loop written here.
#include "platform/metal/mps_image_gaussian_blur.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace mtl;

// Values are given row by row without padding and must number width × height. Write usage is set
// because the blur writes its result into the same texture.
std::shared_ptr<MTLTexture> floatTexture(MTLDevice& device, std::size_t width, std::size_t height,
                                         const std::vector<float>& values) {
    auto descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
        MTLPixelFormat::R32Float, width, height, false);
    descriptor.usage = MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite;
    auto texture = device.newTextureWithDescriptor(descriptor);
    texture->replaceRegion(MTLRegionMake2D(0, 0, width, height), 0, values.data(), width * 4);
    return texture;
}

// The reverse of floatTexture: rows come back packed, so index y × width + x holds the texel at x,
// y.
std::vector<float> contents(const MTLTexture& texture) {
    std::vector<float> values(texture.width() * texture.height());
    texture.getBytes(values.data(), texture.width() * 4,
                     MTLRegionMake2D(0, 0, texture.width(), texture.height()), 0);
    return values;
}

// The definition: a 2-D sum over ±ceil(3σ) with normalised weights, outside values per edge mode.
std::vector<float> plainBlur(const std::vector<float>& in, int width, int height, double sigma,
                             bool clamp) {
    // For a sigma of 2 the radius is 6, which gives 13 weights.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> w(2 * radius + 1);
    double total = 0;
    // The weights are left unscaled and their sum is kept for the division at the end. With a
    // sigma of 2, the weight at distance 2 is exp(-4 / 8), about 0.61.
    for (int i = -radius; i <= radius; ++i)
        total += w[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
    // Clamping repeats the nearest edge value, so x = -2 reads column 0. In the other mode a place
    // outside counts as 0.
    auto at = [&](int x, int y) -> double {
        if (clamp) {
            x = std::clamp(x, 0, width - 1);
            y = std::clamp(y, 0, height - 1);
        } else if (x < 0 || y < 0 || x >= width || y >= height) {
            return 0;
        }
        return in[y * width + x];
    };
    std::vector<float> out(in.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Sums the full window, 13 × 13 = 169 products for a sigma of 2, in double so that
            // rounding stays well below the tolerance of the comparison.
            double sum = 0;
            for (int j = -radius; j <= radius; ++j)
                for (int i = -radius; i <= radius; ++i)
                    sum += w[i + radius] * w[j + radius] * at(x + i, y + j);
            // The products of the weights add up to total × total. The divisor is the same at the
            // borders, so with zero edges the values there shrink toward 0.
            out[y * width + x] = static_cast<float>(sum / (total * total));
        }
    return out;
}

TEST(GaussianBlurTest, InPlaceBlurMatchesThePlainLoopForBothEdgeModes) {
    auto device = MTLCreateSystemDefaultDevice();
    auto queue = device->newCommandQueue();
    // Wider than a column strip and taller than a row band, so that the seams are crossed; and
    // smaller than the window, so that it reaches past both edges at once.
    const std::pair<int, int> sizes[] = {{300, 45}, {3, 4}};
    for (const auto& [width, height] : sizes) {
        std::vector<float> values(width * height);
        // Multiplying and taking the remainder scatters the values between -8 and 13, with both
        // signs, so that a misplaced row or column changes the result.
        for (int i = 0; i < width * height; ++i)
            values[i] = static_cast<float>((i * 7919) % 211) / 10.0f - 8.0f;
        for (bool clamp : {false, true}) {
            // Made anew for each edge mode, because the blur before it overwrote its input.
            auto texture = floatTexture(*device, width, height, values);
            mps::MPSImageGaussianBlur blur(device, 2.0f);
            blur.edgeMode = clamp ? mps::MPSImageEdgeMode::Clamp : mps::MPSImageEdgeMode::Zero;
            auto commands = queue->commandBuffer();
            auto before = texture;
            ASSERT_TRUE(blur.encodeToCommandBuffer(*commands, texture));
            // The pointer must still name the same texture: the result goes into it and not into a
            // replacement.
            EXPECT_EQ(texture, before);
            commands->commit();
            commands->waitUntilCompleted();
            // Compared only after a completed run, as the texture would otherwise hold unfinished
            // values.
            ASSERT_EQ(commands->status(), MTLCommandBufferStatus::Completed);
            const auto expected = plainBlur(values, width, height, 2.0, clamp);
            const auto got = contents(*texture);
            for (int i = 0; i < width * height; ++i)
                ASSERT_NEAR(got[i], expected[i], 1e-4)
                    << width << " × " << height << " at " << i % width << ", " << i / width
                    << (clamp ? " clamped" : " zero edges");
        }
    }
}

TEST(GaussianBlurTest, OnlyWritableFloatTexturesBlurInPlace) {
    auto device = MTLCreateSystemDefaultDevice();
    auto commands = device->newCommandQueue()->commandBuffer();
    mps::MPSImageGaussianBlur blur(device, 5.0f);
    // Refused for its format, four 8-bit channels where the blur needs one float.
    auto colour =
        device->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
            MTLPixelFormat::RGBA8Unorm, 4, 4, false));
    EXPECT_FALSE(blur.encodeToCommandBuffer(*commands, colour));
    // Has the right format but, unlike floatTexture, does not ask for write usage, so the result
    // could not be stored in it.
    auto readOnly =
        device->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
            MTLPixelFormat::R32Float, 4, 4, false));
    EXPECT_FALSE(blur.encodeToCommandBuffer(*commands, readOnly));
}

} // namespace
