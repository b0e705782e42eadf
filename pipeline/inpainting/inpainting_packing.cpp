/*
 * Chooses the model's input size and turns rendered bitmaps into float arrays. Both packers first
 * redraw their bitmap through drawnRGBA, so they can read red, green, blue and alpha at fixed
 * offsets whatever the source's layout. When that redraw yields nothing, they pass the empty
 * result on.
 */
#include "pipeline/inpainting/inpainting_packing.h"

#include "platform/coreimage/cg_context.h"

#include <cmath>
#include <cstdint>

namespace vx {

namespace {

// The bitmap drawn over zeroed premultiplied RGBA memory in device RGB, rows top first.
std::optional<std::vector<std::uint8_t>> drawnRGBA(const cg::CGImage& image) {
    const std::size_t width = image.width(), height = image.height();
    // The zero fill matters because drawing blends over what is there: uncovered pixels keep alpha
    // 0, which maskFloats reads as unmasked.
    std::vector<std::uint8_t> pixels(width * height * 4, 0);
    auto context = cg::CGContext::makeBitmap(pixels.data(), width, height, 8, width * 4,
                                             cg::CGColorSpace::deviceRGB(),
                                             {cg::CGImageAlphaInfo::premultipliedLast});
    if (!context)
        return std::nullopt;
    context->draw(image, {0, 0, double(width), double(height)});
    return pixels;
}

} // namespace

std::pair<double, double> floorToMultipleOf8(double width, double height) {
    return {8 * std::trunc(width / 8), 8 * std::trunc(height / 8)};
}

std::pair<double, double> onDeviceWorkingSize(double width, double height) {
    if (width * height > kOnDevicePixelBudget) {
        // The square root spreads the reduction over both sides: 4032 × 3024 gets a factor of
        // about 0.2148, giving roughly 866 × 649.5 before flooring.
        const double scale = std::sqrt(kOnDevicePixelBudget / (width * height));
        width *= scale;
        height *= scale;
    }
    return floorToMultipleOf8(width, height);
}

std::optional<std::vector<float>> planarRGBFloats(const cg::CGImage& image) {
    auto pixels = drawnRGBA(image);
    if (!pixels)
        return std::nullopt;
    const std::size_t count = image.width() * image.height();
    std::vector<float> planes(count * 3);
    const std::uint8_t* p = pixels->data();
    // Pixel i lands at i, count + i and 2 × count + i; alpha is skipped.
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        planes[i] = p[0] / 255.0f;
        planes[count + i] = p[1] / 255.0f;
        planes[2 * count + i] = p[2] / 255.0f;
    }
    return planes;
}

std::optional<std::vector<float>> maskFloats(const cg::CGImage& image) {
    auto pixels = drawnRGBA(image);
    if (!pixels)
        return std::nullopt;
    const std::size_t count = image.width() * image.height();
    std::vector<float> mask(count);
    const std::uint8_t* p = pixels->data();
    for (std::size_t i = 0; i < count; ++i, p += 4)
        mask[i] = p[3] != 0 ? 1.0f : 0.0f;
    return mask;
}

} // namespace vx
