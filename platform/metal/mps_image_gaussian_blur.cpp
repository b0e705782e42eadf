#include "platform/metal/mps_image_gaussian_blur.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/metal/mtl_error.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mps {

namespace {

std::vector<float> gaussianWeights(float sigma) {
    if (!(sigma > 0))
        return {1.0f};
    const int radius = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<double> weights(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        weights[i + radius] = std::exp(-double(i) * i / (2.0 * double(sigma) * sigma));
        sum += weights[i + radius];
    }
    std::vector<float> normalised(weights.size());
    for (std::size_t i = 0; i < weights.size(); ++i)
        normalised[i] = static_cast<float>(weights[i] / sum);
    return normalised;
}

float* rowOf(const mtl::MTLTexture& texture, std::size_t y) {
    return reinterpret_cast<float*>(texture.contents() + y * texture.bytesPerRow());
}

// One output row from `taps` rows of input: the kernel is symmetric, so the two rows at the same
// distance from the centre are added before their one multiply.
inline __attribute__((always_inline)) void accumulate(float* __restrict acc,
                                                      const float* const* rows, const float* w,
                                                      std::size_t taps, std::size_t count) {
    const std::size_t radius = taps / 2;
    {
        const float weight = w[radius];
        const float* __restrict p = rows[radius];
        for (std::size_t x = 0; x < count; ++x)
            acc[x] = weight * p[x];
    }
    for (std::size_t k = 0; k < radius; ++k) {
        const float weight = w[k];
        const float* __restrict p = rows[k];
        const float* __restrict q = rows[taps - 1 - k];
        for (std::size_t x = 0; x < count; ++x)
            acc[x] += weight * (p[x] + q[x]);
    }
}

void accumulatePortable(float* acc, const float* const* rows, const float* w, std::size_t taps,
                        std::size_t count) {
    accumulate(acc, rows, w, taps, count);
}

#if defined(__x86_64__)
// The same loop for AVX2 and FMA, taken where the processor has them: blurring three masks at
// 12 megapixels spends most of its time here.
__attribute__((target("avx2,fma"))) void accumulateWide(float* acc, const float* const* rows,
                                                        const float* w, std::size_t taps,
                                                        std::size_t count) {
    accumulate(acc, rows, w, taps, count);
}
#endif

using Accumulate = void (*)(float*, const float* const*, const float*, std::size_t, std::size_t);

Accumulate accumulator() {
#if defined(__x86_64__)
    static const Accumulate chosen = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                                         ? &accumulateWide
                                         : &accumulatePortable;
    return chosen;
#else
    return &accumulatePortable;
#endif
}

// Horizontal then vertical; each pass reads its input whole before writing over it, so source
// and destination may be the same texture. Rows go out in bands and columns in strips across the
// pool; the inner loops run along memory so that they vectorise.
void blur(const mtl::MTLTexture& source, const mtl::MTLTexture& destination,
          const std::vector<float>& weights, MPSImageEdgeMode edgeMode) {
    const std::size_t width = source.width();
    const std::size_t height = source.height();
    const std::size_t radius = weights.size() / 2;
    const std::size_t taps = weights.size();
    const float* w = weights.data();
    const Accumulate run = accumulator();

    constexpr std::size_t kRowsPerBand = 16;
    const std::size_t bands = (height + kRowsPerBand - 1) / kRowsPerBand;
    concurrency::parallelFor(bands, [&](std::size_t band) {
        std::vector<float> padded(width + 2 * radius);
        std::vector<const float*> offsets(taps);
        for (std::size_t k = 0; k < taps; ++k)
            offsets[k] = padded.data() + k;
        const std::size_t end = std::min(height, (band + 1) * kRowsPerBand);
        for (std::size_t y = band * kRowsPerBand; y < end; ++y) {
            const float* in = rowOf(source, y);
            std::memcpy(padded.data() + radius, in, width * sizeof(float));
            const float left = edgeMode == MPSImageEdgeMode::Clamp ? in[0] : 0.0f;
            const float right = edgeMode == MPSImageEdgeMode::Clamp ? in[width - 1] : 0.0f;
            std::fill(padded.begin(), padded.begin() + radius, left);
            std::fill(padded.end() - radius, padded.end(), right);
            // In place is safe: the row was copied out first.
            run(rowOf(destination, y), offsets.data(), w, taps, width);
        }
    });

    constexpr std::size_t kStripWidth = 256;
    const std::size_t strips = (width + kStripWidth - 1) / kStripWidth;
    concurrency::parallelFor(strips, [&](std::size_t strip) {
        const std::size_t x0 = strip * kStripWidth;
        const std::size_t columns = std::min(kStripWidth, width - x0);
        // The strip's last `taps` input rows, kept aside before the output overwrites them:
        // input row y sits in slot y mod taps; rows above and below the texture are edge values.
        std::vector<float> ring(taps * columns);
        const auto load = [&](std::ptrdiff_t y) {
            float* slot =
                &ring[std::size_t((y + std::ptrdiff_t(taps) * 4) % std::ptrdiff_t(taps)) * columns];
            if (y >= 0 && y < std::ptrdiff_t(height)) {
                std::memcpy(slot, rowOf(destination, std::size_t(y)) + x0, columns * sizeof(float));
            } else if (edgeMode == MPSImageEdgeMode::Clamp) {
                const std::size_t edge = y < 0 ? 0 : height - 1;
                std::memcpy(slot, rowOf(destination, edge) + x0, columns * sizeof(float));
            } else {
                std::fill(slot, slot + columns, 0.0f);
            }
        };
        for (std::ptrdiff_t y = -std::ptrdiff_t(radius); y < std::ptrdiff_t(radius); ++y)
            load(y);
        std::vector<const float*> rows(taps);
        for (std::size_t y = 0; y < height; ++y) {
            load(std::ptrdiff_t(y + radius));
            for (std::size_t k = 0; k < taps; ++k)
                rows[k] = &ring[((y + k + taps * 4 - radius) % taps) * columns];
            // The rows this output reads are in the ring already, so it is written in place.
            run(rowOf(destination, y) + x0, rows.data(), w, taps, columns);
        }
    });
}

bool blurrable(const mtl::MTLTexture& texture) {
    return texture.pixelFormat() == mtl::MTLPixelFormat::R32Float;
}

} // namespace

