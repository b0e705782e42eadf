/*
 * Runs the two image kernels on the CPU over texture and buffer memory: one shrinks or enlarges a
 * photo into three normalised float planes, the other stretches part of a mask over an output
 * texture. Each call gets a rectangle of threads, checks its arguments, clips the rectangle to the
 * output and computes just that part, keeping nothing between calls. The photo path first builds
 * per-axis lists of source texels and weights, then applies them row by row; the mask path blends
 * four neighbouring texels directly. Both become available by name once the registration function
 * at the end has run.
 */
#include "pipeline/segmentation/image_processor_kernels.h"

#include "platform/metal/mtl_error.h"
#include "platform/metal/mtl_library.h"
#include "platform/metal/mtl_texture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace vx {

namespace {

using mtl::MTLError;
using mtl::MTLErrorCode;

// Both kernels reject bad arguments through this before they write any output, so a failing call
// leaves its destination as it was.
[[noreturn]] void fail(const std::string& message) {
    throw MTLError(MTLErrorCode::invalidArgument, message);
}

// The source texels an output texel reads along one axis, with their weights.
struct Taps {
    std::vector<std::uint32_t> first; // per output position
    // Never above kMaximumTaps, which must therefore stay at 255 or below to fit this type.
    std::vector<std::uint8_t> count;
    // Position k owns the slots from k × kMaximumTaps; its first count[k] weights sum to 1 up to
    // rounding, and the rest stay 0.
    std::vector<float> weights; // `kMaximumTaps` per output position
};

constexpr std::size_t kMaximumTaps = 64;

// The columns [x0, x1) and rows [y0, y1) of a width × height output that the dispatched threads
// cover, as {x0, x1, y0, y1}; an empty range where they fall outside it.
std::array<std::size_t, 4> coveredOutput(const mtl::MTLRegion& threads, std::size_t width,
                                         std::size_t height) {
    // Threads may reach past the output: origin 992 and size 32 over a width of 1000 give the
    // columns 992 to 1000.
    return {std::min(threads.origin.x, width),
            std::min(threads.origin.x + threads.size.width, width),
            std::min(threads.origin.y, height),
            std::min(threads.origin.y + threads.size.height, height)};
}

// Output positions [begin, end) of an axis of `outputSize` over `sourceSize` source texels:
// shrinking averages the footprint [i × s, (i + 1) × s) by coverage; enlarging interpolates
// linearly between the two nearest texel centres.
Taps resamplingTaps(std::size_t begin, std::size_t end, std::size_t outputSize,
                    std::size_t sourceSize) {
    Taps taps;
    const std::size_t n = end - begin;
    taps.first.resize(n);
    taps.count.resize(n);
    taps.weights.assign(n * kMaximumTaps, 0.0f);
    const double scale = double(sourceSize) / double(outputSize);
    for (std::size_t i = begin; i < end; ++i) {
        const std::size_t k = i - begin;
        float* w = &taps.weights[k * kMaximumTaps];
        if (scale <= 1.0) {
            // Texel centres lie at half positions, hence the two halves. Enlarging 2 texels to 4
            // gives scale 0.5: position 1 lands at 0.25 and takes weights 0.75 and 0.25, while
            // position 0 lands at -0.25 and is clamped to texel 0.
            const double centre = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(sourceSize - 1));
            const auto low = static_cast<std::size_t>(centre);
            const double t = centre - double(low);
            taps.first[k] = static_cast<std::uint32_t>(low);
            // On an exact centre or at the last texel one tap is enough, which also keeps the
            // reader from stepping past the end of the source.
            if (low + 1 < sourceSize && t > 0) {
                taps.count[k] = 2;
                w[0] = static_cast<float>(1 - t);
                w[1] = static_cast<float>(t);
            } else {
                taps.count[k] = 1;
                w[0] = 1;
            }
            continue;
        }
        // Shrinking 5 texels to 2 gives scale 2.5: position 0 covers [0, 2.5), so texels 0, 1 and
        // 2 count 1, 1 and 0.5, which become the weights 0.4, 0.4 and 0.2.
        const double start = i * scale;
        const double stop = std::min((i + 1) * scale, double(sourceSize));
        const auto low = static_cast<std::size_t>(start);
        const auto high = std::min(sourceSize, static_cast<std::size_t>(std::ceil(stop)));
        // A footprint may touch one texel more than its length suggests; the cap keeps the weights
        // inside this position's slots.
        const std::size_t count = std::min(kMaximumTaps, high - low);
        taps.first[k] = static_cast<std::uint32_t>(low);
        taps.count[k] = static_cast<std::uint8_t>(count);
        double total = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const double cover =
                std::min(stop, double(low + j + 1)) - std::max(start, double(low + j));
            w[j] = static_cast<float>(std::max(cover, 0.0));
            total += w[j];
        }
        // Dividing by the sum actually gathered keeps flat areas at their brightness, even where
        // the footprint was capped.
        for (std::size_t j = 0; j < count; ++j)
            w[j] = static_cast<float>(w[j] / total);
    }
    return taps;
}

