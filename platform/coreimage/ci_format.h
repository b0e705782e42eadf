// Pixel formats for bitmaps handed to and rendered by Core Image.
#pragma once

#include <cstddef>

namespace ci {

/// A pixel format: components, their order in memory and their type. Formats with four
/// components hold premultiplied colour. Formats with red alone read as (r, 0, 0, 1) and those
/// with alpha alone as (0, 0, 0, a).
enum class CIFormat {
    RGBA8, ///< bytes r, g, b, a
    BGRA8, ///< bytes b, g, r, a
    ARGB8, ///< bytes a, r, g, b
    RGBAf, ///< four 32-bit floats r, g, b, a
    R8,    ///< one byte, red
    A8,    ///< one byte, alpha
    Rf,    ///< one 32-bit float, red
    Af,    ///< one 32-bit float, alpha
};

/// Bytes per pixel of a format.
constexpr std::size_t bytesPerPixel(CIFormat format) {
    switch (format) {
    case CIFormat::RGBA8:
    case CIFormat::BGRA8:
    case CIFormat::ARGB8:
        return 4;
    case CIFormat::RGBAf:
        return 16;
    case CIFormat::R8:
    case CIFormat::A8:
        return 1;
    case CIFormat::Rf:
    case CIFormat::Af:
        return 4;
    }
    return 4;
}

} // namespace ci
