// Conversions between 8-bit (or float) sRGB-encoded components and the linear working space.
// The 8-bit decode is a 256-entry table and the encode its exact inverse, so an 8-bit value that
// no filter changes comes back as the same byte.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace ci::internal {

/// How component values relate to light: sRGB-encoded or linear.
enum class Transfer : std::uint8_t { linear, sRGB };

/// The tables behind the 8-bit conversions, built once.
struct SRGBTables {
    static constexpr int kBuckets = 4096;
    /// decode[v]: the linear value of byte v.
    std::array<float, 256> decode{};
    /// thresholds[k]: the linear value whose encoding is exactly (k + 0.5) / 255; a value above
    /// it encodes to k + 1 or more.
    std::array<float, 255> thresholds{};
    /// first[i]: how many thresholds lie below i / kBuckets, where a search starts.
    std::array<std::uint8_t, kBuckets + 1> first{};
    /// premultiplied[a * 256 + v]: linear premultiplied value of premultiplied byte v at alpha a.
    std::unique_ptr<float[]> premultiplied;

    SRGBTables();
};

const SRGBTables& srgbTables();

/// The byte whose decode is nearest in the sRGB sense (round(encode(L) × 255)); decode[v] maps
/// back to v exactly. L is clamped to [0, 1]; NaN gives 0.
inline std::uint8_t encodeToByte(const SRGBTables& t, float linear) {
    if (!(linear > 0.0f))
        return 0;
    if (linear >= 1.0f)
        return 255;
    int k = t.first[static_cast<int>(linear * SRGBTables::kBuckets)];
    while (k < 255 && linear > t.thresholds[k])
        ++k;
    return static_cast<std::uint8_t>(k);
}

/// The sRGB decode of byte v.
inline float srgbByteToLinear(std::uint8_t v) {
    return srgbTables().decode[v];
}
/// The 256-entry decode table.
inline const float* srgbDecodeTable() {
    return srgbTables().decode.data();
}
/// Linear premultiplied value of an 8-bit premultiplied sRGB component `v` with alpha `a` (the
/// colour is unpremultiplied, decoded and premultiplied again).
inline float srgbPremultipliedByteToLinear(std::uint8_t v, std::uint8_t a) {
    return srgbTables().premultiplied[a * 256 + v];
}
/// encodeToByte with the shared tables.
inline std::uint8_t linearToSRGBByte(float linear) {
    return encodeToByte(srgbTables(), linear);
}
/// The sRGB curve on a value in [0, 1] (unclamped outside).
float srgbEncode(float linear);
/// The inverse of srgbEncode.
float srgbDecode(float encoded);

} // namespace ci::internal
