/*
 * Turns a photo texture into the planar float input of an image encoder, turns the decoder's raw
 * masks into photo-sized textures, and scales tapped points to match. The two GPU steps each fill
 * one command buffer and block until it has finished. The pipelines must be loaded before either
 * step runs, and a photo must be preprocessed before masks or points are handled, because
 * preprocessing records the original and resized sizes that those later calls read. The input
 * buffer is kept and reused from one photo to the next. Tensor files are read separately and need
 * neither pipelines nor a photo.
 */
#include "pipeline/segmentation/image_processor.h"

#include "platform/metal/mps_image_gaussian_blur.h"
#include "services/general_error.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

namespace vx {

// Tensor files are read byte for byte into float arrays with no swapping, so a big-endian build
// would load wrong numbers without any error.
static_assert(std::endian::native == std::endian::little,
              "tensor files and multi-arrays are little-endian float32");

namespace {

constexpr const char* kLibraryName = "image_processor_ios";
constexpr const char* kLibraryExtension = "metallib";
// The most elements a tensor file may describe (1 GiB of floats); the embeddings take 1 Mi.
constexpr std::int64_t kMaximumTensorElements = std::int64_t(1) << 28;

std::string sizeText(std::size_t width, std::size_t height) {
    return std::to_string(width) + " × " + std::to_string(height);
}

// Commits, waits, and turns a failed batch into an error naming `stage`.
void runAndWait(mtl::MTLCommandBuffer& commands, const char* stage) {
    // Blocks the calling thread until the GPU is done, so callers may read the results as soon as
    // this returns. The encoder must have ended its encoding before the commit.
    commands.commit();
    commands.waitUntilCompleted();
    // The wait also returns when the batch failed, so the status is what tells success from
    // failure. A failed batch may carry no error object, hence the fallback text.
    if (commands.status() != mtl::MTLCommandBufferStatus::Completed) {
        const auto error = commands.error();
        throw GeneralError::make(std::string(stage) + " failed on the GPU: " +
                                 (error ? error->what() : "no reason given"));
    }
}

// The mask planes' layout, checked before any of their memory is wrapped.
struct MaskLayout {
    std::size_t count = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    // Distance between the starts of two planes; 0 when there are fewer than two, since it is then
    // never multiplied by anything but 0.
    std::size_t planeStride = 0; // elements
    std::size_t rowStride = 0;   // elements
    std::size_t planeExtent = 0; // elements from a plane's first to its last value, plus one
};

// Checks type, rank, batch, sizes and strides in that order, so that no index is read before the
// rank is known to be 4. With 256 × 256 masks and a row stride of 320, a plane's extent is 255 ×
// 320 + 256 = 81,856 elements: the padding after the last row is not counted.
MaskLayout maskLayout(const ml::MLMultiArray& masks) {
    const auto& shape = masks.shape();
    const auto& strides = masks.strides();
    // Only builds the error; each failed check throws it itself.
    const auto malformed = [&](const std::string& why) {
        return GeneralError::make("The decoder's masks have the shape " + ml::shapeText(shape) +
                                  " with the strides " + ml::shapeText(strides) + ": " + why);
    };
    if (masks.dataType() != ml::MLMultiArrayDataType::float32)
        throw malformed("not float32");
    if (shape.size() != 4 || strides.size() != 4)
        throw malformed("not [1, M, h, w]");
    if (shape[0] != 1)
        throw malformed("not a batch of one");
    // Zero masks are allowed and lead to an empty result, but an empty plane is not. The upper
    // bound is there because each plane becomes a texture of this size.
    if (shape[1] < 0 || shape[2] <= 0 || shape[3] <= 0 ||
        shape[2] > std::int64_t(mtl::kMTLMaximumTextureSide) ||
        shape[3] > std::int64_t(mtl::kMTLMaximumTextureSide))
        throw malformed("sizes out of range");
    // A plane is later read directly as a texture, whose texels lie side by side within a row;
    // only the step between rows can be chosen.
    if (strides[3] != 1)
        throw malformed("the values of a row are not next to each other");
    if (strides[2] < shape[3])
        throw malformed("rows overlap");
    MaskLayout layout;
    layout.count = static_cast<std::size_t>(shape[1]);
    layout.height = static_cast<std::size_t>(shape[2]);
    layout.width = static_cast<std::size_t>(shape[3]);
    layout.rowStride = static_cast<std::size_t>(strides[2]);
    // At most 16384 rows of a stride the runtime could allocate: no overflow in 64 bits.
    layout.planeExtent = (layout.height - 1) * layout.rowStride + layout.width;
    // The plane stride matters only when there is a second plane, so whatever the array reports
    // for a single mask is ignored.
    if (layout.count > 1 && (strides[1] < 0 || std::size_t(strides[1]) < layout.planeExtent))
        throw malformed("planes overlap");
    layout.planeStride = layout.count > 1 ? static_cast<std::size_t>(strides[1]) : 0;
    return layout;
}

} // namespace

// Fits the photo into a square of `inputSize`, keeping its proportions and rounding to the nearest
// texel. A 4000 × 3000 photo and a side of 1024 give the scale 0.256 and so 1024 × 768. A photo
// with an empty side gives the default `ResizedSize`.
ResizedSize resizedSize(std::size_t width, std::size_t height, std::size_t inputSize) {
    if (width == 0 || height == 0)
        return {};
    const double scale = double(inputSize) / double(std::max(width, height));
    // A photo far thinner than 1 : 2048 would round to no texels at all.
    return {std::max<std::size_t>(1, static_cast<std::size_t>(scale * double(width) + 0.5)),
            std::max<std::size_t>(1, static_cast<std::size_t>(scale * double(height) + 0.5))};
}

// `resized` must be no wider than `inputSize`, as `resizedSize` ensures; otherwise the unsigned
// subtraction for the padding would wrap around. The padding is the number of values to skip from
// the end of one resized row to the start of the next: 768 wide in 1024 gives 256.
PreprocessingParameters makePreprocessingParameters(const std::array<float, 3>& mean,
                                                    const std::array<float, 3>& std,
                                                    ResizedSize resized, std::size_t inputSize) {
    PreprocessingParameters parameters{};
    for (int c = 0; c < 3; ++c) {
        parameters.mean[c] = mean[c];
        parameters.std[c] = std[c];
    }
    parameters.resizedWidth = static_cast<std::uint32_t>(resized.width);
    parameters.resizedHeight = static_cast<std::uint32_t>(resized.height);
    parameters.paddingWidth = static_cast<std::uint32_t>(inputSize - resized.width);
    return parameters;
}

// The share of the square mask that the photo covers in each direction; the rest is padding. For
// 4000 × 3000 and an output side of 1024 this gives 1024 / 1024 = 1 and 768 / 1024 = 0.75. The
// covered length is rounded to whole texels before the division. At least one side must be above
// zero.
PostprocessingParameters validFractions(std::size_t width, std::size_t height,
                                        std::size_t outputSize) {
    const float side = static_cast<float>(outputSize);
    const float longest = static_cast<float>(std::max(width, height));
    return {std::round(side / longest * static_cast<float>(width)) / side,
            std::round(side / longest * static_cast<float>(height)) / side};
}

// Runs the kernel over a grid of `width` × `height`, with threadgroups as wide as the pipeline's
// execution width and as high as its thread limit then allows. Common3 devices accept a grid that
// is no multiple of the group size. Elsewhere whole groups are counted, rounding up: with groups
// of 32 × 32, a 100 × 50 grid takes 4 × 2 groups, which cover 128 × 64 positions, more than were
// asked for.
void dispatchByRule(mtl::MTLComputeCommandEncoder& encoder, const mtl::MTLDevice& device,
                    const mtl::MTLComputePipelineState& pipeline, std::size_t width,
                    std::size_t height) {
    const std::size_t w = pipeline.threadExecutionWidth();
    const std::size_t h = pipeline.maxTotalThreadsPerThreadgroup() / w;
    const mtl::MTLSize threadsPerThreadgroup{w, h, 1};
    if (device.supportsFamily(mtl::MTLGPUFamily::Common3))
        encoder.dispatchThreads({width, height, 1}, threadsPerThreadgroup);
    else
        encoder.dispatchThreadgroups({(width + w - 1) / w, (height + h - 1) / h, 1},
                                     threadsPerThreadgroup);
}

ImageProcessor::ImageProcessor(std::shared_ptr<mtl::MTLDevice> device, std::array<float, 3> mean,
                               std::array<float, 3> std, const foundation::Bundle& bundle)
    : device_(std::move(device)), mean_(mean), std_(std), bundle_(bundle) {}

// Finds the compute library in the bundle and builds both pipelines from it. Must succeed before
// `preprocess` or `postprocess`, which throw without their pipeline.
void ImageProcessor::loadPipelines() {
    registerImageProcessorKernels();
    const auto path = bundle_.path(kLibraryName, kLibraryExtension);
    if (!path)
        throw GeneralError::make(
            "No compute library image_processor_ios.metallib in the resources");
    std::shared_ptr<mtl::MTLLibrary> library;
    // Only the loading of the library is translated into a `GeneralError`; whatever the building
    // of a pipeline throws below passes through unchanged.
    try {
        library = device_->newLibraryWithURL(*path);
    } catch (const mtl::MTLError& error) {
        throw GeneralError::make(std::string("Could not load the compute library: ") +
                                 error.what());
    }
    const auto pipeline = [&](const char* name) {
        auto function = library->newFunctionWithName(name);
        if (!function)
            throw GeneralError::make(std::string("The compute library has no function ") + name);
        return device_->newComputePipelineStateWithFunction(std::move(function));
    };
    // Both are built into locals before either member changes, so a failure in the second leaves
    // the members as they were rather than half replaced.
    auto preprocessing = pipeline(kPreprocessingKernelName);
    auto postprocessing = pipeline(kPostprocessingKernelName);
    preprocessComputePipelineState_ = std::move(preprocessing);
    postprocessComputePipelineState_ = std::move(postprocessing);
}

// Resizes and normalises the photo on the GPU into three float planes and returns them as a [1, 3,
// side, side] array. The array is a view of `inputBuffer_`, not a copy, so the next call
// overwrites the values of an array returned earlier; use it up before preprocessing another
// photo.
std::shared_ptr<ml::MLMultiArray>
ImageProcessor::preprocess(const std::shared_ptr<mtl::MTLTexture>& texture,
                           mtl::MTLCommandQueue& commandQueue) {
    if (!preprocessComputePipelineState_)
        throw GeneralError::make("The image processor's pipelines are not loaded");
    if (!texture)
        throw GeneralError::make("No photo texture to preprocess");
    // These four sizes are what `postprocess` and `makePromptInput` later use to map between the
    // photo and the encoder's square.
    originalWidth_ = texture->width();
    originalHeight_ = texture->height();
    const ResizedSize resized = resizedSize(texture->width(), texture->height(), inputSize_);
    resizedWidth_ = resized.width;
    resizedHeight_ = resized.height;

    if (!inputBuffer_ || inputBuffer_->length() != kInputBufferLength) {
        inputBuffer_ =
            device_->newBufferWithLength(kInputBufferLength, mtl::MTLResourceStorageModeShared);
        if (!inputBuffer_)
            throw GeneralError::make("Could not make the encoder's 12 MiB input buffer");
    }
    // The kernel writes only the resized photo; the frame around it must read as zeros.
    auto* planes = static_cast<std::uint8_t*>(inputBuffer_->contents());
    // A reused buffer still holds the previous photo, so the frame is cleared on each call: first
    // the end of every photo row, then all rows below the photo. For 1024 × 768 in a side of 1024
    // the first part is skipped and the last 256 rows of each plane are cleared.
    for (std::size_t c = 0; c < 3; ++c) {
        auto* plane = reinterpret_cast<float*>(planes + c * kPlaneBytes);
        if (resized.width < inputSize_)
            for (std::size_t y = 0; y < resized.height; ++y)
                std::memset(plane + y * inputSize_ + resized.width, 0,
                            (inputSize_ - resized.width) * sizeof(float));
        std::memset(plane + resized.height * inputSize_, 0,
                    (inputSize_ - resized.height) * inputSize_ * sizeof(float));
    }

    // A missing command buffer and a missing encoder end in the same error, so one check covers
    // both.
    auto commands = commandQueue.commandBuffer();
    auto encoder = commands ? commands->computeCommandEncoder() : nullptr;
    if (!encoder)
        throw GeneralError::make("Could not make a command buffer for preprocessing");
    encoder->setComputePipelineState(preprocessComputePipelineState_);
    encoder->setTexture(texture, 0);
    const PreprocessingParameters parameters =
        makePreprocessingParameters(mean_, std_, resized, inputSize_);
    encoder->setBytes(&parameters, sizeof parameters, 0);
    // One buffer bound three times at plane offsets, at indices 1 to 3; index 0 holds the
    // parameters.
    for (std::size_t c = 0; c < 3; ++c)
        encoder->setBuffer(inputBuffer_, c * kPlaneBytes, sizeof(float), 1 + c);
    dispatchByRule(*encoder, *device_, *preprocessComputePipelineState_, resized.width,
                   resized.height);
    encoder->endEncoding();
    runAndWait(*commands, "Preprocessing");

    const std::int64_t side = static_cast<std::int64_t>(inputSize_);
    // The strides are in elements and describe tightly packed planes: for a side of 1024 they are
    // 3,145,728, 1,048,576, 1024 and 1.
    return ml::MLMultiArray::makeWithDataPointer(
        inputBuffer_->contents(), {1, 3, side, side}, ml::MLMultiArrayDataType::float32,
        {3 * side * side, side * side, side, 1},
        // The array keeps the buffer's memory alive, however long it is held.
        [buffer = inputBuffer_](void*) {});
}

// Scales each mask plane to the original photo's size on the GPU and then blurs it, giving one
// single-channel float texture per mask in the masks' order. The sizes come from the latest
// `preprocess`, so the masks must belong to that photo. The layout is checked first, before any
// GPU object is made.
std::vector<std::shared_ptr<mtl::MTLTexture>>
ImageProcessor::postprocess(const std::shared_ptr<ml::MLMultiArray>& masks,
                            mtl::MTLCommandQueue& commandQueue) {
    if (!postprocessComputePipelineState_)
        throw GeneralError::make("The image processor's pipelines are not loaded");
    if (!originalWidth_ || !originalHeight_)
        throw GeneralError::make("Post-processing needs a preprocessed photo");
    if (!masks)
        throw GeneralError::make("No masks to post-process");
    const MaskLayout layout = maskLayout(*masks);
    const std::size_t width = *originalWidth_;
    const std::size_t height = *originalHeight_;

    auto commands = commandQueue.commandBuffer();
    auto encoder = commands ? commands->computeCommandEncoder() : nullptr;
    if (!encoder)
        throw GeneralError::make("Could not make a command buffer for post-processing");
    encoder->setComputePipelineState(postprocessComputePipelineState_);
    // Tells the kernel which part of the square mask holds the photo, so that the padding is not
    // stretched into the result.
    const PostprocessingParameters fractions = validFractions(width, height, outputSize_);
    encoder->setBytes(&fractions, sizeof fractions, 0);

    auto outputDescriptor = mtl::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
        mtl::MTLPixelFormat::R32Float, width, height, false);
    outputDescriptor.usage = mtl::MTLTextureUsageShaderRead | mtl::MTLTextureUsageShaderWrite;
    outputDescriptor.storageMode = mtl::MTLStorageMode::Shared;
    auto inputDescriptor = mtl::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
        mtl::MTLPixelFormat::R32Float, layout.width, layout.height, false);
    inputDescriptor.storageMode = mtl::MTLStorageMode::Shared;

    std::vector<std::shared_ptr<mtl::MTLTexture>> outputs;
    outputs.reserve(layout.count);
    auto* base = static_cast<std::uint8_t*>(masks->dataPointer());
    // Each plane is read in place through a buffer laid over the array's memory. The empty
    // deallocator captures `masks`, which keeps that memory alive for as long as the buffer
    // exists.
    for (std::size_t i = 0; i < layout.count; ++i) {
        // The plane's own values only: the last plane may end where the array's memory does.
        auto planeBuffer = device_->newBufferWithBytesNoCopy(
            base + i * layout.planeStride * sizeof(float), layout.planeExtent * sizeof(float),
            mtl::MTLResourceStorageModeShared, [masks](void*, std::size_t) {});
        auto input = planeBuffer ? planeBuffer->newTextureWithDescriptor(
                                       inputDescriptor, 0, layout.rowStride * sizeof(float))
                                 : nullptr;
        auto output = device_->newTextureWithDescriptor(outputDescriptor);
        if (!input || !output) {
            // Metal requires an encoder to be ended before it is released, so this must come
            // before the throw.
            encoder->endEncoding();
            throw GeneralError::make("Could not make the textures of mask " + std::to_string(i) +
                                     " at " + sizeText(width, height));
        }
        encoder->setTexture(input, 0);
        encoder->setTexture(output, 1);
        dispatchByRule(*encoder, *device_, *postprocessComputePipelineState_, width, height);
        outputs.push_back(std::move(output));
    }
    encoder->endEncoding();

    // The blur goes into the same command buffer after the compute encoder has ended, since a
    // command buffer can have only one open encoder. It therefore runs on the finished masks, and
    // a single wait covers both steps.
    const mps::MPSImageGaussianBlur blur(device_, kBlurSigma);
    for (auto& output : outputs)
        if (!blur.encodeToCommandBuffer(*commands, output))
            throw GeneralError::make("Could not blur a mask in place");
    runAndWait(*commands, "Post-processing");
    return outputs;
}