void preprocessingKernel(const mtl::MTLKernelArguments& args, const mtl::MTLRegion& threads) {
    const auto p = args.parameters<PreprocessingParameters>(0);
    const mtl::MTLTexture& photo = args.texture(0);
    // Byte offsets of the channels within a texel; green is at 1 in both formats, and the fourth
    // byte is never read.
    int red = 0, blue = 2;
    if (photo.pixelFormat() == mtl::MTLPixelFormat::BGRA8Unorm)
        std::swap(red, blue);
    else if (photo.pixelFormat() != mtl::MTLPixelFormat::RGBA8Unorm)
        fail("The preprocessing kernel reads RGBA8Unorm or BGRA8Unorm photos");
    const std::size_t width = p.resizedWidth;
    const std::size_t height = p.resizedHeight;
    const std::size_t pitch = std::size_t(p.resizedWidth) + p.paddingWidth;
    // An empty size has to leave here, before the divisions by it and the unsigned height - 1
    // below.
    if (width == 0 || height == 0)
        return;
    // Past the shrink factor the taps would not fit; no photo comes near it (16384 / 1024 = 16).
    if (photo.width() / width >= kMaximumTaps || photo.height() / height >= kMaximumTaps)
        fail("The photo is too large for the resized size");
    mtl::MTLKernelBuffer planes[3];
    for (int c = 0; c < 3; ++c) {
        planes[c] = args.buffer(1 + c);
        // A stride of 0 stands for tightly packed floats, 4 bytes apart.
        const std::size_t stride = planes[c].attributeStride ? planes[c].attributeStride : 4;
        planes[c].attributeStride = stride;
        // The end of the last element written, without the padding after the last row: 1024 × 768
        // at pitch 1024 and stride 4 needs 3145728 bytes.
        if (stride < 4 || ((height - 1) * pitch + width - 1) * stride + 4 > planes[c].length)
            fail("A plane buffer is too short for the resized photo");
    }
    const auto [x0, x1, y0, y1] = coveredOutput(threads, width, height);
    if (x0 >= x1 || y0 >= y1)
        return;
    // The taps are indexed from x0 and y0, not from the output's origin, so lookups below subtract
    // these first.
    const Taps columns = resamplingTaps(x0, x1, width, photo.width());
    const Taps rows = resamplingTaps(y0, y1, height, photo.height());
    float scale[3], offset[3];
    for (int c = 0; c < 3; ++c) {
        // Folds (v / 255 - mean) / std into one multiplication and one addition, so the resampling
        // can work on raw byte values.
        scale[c] = 1.0f / (255.0f * p.std[c]);
        offset[c] = -p.mean[c] / p.std[c];
    }
    // One output row's running red, green and blue sums, cleared for each row; every source row is
    // averaged across first and then added with its vertical weight.
    std::vector<float> sums((x1 - x0) * 3);
    for (std::size_t y = y0; y < y1; ++y) {
        const std::size_t ky = y - y0;
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (std::size_t j = 0; j < rows.count[ky]; ++j) {
            const float wy = rows.weights[ky * kMaximumTaps + j];
            const std::uint8_t* line =
                photo.contents() + (rows.first[ky] + j) * photo.bytesPerRow();
            for (std::size_t x = x0; x < x1; ++x) {
                const std::size_t kx = x - x0;
                const std::uint8_t* texel = line + columns.first[kx] * 4;
                const float* wx = &columns.weights[kx * kMaximumTaps];
                float r = 0, g = 0, b = 0;
                for (std::size_t i = 0; i < columns.count[kx]; ++i, texel += 4) {
                    r += wx[i] * texel[red];
                    g += wx[i] * texel[1];
                    b += wx[i] * texel[blue];
                }
                sums[kx * 3 + 0] += wy * r;
                sums[kx * 3 + 1] += wy * g;
                sums[kx * 3 + 2] += wy * b;
            }
        }
        for (int c = 0; c < 3; ++c) {
            std::uint8_t* out = planes[c].data + (y * pitch + x0) * planes[c].attributeStride;
            for (std::size_t x = x0; x < x1; ++x, out += planes[c].attributeStride) {
                const float value = sums[(x - x0) * 3 + c] * scale[c] + offset[c];
                // Copying bytes lets the stride be something other than a multiple of the float's
                // alignment.
                std::memcpy(out, &value, 4);
            }
        }
    }
}

