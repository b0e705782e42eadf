/*
 * Tells an image's format from its leading bytes and reads the orientation and capture date out of
 * its EXIF. readEmbeddedMetadata picks a container walker by format. The walker finds the EXIF
 * block inside the JPEG, PNG or HEIF structure and hands it to a TiffReader, which fills the
 * caller's EmbeddedMetadata. Date text goes through parseExifDate, which turns it into an instant
 * using the offset recorded with it or else the system's local time zone. Missing or malformed
 * data leaves the affected fields at their defaults instead of raising an error.
 */
#include "platform/photos/internal/image_metadata.h"

#include "platform/coreimage/jpeg_segments.h"
#include "platform/photos/internal/metadata_bytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <libheif/heif.h>
#include <string>
#include <vector>

namespace ph::detail {

using ci::jpegExifBlock;
using ci::JpegSegment;
using ci::walkJpegSegments;

namespace {

using Bytes = std::span<const std::uint8_t>;

// Does no bounds check: the caller must know that four bytes exist at `at`. The bytes 00 00 01 02
// give 258.
std::uint32_t readBigEndian32(Bytes data, std::size_t at) {
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
           (std::uint32_t{data[at + 2]} << 8) | std::uint32_t{data[at + 3]};
}

// Reads a TIFF structure (the body of every EXIF block) with every offset checked against its
// size, since the bytes come from whatever file the user picked.
class TiffReader {
public:
    explicit TiffReader(Bytes data) : data_(data) {}

    // Date texts are only collected during the directory walks and combined afterwards, because
    // the date, its offset and its fraction are separate entries. They stay in the members, so a
    // reader serves one block.
    void read(EmbeddedMetadata& out) {
        if (data_.size() < 8)
            return;
        // The byte order has to be settled before the first u16 or u32 call, since both depend on
        // it.
        if (startsWith(data_, 0, "II"))
            littleEndian_ = true;
        else if (!startsWith(data_, 0, "MM"))
            return;
        if (u16(2).value_or(0) != 42)
            return;
        auto ifd0 = u32(4);
        if (!ifd0)
            return;

        std::optional<std::uint32_t> exifIfd;
        readIfd(*ifd0,
                [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::size_t value) {
                    // Type 3 is a 16-bit value, stored at the start of the four-byte value field
                    // in either byte order, so u16 at that position reads it. Values outside 1 to
                    // 8 leave the orientation as it was.
                    if (tag == 0x0112 && type == 3 && count >= 1) {
                        auto orientation = u16(value).value_or(1);
                        if (orientation >= 1 && orientation <= 8)
                            out.orientation = orientation;
                    } else if (tag == 0x0132) {
                        dateTime_ = ascii(type, count, value);
                    } else if (tag == 0x8769 && (type == 4 || type == 13) && count >= 1) {
                        exifIfd = u32(value);
                    }
                });
        // The capture date entries live in a directory of their own that IFD0 points to. A pointer
        // back to IFD0 itself is not followed.
        if (exifIfd && *exifIfd != *ifd0) {
            readIfd(*exifIfd, [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                                  std::size_t value) {
                if (tag == 0x9003)
                    dateTimeOriginal_ = ascii(type, count, value);
                if (tag == 0x9011)
                    offsetTimeOriginal_ = ascii(type, count, value);
                if (tag == 0x9291)
                    subsecTimeOriginal_ = ascii(type, count, value);
            });
        }
        if (dateTimeOriginal_) {
            out.captureDate = parseExifDate(*dateTimeOriginal_, offsetTimeOriginal_.value_or(""));
            if (out.captureDate && subsecTimeOriginal_)
                *out.captureDate += fraction(*subsecTimeOriginal_);
        }
        // DateTime is the fallback both when DateTimeOriginal is absent and when it did not parse.
        // It is read as local time, without a fraction.
        if (!out.captureDate && dateTime_)
            out.captureDate = parseExifDate(*dateTime_, "");
    }

private:
    // SubsecTimeOriginal: the digits of the second's fraction ("37" is 0.37 s); trailing spaces
    // pad it, anything else makes it nothing.
    static std::chrono::nanoseconds fraction(std::string digits) {
        while (!digits.empty() && digits.back() == ' ')
            digits.pop_back();
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
        // Padding on the right turns the digits into nanoseconds: "37" becomes "370000000", which
        // is 0.37 s. The limit of nine digits keeps the number within even a 32-bit long.
        digits.resize(9, '0');
        return std::chrono::nanoseconds(std::stol(digits));
    }

