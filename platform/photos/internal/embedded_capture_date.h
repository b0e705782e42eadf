// The date the library keeps for a photo, written into the copy it hands out when the file has no
// capture date of its own: a photo made from that copy reads its dates from the file, so without
// it the library's date would be lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace ph::detail {

/// `data` with `date` as its capture date (DateTimeOriginal in UTC, OffsetTimeOriginal "+00:00")
/// when it is a JPEG, PNG or HEIF file from which no capture date can be read: a JPEG gets an
/// APP1 Exif segment, a PNG an eXIf chunk, a HEIF an Exif item for its primary image, or their
/// existing EXIF gets the date. The compressed image data and every other entry stay as they
/// were. A file that has a date, a file whose structure cannot be followed safely, and a date
/// outside 1800–2200 give `data` unchanged. Never throws for bad data.
std::vector<std::uint8_t> withCaptureDate(std::vector<std::uint8_t> data,
                                          std::chrono::system_clock::time_point date);

} // namespace ph::detail