void postprocessingKernel(const mtl::MTLKernelArguments& args, const mtl::MTLRegion& threads) {
    const auto p = args.parameters<PostprocessingParameters>(0);
    const mtl::MTLTexture& mask = args.texture(0);
    mtl::MTLTexture& output = args.writableTexture(1);
    if (mask.pixelFormat() != mtl::MTLPixelFormat::R32Float ||
        output.pixelFormat() != mtl::MTLPixelFormat::R32Float)
        fail("The post-processing kernel reads and writes R32Float textures");
    // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
    if (!(p.validFractionX >= 0 && p.validFractionX <= 1 && p.validFractionY >= 0 &&
          p.validFractionY <= 1))
        fail("The valid fractions lie outside 0 to 1");
    const std::size_t width = output.width();
    const std::size_t height = output.height();
    const auto [x0, x1, y0, y1] = coveredOutput(threads, width, height);
    if (x0 >= x1 || y0 >= y1)
        return;
    // The valid region in texels, at least one texel.
    const double validWidth = std::max(1.0, double(p.validFractionX) * mask.width());
    const double validHeight = std::max(1.0, double(p.validFractionY) * mask.height());
    const auto sample = [](double position, double valid, std::size_t size, std::size_t& low,
                           std::size_t& high, float& t) {
        // Sampling stops at the last valid texel's centre: with 192 valid texels of 256 the
        // position is held to 191, so the padding beyond does not bleed into the photo's edge.
        const double last = std::min(valid, double(size)) - 1;
        const double at = std::clamp(position, 0.0, std::max(last, 0.0));
        low = static_cast<std::size_t>(at);
        // May name a texel just past the valid region, but t is 0 there; the limit keeps the index
        // inside the mask.
        high = std::min(low + 1, size - 1);
        t = static_cast<float>(at - double(low));
    };
    // The horizontal neighbours and blend factors are the same for every row, so they are worked
    // out once per call.
    std::vector<std::uint32_t> left(x1 - x0), right(x1 - x0);
    std::vector<float> across(x1 - x0);
    for (std::size_t x = x0; x < x1; ++x) {
        std::size_t low, high;
        float t;
        // With 256 valid texels over 1024 columns, column 2 maps to 2.5 × 0.25 - 0.5 = 0.125, an
        // eighth of the way from texel 0 to texel 1.
        sample((x + 0.5) * validWidth / double(width) - 0.5, validWidth, mask.width(), low, high,
               t);
        left[x - x0] = static_cast<std::uint32_t>(low);
        right[x - x0] = static_cast<std::uint32_t>(high);
        across[x - x0] = t;
    }
    for (std::size_t y = y0; y < y1; ++y) {
        std::size_t top, bottom;
        float down;
        sample((y + 0.5) * validHeight / double(height) - 0.5, validHeight, mask.height(), top,
               bottom, down);
        const auto* upper =
            reinterpret_cast<const float*>(mask.contents() + top * mask.bytesPerRow());
        const auto* lower =
            reinterpret_cast<const float*>(mask.contents() + bottom * mask.bytesPerRow());
        auto* out = reinterpret_cast<float*>(output.contents() + y * output.bytesPerRow());
        for (std::size_t x = x0; x < x1; ++x) {
            const std::size_t k = x - x0;
            // Blends across within the upper and the lower row, then down between the two results.
            const float a = upper[left[k]] + across[k] * (upper[right[k]] - upper[left[k]]);
            const float b = lower[left[k]] + across[k] * (lower[right[k]] - lower[left[k]]);
            out[x] = a + down * (b - a);
        }
    }
}

} // namespace

void registerImageProcessorKernels() {
    static std::once_flag once;
    // Concurrent first callers wait here until both kernels are registered, and if registration
    // throws, a later call tries again.
    std::call_once(once, [] {
        mtl::registerComputeKernel(kPreprocessingKernelName, preprocessingKernel);
        mtl::registerComputeKernel(kPostprocessingKernelName, postprocessingKernel);
    });
}

} // namespace vx