    std::optional<std::uint16_t> u16(std::size_t at) const {
        // Comparing by subtraction, after ruling out a position past the end, means a huge offset
        // from the file cannot wrap around and pass the check.
        if (at > data_.size() || data_.size() - at < 2)
            return std::nullopt;
        return littleEndian_ ? std::uint16_t(data_[at] | (data_[at + 1] << 8))
                             : std::uint16_t((data_[at] << 8) | data_[at + 1]);
    }
    std::optional<std::uint32_t> u32(std::size_t at) const {
        if (at > data_.size() || data_.size() - at < 4)
            return std::nullopt;
        if (!littleEndian_)
            return readBigEndian32(data_, at);
        return std::uint32_t{data_[at]} | (std::uint32_t{data_[at + 1]} << 8) |
               (std::uint32_t{data_[at + 2]} << 16) | (std::uint32_t{data_[at + 3]} << 24);
    }

    // An ASCII value: inline in the entry when it fits in four bytes, else at an offset.
    std::optional<std::string> ascii(std::uint16_t type, std::uint32_t count,
                                     std::size_t valueField) const {
        if (type != 2 || count == 0 || count > 256)
            return std::nullopt;
        std::size_t at = valueField;
        // The count includes the terminating NUL. "37" has a count of 3 and sits inline, while a
        // 19-character date has a count of 20 and is reached through the offset.
        if (count > 4) {
            auto offset = u32(valueField);
            if (!offset)
                return std::nullopt;
            at = *offset;
        }
        if (at > data_.size() || data_.size() - at < count)
            return std::nullopt;
        const char* begin = reinterpret_cast<const char*>(data_.data() + at);
        std::string text(begin, count);
        // Cuts at the first NUL; text without a terminator is kept whole.
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        return text;
    }

    // Passes each entry's tag, type, count and the position of its value field, not the value,
    // because only the visitor knows how to read it. With a directory at 8, entry 1 starts at 8 +
    // 2 + 12 = 22 and its value field is at 30. The link to a following directory is not followed.
    template <typename Visit>
    void readIfd(std::uint32_t offset, Visit&& visit) const {
        auto count = u16(offset);
        if (!count)
            return;
        // The cap bounds the work a corrupt count can cause.
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(*count, 1024); ++i) {
            std::size_t entry = std::size_t{offset} + 2 + std::size_t{i} * 12;
            auto tag = u16(entry);
            auto type = u16(entry + 2);
            auto valueCount = u32(entry + 4);
            // A table cut short ends the walk here, but the entries already visited still count.
            if (!tag || !type || !valueCount || !u32(entry + 8))
                return;
            visit(*tag, *type, *valueCount, entry + 8);
        }
    }

