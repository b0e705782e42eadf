// The walk over a JPEG's header segments, before its image data: the codec takes it to find the
// metadata and ICC segments and to replace them, the photo library's metadata reader and
// capture-date writer take it to find the EXIF block. One walk, so that all of them agree on
// where the image data begins and which segment holds what.
//
//     ci::walkJpegSegments(data, [&](const ci::JpegSegment& segment) {
//         if (auto exif = ci::jpegExifBlock(data, segment))
//             read(*exif);
//         return true;   // false stops the walk here
//     });
//
// THREAD-SAFETY: stateless.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ci {

/// One marker of a JPEG's header, before its image data.
struct JpegSegment {
    /// Where its 0xFF marker byte lies in the file.
    std::size_t at = 0;
    /// The marker's code (0xE0 for APP0, 0xE1 for APP1...).
    std::uint8_t marker = 0;
    /// The segment's length field, which counts itself; 0 for a marker that stands alone (TEM,
    /// RST0 to RST7). A segment with a length takes `2 + length` bytes from `at`.
    std::size_t length = 0;

    /// The bytes the segment takes in the file, from its marker on.
    std::size_t size() const { return length == 0 ? 2 : 2 + length; }
    /// What follows its length field (nothing for a marker that stands alone).
    std::span<const std::uint8_t> body(std::span<const std::uint8_t> data) const {
        return length < 2 ? std::span<const std::uint8_t>() : data.subspan(at + 4, length - 2);
    }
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

/// How a walk ended, and where: the image data's marker, the segment the visitor stopped at, or
/// the first byte that does not hold together.
struct JpegWalk {
    JpegWalkEnd end = JpegWalkEnd::broken;
    std::size_t at = 0;
};

/// Calls `visit(const JpegSegment&)` for each segment of `data` after its start of image, in file
/// order, until the image data; a visitor that gives false stops the walk there. Fill bytes are
/// skipped. Every segment given lies whole inside `data`, since the bytes come from whatever file
/// the user picked.
template <typename Visit>
JpegWalk walkJpegSegments(std::span<const std::uint8_t> data, Visit&& visit) {
    const auto fits = [&](std::size_t at, std::size_t count) {
        return at <= data.size() && data.size() - at >= count;
    };
    for (std::size_t at = 2;;) {
        if (!fits(at, 2) || data[at] != 0xFF)
            return {JpegWalkEnd::broken, at};
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return {JpegWalkEnd::imageData, at}; // start of scan, end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            if (!visit(JpegSegment{at, marker, 0}))
                return {JpegWalkEnd::stopped, at};
            at += 2;
            continue;
        }
        if (!fits(at, 4))
            return {JpegWalkEnd::broken, at};
        const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
        if (length < 2 || !fits(at + 2, length))
            return {JpegWalkEnd::broken, at};
        if (!visit(JpegSegment{at, marker, length}))
            return {JpegWalkEnd::stopped, at};
        at += 2 + length;
    }
}

/// The header of an APP1 segment that holds an EXIF block.
inline constexpr std::string_view kJpegExifHeader("Exif\0\0", 6);

/// Whether `body` opens with `signature`.
inline bool opensWith(std::span<const std::uint8_t> body, std::string_view signature) {
    return body.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), body.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

/// The EXIF block (a TIFF structure) that `segment` of `data` holds, or nothing when it is not an
/// APP1 Exif segment.
inline std::optional<std::span<const std::uint8_t>>
jpegExifBlock(std::span<const std::uint8_t> data, const JpegSegment& segment) {
    const std::span<const std::uint8_t> body = segment.body(data);
    if (segment.marker != 0xE1 || !opensWith(body, kJpegExifHeader))
        return std::nullopt;
    return body.subspan(kJpegExifHeader.size());
}

} // namespace ci
