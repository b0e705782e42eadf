/*
 * Writes a little-endian TIFF block byte by byte, splices it into a JPEG, and runs the exiftool
 * command to write tags, read them back and compare them. Small typed helpers make the entries,
 * and `appendDirectory` places a directory with its long values behind it. `build` chains five
 * directories this way and patches the pointers between them; `cameraExif` runs it twice because
 * the maker note contains offsets from the start of the block. Places are kept as indices into the
 * growing vector, not as pointers, so they survive its reallocations.
 */
#include "tests/support/camera_metadata.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>

namespace vx::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;

// An entry before it has a place. `count` is in units of `type`, not bytes: one rational has count
// 1 and eight bytes of value. Nothing checks that the two agree, so the helpers below derive the
// count from the value.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    Bytes value; // little-endian
};

// Lowest byte first: 0x0112 with width 2 becomes 12 01. Bits above `width` are dropped.
void put(Bytes& out, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

// Overwrites four bytes that must already be there; used to fill in an offset once its target's
// place is known.
void set32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        out[at + i] = std::uint8_t(v >> (8 * i));
}

Entry ascii(std::uint16_t tag, const std::string& text) {
    Bytes v(text.begin(), text.end());
    // TIFF counts the closing NUL, so "25" has count 3 and still fits in the entry itself.
    v.push_back(0);
    return {tag, 2, std::uint32_t(v.size()), v};
}
Entry shorts(std::uint16_t tag, std::initializer_list<std::uint16_t> values) {
    Bytes v;
    for (auto x : values)
        put(v, x, 2);
    return {tag, 3, std::uint32_t(values.size()), v};
}
Entry longs(std::uint16_t tag, std::uint32_t value) {
    Bytes v;
    put(v, value, 4);
    return {tag, 4, 1, v};
}
// Numerator, then denominator, four bytes each. Type 5 is unsigned; a caller passes 10 for a tag
// the standard defines as signed.
Entry rationals(std::uint16_t tag, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> r,
                std::uint16_t type = 5) {
    Bytes v;
    for (auto [n, d] : r) {
        put(v, n, 4);
        put(v, d, 4);
    }
    return {tag, type, std::uint32_t(r.size()), v};
}
Entry undefined(std::uint16_t tag, const Bytes& v) {
    return {tag, 7, std::uint32_t(v.size()), v};
}

// Appends a directory whose out-of-line values follow it; `pointers` are entries (by tag) whose
// value is filled in later: their field's position is given back.
std::size_t appendDirectory(Bytes& out, std::vector<Entry> entries,
                            std::vector<std::pair<std::uint16_t, std::size_t>>* fields = nullptr,
                            std::size_t* nextField = nullptr) {
    // Directories start at even offsets. Callers that point to a directory before appending it
    // round `out.size()` up in the same way, so the two must stay in step.
    if (out.size() % 2)
        out.push_back(0);
    const std::size_t at = out.size();
    put(out, entries.size(), 2);
    // The pointers stay good because `entries` is the function's own copy and is not changed after
    // this.
    std::vector<std::pair<std::size_t, const Entry*>> later;
    // Entries go out in the order given. TIFF wants them by ascending tag, so the caller's list
    // must be sorted already.
    for (const Entry& e : entries) {
        put(out, e.tag, 2);
        put(out, e.type, 2);
        put(out, e.count, 4);
        if (fields)
            fields->emplace_back(e.tag, out.size());
        // A value of up to four bytes sits in the field itself, padded with zeros: "N" and its NUL
        // become 4E 00 00 00. A longer one leaves a zero here until its offset is known.
        if (e.value.size() <= 4) {
            Bytes inline4 = e.value;
            inline4.resize(4, 0);
            out.insert(out.end(), inline4.begin(), inline4.end());
        } else {
            later.emplace_back(out.size(), &e);
            put(out, 0, 4);
        }
    }
    // Where the link to the next directory sits. It stays zero, which ends the chain, unless the
    // caller patches it.
    if (nextField)
        *nextField = out.size();
    put(out, 0, 4);
    // Values follow in entry order, each at an even offset. The first directory starts at 8 and
    // its 12 entries take 2 + 144 + 4 bytes, so its first long value, "Canon", lands at 158.
    for (auto [field, e] : later) {
        if (out.size() % 2)
            out.push_back(0);
        set32(out, field, std::uint32_t(out.size()));
        out.insert(out.end(), e->value.begin(), e->value.end());
    }
    return at;
}

