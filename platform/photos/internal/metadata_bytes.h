// What the EXIF reader and the capture-date writer share when they look into a photo's bytes:
// the size past which no EXIF block is real, and a bounded look for a signature. The walk over a
// JPEG's segments is Core Image's (platform/coreimage/jpeg_segments.h), shared with its codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace ph::detail {

/// No EXIF block past this size is real: the library neither reads nor amends one.
inline constexpr std::size_t kMaxExifBytes = 4u << 20;

/// Whether `data` holds `text` at `at`, checked against its size.
inline bool startsWith(std::span<const std::uint8_t> data, std::size_t at, std::string_view text) {
    return at <= data.size() && data.size() - at >= text.size() &&
           std::memcmp(data.data() + at, text.data(), text.size()) == 0;
}

} // namespace ph::detail
