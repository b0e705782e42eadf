// The plain values of the compute layer: sizes, regions, pixel formats, storage and usage flags,
// GPU families and command-buffer states.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mtl {

/// A count of threads, threadgroups or texels along three axes.
struct MTLSize {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t depth = 0;
    bool operator==(const MTLSize&) const = default;
};

inline MTLSize MTLSizeMake(std::size_t width, std::size_t height, std::size_t depth) {
    return {width, height, depth};
}

/// A position along three axes.
struct MTLOrigin {
    std::size_t x = 0;
    std::size_t y = 0;
    std::size_t z = 0;
    bool operator==(const MTLOrigin&) const = default;
};

/// A box of positions: `size` of them from `origin`.
struct MTLRegion {
    MTLOrigin origin;
    MTLSize size;
    bool operator==(const MTLRegion&) const = default;
};

inline MTLRegion MTLRegionMake2D(std::size_t x, std::size_t y, std::size_t width,
                                 std::size_t height) {
    return {{x, y, 0}, {width, height, 1}};
}

/// The texel formats this layer stores. 8-bit formats are unsigned normalised (a byte b reads as
/// b / 255); R32Float holds one float.
enum class MTLPixelFormat {
    Invalid,
    R32Float,
    RGBA8Unorm,
    BGRA8Unorm,
};

/// Bytes per texel of a format (0 for Invalid).
constexpr std::size_t bytesPerPixel(MTLPixelFormat format) {
    switch (format) {
    case MTLPixelFormat::R32Float:
    case MTLPixelFormat::RGBA8Unorm:
    case MTLPixelFormat::BGRA8Unorm:
        return 4;
    case MTLPixelFormat::Invalid:
        return 0;
    }
    return 0;
}

/// Where a resource's memory lives. Every mode is main memory here; the mode is kept so that
/// callers' choices can be checked.
enum class MTLStorageMode { Shared, Managed, Private, Memoryless };

/// Options of a new buffer; only the storage mode matters here.
struct MTLResourceOptions {
    MTLStorageMode storageMode = MTLStorageMode::Shared;
    bool operator==(const MTLResourceOptions&) const = default;
};

inline constexpr MTLResourceOptions MTLResourceStorageModeShared{MTLStorageMode::Shared};

/// What kernels may do with a texture (bit flags).
enum MTLTextureUsage : std::uint32_t {
    MTLTextureUsageUnknown = 0,
    MTLTextureUsageShaderRead = 1u << 0,
    MTLTextureUsageShaderWrite = 1u << 1,
    MTLTextureUsageRenderTarget = 1u << 2,
};

/// The texture kinds; only two-dimensional textures exist here.
enum class MTLTextureType { Type2D };

/// GPU feature sets a device may support.
enum class MTLGPUFamily {
    Apple1,
    Apple2,
    Apple3,
    Apple4,
    Apple5,
    Apple6,
    Apple7,
    Apple8,
    Common1,
    Common2,
    Common3,
    Mac2
};

/// Where a command buffer is in its life.
enum class MTLCommandBufferStatus { NotEnqueued, Enqueued, Committed, Scheduled, Completed, Error };

} // namespace mtl