MPSImageGaussianBlur::MPSImageGaussianBlur(std::shared_ptr<mtl::MTLDevice> device, float sigma)
    : device_(std::move(device)), sigma_(sigma) {}

bool MPSImageGaussianBlur::encodeToCommandBuffer(mtl::MTLCommandBuffer& commandBuffer,
                                                 std::shared_ptr<mtl::MTLTexture>& inPlaceTexture,
                                                 const MPSCopyAllocator&) const {
    if (!inPlaceTexture || !blurrable(*inPlaceTexture) ||
        (inPlaceTexture->usage() & mtl::MTLTextureUsageShaderWrite) == 0)
        return false;
    encodeToCommandBuffer(commandBuffer, inPlaceTexture, inPlaceTexture);
    return true;
}

void MPSImageGaussianBlur::encodeToCommandBuffer(
    mtl::MTLCommandBuffer& commandBuffer, std::shared_ptr<mtl::MTLTexture> source,
    std::shared_ptr<mtl::MTLTexture> destination) const {
    if (!source || !destination || !blurrable(*source) || !blurrable(*destination) ||
        source->width() != destination->width() || source->height() != destination->height() ||
        (destination->usage() & mtl::MTLTextureUsageShaderWrite) == 0) {
        commandBuffer.recordEncodingError(mtl::MTLError(
            mtl::MTLErrorCode::invalidArgument,
            "The Gaussian blur needs two R32Float textures of one size, the second writable"));
        return;
    }
    commandBuffer.encodeCommand([source = std::move(source), destination = std::move(destination),
                                 weights = gaussianWeights(sigma_), edgeMode = edgeMode] {
        blur(*source, *destination, weights, edgeMode);
    });
}

} // namespace mps
