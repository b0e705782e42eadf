// Shared pieces of the segmentation tests: textures made pixel by pixel, float textures read
// back, the bundle folders the image processor and the segmenter read, and the message of a
// GeneralError a call throws.
#pragma once

#include "platform/foundation/bundle.h"
#include "platform/metal/mtl_device.h"
#include "platform/metal/mtl_texture.h"
#include "services/general_error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vx::testing {

/// The repository's resources (the compute library) and the build's bundle (the default models).
inline const std::filesystem::path kSourceResources = VX_SOURCE_RESOURCES_DIR;
inline const std::filesystem::path kBuildBundle = VX_BUNDLE_DIR;

/// The message of the GeneralError that `run` throws; a test failure when it throws none.
inline std::string generalErrorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const GeneralError& error) {
        return error.message();
    }
    ADD_FAILURE() << "no GeneralError";
    return {};
}

/// A width × height RGBA8Unorm texture; `pixel(x, row)` gives the bytes, row 0 at the top.
inline std::shared_ptr<mtl::MTLTexture> makeColourTexture(
    std::size_t width, std::size_t height,
    const std::function<std::array<std::uint8_t, 4>(std::size_t, std::size_t)>& pixel) {
    auto device = mtl::MTLCreateSystemDefaultDevice();
    auto texture = device->newTextureWithDescriptor(
        mtl::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
            mtl::MTLPixelFormat::RGBA8Unorm, width, height, false));
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const auto p = pixel(x, y);
            std::copy(p.begin(), p.end(), texture->contents() + y * texture->bytesPerRow() + x * 4);
        }
    return texture;
}

/// A texture of one colour.
inline std::shared_ptr<mtl::MTLTexture> makeColourTexture(std::size_t width, std::size_t height,
                                                          std::array<std::uint8_t, 4> colour) {
    return makeColourTexture(width, height, [&](std::size_t, std::size_t) { return colour; });
}

/// The values of an R32Float texture, row by row from the top.
inline std::vector<float> floatsOf(const mtl::MTLTexture& texture) {
    std::vector<float> values(texture.width() * texture.height());
    texture.getBytes(values.data(), texture.width() * 4,
                     mtl::MTLRegionMake2D(0, 0, texture.width(), texture.height()), 0);
    return values;
}

/// Copies the compute library of the repository's resources into `folder`.
inline void copyComputeLibrary(const std::filesystem::path& folder) {
    std::filesystem::copy_file(kSourceResources / "image_processor_ios.metallib",
                               folder / "image_processor_ios.metallib",
                               std::filesystem::copy_options::overwrite_existing);
}

/// Writes `bytes` bytes of the float sequence 0, 1, 2, ... (little-endian) to `path`.
inline void writeTensorFile(const std::filesystem::path& path, std::size_t bytes) {
    std::vector<float> values((bytes + 3) / 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(bytes));
}

} // namespace vx::testing