    // A view, not a copy: the block must outlive the reader.
    Bytes data_;
    bool littleEndian_ = false;
    std::optional<std::string> dateTime_;
    std::optional<std::string> dateTimeOriginal_;
    std::optional<std::string> offsetTimeOriginal_;
    std::optional<std::string> subsecTimeOriginal_;
};

void readJpegExif(Bytes data, EmbeddedMetadata& out) {
    walkJpegSegments(data, [&](const JpegSegment& segment) {
        const std::optional<Bytes> block = jpegExifBlock(data, segment);
        if (block)
            TiffReader(*block).read(out);
        // False once a block has been read, whether or not it held a date; true for a segment
        // without one.
        return !block;
    });
}

// A chunk is a four-byte length, a four-byte type, the data and a four-byte CRC, so 12 bytes
// surround the data. The walk starts after the 8-byte signature: a 13-byte IHDR at 8 puts the next
// chunk at 33. The CRC is not checked.
void readPngExif(Bytes data, EmbeddedMetadata& out) {
    std::size_t at = 8;
    while (at + 12 <= data.size()) {
        std::size_t length = readBigEndian32(data, at);
        // The loop condition guarantees at least 12 bytes from `at`, so the subtraction cannot
        // wrap.
        if (length > data.size() - at - 12)
            return;
        if (startsWith(data, at + 4, "eXIf")) {
            // An oversized block is skipped and still ends the search.
            if (length <= kMaxExifBytes)
                TiffReader(data.subspan(at + 8, length)).read(out);
            return;
        }
        if (startsWith(data, at + 4, "IEND"))
            return;
        at += 12 + length;
    }
}

// libheif reads straight from `data` here, so the bytes must stay in place until the context is
// freed at the end.
void readHeifExif(Bytes data, EmbeddedMetadata& out) {
    heif_context* context = heif_context_alloc();
    if (!context)
        return;
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_memory_without_copy(context, data.data(), data.size(), nullptr)
                .code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        heif_item_id id = 0;
        if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) == 1) {
            std::size_t size = heif_image_handle_get_metadata_size(handle, id);
            if (size >= 4 && size <= kMaxExifBytes) {
                std::vector<std::uint8_t> block(size);
                if (heif_image_handle_get_metadata(handle, id, block.data()).code ==
                    heif_error_Ok) {
                    // The block opens with the offset of the TIFF header past these four bytes.
                    std::size_t tiff = std::size_t{readBigEndian32(block, 0)} + 4;
                    // An offset of 6, for a leading "Exif" and two NULs, puts the TIFF header at
                    // 10. An offset at or past the end of the block yields nothing.
                    if (tiff < size)
                        TiffReader(Bytes(block).subspan(tiff)).read(out);
                }
            }
        }
        heif_image_handle_release(handle);
    }
    heif_context_free(context);
    // HEIF keeps rotation and mirroring in container properties that libheif applies when decoding
    // by default. Passing on the EXIF orientation as well would turn the picture twice.
    out.orientation = 1;
}

bool isHeicBrand(Bytes brand) {
    for (std::string_view name : {"heic", "heix", "heim", "heis", "hevc", "hevx"})
        if (startsWith(brand, 0, name))
            return true;
    return false;
}

// Reads exactly `count` digits; a sign, a space or text that ends early gives nothing. In
// "2024:05", two digits at 5 give 5.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> data) {
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return ImageFormat::jpeg;
    if (startsWith(data, 0, "\x89PNG\r\n\x1a\n"))
        return ImageFormat::png;
    if (data.size() >= 12 && startsWith(data, 4, "ftyp")) {
        // A box size of 24 leaves compatible brands at 16 and 20. Clamping to the data keeps the
        // loop below inside the buffer when the size field claims more.
        std::size_t boxSize = std::min<std::size_t>(readBigEndian32(data, 0), data.size());
        // The generic brands are only noted, because a HEIC brand later in the list wins: major
        // "mif1" with compatible "heic" is heic.
        bool heif = false;
        if (isHeicBrand(data.subspan(8, 4)))
            return ImageFormat::heic;
        if (startsWith(data, 8, "mif1") || startsWith(data, 8, "msf1"))
            heif = true;
        // Compatible brands follow the major brand and its minor version.
        for (std::size_t at = 16; at + 4 <= boxSize; at += 4) {
            if (isHeicBrand(data.subspan(at, 4)))
                return ImageFormat::heic;
            if (startsWith(data, at, "mif1") || startsWith(data, at, "msf1"))
                heif = true;
        }
        if (heif)
            return ImageFormat::heif;
    }
    return std::nullopt;
}