std::size_t fieldOf(const std::vector<std::pair<std::uint16_t, std::size_t>>& fields,
                    std::uint16_t tag) {
    for (auto [t, at] : fields)
        if (t == tag)
            return at;
    // A pointer to a tag that was not listed is a mistake in this file, so it stops the test
    // instead of patching a wrong place.
    throw std::logic_error("no such field");
}

// A Canon maker note: a directory whose longer values sit at offsets from the TIFF header, laid
// out for the note to start at `base`.
Bytes canonMakerNote(std::size_t base) {
    const std::vector<Entry> entries = {ascii(0x0006, "Canon EOS R6"),
                                        ascii(0x0007, "Firmware Version 1.8.1"),
                                        ascii(0x0009, "Owner Name Here"), longs(0x000C, 123456789)};
    Bytes note;
    put(note, entries.size(), 2);
    // Two bytes of count, twelve per entry and four for the next link: with four entries the
    // values start 54 bytes into the note.
    std::size_t valuesAt = 2 + 12 * entries.size() + 4;
    Bytes values;
    for (const Entry& e : entries) {
        put(note, e.tag, 2);
        put(note, e.type, 2);
        put(note, e.count, 4);
        if (e.value.size() <= 4) {
            Bytes inline4 = e.value;
            inline4.resize(4, 0);
            note.insert(note.end(), inline4.begin(), inline4.end());
        } else {
            // Counted from the TIFF header, hence `base`. The model takes 13 bytes and one of
            // padding, so the firmware string is at `base` + 54 + 14. The padding is not part of
            // the entry's count.
            put(note, base + valuesAt + values.size(), 4);
            values.insert(values.end(), e.value.begin(), e.value.end());
            if (values.size() % 2)
                values.push_back(0);
        }
    }
    put(note, 0, 4);
    note.insert(note.end(), values.begin(), values.end());
    return note;
}

