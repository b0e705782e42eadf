/*
 * Puts a capture date, in UTC, into the EXIF data of a JPEG, PNG or HEIF photo that has none, and
 * gives the bytes back unchanged when that cannot be done. withCaptureDate picks the writer for
 * the format; the writer finds the container's EXIF block, has tiffWithCaptureDate amend it or
 * tiffWithOnlyCaptureDate build one, and wraps the result in a copy of the file. The helpers share
 * no state and report anything they cannot follow as an empty optional, which travels up and
 * leaves the photo as it was. The finished copy is read back before it replaces the input.
 */
#include "platform/photos/internal/embedded_capture_date.h"

#include "platform/coreimage/jpeg_segments.h"
#include "platform/photos/internal/image_metadata.h"
#include "platform/photos/internal/metadata_bytes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ph::detail {

using ci::jpegExifBlock;
using ci::JpegSegment;
using ci::kJpegExifHeader;
using ci::walkJpegSegments;

namespace {

using Bytes = std::span<const std::uint8_t>;
using Buffer = std::vector<std::uint8_t>;

// Six characters and a closing zero make seven bytes, more than the four an entry can hold itself,
// so the text is stored elsewhere and the entry holds its offset.
constexpr std::string_view kOffsetText = "+00:00";
constexpr std::uint16_t kExifPointerTag = 0x8769;
constexpr std::uint16_t kDateTimeOriginalTag = 0x9003;
constexpr std::uint16_t kOffsetTimeOriginalTag = 0x9011;
constexpr std::uint16_t kAsciiType = 2;
constexpr std::uint16_t kLongType = 4;
// Accepted as the type of an existing EXIF pointer; pointers made here use kLongType. Both are one
// 4-byte offset, so the same code reads and changes either.
constexpr std::uint16_t kIfdType = 13;
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Compares by subtraction, after checking that `at` is inside, so that a huge offset or count from
// the file cannot wrap. With 10 bytes, at 8 and count 2 fit, and at 10 and count 0 fit; at 11
// fails before the subtraction is reached.
bool fits(Bytes data, std::uint64_t at, std::uint64_t count) {
    return at <= data.size() && data.size() - at >= count;
}

// An unsigned number of `width` bytes (0 to 8) whose bytes the caller has checked are there.
std::uint64_t readNumber(Bytes data, std::size_t at, std::size_t width, bool littleEndian = false) {
    std::uint64_t value = 0;
    // The bytes 01 02 give 0x0102 (258) in big-endian order and 0x0201 (513) in little-endian. A
    // width of 0 gives 0, which the item location table relies on for fields it leaves out.
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | data[littleEndian ? at + width - 1 - i : at + i];
    return value;
}

// Writes the low `width` bytes and silently drops anything above them, so callers must know
// beforehand that the value fits. The memory must already be there; a width of 0 writes nothing.
void setNumber(std::uint8_t* out, std::uint64_t value, std::size_t width, bool littleEndian) {
    for (std::size_t i = 0; i < width; ++i)
        out[i] = std::uint8_t(value >> (8 * (littleEndian ? i : width - 1 - i)));
}

void putNumber(Buffer& out, std::uint64_t value, std::size_t width, bool littleEndian = false) {
    out.resize(out.size() + width);
    setNumber(out.data() + out.size() - width, value, width, littleEndian);
}

// The first test also avoids a shift by 64 bits, which is undefined. With width 0 the limit is 1,
// so just 0 fits: a field that is left out of a table can stand for no other value. Width 2 admits
// up to 65535.
bool fitsIn(std::uint64_t value, std::size_t width) {
    return width >= 8 || value < (std::uint64_t{1} << (8 * width));
}

void append(Buffer& out, Bytes bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append(Buffer& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// "yyyy:MM:dd HH:mm:ss" in UTC; nothing outside the years the library reads back.
std::optional<std::string> exifDateText(std::chrono::system_clock::time_point date) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps dates before 1970 right: one second before the epoch
    // is 1969-12-31 with a time of 23:59:59, where truncation would give the wrong day and a
    // negative time.
    const auto day = floor<days>(date);
    const year_month_day civil(day);
    // The range also keeps the year at four digits, so the text is exactly 19 characters long.
    if (int(civil.year()) < 1800 || int(civil.year()) > 2200)
        return std::nullopt;
    // Fractions of a second are dropped here, which is why withCaptureDate compares against the
    // date rounded down to seconds.
    const hh_mm_ss time(floor<seconds>(date - day));
    char text[32];
    std::snprintf(text, sizeof text, "%04d:%02u:%02u %02d:%02d:%02d", int(civil.year()),
                  unsigned(civil.month()), unsigned(civil.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return std::string(text);
}

// ---- TIFF, the body of every EXIF block ----

// One 12-byte directory entry, kept as stored.
struct Entry {
    // The decoded tag, for comparing and sorting. `bytes` holds the same tag again in the file's
    // byte order, and it is `bytes` that gets written.
    std::uint16_t tag = 0;
    std::array<std::uint8_t, 12> bytes{};
};

struct Directory {
    std::vector<Entry> entries;
    // Offset of the directory that follows this one, 0 when there is none. It is carried over when
    // a directory is rewritten, so the chain behind it is not lost.
    std::uint32_t next = 0;
};

// Lays out tag, type, count and value at bytes 0, 2, 4 and 8. The value is written as one 4-byte
// number, which suits offsets and longs; a shorter type would have to sit at the front of the
// field instead.
Entry makeEntry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value,
                bool littleEndian) {
    Entry entry{tag, {}};
    setNumber(entry.bytes.data(), tag, 2, littleEndian);
    setNumber(entry.bytes.data() + 2, type, 2, littleEndian);
    setNumber(entry.bytes.data() + 4, count, 4, littleEndian);
    setNumber(entry.bytes.data() + 8, value, 4, littleEndian);
    return entry;
}

std::optional<Directory> readDirectory(Bytes tiff, std::uint64_t at, bool littleEndian) {
    // The count must be readable before it can be used to check the rest. A directory of 2 entries
    // then needs 2 + 24 + 4 = 30 bytes, the link to the next directory included.
    if (!fits(tiff, at, 2))
        return std::nullopt;
    const std::size_t count = readNumber(tiff, at, 2, littleEndian);
    if (!fits(tiff, at + 2, 12 * count + 4))
        return std::nullopt;
    Directory directory;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = at + 2 + 12 * i;
        // Only the tag is decoded. The entry's value may be data or an offset into the structure,
        // and copying the twelve bytes untouched keeps it right in both cases as long as nothing
        // it points to moves.
        Entry read{std::uint16_t(readNumber(tiff, entry, 2, littleEndian)), {}};
        std::copy_n(tiff.begin() + std::ptrdiff_t(entry), 12, read.bytes.begin());
        directory.entries.push_back(read);
    }
    directory.next = std::uint32_t(readNumber(tiff, at + 2 + 12 * count, 4, littleEndian));
    return directory;
}

// Appends a directory at an even offset, its entries in tag order, and gives that offset.
std::size_t appendDirectory(Buffer& out, std::vector<Entry> entries, std::uint32_t next,
                            bool littleEndian) {
    // TIFF wants directories on even offsets. A caller that works out the position beforehand has
    // to allow for this byte, as tiffWithCaptureDate does by padding first.
    if (out.size() % 2)
        out.push_back(0);
    // TIFF wants ascending tags, and new entries arrive at the end of the list. The stable sort
    // leaves repeated tags in their stored order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const std::size_t at = out.size();
    // The count field has two bytes, so the caller must have kept the number of entries at 65535
    // or below.
    putNumber(out, entries.size(), 2, littleEndian);
    for (const Entry& entry : entries)
        append(out, entry.bytes);
    putNumber(out, next, 4, littleEndian);
    return at;
}

// The EXIF directory's two date entries pointing at `textsAt`, where the texts are written next.
std::array<Entry, 2> dateEntries(const std::string& date, std::size_t textsAt, bool littleEndian) {
    // Counts include the closing zero: 20 for the 19-character date and 7 for the offset. With
    // textsAt 56 the date is at 56 and the offset text at 76, the layout appendDateTexts writes;
    // the two functions must change together.
    return {makeEntry(kDateTimeOriginalTag, kAsciiType, std::uint32_t(date.size() + 1),
                      std::uint32_t(textsAt), littleEndian),
            makeEntry(kOffsetTimeOriginalTag, kAsciiType, std::uint32_t(kOffsetText.size() + 1),
                      std::uint32_t(textsAt + date.size() + 1), littleEndian)};
}

// Writes 19 + 1 + 6 + 1 = 27 bytes, and must be called when the buffer ends exactly at the
// `textsAt` given to dateEntries.
void appendDateTexts(Buffer& out, const std::string& date) {
    append(out, date);
    out.push_back(0);
    append(out, kOffsetText);
    out.push_back(0);
}

// A big-endian TIFF structure holding nothing but the EXIF directory with the date.
Buffer tiffWithOnlyCaptureDate(const std::string& date) {
    // The 8-byte header and a first directory with one entry (2 + 12 + 4) put the EXIF directory
    // at 26. That is even, so appendDirectory adds no padding and the computed offset holds.
    constexpr std::size_t kExifAt = 8 + 2 + 12 + 4;
    // Byte order mark, the number 42 that marks TIFF, and the offset of the first directory, which
    // follows directly at 8.
    Buffer out{'M', 'M', 0, 42, 0, 0, 0, 8};
    appendDirectory(out, {makeEntry(kExifPointerTag, kLongType, 1, kExifAt, false)}, 0, false);
    // The texts start after the two-entry directory, at 26 + 2 + 24 + 4 = 56, and the whole
    // structure comes to 83 bytes.
    const auto entries = dateEntries(date, kExifAt + 2 + 2 * 12 + 4, false);
    appendDirectory(out, {entries.begin(), entries.end()}, 0, false);
    appendDateTexts(out, date);
    return out;
}

// `tiff` with `date` as DateTimeOriginal and "+00:00" as OffsetTimeOriginal in its EXIF
// directory, replacing any it had. Nothing stored moves: the new directories and texts are
// appended and the pointers to them changed, so the offsets held by other entries (maker notes
// included) stay right. Nothing when the structure cannot be followed.
std::optional<Buffer> tiffWithCaptureDate(Bytes tiff, const std::string& date) {
    // The structure's own byte order is used for what is added too, since one mark at the front
    // governs all its numbers.
    bool littleEndian = false;
    if (startsWith(tiff, 0, "II"))
        littleEndian = true;
    else if (!startsWith(tiff, 0, "MM"))
        return std::nullopt;
    if (!fits(tiff, 0, 8) || readNumber(tiff, 2, 2, littleEndian) != 42)
        return std::nullopt;
    const std::size_t ifd0At = readNumber(tiff, 4, 4, littleEndian);
    std::optional<Directory> ifd0 = readDirectory(tiff, ifd0At, littleEndian);
    if (!ifd0)
        return std::nullopt;

    Directory exif;
    // Index of the EXIF pointer in the first directory. readDirectory keeps the stored order, so
    // the index also tells where the entry lies in the bytes.
    std::optional<std::size_t> pointer;
    for (std::size_t i = 0; i < ifd0->entries.size(); ++i) {
        const Entry& entry = ifd0->entries[i];
        if (entry.tag != kExifPointerTag)
            continue;
        const auto type = readNumber(entry.bytes, 2, 2, littleEndian);
        // Two pointers, or one of another shape, and which directory readers take is unclear.
        if (pointer || (type != kLongType && type != kIfdType) ||
            readNumber(entry.bytes, 4, 4, littleEndian) != 1)
            return std::nullopt;
        const std::size_t directoryAt = readNumber(entry.bytes, 8, 4, littleEndian);
        std::optional<Directory> found = readDirectory(tiff, directoryAt, littleEndian);
        // A pointer back to the first directory would make its entries pass for EXIF ones and be
        // copied into the new EXIF directory.
        if (!found || directoryAt == ifd0At)
            return std::nullopt;
        exif = std::move(*found);
        pointer = i;
    }
    // Old date entries go, so that each of the two tags appears once. Their texts stay in the
    // bytes, with these entries no longer pointing at them.
    std::erase_if(exif.entries, [](const Entry& entry) {
        return entry.tag == kDateTimeOriginalTag || entry.tag == kOffsetTimeOriginalTag;
    });
    // Directory counts are 16 bits wide. The EXIF directory gains two entries, and the first
    // directory may gain one for the pointer.
    if (exif.entries.size() + 2 > 0xFFFF || ifd0->entries.size() + 1 > 0xFFFF)
        return std::nullopt;

    Buffer out(tiff.begin(), tiff.end());
    // Padding now makes exifAt the very offset at which appendDirectory will place the directory;
    // the entries and the pointer are computed from it before and after that call.
    if (out.size() % 2)
        out.push_back(0);
    const std::size_t exifAt = out.size();
    // The texts follow the directory, whose size is known once the two dates are counted. With
    // exifAt 100 and 3 entries kept, that is 100 + 2 + 12 * 5 + 4 = 166.
    const std::size_t textsAt = exifAt + 2 + 12 * (exif.entries.size() + 2) + 4;
    // TIFF offsets are 32 bits wide. The 64 bytes leave room for the 27 of the two texts; a first
    // directory appended later is covered by the size check at the end.
    if (textsAt + 64 > kMax32)
        return std::nullopt;
    for (const Entry& entry : dateEntries(date, textsAt, littleEndian))
        exif.entries.push_back(entry);
    appendDirectory(out, std::move(exif.entries), exif.next, littleEndian);
    appendDateTexts(out, date);

    if (pointer) {
        // Overwrites the value field, 8 bytes into the pointer's entry, and leaves its type and
        // count as they were. With the directory at 8 and the pointer second (index 1), the field
        // is at 8 + 2 + 12 + 8 = 30.
        setNumber(out.data() + ifd0At + 2 + 12 * *pointer + 8, exifAt, 4, littleEndian);
    } else {
        // The first directory has no room for another entry where it stands, so a longer copy is
        // appended and the header is pointed at it. Its link to the next directory goes along; the
        // old directory stays behind unused.
        ifd0->entries.push_back(
            makeEntry(kExifPointerTag, kLongType, 1, std::uint32_t(exifAt), littleEndian));
        const std::size_t newIfd0At =
            appendDirectory(out, std::move(ifd0->entries), ifd0->next, littleEndian);
        setNumber(out.data() + 4, newIfd0At, 4, littleEndian);
    }
    // Checked after the offsets are written: a structure that outgrew 32 bits, and so may hold a
    // cut-off offset, is dropped here.
    if (out.size() > kMax32)
        return std::nullopt;
    return out;
}

// ---- JPEG ----

void appendExifSegment(Buffer& out, Bytes tiff) {
    // The length field counts itself, the Exif header and the TIFF structure, but not the two
    // marker bytes. It is 16 bits wide and putNumber would cut a larger value, so the caller must
    // check the total.
    out.push_back(0xFF);
    out.push_back(0xE1);
    putNumber(out, 2 + kJpegExifHeader.size() + tiff.size(), 2);
    append(out, kJpegExifHeader);
    append(out, tiff);
}

// The first APP1 Exif segment before the image data is the one readers take; without one, a new
// segment goes right after the start of image and any JFIF (APP0) segments that must lead.
std::optional<Buffer> jpegWithCaptureDate(Bytes data, const std::string& date) {
    // Just behind the two-byte start-of-image marker, the place for a new segment when no APP0
    // segment leads.
    std::size_t insertAt = 2;
    bool leading = true;
    std::optional<JpegSegment> exif;
    const ci::JpegWalkEnd end = walkJpegSegments(data, [&](const JpegSegment& segment) {
                                    // Returning false ends the walk, so a second Exif segment
                                    // further on is neither looked at nor changed.
                                    if (jpegExifBlock(data, segment)) {
                                        exif = segment;
                                        return false;
                                    }
                                    // The first segment of another kind clears the flag for good,
                                    // so an APP0 segment that comes later does not move the
                                    // insertion point.
                                    leading = leading && segment.marker == 0xE0;
                                    // The stored length leaves out the two marker bytes, hence the
                                    // 2. A JFIF segment at 2 with length 16 ends at 2 + 2 + 16 =
                                    // 20, and the new segment goes there.
                                    if (leading)
                                        insertAt = segment.at + 2 + segment.length;
                                    return true;
                                }).end;
    if (end == ci::JpegWalkEnd::broken)
        return std::nullopt; // ends or breaks before its image data

    Buffer out;
    out.reserve(data.size() + 128);
    if (!exif) {
        append(out, data.first(insertAt));
        appendExifSegment(out, tiffWithOnlyCaptureDate(date));
        append(out, data.subspan(insertAt));
        return out;
    }
    // The block can be taken without a check because the walk kept this segment for the very
    // reason that jpegExifBlock recognised it.
    const std::optional<Buffer> tiff = tiffWithCaptureDate(*jpegExifBlock(data, *exif), date);
    if (!tiff || 2 + kJpegExifHeader.size() + tiff->size() > 0xFFFF)
        return std::nullopt; // a segment cannot hold more
    append(out, data.first(exif->at));
    appendExifSegment(out, *tiff);
    // Resumes behind the old segment, so the amended one takes its place and the rest of the file
    // follows byte for byte.
    append(out, data.subspan(exif->at + 2 + exif->length));
    return out;
}

// ---- PNG ----

std::uint32_t pngCrc(Bytes data) {
    // The CRC-32 that PNG uses, one bit at a time. `0u - (crc & 1u)` is all ones when the low bit
    // is set and 0 otherwise, so the polynomial is applied without a branch.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// The length counts the data alone, while the checksum covers type and data, hence the start at
// `start + 4`. It is computed before putNumber grows the buffer, so the view into `out` is not
// used after a reallocation. An 83-byte structure gives a chunk of 95 bytes.
void appendExifChunk(Buffer& out, Bytes tiff) {
    const std::size_t start = out.size();
    putNumber(out, tiff.size(), 4);
    append(out, std::string_view("eXIf"));
    append(out, tiff);
    putNumber(out, pngCrc(Bytes(out).subspan(start + 4)), 4);
}

// A new eXIf chunk goes right after the header, where every reader finds it before the image
// data; an existing one is amended in place.
std::optional<Buffer> pngWithCaptureDate(Bytes data, const std::string& date) {
    std::optional<std::size_t> afterHeader;
    std::optional<std::size_t> exifAt;
    // Chunks start after the 8-byte signature. Each has 12 bytes around its data (length, type,
    // checksum), so `at` moves forward by at least 12 and the loop ends even on damaged input.
    for (std::size_t at = 8;;) {
        if (!fits(data, at, 12))
            return std::nullopt; // ends before its last chunk
        const std::size_t length = readNumber(data, at, 4);
        // The check above guarantees 12 bytes from `at`, so the subtraction cannot wrap.
        if (length > data.size() - at - 12)
            return std::nullopt;
        // Stops at the first eXIf chunk, wherever it is. Without one the walk must reach IEND, so
        // a cut-off file is refused.
        if (startsWith(data, at + 4, "eXIf")) {
            exifAt = at;
            break;
        }
        if (startsWith(data, at + 4, "IHDR"))
            afterHeader = at + 12 + length;
        if (startsWith(data, at + 4, "IEND"))
            break;
        at += 12 + length;
    }

    Buffer out;
    out.reserve(data.size() + 128);
    if (!exifAt) {
        // Without a header chunk there is no known place to insert at.
        if (!afterHeader)
            return std::nullopt;
        append(out, data.first(*afterHeader));
        appendExifChunk(out, tiffWithOnlyCaptureDate(date));
        append(out, data.subspan(*afterHeader));
        return out;
    }
    const std::size_t length = readNumber(data, *exifAt, 4);
    if (length > kMaxExifBytes)
        return std::nullopt;
    // The chunk's data, 8 bytes in, is the bare TIFF structure, without the Exif header a JPEG
    // segment carries.
    const std::optional<Buffer> tiff = tiffWithCaptureDate(data.subspan(*exifAt + 8, length), date);
    if (!tiff)
        return std::nullopt;
    append(out, data.first(*exifAt));
    appendExifChunk(out, *tiff);
    // Skips the old chunk with its checksum, since appendExifChunk has written a new one for the
    // changed data.
    append(out, data.subspan(*exifAt + 12 + length));
    return out;
}

// ---- HEIF: ISO base media boxes ----

struct Box {
    std::size_t at = 0;     // its first byte
    std::size_t header = 0; // bytes before its payload
    std::size_t size = 0;   // all of it
    bool toEnd = false;     // a size field of 0: the box runs to the end of the file
    std::array<char, 4> type{};

    bool is(std::string_view name) const { return std::string_view(type.data(), 4) == name; }
    // For boxes that carry a version and flags, those four bytes are part of the payload, and
    // readers take or skip them themselves.
    std::size_t payload() const { return at + header; }
    std::size_t end() const { return at + size; }
};

// A box whose size field is 0 runs to the end of the file; inside another box, where something
// is appended after it, none is taken.
std::optional<std::vector<Box>> readBoxes(Bytes data, std::size_t begin, std::size_t end,
                                          bool topLevel = false) {
    // The boxes must fill [begin, end) exactly; a leftover of fewer than 8 bytes or a box reaching
    // past the end fails the whole list. An empty range gives an empty list. The caller must
    // ensure that `end` lies within the data.
    std::vector<Box> boxes;
    for (std::size_t at = begin; at < end;) {
        if (end - at < 8)
            return std::nullopt;
        Box box;
        box.at = at;
        box.header = 8;
        std::memcpy(box.type.data(), data.data() + at + 4, 4);
        std::uint64_t size = readNumber(data, at, 4);
        // A size field of 1 means that the real size follows as 8 bytes after the type, which
        // makes the header 16 bytes long.
        if (size == 1) {
            if (end - at < 16)
                return std::nullopt;
            size = readNumber(data, at + 8, 8);
            box.header = 16;
        } else if (size == 0) {
            if (!topLevel)
                return std::nullopt;
            size = end - at;
            box.toEnd = true;
        }
        // A uuid box has a further 16-byte type in front of its payload.
        if (box.is("uuid"))
            box.header += 16;
        // A size below the header is refused. That keeps payload() at or before end(), which
        // Cursor needs, and makes each turn advance by at least 8 bytes.
        if (size < box.header || size > end - at)
            return std::nullopt;
        box.size = std::size_t(size);
        boxes.push_back(box);
        at += box.size;
    }
    return boxes;
}

// Big-endian numbers read in turn from [at, end); once past the end every read gives 0 and
// `ok()` turns false.
class Cursor {
public:
    // `at` must not be past `end`, or the subtraction in take would wrap. Boxes from readBoxes
    // meet this.
    Cursor(Bytes data, std::size_t at, std::size_t end) : data_(data), at_(at), end_(end) {}

    // A failed read leaves the position alone but makes later reads fail too, even ones that would
    // fit. Callers can therefore read several fields in a row and test ok() once before using
    // them. A width of 0 gives 0 and does not move.
    std::uint64_t take(std::size_t width) {
        if (!ok_ || end_ - at_ < width) {
            ok_ = false;
            return 0;
        }
        const std::uint64_t value = readNumber(data_, at_, width);
        at_ += width;
        return value;
    }
    std::size_t at() const { return at_; }
    bool ok() const { return ok_; }

private:
    Bytes data_;
    std::size_t at_;
    std::size_t end_;
    bool ok_ = true;
};

// Writes the short 8-byte header with a 32-bit size, whatever header the box had before, so the
// payload must stay under 4 GB; heifWithCaptureDate bounds the file for this. An 87-byte payload
// gives a 95-byte box.
Buffer makeBox(std::string_view type, Bytes payload) {
    Buffer out;
    putNumber(out, 8 + payload.size(), 4);
    append(out, type);
    append(out, payload);
    return out;
}

// The item location table ("iloc").
struct Extent {
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Location {
    std::uint64_t id = 0;
    std::uint64_t method = 0; // 0 file offsets, 1 in the "idat" box, 2 in another item
    // 0 when the data is in this file; items with another value are neither read nor moved.
    std::uint64_t dataReference = 0;
    std::uint64_t baseOffset = 0;
    std::vector<Extent> extents;
};

struct Locations {
    std::uint8_t version = 0;
    std::uint32_t flags = 0;
    // The four sizes are field widths in bytes. A width of 0 means that the field is absent and
    // reads as 0.
    std::size_t offsetSize = 0;
    std::size_t lengthSize = 0;
    std::size_t baseOffsetSize = 0;
    std::size_t indexSize = 0;
    std::vector<Location> items;
};

// A width comes from four bits and could be up to 15, but readNumber takes at most 8 bytes. These
// three are the widths accepted.
bool isFieldSize(std::size_t size) {
    return size == 0 || size == 4 || size == 8;
}

std::optional<Locations> readLocations(Bytes data, const Box& box) {
    Cursor in(data, box.payload(), box.end());
    Locations table;
    table.version = std::uint8_t(in.take(1));
    table.flags = std::uint32_t(in.take(3));
    // Each byte holds two widths: 0x48 means 4-byte offsets and 8-byte lengths. The low half of
    // the second byte gives the index width from version 1 on and is ignored in version 0.
    const auto sizes = in.take(1), moreSizes = in.take(1);
    table.offsetSize = sizes >> 4;
    table.lengthSize = sizes & 15;
    table.baseOffsetSize = moreSizes >> 4;
    table.indexSize = table.version >= 1 ? moreSizes & 15 : 0;
    if (table.version > 2 || !isFieldSize(table.offsetSize) || !isFieldSize(table.lengthSize) ||
        !isFieldSize(table.baseOffsetSize) || !isFieldSize(table.indexSize))
        return std::nullopt;
    const auto count = in.take(table.version < 2 ? 2 : 4);
    // Every item takes at least six bytes, so a false count runs out of data.
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
        Location item;
        item.id = in.take(table.version < 2 ? 2 : 4);
        // Only the low four bits of the field are the method; the others are dropped and are
        // written back as 0.
        if (table.version >= 1)
            item.method = in.take(2) & 15;
        item.dataReference = in.take(2);
        item.baseOffset = in.take(table.baseOffsetSize);
        const auto extents = in.take(2);
        for (std::uint64_t j = 0; j < extents && in.ok(); ++j) {
            Extent extent;
            if (table.version >= 1)
                extent.index = in.take(table.indexSize);
            extent.offset = in.take(table.offsetSize);
            extent.length = in.take(table.lengthSize);
            item.extents.push_back(extent);
        }
        table.items.push_back(std::move(item));
    }
    if (!in.ok())
        return std::nullopt;
    return table;
}

// Nothing when a value does not fit its field.
std::optional<Buffer> writeLocations(const Locations& table) {
    // The counterpart of readLocations, and must keep the same field order and version rules.
    // Values are tested with fitsIn before they are written, because putNumber would cut them
    // without notice.
    Buffer payload;
    putNumber(payload, table.version, 1);
    putNumber(payload, table.flags, 3);
    putNumber(payload, (table.offsetSize << 4) | table.lengthSize, 1);
    putNumber(payload, (table.baseOffsetSize << 4) | table.indexSize, 1);
    const std::size_t idSize = table.version < 2 ? 2 : 4;
    if (!fitsIn(table.items.size(), idSize))
        return std::nullopt;
    putNumber(payload, table.items.size(), idSize);
    for (const Location& item : table.items) {
        if (!fitsIn(item.id, idSize) || !fitsIn(item.baseOffset, table.baseOffsetSize) ||
            !fitsIn(item.extents.size(), 2))
            return std::nullopt;
        putNumber(payload, item.id, idSize);
        if (table.version >= 1)
            putNumber(payload, item.method, 2);
        putNumber(payload, item.dataReference, 2);
        putNumber(payload, item.baseOffset, table.baseOffsetSize);
        putNumber(payload, item.extents.size(), 2);
        for (const Extent& extent : item.extents) {
            if (!fitsIn(extent.index, table.indexSize) ||
                !fitsIn(extent.offset, table.offsetSize) ||
                !fitsIn(extent.length, table.lengthSize))
                return std::nullopt;
            if (table.version >= 1)
                putNumber(payload, extent.index, table.indexSize);
            putNumber(payload, extent.offset, table.offsetSize);
            putNumber(payload, extent.length, table.lengthSize);
        }
    }
    return makeBox("iloc", payload);
}

// Offsets from the file can be 8 bytes wide, so adding two of them may wrap round to a small value
// that looks valid; nothing is returned instead.
std::optional<std::uint64_t> sum(std::uint64_t a, std::uint64_t b) {
    if (a > std::numeric_limits<std::uint64_t>::max() - b)
        return std::nullopt;
    return a + b;
}

// The bytes of an item stored in this file or in its "idat" box.
std::optional<Buffer> itemData(Bytes data, const Location& item, const Box* idat) {
    // Data in another file, an item without extents, and data built from another item are refused,
    // as is method 1 when there is no idat box to read from.
    if (item.dataReference != 0 || item.extents.empty() || (item.method == 1 && !idat) ||
        item.method > 1)
        return std::nullopt;
    Buffer out;
    for (const Extent& extent : item.extents) {
        // Offsets are relative to the item's base, and for method 1 also to the idat payload. With
        // base 100, offset 20 and an idat payload at 300, the extent starts at 420.
        auto start = sum(item.baseOffset, extent.offset);
        if (start && item.method == 1)
            start = sum(*start, idat->payload());
        // Ending the view at the idat box stops an extent of method 1 from running into whatever
        // follows it.
        const Bytes source = item.method == 1 ? data.first(idat->end()) : data;
        // A length of 0 is refused, not taken as the whole source. The running total is held to
        // the same limit as a PNG chunk, and extent.length is known to fit the source before it is
        // added.
        if (!start || extent.length == 0 || !fits(source, *start, extent.length) ||
            out.size() + extent.length > kMaxExifBytes)
            return std::nullopt;
        append(out, source.subspan(std::size_t(*start), std::size_t(extent.length)));
    }
    return out;
}

struct ItemInfo {
    std::uint64_t id = 0;
    std::string type; // empty for the old entry versions, which have none
};

// One source item and the items it refers to; for type "cdsc" the source describes the targets.
struct Reference {
    std::string type;
    std::uint64_t from = 0;
    std::vector<std::uint64_t> to;
};

// The boxes of the "meta" box that the Exif item touches, and what they say.
struct Meta {
    // pitm, iloc and iinf are required by readMeta; iref and idat may be missing. The boxes are
    // positions in the original data, so they do not hold for the rewritten file.
    std::optional<Box> pitm, iloc, iinf, iref, idat;
    std::uint64_t primary = 0;
    Locations locations;
    std::uint8_t infoVersion = 0;
    std::vector<ItemInfo> infos;
    std::uint8_t referenceVersion = 0;
    std::vector<Reference> references;
};

std::optional<std::vector<ItemInfo>> readItemInfos(Bytes data, const Box& iinf,
                                                   std::uint8_t& version) {
    Cursor in(data, iinf.payload(), iinf.end());
    version = std::uint8_t(in.take(1));
    in.take(3);
    const auto count = in.take(version == 0 ? 2 : 4);
    if (!in.ok())
        return std::nullopt;
    const auto entries = readBoxes(data, in.at(), iinf.end());
    // The stated count must agree with the boxes found, as the count is later raised by one when
    // an entry is added.
    if (!entries || entries->size() != count)
        return std::nullopt;
    std::vector<ItemInfo> infos;
    for (const Box& entry : *entries) {
        if (!entry.is("infe"))
            return std::nullopt;
        Cursor field(data, entry.payload(), entry.end());
        const auto entryVersion = field.take(1);
        field.take(3);
        ItemInfo info;
        // Entry version 3 widens the id to four bytes; the others use two.
        info.id = field.take(entryVersion == 3 ? 4 : 2);
        if (entryVersion >= 2) {
            field.take(2); // protection index
            // The position is noted, then take checks that the four bytes are there before they
            // are read as text.
            const std::size_t typeAt = field.at();
            field.take(4);
            if (field.ok())
                info.type.assign(reinterpret_cast<const char*>(data.data() + typeAt), 4);
        }
        if (!field.ok())
            return std::nullopt;
        infos.push_back(std::move(info));
    }
    return infos;
}

std::optional<std::vector<Reference>> readReferences(Bytes data, const Box& iref,
                                                     std::uint8_t& version) {
    Cursor in(data, iref.payload(), iref.end());
    version = std::uint8_t(in.take(1));
    in.take(3);
    // One width applies to the source id and the target ids alike, chosen by the version of the
    // iref box as a whole.
    const std::size_t idSize = version == 0 ? 2 : 4;
    const auto boxes = in.ok() ? readBoxes(data, in.at(), iref.end()) : std::nullopt;
    if (!boxes)
        return std::nullopt;
    std::vector<Reference> references;
    for (const Box& box : *boxes) {
        Cursor field(data, box.payload(), box.end());
        // Braces evaluate their parts from left to right, so the source id is read before the
        // count that follows it.
        Reference reference{std::string(box.type.data(), 4), field.take(idSize), {}};
        const auto count = field.take(2);
        for (std::uint64_t i = 0; i < count && field.ok(); ++i)
            reference.to.push_back(field.take(idSize));
        if (!field.ok())
            return std::nullopt;
        references.push_back(std::move(reference));
    }
    return references;
}

std::optional<Meta> readMeta(Bytes data, const Box& meta) {
    // Skips the version and flags of "meta". The caller has checked that these four bytes exist.
    const auto children = readBoxes(data, meta.payload() + 4, meta.end());
    if (!children)
        return std::nullopt;
    Meta out;
    for (const Box& child : *children) {
        for (auto [name, slot] : {std::pair{"pitm", &out.pitm}, std::pair{"iloc", &out.iloc},
                                  std::pair{"iinf", &out.iinf}, std::pair{"iref", &out.iref},
                                  std::pair{"idat", &out.idat}}) {
            if (!child.is(name))
                continue;
            // A second box of the same kind leaves open which one readers use, so the file is left
            // alone.
            if (*slot)
                return std::nullopt;
            *slot = child;
        }
    }
    if (!out.pitm || !out.iloc || !out.iinf)
        return std::nullopt;

    Cursor primary(data, out.pitm->payload(), out.pitm->end());
    const auto pitmVersion = primary.take(1);
    primary.take(3);
    out.primary = primary.take(pitmVersion == 0 ? 2 : 4);
    auto locations = readLocations(data, *out.iloc);
    auto infos = readItemInfos(data, *out.iinf, out.infoVersion);
    // Without an iref box the list is empty, which makes the caller add an Exif item and a new
    // iref box. A box that cannot be read is a failure instead.
    auto references = out.iref ? readReferences(data, *out.iref, out.referenceVersion)
                               : std::optional(std::vector<Reference>{});
    if (!primary.ok() || !locations || !infos || !references)
        return std::nullopt;
    out.locations = std::move(*locations);
    out.infos = std::move(*infos);
    out.references = std::move(*references);
    return out;
}

// The Exif item goes into a new "mdat" box at the end of the file, so no image data moves
// within the boxes after "meta"; the offsets pointing past "meta" move only by its growth.
// Files with other top-level boxes (an image sequence's own chunk offsets, say) are left alone.
std::optional<Buffer> heifWithCaptureDate(Bytes data, const std::string& date) {
    const auto top = readBoxes(data, 0, data.size(), true);
    // Sizes and offsets are written as 32 bits in several places below, hence the limit on the
    // file size.
    if (!top || top->empty() || !top->front().is("ftyp") || data.size() >= kMax32)
        return std::nullopt;
    const Box* metaBox = nullptr;
    for (const Box& box : *top) {
        if (box.is("meta")) {
            if (metaBox)
                return std::nullopt;
            metaBox = &box;
        } else if (!box.is("ftyp") && !box.is("mdat") && !box.is("free") && !box.is("skip")) {
            return std::nullopt;
        }
    }
    if (!metaBox || metaBox->size < metaBox->header + 4)
        return std::nullopt;
    std::optional<Meta> meta = readMeta(data, *metaBox);
    if (!meta)
        return std::nullopt;

    // Gives nothing for an id without an entry, but an empty string for an old entry that has no
    // type; the primary item passes in the second case.
    auto typeOf = [&](std::uint64_t id) -> std::optional<std::string> {
        for (const ItemInfo& info : meta->infos)
            if (info.id == id)
                return info.type;
        return std::nullopt;
    };
    if (!typeOf(meta->primary))
        return std::nullopt;
    std::vector<std::uint64_t> exifItems;
    for (const Reference& reference : meta->references)
        if (reference.type == "cdsc" && typeOf(reference.from) == "Exif" &&
            std::find(reference.to.begin(), reference.to.end(), meta->primary) !=
                reference.to.end())
            exifItems.push_back(reference.from);
    // With several Exif items for the primary image, or one referred to twice, it is not clear
    // which to change.
    if (exifItems.size() > 1)
        return std::nullopt;

    Locations locations = meta->locations;
    // Gives null for a missing id and also for a repeated one, so that no change is made to an
    // ambiguous table.
    auto locationOf = [&](std::uint64_t id) -> Location* {
        Location* found = nullptr;
        for (Location& item : locations.items)
            if (item.id == id) {
                if (found)
                    return nullptr;
                found = &item;
            }
        return found;
    };

    // The Exif item's data: four bytes giving where its TIFF structure starts, then the rest.
    Buffer exifData;
    std::uint64_t exifId = 0;
    const bool adding = exifItems.empty();
    if (adding) {
        // The offset 0 means that the TIFF structure follows at once. With its 83 bytes the item's
        // data is 87 bytes long.
        exifData = {0, 0, 0, 0};
        append(exifData, tiffWithOnlyCaptureDate(date));
        // Both tables are searched, since an id may appear in one and not in the other. One past
        // the largest is then free in both; with ids 1, 2 and 49 the new item gets 50.
        for (const ItemInfo& info : meta->infos)
            exifId = std::max(exifId, info.id);
        for (const Location& item : locations.items)
            exifId = std::max(exifId, item.id);
        ++exifId;
        // The single empty extent is a place that makeMeta fills in once the item's position is
        // known.
        locations.items.push_back(Location{exifId, 0, 0, 0, {Extent{}}});
    } else {
        exifId = exifItems.front();
        const Location* old = locationOf(exifId);
        const auto stored =
            old ? itemData(data, *old, meta->idat ? &*meta->idat : nullptr) : std::nullopt;
        if (!stored || stored->size() < 4)
            return std::nullopt;
        // The stored number counts from after itself. A value of 6, for six bytes in front of the
        // structure, gives 6 + 4 = 10; those first 10 bytes are kept as they are below.
        const std::uint64_t tiffAt = readNumber(*stored, 0, 4) + 4;
        if (tiffAt >= stored->size())
            return std::nullopt;
        const auto tiff = tiffWithCaptureDate(Bytes(*stored).subspan(tiffAt), date);
        if (!tiff)
            return std::nullopt;
        exifData.assign(stored->begin(), stored->begin() + std::ptrdiff_t(tiffAt));
        append(exifData, *tiff);
        // The item is redirected to the new box as plain file data, even if it was in idat before.
        // Its old bytes stay in place, no longer used by it.
        Location* item = locationOf(exifId);
        *item = Location{exifId, 0, 0, 0, {Extent{}}};
    }

    const bool wideIds = exifId > 0xFFFF || meta->primary > 0xFFFF;
    // A new item must fit the tables as they stand, for their versions are not raised: iloc below
    // version 2 and iref version 0 have 16-bit ids, and iinf version 0 has a 16-bit count.
    if (adding && ((locations.version < 2 && exifId > 0xFFFF) ||
                   (meta->infoVersion == 0 && meta->infos.size() + 1 > 0xFFFF) ||
                   (meta->iref && meta->referenceVersion == 0 && wideIds)))
        return std::nullopt;
    // Wide enough for any offset in a file under 4 GB.
    locations.offsetSize = std::max<std::size_t>(locations.offsetSize, 4);
    locations.lengthSize = std::max<std::size_t>(locations.lengthSize, 4);

    // The "meta" box again, with the offsets past its old end moved by `shift` and the Exif item
    // at `exifOffset`.
    const std::size_t metaEnd = metaBox->end();
    // The reference that makes the Exif item describe the primary image.
    auto exifDescribesPrimary = [&](std::size_t idSize) {
        Buffer reference;
        putNumber(reference, exifId, idSize);
        putNumber(reference, 1, 2);
        putNumber(reference, meta->primary, idSize);
        return makeBox("cdsc", reference);
    };
    auto makeMeta = [&](std::int64_t shift, std::uint64_t exifOffset) -> std::optional<Buffer> {
        // Each call starts from the unshifted table, so the second pass does not add its shift on
        // top of the first.
        Locations moved = locations;
        for (Location& item : moved.items) {
            if (item.id == exifId) {
                item.extents.front() = Extent{0, exifOffset, exifData.size()};
                continue;
            }
            if (item.method != 0 || item.dataReference != 0)
                continue; // relative to "idat" or another item, or in another file
            // Written as plain file offsets, the base folded in, so that none goes below zero.
            for (Extent& extent : item.extents) {
                // The end is computed as well, both to catch overflow and to tell data that lies
                // wholly before "meta" from data that reaches into it.
                const auto start = sum(item.baseOffset, extent.offset);
                const auto end = start ? sum(*start, extent.length) : std::nullopt;
                if (!end || extent.length == 0)
                    return std::nullopt;
                // With "meta" at 24 to 424 and a shift of 51, data at 424 moves to 475, while data
                // ending at or before 24 keeps its offset.
                if (*start >= metaEnd)
                    extent.offset = std::uint64_t(std::int64_t(*start) + shift);
                else if (*end > metaBox->at)
                    return std::nullopt; // data inside "meta" through file offsets
                else
                    extent.offset = *start;
            }
            // The base is now part of each extent's offset and would be counted twice if kept. A
            // table that had no offset field was widened above, so there is room for the sum.
            item.baseOffset = 0;
        }
        std::optional<Buffer> iloc = writeLocations(moved);
        if (!iloc)
            return std::nullopt;

        Buffer payload(data.begin() + std::ptrdiff_t(metaBox->payload()),
                       data.begin() + std::ptrdiff_t(metaBox->payload() + 4));
        // The same range was read successfully in readMeta, so the list is there to be used.
        const auto children = readBoxes(data, metaBox->payload() + 4, metaBox->end());
        for (const Box& child : *children) {
            const Bytes bytes = data.subspan(child.at, child.size);
            if (child.is("iloc")) {
                append(payload, *iloc);
            } else if (adding && child.is("iinf")) {
                Buffer info;
                putNumber(info, meta->infoVersion, 1);
                // The three flag bytes are kept from the old box; only the count changes and an
                // entry is added at the end.
                append(info, data.subspan(child.payload() + 1, 3));
                putNumber(info, meta->infos.size() + 1, meta->infoVersion == 0 ? 2 : 4);
                // Old entries start after version, flags and count: 1 + 3 + 2 = 6 bytes in version
                // 0, 1 + 3 + 4 = 8 otherwise.
                const std::size_t entriesAt = child.payload() + (meta->infoVersion == 0 ? 6 : 8);
                append(info, data.subspan(entriesAt, child.end() - entriesAt));
                Buffer entry;
                // Only version 3 has room for an id above 65535; version 2 is the older one that
                // already carries an item type.
                const int entryVersion = exifId > 0xFFFF ? 3 : 2;
                putNumber(entry, entryVersion, 1);
                putNumber(entry, 0, 3);
                putNumber(entry, exifId, entryVersion == 3 ? 4 : 2);
                putNumber(entry, 0, 2); // not protected
                append(entry, std::string_view("Exif"));
                entry.push_back(0); // no name
                append(info, makeBox("infe", entry));
                append(payload, makeBox("iinf", info));
            } else if (adding && child.is("iref")) {
                // The payload is copied with its version and flags, so the added reference must
                // use the id width of that version.
                Buffer references(data.begin() + std::ptrdiff_t(child.payload()),
                                  data.begin() + std::ptrdiff_t(child.end()));
                append(references, exifDescribesPrimary(meta->referenceVersion == 0 ? 2 : 4));
                append(payload, makeBox("iref", references));
            } else {
                append(payload, bytes);
            }
        }
        // A new iref box can choose its own version, so wide ids get version 1 here and are no
        // reason to give up.
        if (adding && !meta->iref) {
            Buffer references;
            putNumber(references, wideIds ? 1 : 0, 1);
            putNumber(references, 0, 3);
            append(references, exifDescribesPrimary(wideIds ? 4 : 2));
            append(payload, makeBox("iref", references));
        }
        return makeBox("meta", payload);
    };

    // The box's size does not depend on the offsets in it, so a first pass gives the growth.
    const auto draft = makeMeta(0, 0);
    if (!draft)
        return std::nullopt;
    // Signed because "meta" may shrink: a 16-byte header is rewritten as 8 bytes. An added item
    // with 16-bit ids, an existing iref, a version 1 iloc with 4-byte offsets and lengths and no
    // base or index field grows it by 21 + 14 + 16 = 51 bytes, if the other headers keep their
    // size.
    const std::int64_t shift = std::int64_t(draft->size()) - std::int64_t(metaBox->size);
    // Where the old content ends in the new file and the new "mdat" begins; its payload is 8 bytes
    // further on. For 1000 bytes and a shift of 51 that is 1051, with the item at 1059.
    const std::uint64_t fileEnd = std::uint64_t(std::int64_t(data.size()) + shift);
    const std::optional<Buffer> newMeta = makeMeta(shift, fileEnd + 8);
    // A second pass of another size would make the offsets just written wrong, so it is refused.
    if (!newMeta || newMeta->size() != draft->size() || fileEnd + 8 + exifData.size() >= kMax32)
        return std::nullopt;

    Buffer out;
    out.reserve(std::size_t(fileEnd) + 8 + exifData.size());
    append(out, data.first(metaBox->at));
    append(out, *newMeta);
    append(out, data.subspan(metaEnd));
    // A last box that ran to the end of the file now ends where the new one starts.
    for (const Box& box : *top)
        if (box.toEnd && &box != metaBox) {
            // Boxes behind "meta" have moved in the output by the same shift as the offsets.
            const std::size_t at =
                box.at < metaBox->at ? box.at : std::size_t(std::int64_t(box.at) + shift);
            // The size was 0 and must now be stated, or the box would take in the new "mdat". It
            // fits 32 bits because the file does. A "meta" box that ran to the end needs no such
            // change, as makeBox gave it a real size.
            setNumber(out.data() + at, box.size, 4, false);
        }
    append(out, makeBox("mdat", exifData));
    return out;
}

} // namespace

// Gives back either the input untouched or a dated copy, never a partly changed file. A photo that
// already has a readable capture date keeps it, whatever `date` says.
std::vector<std::uint8_t> withCaptureDate(std::vector<std::uint8_t> data,
                                          std::chrono::system_clock::time_point date) {
    const std::optional<ImageFormat> format = sniffImageFormat(data);
    if (!format || readEmbeddedMetadata(data, *format).captureDate)
        return data;
    const std::optional<std::string> text = exifDateText(date);
    if (!text)
        return data;
    std::optional<Buffer> dated;
    try {
        switch (*format) {
        case ImageFormat::jpeg:
            dated = jpegWithCaptureDate(data, *text);
            break;
        case ImageFormat::png:
            dated = pngWithCaptureDate(data, *text);
            break;
        case ImageFormat::heic:
        case ImageFormat::heif:
            dated = heifWithCaptureDate(data, *text);
            break;
        }
    } catch (const std::bad_alloc&) {
        // No room for a second copy of a huge photo: it goes out as stored.
    }
    // Handed out only when the library itself reads the date back from the copy.
    if (!dated || readEmbeddedMetadata(*dated, *format).captureDate !=
                      std::chrono::floor<std::chrono::seconds>(date))
        return data;
    // The contents of the optional would be copied without the explicit move, as the automatic
    // move on return covers just whole local variables.
    return std::move(*dated);
}

} // namespace ph::detail
