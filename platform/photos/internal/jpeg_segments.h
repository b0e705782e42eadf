// The walk over a JPEG's header segments that both the EXIF reader and the capture-date writer
// take, so that they agree on where the image data begins and which segment holds the EXIF block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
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

/// One marker of a JPEG's header, before its image data.
struct JpegSegment {
    /// Where its 0xFF marker byte lies in the file.
    std::size_t at = 0;
    /// The marker's code (0xE0 for APP0, 0xE1 for APP1...).
    std::uint8_t marker = 0;
    /// The segment's length field, which counts itself; 0 for a marker that stands alone (TEM,
    /// RST0 to RST7). A segment with a length takes `2 + length` bytes from `at`.
    std::size_t length = 0;
};

/// How a walk over the header ended.
enum class JpegWalkEnd {
    /// At the start of scan or the end of image.
    imageData,
    /// Where the visitor asked.
    stopped,
    /// At a byte that is not a marker, a length below 2 or a segment past the file's end.
    broken,
};

/// Calls `visit(const JpegSegment&)` for each segment of `data` after its start of image, in file
/// order, until the image data; a visitor that gives false stops the walk there. Fill bytes are
/// skipped. Every segment given lies whole inside `data`, since the bytes come from whatever file
/// the user picked.
template <typename Visit>
JpegWalkEnd walkJpegSegments(std::span<const std::uint8_t> data, Visit&& visit) {
    const auto fits = [&](std::size_t at, std::size_t count) {
        return at <= data.size() && data.size() - at >= count;
    };
    for (std::size_t at = 2;;) {
        if (!fits(at, 2) || data[at] != 0xFF)
            return JpegWalkEnd::broken;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return JpegWalkEnd::imageData; // start of scan, end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            if (!visit(JpegSegment{at, marker, 0}))
                return JpegWalkEnd::stopped;
            at += 2;
            continue;
        }
        if (!fits(at, 4))
            return JpegWalkEnd::broken;
        const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
        if (length < 2 || !fits(at + 2, length))
            return JpegWalkEnd::broken;
        if (!visit(JpegSegment{at, marker, length}))
            return JpegWalkEnd::stopped;
        at += 2 + length;
    }
}

/// The header of an APP1 segment that holds an EXIF block.
inline constexpr std::string_view kJpegExifHeader("Exif\0\0", 6);

/// The EXIF block (a TIFF structure) that `segment` of `data` holds, or nothing when it is not an
/// APP1 Exif segment.
inline std::optional<std::span<const std::uint8_t>>
jpegExifBlock(std::span<const std::uint8_t> data, const JpegSegment& segment) {
    // The header must lie inside the segment, or the block's size would wrap below.
    const std::size_t headerAt = segment.at + 4;
    if (segment.marker != 0xE1 || segment.length < 2 + kJpegExifHeader.size() ||
        !std::equal(kJpegExifHeader.begin(), kJpegExifHeader.end(), data.begin() + headerAt))
        return std::nullopt;
    return data.subspan(headerAt + kJpegExifHeader.size(),
                        segment.length - 2 - kJpegExifHeader.size());
}

} // namespace ph::detail