// Lays out the whole block. `noteAt` changes only the offsets written inside the maker note, never
// a length, and `noteFound` receives the place where the note really landed.
Bytes build(CameraColour colour, std::span<const std::uint8_t> thumbnail, std::size_t noteAt,
            std::size_t* noteFound) {
    // Byte order "II" for little-endian, the TIFF number 42, and 8 as the offset of the first
    // directory, which follows at once.
    Bytes out{'I', 'I', 42, 0, 8, 0, 0, 0};
    std::vector<std::pair<std::uint16_t, std::size_t>> ifd0Fields, exifFields;
    std::size_t ifd0Next = 0;
    appendDirectory(out,
                    {ascii(0x010F, "Canon"), ascii(0x0110, "Canon EOS R6"), shorts(0x0112, {6}),
                     rationals(0x011A, {{72, 1}}), rationals(0x011B, {{72, 1}}),
                     shorts(0x0128, {2}), ascii(0x0131, "Firmware Version 1.8.1"),
                     ascii(0x0132, "2023:07:01 04:05:06"), shorts(0x0213, {2}), longs(0x8769, 0),
                     longs(0x8825, 0), undefined(0xC7AF, {'c', 'a', 'm', 'e', 'r', 'a', '-', '7'})},
                    &ifd0Fields, &ifd0Next);
    // Must come before the append, while the size still tells where the directory will start. Here
    // the first directory and its values end at 246, so the EXIF directory starts there.
    set32(out, fieldOf(ifd0Fields, 0x8769), std::uint32_t(out.size() + out.size() % 2));
    const Bytes note = canonMakerNote(noteAt);
    // A user comment opens with eight bytes naming its character set; the text follows without a
    // closing NUL.
    Bytes comment{'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    for (char c : std::string("harbour at dawn"))
        comment.push_back(std::uint8_t(c));
    appendDirectory(out,
                    {rationals(0x829A, {{1, 250}}),
                     rationals(0x829D, {{56, 10}}),
                     shorts(0x8827, {400}),
                     undefined(0x9000, {'0', '2', '3', '1'}),
                     ascii(0x9003, "2023:07:01 04:05:06"),
                     ascii(0x9004, "2023:07:01 04:05:06"),
                     ascii(0x9010, "+02:00"),
                     ascii(0x9011, "+02:00"),
                     ascii(0x9012, "+02:00"),
                     undefined(0x9101, {1, 2, 3, 0}),
                     rationals(0x9204, {{0, 1}}, 10),
                     rationals(0x920A, {{35, 1}}),
                     undefined(0x927C, note),
                     undefined(0x9286, comment),
                     ascii(0x9290, "25"),
                     ascii(0x9291, "25"),
                     ascii(0x9292, "25"),
                     undefined(0xA000, {'0', '1', '0', '0'}),
                     shorts(0xA001, {std::uint16_t(colour == CameraColour::sRGB ? 1 : 0xFFFF)}),
                     longs(0xA002, 64),
                     longs(0xA003, 48),
                     longs(0xA005, 0),
                     ascii(0xA420, "0123456789abcdef0123456789abcdef"),
                     ascii(0xA431, "012345678901"),
                     ascii(0xA434, "RF35mm F1.8 MACRO IS STM"),
                     shorts(0xC7B0, {7, 8, 9})},
                    &exifFields);
    // The note is longer than four bytes, so its field now holds the offset `appendDirectory`
    // wrote; it is read back lowest byte first.
    for (auto [tag, at] : exifFields)
        if (tag == 0x927C)
            *noteFound = out[at] | (out[at + 1] << 8) | (out[at + 2] << 16) |
                         (std::size_t(out[at + 3]) << 24);
    set32(out, fieldOf(exifFields, 0xA005), std::uint32_t(out.size() + out.size() % 2));
    appendDirectory(out, {ascii(0x0001, colour == CameraColour::sRGB ? "R98" : "R03"),
                          undefined(0x0002, {'0', '1', '0', '0'})});
    set32(out, fieldOf(ifd0Fields, 0x8825), std::uint32_t(out.size() + out.size() % 2));
    // Degrees, minutes and seconds: 48° 30' 0" is 48.5. The time is UTC, so 02:05:06 agrees with
    // 04:05:06 at +02:00 in the EXIF dates.
    appendDirectory(out, {{0x0000, 1, 4, {2, 3, 0, 0}},
                          ascii(0x0001, "N"),
                          rationals(0x0002, {{48, 1}, {30, 1}, {0, 1}}),
                          ascii(0x0003, "E"),
                          rationals(0x0004, {{2, 1}, {15, 1}, {0, 1}}),
                          {0x0005, 1, 1, {0}},
                          rationals(0x0006, {{34, 1}}),
                          rationals(0x0007, {{2, 1}, {5, 1}, {6, 1}}),
                          ascii(0x001D, "2023:07:01")});
    // The thumbnail directory is reached through the first directory's next link, not through a
    // tag.
    set32(out, ifd0Next, std::uint32_t(out.size() + out.size() % 2));
    std::vector<std::pair<std::uint16_t, std::size_t>> thumbFields;
    appendDirectory(out,
                    {shorts(0x0103, {6}), rationals(0x011A, {{72, 1}}),
                     rationals(0x011B, {{72, 1}}), shorts(0x0128, {2}), longs(0x0201, 0),
                     longs(0x0202, std::uint32_t(thumbnail.size()))},
                    &thumbFields);
    if (out.size() % 2)
        out.push_back(0);
    // The thumbnail goes behind this directory's own rationals, so its offset is known only now.
    set32(out, fieldOf(thumbFields, 0x0201), std::uint32_t(out.size()));
    out.insert(out.end(), thumbnail.begin(), thumbnail.end());
    return out;
}

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so it
// closes them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

std::vector<std::uint8_t> cameraExif(CameraColour colour, std::span<const std::uint8_t> thumbnail) {
    // The maker note's offsets depend on where it lands, which does not depend on them.
    std::size_t noteAt = 0;
    // This pass only finds the place, 668 with the entries above; its bytes are thrown away. The
    // second pass writes the real offsets, and the check after it catches a layout that came to
    // depend on them.
    build(colour, thumbnail, 0, &noteAt);
    std::size_t again = 0;
    Bytes out = build(colour, thumbnail, noteAt, &again);
    if (again != noteAt)
        throw std::logic_error("the maker note moved");
    return out;
}

std::vector<std::uint8_t> jpegWithExif(std::span<const std::uint8_t> jpeg,
                                       std::span<const std::uint8_t> tiff) {
    // `jpeg` must hold at least its two-byte start of image.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // The segment length counts its own two bytes and the six of "Exif" with two NULs, but not the
    // marker. A block of 1000 bytes gives 1008, written high byte first as 03 F0. The field has 16
    // bits, so `tiff` may have at most 65527 bytes.
    const std::size_t length = 2 + 6 + tiff.size();
    out.insert(out.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF), 'E',
                           'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    std::size_t at = 2;
    // Walks the header segments up to the start of scan, where the compressed data begins and
    // lengths no longer lead from one marker to the next.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::size_t size = 2 + ((std::size_t(jpeg[at + 2]) << 8) | jpeg[at + 3]);
        // XMP also travels in APP1, so the marker alone does not decide: only a segment that
        // begins with "Exif" is dropped.
        const bool exif = jpeg[at + 1] == 0xE1 && size >= 10 && jpeg[at + 4] == 'E' &&
                          jpeg[at + 5] == 'x' && jpeg[at + 6] == 'i' && jpeg[at + 7] == 'f';
        if (!exif)
            out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(at),
                       jpeg.begin() + std::ptrdiff_t(at + size));
        at += size;
    }
    // The scan and all that follows it are copied unchanged.
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.end());
    return out;
}

