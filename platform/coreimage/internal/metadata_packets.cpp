// The XMP packet and the IPTC datasets a photo carries beside its EXIF, kept as stored and
// amended only where they describe what a new file changes: the orientation, the pixel size and
// the capture dates.
#include "platform/coreimage/internal/codecs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace ci::internal {

namespace {

// Moves XMP and IPTC between a photo's segments and its properties, patching bytes in place
// instead of rebuilding either format. On reading, keepXMP stores the packet and
// iptcFromPhotoshopResources digs the IIM stream out of the Photoshop resources. On writing,
// amendedXMP and amendedIPTC return changed copies, and photoshopResourcesWithIPTC wraps the IIM
// stream again. Both amenders take dates through ExifDate, and only overwrite entries already
// present, so nothing is added to a photo that lacked it. The functions share no state; data that
// cannot be parsed is left out on reading and copied unchanged on writing.
std::optional<std::string> textUnder(const cg::ImageProperties& properties, std::string_view group,
                                     std::string_view key) {
    const auto dictionary = properties.find(std::string(group));
    if (dictionary == properties.end() || !dictionary->is_object())
        return std::nullopt;
    const auto value = dictionary->find(std::string(key));
    if (value == dictionary->end() || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// One of the EXIF dates of the properties: "yyyy:MM:dd HH:mm:ss", its fraction digits and offset.
struct ExifDate {
    std::string date, subsec, offset;
};

// Yields nothing unless the date text has at least 19 characters, which the fixed offsets in
// xmpDate and amendedIPTC depend on. Only the length is checked, not the digits or separators.
std::optional<ExifDate> exifDate(const cg::ImageProperties& p, std::string_view group,
                                 std::string_view date, std::string_view subsec,
                                 std::string_view offset) {
    auto text = textUnder(p, group, date);
    if (!text || text->size() < 19)
        return std::nullopt;
    // The fraction and offset come from the EXIF dictionary even when `group` is the TIFF one, as
    // for modifyDate.
    ExifDate out{text->substr(0, 19),
                 textUnder(p, cg::kCGImagePropertyExifDictionary, subsec).value_or(""),
                 textUnder(p, cg::kCGImagePropertyExifDictionary, offset).value_or("")};
    // EXIF pads fractions with spaces, so "12 " becomes "12"; anything else that is not a digit
    // drops the whole fraction but keeps the date.
    out.subsec.erase(std::remove(out.subsec.begin(), out.subsec.end(), ' '), out.subsec.end());
    if (!std::all_of(out.subsec.begin(), out.subsec.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        out.subsec.clear();
    // An offset has the form "+02:00", six characters; any other length counts as no offset.
    if (out.offset.size() != 6)
        out.offset.clear();
    return out;
}

std::optional<ExifDate> originalDate(const cg::ImageProperties& p) {
    return exifDate(p, cg::kCGImagePropertyExifDictionary, "DateTimeOriginal", "SubsecTimeOriginal",
                    "OffsetTimeOriginal");
}
std::optional<ExifDate> digitizedDate(const cg::ImageProperties& p) {
    return exifDate(p, cg::kCGImagePropertyExifDictionary, "DateTimeDigitized",
                    "SubsecTimeDigitized", "OffsetTimeDigitized");
}
std::optional<ExifDate> modifyDate(const cg::ImageProperties& p) {
    return exifDate(p, cg::kCGImagePropertyTIFFDictionary, "DateTime", "SubsecTime", "OffsetTime");
}

// XMP's form: "yyyy-MM-ddTHH:mm:ss[.fff][+hh:mm]".
std::string xmpDate(const ExifDate& d) {
    // "2024:05:01 10:20:30" with fraction "12" and offset "+02:00" becomes
    // "2024-05-01T10:20:30.12+02:00".
    std::string out = d.date;
    out[4] = '-';
    out[7] = '-';
    out[10] = 'T';
    if (!d.subsec.empty())
        out += "." + d.subsec;
    return out + d.offset;
}

// The value of the simple property `name` ("tiff:Orientation") in attribute or element form:
// where it starts and how long it is; nothing when the packet does not state it.
std::optional<std::pair<std::size_t, std::size_t>> findValue(const std::string& xmp,
                                                             std::string_view name) {
    // A plain text search, not an XML parse: the characters around each hit decide whether it is a
    // real property, and the first that qualifies wins. In ` tiff:Orientation="6"` the name is at
    // 1 and its quote at 18, so the result is {19, 1}.
    for (std::size_t at = 0; (at = xmp.find(name, at)) != std::string::npos; at += name.size()) {
        const char before = at > 0 ? xmp[at - 1] : ' ';
        const std::size_t after = at + name.size();
        if (after >= xmp.size())
            break;
        // Requiring white space before the name rejects longer names that merely end with it.
        if ((before == ' ' || before == '\t' || before == '\n' || before == '\r') &&
            (xmp[after] == '=' || xmp[after] == ' ')) {
            std::size_t q = xmp.find_first_not_of(" \t\r\n=", after);
            if (q == std::string::npos || (xmp[q] != '"' && xmp[q] != '\''))
                continue;
            // The closing quote must be the same character as the opening one, so the other kind
            // may occur inside the value.
            const std::size_t end = xmp.find(xmp[q], q + 1);
            if (end == std::string::npos)
                return std::nullopt;
            return std::pair{q + 1, end - q - 1};
        }
        // Only a bare start tag matches, one with no attributes; the closing tag has '/' before
        // the name and is passed over. The value runs to the next '<'.
        if (before == '<' && xmp[after] == '>') {
            const std::size_t end = xmp.find('<', after + 1);
            if (end == std::string::npos)
                return std::nullopt;
            return std::pair{after + 1, end - after - 1};
        }
    }
    return std::nullopt;
}

// Does nothing when the packet does not state the property. A replacement may change the packet's
// length, so positions found earlier no longer hold and each call searches afresh.
void setValue(std::string& xmp, std::string_view name, const std::string& value) {
    if (auto found = findValue(xmp, name))
        xmp.replace(found->first, found->second, value);
}

// Dates are set anew only where the second differs: a stored fraction stays on a date kept.
void setDate(std::string& xmp, std::string_view name, const std::optional<ExifDate>& date) {
    if (!date)
        return;
    const std::string value = xmpDate(*date);
    if (auto found = findValue(xmp, name)) {
        const std::string stored = xmp.substr(found->first, found->second);
        // The first 19 characters reach to the second. A stored "2024-05-01T10:20:30.123" survives
        // a date with the same second and no offset; if the date has an offset, the stored text
        // must contain it too, or it is replaced.
        if (stored.compare(0, 19, value, 0, 19) == 0 &&
            (date->offset.empty() || stored.find(date->offset, 19) != std::string::npos))
            return;
        xmp.replace(found->first, found->second, value);
    }
}

} // namespace

std::string amendedXMP(std::string_view packet, const cg::ImageProperties& properties,
                       std::size_t width, std::size_t height) {
    std::string xmp(packet);
    // Properties without an orientation give 1, so a stale rotation in the packet is overwritten
    // as well.
    setValue(xmp, "tiff:Orientation",
             std::to_string(cg::orientationProperty(properties).value_or(1)));
    setValue(xmp, "exif:PixelXDimension", std::to_string(width));
    setValue(xmp, "exif:PixelYDimension", std::to_string(height));
    setValue(xmp, "tiff:ImageWidth", std::to_string(width));
    setValue(xmp, "tiff:ImageLength", std::to_string(height));
    setDate(xmp, "exif:DateTimeOriginal", originalDate(properties));
    setDate(xmp, "photoshop:DateCreated", originalDate(properties));
    setDate(xmp, "xmp:CreateDate", digitizedDate(properties));
    setDate(xmp, "exif:DateTimeDigitized", digitizedDate(properties));
    setDate(xmp, "xmp:ModifyDate", modifyDate(properties));
    return xmp;
}

namespace {

struct Dataset {
    std::size_t at = 0;     // its first byte (the 0x1C tag marker)
    std::size_t length = 0; // all of it
    std::uint8_t record = 0, number = 0;
    // The value starts after the tag, the length field and any extended length bytes, and ends
    // exactly where the dataset does.
    std::size_t valueAt = 0, valueLength = 0;
};

// The datasets of an IIM stream, or nothing when one runs past the end.
std::optional<std::vector<Dataset>> datasets(std::span<const std::uint8_t> iim) {
    std::vector<Dataset> out;
    for (std::size_t at = 0; at < iim.size();) {
        if (iim[at] != 0x1C) {
            if (iim[at] == 0) // padding after the last dataset
                break;
            return std::nullopt;
        }
        if (iim.size() - at < 5)
            return std::nullopt;
        // The bytes 1C 02 37 00 08 and eight of value give record 2, number 55, valueAt 5 and a
        // whole length of 13, where the next dataset starts.
        Dataset d{at, 0, iim[at + 1], iim[at + 2], at + 5, 0};
        std::size_t length = (std::size_t(iim[at + 3]) << 8) | iim[at + 4];
        if (length & 0x8000) { // an extended length: its size in bytes, then the length
            const std::size_t bytes = length & 0x7FFF;
            // More than four length bytes are refused. Together with the five-byte check this
            // keeps valueAt within the stream, so the subtraction below cannot wrap.
            if (bytes > 4 || iim.size() - at - 5 < bytes)
                return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i)
                length = (length << 8) | iim[at + 5 + i];
            d.valueAt += bytes;
        }
        if (iim.size() - d.valueAt < length)
            return std::nullopt;
        d.valueLength = length;
        d.length = d.valueAt + length - at;
        out.push_back(d);
        at += d.length;
    }
    return out;
}

} // namespace

std::vector<std::uint8_t> amendedIPTC(std::span<const std::uint8_t> iim,
                                      const cg::ImageProperties& properties) {
    // This untouched copy is the result when the stream cannot be parsed or there is no original
    // date.
    std::vector<std::uint8_t> out(iim.begin(), iim.end());
    const auto found = datasets(iim);
    const auto date = originalDate(properties);
    if (!found || !date)
        return out;
    // 2:55 and 2:62 "CCYYMMDD", 2:60 and 2:63 "HHMMSS±HHMM".
    std::string day = date->date.substr(0, 4) + date->date.substr(5, 2) + date->date.substr(8, 2);
    // With the offset "+02:00", 10:20:30 becomes "102030+0200"; the colon is left out.
    std::string time =
        date->date.substr(11, 2) + date->date.substr(14, 2) + date->date.substr(17, 2);
    if (date->offset.size() == 6)
        time += date->offset.substr(0, 3) + date->offset.substr(4, 2);
    std::vector<std::uint8_t> amended;
    for (const Dataset& d : *found) {
        const std::string* value = nullptr;
        if (d.record == 2 && (d.number == 55 || d.number == 62))
            value = &day;
        else if (d.record == 2 && (d.number == 60 || d.number == 63))
            value = &time;
        // Days are compared over 8 characters and times over 6, so a differing offset alone does
        // not cause a rewrite. A stored value that is too short counts as different.
        const std::string stored(reinterpret_cast<const char*>(iim.data() + d.valueAt),
                                 d.valueLength);
        // A time kept to the second stays as stored (with its own offset).
        if (!value ||
            stored.compare(0, value == &time ? 6 : 8, *value, 0, value == &time ? 6 : 8) == 0) {
            amended.insert(amended.end(), iim.begin() + std::ptrdiff_t(d.at),
                           iim.begin() + std::ptrdiff_t(d.at + d.length));
            continue;
        }
        // The new values are at most 11 bytes, so the plain two-byte length is enough even where
        // the old dataset used an extended one.
        amended.insert(amended.end(), {0x1C, d.record, d.number, std::uint8_t(value->size() >> 8),
                                       std::uint8_t(value->size() & 0xFF)});
        amended.insert(amended.end(), value->begin(), value->end());
    }
    // Padding after the last dataset is not carried over, since only parsed datasets are copied.
    return amended;
}

std::vector<std::uint8_t> iptcFromPhotoshopResources(std::span<const std::uint8_t> resources) {
    // "8BIM", a 2-byte identifier, a Pascal name padded to an even size, a 4-byte size, the
    // data padded to an even size.
    for (std::size_t at = 0; resources.size() - at >= 12;) {
        if (std::memcmp(resources.data() + at, "8BIM", 4) != 0)
            break;
        const std::uint16_t id = std::uint16_t((resources[at + 4] << 8) | resources[at + 5]);
        // The length byte counts towards the padding: an empty name takes 2 bytes, a three-letter
        // one 4.
        std::size_t name = 1 + resources[at + 6];
        name += name % 2;
        const std::size_t sizeAt = at + 6 + name;
        if (sizeAt + 4 > resources.size())
            break;
        const std::size_t size = (std::size_t(resources[sizeAt]) << 24) |
                                 (std::size_t(resources[sizeAt + 1]) << 16) |
                                 (std::size_t(resources[sizeAt + 2]) << 8) | resources[sizeAt + 3];
        if (size > resources.size() - sizeAt - 4)
            break;
        // The first IPTC resource settles the result: if its datasets do not parse, the search
        // stops and nothing is returned.
        if (id == 0x0404) {
            const auto iim = resources.subspan(sizeAt + 4, size);
            if (datasets(iim))
                return {iim.begin(), iim.end()};
            break;
        }
        // An empty name and 13 bytes of data put the size at 8 and the next resource at 8 + 4 + 13
        // + 1 = 26. The last resource may lack its padding byte, which ends the loop.
        at = sizeAt + 4 + size + size % 2;
        if (at > resources.size())
            break;
    }
    return {};
}

void keepXMP(std::span<const std::uint8_t> packet, cg::ImageProperties& properties) {
    // 65533 bytes of segment, less the namespace name that opens it.
    if (packet.empty() || packet.size() > 65533 - 29)
        return;
    properties[std::string(cg::kImagePropertyXMPData)] =
        nlohmann::json::binary(std::vector<std::uint8_t>(packet.begin(), packet.end()));
}

std::vector<std::uint8_t> photoshopResourcesWithIPTC(std::span<const std::uint8_t> iim) {
    // The last two zeros are an empty name with its padding. The "Photoshop 3.0" signature is not
    // included; the caller writes it in front.
    std::vector<std::uint8_t> out{'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(iim.size() >> shift));
    out.insert(out.end(), iim.begin(), iim.end());
    // The padding byte is not counted in the size written above, which matches how
    // iptcFromPhotoshopResources steps over it.
    if (iim.size() % 2)
        out.push_back(0);
    return out;
}

} // namespace ci::internal