std::string_view uniformTypeIdentifier(ImageFormat format) {
    switch (format) {
    case ImageFormat::jpeg:
        return "public.jpeg";
    case ImageFormat::png:
        return "public.png";
    case ImageFormat::heic:
        return "public.heic";
    case ImageFormat::heif:
        return "public.heif";
    }
    return "public.data";
}

std::string_view fileExtension(ImageFormat format) {
    switch (format) {
    case ImageFormat::jpeg:
        return "jpg";
    case ImageFormat::png:
        return "png";
    case ImageFormat::heic:
        return "heic";
    case ImageFormat::heif:
        return "heif";
    }
    return "dat";
}

// The inverse of uniformTypeIdentifier, by exact match. A new format must be added to this list
// too, or its identifier will not be recognised.
std::optional<ImageFormat> imageFormatFromUniformTypeIdentifier(std::string_view identifier) {
    for (ImageFormat format :
         {ImageFormat::jpeg, ImageFormat::png, ImageFormat::heic, ImageFormat::heif})
        if (uniformTypeIdentifier(format) == identifier)
            return format;
    return std::nullopt;
}

// `format` must match the data, because the walkers rely on it; the PNG one skips the signature
// without checking it.
EmbeddedMetadata readEmbeddedMetadata(std::span<const std::uint8_t> data, ImageFormat format) {
    EmbeddedMetadata out;
    switch (format) {
    case ImageFormat::jpeg:
        readJpegExif(data, out);
        break;
    case ImageFormat::png:
        readPngExif(data, out);
        break;
    case ImageFormat::heic:
    case ImageFormat::heif:
        readHeifExif(data, out);
        break;
    }
    return out;
}

// Only the first 19 characters of `date` count. "2024:05:01 14:30:00" with "+02:00" is 12:30:00
// UTC.
std::optional<std::chrono::system_clock::time_point> parseExifDate(std::string_view date,
                                                                   std::string_view offset) {
    using namespace std::chrono;
    if (date.size() < 19 || date[4] != ':' || date[7] != ':' || date[10] != ' ' ||
        date[13] != ':' || date[16] != ':')
        return std::nullopt;
    auto year = digits(date, 0, 4), month = digits(date, 5, 2), day = digits(date, 8, 2);
    auto hour = digits(date, 11, 2), minute = digits(date, 14, 2), second = digits(date, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    year_month_day civil{std::chrono::year{*year}, std::chrono::month(unsigned(*month)),
                         std::chrono::day(unsigned(*day))};
    // Rejects impossible days such as 2023:02:29 and the all-zero date. Second 60 is allowed for
    // leap seconds and rolls into the next minute.
    if (!civil.ok() || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    // The clock counts nanoseconds in 64 bits: years past 2262 do not fit, and no camera wrote
    // a photo before 1800.
    if (*year < 1800 || *year > 2200)
        return std::nullopt;

    // An offset without this shape, such as an empty one, falls through to local time. One with
    // the shape but bad digits or more than 14 hours rejects the whole date.
    if (offset.size() >= 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':') {
        auto offsetHours = digits(offset, 1, 2), offsetMinutes = digits(offset, 4, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 14 || *offsetMinutes > 59)
            return std::nullopt;
        auto local = sys_days(civil) + hours(*hour) + minutes(*minute) + seconds(*second);
        auto shift = hours(*offsetHours) + minutes(*offsetMinutes);
        return time_point_cast<system_clock::duration>(offset[0] == '+' ? local - shift
                                                                        : local + shift);
    }
    std::tm fields{};
    fields.tm_year = *year - 1900;
    fields.tm_mon = *month - 1;
    fields.tm_mday = *day;
    fields.tm_hour = *hour;
    fields.tm_min = *minute;
    fields.tm_sec = *second;
    // Lets mktime work out whether daylight saving time applied on that date.
    fields.tm_isdst = -1;
    std::time_t instant = std::mktime(&fields);
    if (instant == std::time_t(-1))
        return std::nullopt;
    return system_clock::from_time_t(instant);
}

} // namespace ph::detail