bool exiftoolAvailable() {
    return std::system("exiftool -ver > /dev/null 2>&1") == 0;
}

// Each argument is quoted because values contain spaces and parentheses the shell would act on.
// `-overwrite_original` keeps exiftool from leaving a backup beside the file.
bool exiftoolWrite(const std::filesystem::path& file, const std::vector<std::string>& arguments) {
    std::string command = "exiftool -q -q -overwrite_original";
    for (const std::string& argument : arguments)
        command += " " + quoted(argument);
    command += " " + quoted(file.string()) + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::optional<nlohmann::json> exiftoolTags(const std::filesystem::path& file) {
    // The reading goes to a file next to the photo, photo.jpg.tags.json for photo.jpg, and stays
    // there; the next reading of the same photo replaces it.
    const std::filesystem::path out = file.string() + ".tags.json";
    const std::string command = "exiftool -j -G1 -u -n -a -x 'System:all' " +
                                quoted(file.string()) + " > " + quoted(out.string()) +
                                " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, text that is not JSON gives a discarded value. That is no array, so it
    // ends as nothing below.
    const nlohmann::json all = nlohmann::json::parse(text.str(), nullptr, false);
    if (!all.is_array() || all.empty())
        return std::nullopt;
    nlohmann::json tags = all[0];
    // These two describe the run of exiftool and not the photo; the path would differ between two
    // files with equal tags.
    tags.erase("SourceFile");
    tags.erase("ExifTool:ExifToolVersion");
    return tags;
}

const std::vector<std::string>& keywordingArguments() {
    // A repeated argument adds another item to a list tag, and `#=` gives the orientation as its
    // stored number. The six IPTC arguments must stay last, as the header promises.
    static const std::vector<std::string> arguments = {
        "-XMP-xmp:Rating=4",
        "-XMP-dc:Subject=harbour",
        "-XMP-dc:Subject=boats",
        "-XMP-dc:Rights=(c) A. Photographer",
        "-XMP-dc:Creator=A. Photographer",
        "-XMP-tiff:Orientation#=6",
        "-XMP-exif:DateTimeOriginal=2023:07:01 04:05:06.25+02:00",
        "-XMP-photoshop:DateCreated=2023:07:01 04:05:06.25+02:00",
        "-XMP-xmp:CreateDate=2023:07:01 04:05:06.25+02:00",
        "-IPTC:By-line=A. Photographer",
        "-IPTC:Keywords=harbour",
        "-IPTC:Keywords=boats",
        "-IPTC:CopyrightNotice=(c) A. Photographer",
        "-IPTC:DateCreated=2023:07:01",
        "-IPTC:TimeCreated=04:05:06+02:00",
    };
    return arguments;
}

void expectCarried(const nlohmann::json& before, const nlohmann::json& after,
                   const nlohmann::json& changed) {
    static const char* kCarried[] = {
        "IFD0:", "ExifIFD:", "GPS:", "InteropIFD:", "XMP-", "IPTC:", "Canon:"};
    // Counts the tags in carried groups, the changed ones included, so that an empty or poor
    // reading of `before` cannot pass for success.
    int compared = 0;
    for (const auto& item : before.items()) {
        const std::string key = item.key();
        // Keys are matched by how they begin, so "XMP-" covers XMP-dc, XMP-exif and the other XMP
        // groups.
        if (std::none_of(std::begin(kCarried), std::end(kCarried),
                         [&](const char* group) { return key.rfind(group, 0) == 0; }))
            continue;
        ++compared;
        if (changed.contains(key))
            continue;
        // A tag missing from `after` reads as null, which differs from the old value and fails
        // under the tag's name.
        EXPECT_EQ(after.value(key, nlohmann::json()), item.value()) << key;
    }
    // The same default makes null mean gone: it matches a missing tag. A tag that `before` never
    // had can be expected here too.
    for (const auto& [key, value] : changed.items())
        EXPECT_EQ(after.value(key, nlohmann::json()), value) << key;
    EXPECT_GT(compared, 40) << before.dump(1);
    for (const auto& item : after.items())
        EXPECT_NE(item.key().rfind("IFD1:", 0), 0u) << "the old thumbnail was carried";
    EXPECT_FALSE(after.contains("ExifTool:Warning")) << after.value("ExifTool:Warning", "");
}

} // namespace vx::testing
