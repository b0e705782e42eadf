/*
 * Runs one erase on the device: photo and mask are rendered at a reduced size and packed into
 * floats, a newly loaded module turns these into RGB bytes, and the bytes are stretched back over
 * the photo. The working size chosen while packing travels in the tensors to the model and on to
 * the finishing step, so floats, bytes and dimensions must keep agreeing. Each step that yields
 * nothing throws a GeneralError, so later steps dereference their inputs without checking again.
 */
#include "pipeline/inpainting/inpainter.h"

#include "pipeline/inpainting/edge_band_composite.h"
#include "pipeline/inpainting/inpainting_packing.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_context.h"
#include "services/general_error.h"

#include <cassert>
#include <cmath>
#include <limits>
#include <string>

namespace vx {

namespace {

// `source` scaled to exactly width × height pixels and rendered to 8-bit RGBA.
cg::CGImage renderScaled(const ci::CIContext& context, const ci::CIImage& source, double width,
                         double height) {
    const cg::CGRect extent = source.extent();
    const ci::CIImage scaled = source.transformed(
        cg::CGAffineTransform::scale(width / extent.width(), height / extent.height()));
    // Scaling moves the origin along with the size, so the rectangle to render is taken from the
    // scaled extent rather than the source's.
    const cg::CGRect scaledExtent = scaled.extent();
    std::optional<cg::CGImage> bitmap;
    // A photo side under 8 pixels floors to a working side of 0, fails the test here and ends in
    // the exception below.
    if (!scaledExtent.isNull() && !scaledExtent.isInfinite() && width >= 1 && height >= 1) {
        // The scaled extent is W8 × H8 up to rounding; rendering it rounded outwards could add a
        // row or a column that the packing would then squeeze back in.
        const cg::CGRect pixels{std::round(scaledExtent.origin.x),
                                std::round(scaledExtent.origin.y), width, height};
        bitmap = context.createCGImage(scaled, pixels);
    }
    if (!bitmap)
        throw GeneralError::make("Could not convert CIImage to CGImage");
    return *bitmap;
}

} // namespace

InpaintingTensors prepareInpaintingTensors(const ci::CIImage& image, const ci::CIImage& mask) {
    const cg::CGRect extent = image.extent();
    // The size comes from the photo alone. The mask is stretched to it by its own extent, which
    // keeps both float arrays the same length, pixel for pixel.
    const auto [width, height] = onDeviceWorkingSize(extent.width(), extent.height());

    const ci::CIContext imageContext;
    const cg::CGImage imageBitmap = renderScaled(imageContext, image, width, height);
    const ci::CIContext maskContext;
    const cg::CGImage maskBitmap = renderScaled(maskContext, mask, width, height);

    auto imageFloats = planarRGBFloats(imageBitmap);
    auto maskValues = maskFloats(maskBitmap);
    if (!imageFloats || !maskValues)
        throw GeneralError::make("Could not create buffers");

    // Converting a double beyond the int32 range is undefined behaviour, so the test must come
    // before the casts.
    constexpr double kInt32Max = std::numeric_limits<std::int32_t>::max();
    if (width > kInt32Max || height > kInt32Max)
        throw GeneralError::make("The working size does not fit the model");
    return {std::move(*imageFloats), std::move(*maskValues), static_cast<std::int32_t>(width),
            static_cast<std::int32_t>(height)};
}

ci::CIImage finishInpainting(std::vector<std::uint8_t> bytes, std::int32_t width,
                             std::int32_t height, const ci::CIImage& image,
                             const ci::CIImage& mask) {
    // Rows are tightly packed at 3 bytes per pixel with no padding: a width of 864 gives 2592
    // bytes per row.
    auto bitmap = cg::CGImage::create(std::size_t(width), std::size_t(height), 8, 24,
                                      3 * std::size_t(width), cg::CGColorSpace::deviceRGB(),
                                      {cg::CGImageAlphaInfo::none}, std::move(bytes));
    if (!bitmap)
        throw GeneralError::make("Could not convert to image");
    const cg::CGRect extent = image.extent();
    // The two factors can differ, because each side was floored separately: 1920 × 1080 worked at
    // 1000 × 560 is scaled by 1.92 and about 1.929.
    const ci::CIImage result = ci::CIImage(*bitmap).transformed(
        cg::CGAffineTransform::scale(extent.width() / width, extent.height() / height));
    return compositeWithEdgeBand(result, image, mask, result.cropped(mask.extent()));
}

Inpainter::Inpainter(std::shared_ptr<FileFullPath> fullPathFinder,
                     std::shared_ptr<InpaintingFileFetcher> fileFetcher)
    : fullPathFinder_(std::move(fullPathFinder)), fileFetcher_(std::move(fileFetcher)) {
    assert(fullPathFinder_ && fileFetcher_ && "the inpainter needs its path finder and fetcher");
}

concurrency::Task<ci::CIImage> Inpainter::inpaint(ci::CIImage image, ci::CIImage mask) {
    co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
    // Packing precedes loading, so an image that cannot be rendered fails without waiting for a
    // download. The tensors stay in this coroutine while the model reads them through raw
    // pointers.
    InpaintingTensors tensors = prepareInpaintingTensors(image, mask);
    std::unique_ptr<TorchModule> module = co_await loadModule();
    std::string failure;
    auto bytes = module->segmentImage(tensors.image.data(), tensors.mask.data(), tensors.width,
                                      tensors.height, &failure);
    module.reset(); // nothing of the model outlives its run
    if (!bytes)
        throw GeneralError::make("The inpainting model failed: " + failure);
    co_return finishInpainting(std::move(*bytes), tensors.width, tensors.height, image, mask);
}

concurrency::Task<std::unique_ptr<TorchModule>> Inpainter::loadModule() {
    const std::filesystem::path path = fullPathFinder_->fullPath(kInpaintingModelFileName);
    // The file is opened only after this wait ends; a failed download leaves here as an exception,
    // before any attempt to load.
    co_await fileFetcher_->fetchModelFile(false);
    std::unique_ptr<TorchModule> module = TorchModule::initWithFileAtPath(path.string());
    if (!module)
        throw GeneralError::make("No such module");
    co_return std::move(module);
}

} // namespace vx