// Scales points from photo pixels to the resized photo's texels and packs them as [1, n, 2]
// coordinates and [1, n] labels. With a 4000 × 3000 photo resized to 1024 × 768, the point (2000,
// 1500) becomes (512, 384).
PromptEncoderInput ImageProcessor::makePromptInput(const std::vector<Point>& points) const {
    if (!originalWidth_ || !originalHeight_ || !resizedWidth_ || !resizedHeight_)
        throw GeneralError::make("A prompt needs a preprocessed photo");
    // Each axis has its own factor because the two resized sides were rounded separately, and a
    // very thin side is raised to 1.
    const float sx = static_cast<float>(*resizedWidth_) / static_cast<float>(*originalWidth_);
    const float sy = static_cast<float>(*resizedHeight_) / static_cast<float>(*originalHeight_);
    const auto n = static_cast<std::int64_t>(points.size());
    auto coordinates = ml::MLMultiArray::make({1, n, 2}, ml::MLMultiArrayDataType::float32);
    auto labels = ml::MLMultiArray::make({1, n}, ml::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < n; ++i) {
        coordinates->set({0, i, 0}, points[i].x * sx);
        coordinates->set({0, i, 1}, points[i].y * sy);
        labels->set({0, i}, static_cast<float>(points[i].label));
    }
    return PromptEncoderInput(std::move(coordinates), std::move(labels));
}

// Reads a raw float32 file from the bundle into a new array of the given shape. The shape and the
// exact file size are both checked before the array is allocated, so a wrong shape or a truncated
// file fails with a clear error instead of a partly filled tensor.
std::shared_ptr<ml::MLMultiArray>
ImageProcessor::loadTensorFile(std::string_view name, std::string_view extension,
                               const std::vector<std::int64_t>& shape) const {
    const std::string file = std::string(name) + "." + std::string(extension);
    std::int64_t count = 1;
    // The order of the tests matters: a negative size is refused before it is multiplied, and an
    // overflow before the product is compared with the limit. An empty shape leaves the count at
    // 1, a single float.
    for (std::int64_t size : shape)
        if (size < 0 || __builtin_mul_overflow(count, size, &count) ||
            count > kMaximumTensorElements)
            throw GeneralError::make("The shape " + ml::shapeText(shape) + " of " + file +
                                     " is not one a tensor file can hold");
    const auto path = bundle_.path(name, extension);
    if (!path)
        throw GeneralError::make("No tensor file " + file + " in the resources");
    const std::uintmax_t expected = static_cast<std::uintmax_t>(count) * sizeof(float);
    std::error_code error;
    // The overload with an error code reports failure without throwing, so the error below can
    // name the tensor file.
    const std::uintmax_t size = std::filesystem::file_size(*path, error);
    if (error)
        throw GeneralError::make("Could not read the tensor file " + file + ": " + error.message());
    if (size != expected)
        throw GeneralError::make("The tensor file " + file + " holds " + std::to_string(size) +
                                 " bytes, not the " + std::to_string(expected) + " of " +
                                 ml::shapeText(shape));
    auto tensor = ml::MLMultiArray::make(shape, ml::MLMultiArrayDataType::float32);
    std::ifstream in(*path, std::ios::binary);
    // A shape with a zero in it expects no bytes, so the read is skipped and the empty tensor is
    // returned.
    if (expected > 0 &&
        !in.read(static_cast<char*>(tensor->dataPointer()), static_cast<std::streamsize>(expected)))
        throw GeneralError::make("Could not read the " + std::to_string(expected) +
                                 " bytes of the tensor file " + file);
    return tensor;
}

} // namespace vx
