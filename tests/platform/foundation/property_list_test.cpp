/*
 * Checks that property list values survive being written and read back as XML and as binary, and
 * that input breaking either format ends in PropertyListError. Sample values come from builders of
 * nested data and pass through writer and reader in turn. Unusual and malformed binary files are
 * put together byte by byte from objects, an offset table and a trailer, and some are then altered
 * in single bytes. Objects refer to each other by their index in the offset table, which is how
 * shared, cyclic and over-deep structures are made.
 */
#include "platform/foundation/property_list.h"
#include "tests/platform/foundation/crafted_property_lists.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace foundation {
namespace {

using Array = PropertyListValue::Array;
using Dictionary = PropertyListValue::Dictionary;

// The string_view carries its length, but a plain literal is measured up to its first NUL; text
// with an embedded NUL has to arrive as a std::string built with an explicit length.
Data bytesOf(std::string_view text) {
    return Data(text.begin(), text.end());
}

Data operator+(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One value of every kind, nested, with the sizes where the binary form changes encoding
// (integers of 1/2/4/8 bytes, counts of 15 and more, non-ASCII strings).
PropertyListValue everyKind(Date date) {
    Dictionary many;
    for (int i = 0; i < 20; ++i)
        many["key" + std::to_string(i)] = i;
    Data bytes(300);
    // 7 is odd, so i * 7 modulo 256 runs through every byte value in the first 256 steps, and the
    // length of 300 needs a two-byte count.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    Array deep = {1};
    // Wraps [1] 60 times, 61 arrays in all, which has to stay within the nesting limit for the
    // round trip to succeed. The explicit PropertyListValue makes the new array hold the old one;
    // bare braces could be taken as a copy of it.
    for (int i = 0; i < 60; ++i)
        deep = Array{PropertyListValue(deep)};
    // The integers sit on both sides of a width change, such as 65535 and 65536, and 1e-310 is
    // subnormal. The flag emoji needs surrogate pairs in UTF-16. An empty string, key, array,
    // dictionary and data block are included.
    return Dictionary{
        {"true", true},
        {"false", false},
        {"integers",
         Array{0, 1, -1, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL,
               std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}},
        {"reals", Array{0.0, 0.5, -1e300, 3.141592653589793, 1e-310}},
        {"strings", Array{"", "ascii", "a string longer than fifteen bytes",
                          "Crème brûlée \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "<&> \"quotes\""}},
        {"date", date},
        {"data", Array{Data{}, bytes}},
        {"emptyArray", Array{}},
        {"emptyDictionary", Dictionary{}},
        {"many", many},
        {"deep", deep},
        {"arrayOfDictionaries", Array{Dictionary{{"photoId", "A"}}, Dictionary{{"photoId", "B"}}}},
        {"", "empty key"},
    };
}

struct RoundTripCase {
    PropertyListFormat format;
    Date date;
};

class PropertyListRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PropertyListRoundTrip, EveryKindComesBackEqual) {
    const auto [format, date] = GetParam();
    const PropertyListValue value = everyKind(date);
    const Data bytes = PropertyListSerialization::data(value, format);
    PropertyListFormat detected{};
    const PropertyListValue back = PropertyListSerialization::propertyList(bytes, &detected);
    EXPECT_EQ(detected, format);
    EXPECT_EQ(back, value);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PropertyListRoundTrip,
    ::testing::Values(
        // XML dates carry whole seconds; binary dates their full value.
        RoundTripCase{PropertyListFormat::xml, Date::since1970(1709474709)},
        RoundTripCase{PropertyListFormat::xml, Date::since1970(-86400.0 * 365 * 40)},
        RoundTripCase{PropertyListFormat::binary, Date::since1970(1709474709.123456)},
        RoundTripCase{PropertyListFormat::binary, Date::sinceReferenceDate(-1e9)}),
    [](const auto& info) {
        return std::string(info.param.format == PropertyListFormat::xml ? "xml" : "binary") +
               std::to_string(info.index);
    });

TEST(PropertyListDates, ComeBackAsExactlyAsTheFormStoresThem) {
    // Binary dates hold the double we keep; XML dates whole seconds, from year 1 to 9999. Many
    // of these lie outside 1933-2068 or carry a fraction, a negative one among them.
    const double since1970[] = {
        1709474709.123456,    // now-ish, with microseconds and more
        1709474709.000000119, // below a microsecond
        -2208988800.25,       // 1900, a quarter second before a whole one
        978307199.5,          // half a second before the reference date
        978307200.0,          // the reference date itself
        4102444800.75,        // 2100
        -62135596800.0,       // year 1
        253402300799.0,       // the last second of year 9999
    };
    Array dates;
    for (double seconds : since1970)
        dates.push_back(Date::since1970(seconds));
    // The same date twice, and a string that looks like a date element.
    dates.push_back(Date::since1970(since1970[0]));
    // Has to stay a string: the XML writer must escape its brackets, or the reader would find an
    // element where text belongs.
    dates.push_back("<date>2001-01-01T00:00:00Z</date>");
    const PropertyListValue value = Dictionary{{"dates", dates}, {"one", dates[2]}};

    EXPECT_EQ(PropertyListSerialization::propertyList(
                  PropertyListSerialization::data(value, PropertyListFormat::binary)),
              value);

    // The values expected from XML: each date is floored to a whole second, so -2208988800.25
    // becomes -2208988801, the last second of 1899. asDate() gives null for the string, which is
    // passed on as it is.
    Array wholeSeconds;
    for (const auto& date : dates) {
        if (const auto* d = date.asDate())
            wholeSeconds.push_back(Date::since1970(std::floor(d->timeIntervalSince1970())));
        else
            wholeSeconds.push_back(date);
    }
    const PropertyListValue xmlBack = Dictionary{{"dates", wholeSeconds}, {"one", wholeSeconds[2]}};
    const Data xml = PropertyListSerialization::data(value, PropertyListFormat::xml);
    EXPECT_EQ(PropertyListSerialization::propertyList(xml), xmlBack);
    const std::string text(xml.begin(), xml.end());
    EXPECT_NE(text.find("<date>0001-01-01T00:00:00Z</date>"), std::string::npos) << text;
    // Rounded down, also before 1970.
    EXPECT_NE(text.find("<date>1899-12-31T23:59:59Z</date>"), std::string::npos) << text;
    EXPECT_NE(text.find("<date>9999-12-31T23:59:59Z</date>"), std::string::npos) << text;
}

TEST(PropertyListBinary, WritesTheLayoutOtherReadersExpect) {
    // {"version": 1}: header, dict, key, integer, offset table and a 32-byte trailer.
    const Data expected = {'b', 'p', 'l', 'i', 's', 't', '0', '0',  0xD1, 0x01, 0x02, 0x57,
                           'v', 'e', 'r', 's', 'i', 'o', 'n', 0x10, 0x01, 0x08, 0x0B, 0x13,
                           0,   0,   0,   0,   0,   0,   1,   1,    0,    0,    0,    0,
                           0,   0,   0,   3,   0,   0,   0,   0,    0,    0,    0,    0,
                           0,   0,   0,   0,   0,   0,   0,   0x15};
    // Compared byte for byte. The dict starts at offset 8, its key at 11 (0x0B) and the integer at
    // 19 (0x13), which are the three table entries; the table itself starts at 21, the 0x15 that
    // ends the trailer.
    EXPECT_EQ(
        PropertyListSerialization::data(Dictionary{{"version", 1}}, PropertyListFormat::binary),
        expected);
    EXPECT_EQ(PropertyListSerialization::propertyList(expected),
              PropertyListValue(Dictionary{{"version", 1}}));
}

TEST(PropertyListBinary, ReadsForeignEncodings) {
    // A single float (0x22), a 16-byte integer and a UTF-16 string with a surrogate pair, each as
    // the top object of its own file.
    const auto file = [](Data object) {
        Data out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        out.insert(out.end(), object.begin(), object.end());
        // Taken before the table is added, so it is the table's own position: a 5-byte object
        // gives 8 + 5 = 13. One byte holds it, so the object must stay below 248 bytes.
        const auto table = static_cast<std::uint8_t>(out.size());
        out.push_back(8);
        const Data trailer = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, table};
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    };
    EXPECT_EQ(PropertyListSerialization::propertyList(file({0x22, 0x3F, 0xC0, 0x00, 0x00})),
              PropertyListValue(1.5));
    // The low four bits of the marker give the width as a power of two: 2^4 = 16 bytes. Fifteen
    // zeros and 42 make a value that fits 64 bits.
    Data big = {0x14};
    for (int i = 0; i < 15; ++i)
        big.push_back(0);
    big.push_back(42);
    EXPECT_EQ(PropertyListSerialization::propertyList(file(big)), PropertyListValue(42));
    // The 1 ends the upper eight bytes, so the value is 2^64. Reading just the lower half would
    // give 0 without an error.
    Data tooBig = {0x14, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 8; ++i)
        tooBig.push_back(0);
    EXPECT_THROW(PropertyListSerialization::propertyList(file(tooBig)), PropertyListError);
    // "é😀": U+00E9, then U+1F600 as D83D DE00.
    EXPECT_EQ(
        PropertyListSerialization::propertyList(file({0x63, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00})),
        PropertyListValue("\xC3\xA9\xF0\x9F\x98\x80"));
    // A lone surrogate cannot be UTF-8 and becomes U+FFFD.
    EXPECT_EQ(PropertyListSerialization::propertyList(file({0x61, 0xD8, 0x3D})),
              PropertyListValue("\xEF\xBF\xBD"));
    EXPECT_EQ(PropertyListSerialization::propertyList(file({0x62, 0xDE, 0x00, 0x00, 0x41})),
              PropertyListValue("\xEF\xBF\xBD"
                                "A"));
    // -1 in 16 bytes fits 64 bits.
    EXPECT_EQ(PropertyListSerialization::propertyList(file(Data(1, 0x14) + Data(16, 0xFF))),
              PropertyListValue(-1));
}

// A file with `objects` laid out one after another, all offsets 1 byte, refs 1 byte.
Data handMade(const std::vector<Data>& objects, std::uint8_t top = 0) {
    Data out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint8_t> offsets;
    for (const auto& object : objects) {
        // Recorded before the object is appended, so it is where the object starts. The position
        // in this list is the number other objects use to refer to it.
        offsets.push_back(static_cast<std::uint8_t>(out.size()));
        out.insert(out.end(), object.begin(), object.end());
    }
    // Header and objects together must stay within 255 bytes, since the offsets and the table
    // position are cut to one byte.
    const auto table = static_cast<std::uint8_t>(out.size());
    out.insert(out.end(), offsets.begin(), offsets.end());
    const Data trailer = {
        0, 0, 0, 0, 0, 0, 1, 1,   0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(objects.size()),
        0, 0, 0, 0, 0, 0, 0, top, 0, 0, 0, 0, 0, 0, 0, table};
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

struct CorruptCase {
    const char* name;
    Data bytes;
};

class PropertyListCorrupt : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(PropertyListCorrupt, IsAnErrorNotACrash) {
    EXPECT_THROW(PropertyListSerialization::propertyList(GetParam().bytes), PropertyListError);
}

// fromEnd counts the last byte as 1. In the 32-byte trailer, 26 is the offset width, 25 the
// reference width, 17 the low byte of the object count, 9 that of the top object and 1 that of the
// table position.
Data withTrailerByte(Data bytes, std::size_t fromEnd, std::uint8_t value) {
    bytes[bytes.size() - fromEnd] = value;
    return bytes;
}

// An array holding one string, "x". Its objects take bytes 8 to 11, the two-entry table 12 and 13,
// and the trailer the last 32 of 46 bytes.
const Data kValid = handMade({{0xA1, 0x01}, {0x51, 'x'}});

Data offsetPointingIntoTable() {
    Data bytes = kValid;
    const std::size_t table = bytes.size() - 32 - 2;
    bytes[table] = static_cast<std::uint8_t>(table); // the first object "starts" in the table
    return bytes;
}

// [data, date] where the date's bytes lie inside the data: the two would read differently once
// the date is handed on.
Data dateInsideData() {
    Data out = bytesOf("bplist00");
    // The array is at 8, the data marker at 11 and its nine bytes at 12 to 20. The first of those
    // nine, 0x33, is a date marker, and the eight after it are the date's value.
    out = out + Data{0xA2, 0x01, 0x02} + Data{0x49, 0x33, 0x41, 0xC0, 0, 0, 0, 0, 0, 0};
    // The third offset, 12, points into the data object, so both objects claim the same bytes.
    out = out + Data{8, 11, 12};
    Data trailer(32, 0);
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = 3;
    trailer[31] = 21;
    return out + trailer;
}

// The trailer cases change one byte of kValid. otherVersion is 48 bytes long, more than header and
// trailer need, so its length is no reason to refuse it. stringPastEnd and hugeArrayCount claim
// 2^63 - 1 characters and 2^62 elements in files of 52 bytes. The two entity cases show that a
// definition inside the document, inline or naming a file, ends in the error as well.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PropertyListCorrupt,
    ::testing::Values(
        CorruptCase{"empty", {}}, CorruptCase{"headerOnly", bytesOf("bplist00")},
        CorruptCase{"otherVersion", bytesOf("bplist15" + std::string(40, '\0'))},
        CorruptCase{"offsetSizeZero", withTrailerByte(kValid, 26, 0)},
        CorruptCase{"refSizeNine", withTrailerByte(kValid, 25, 9)},
        CorruptCase{"topOutOfRange", withTrailerByte(kValid, 9, 2)},
        CorruptCase{"noObjects", withTrailerByte(kValid, 17, 0)},
        CorruptCase{"tableInTrailer", withTrailerByte(kValid, 1, 0xF0)},
        CorruptCase{"tableInHeader", withTrailerByte(kValid, 1, 2)},
        CorruptCase{"objectCountPastTable", withTrailerByte(kValid, 17, 200)},
        CorruptCase{"offsetIntoTable", offsetPointingIntoTable()},
        CorruptCase{"refOutOfRange", handMade({{0xA1, 0x07}, {0x51, 'x'}})},
        CorruptCase{"selfCycle", handMade({{0xA1, 0x00}})},
        CorruptCase{"twoStepCycle", handMade({{0xA1, 0x01}, {0xA1, 0x00}})},
        CorruptCase{"keyNotString", handMade({{0xD1, 0x01, 0x01}, {0x10, 0x05}})},
        CorruptCase{"stringPastEnd",
                    handMade({{0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}})},
        CorruptCase{"hugeArrayCount", handMade({{0xAF, 0x13, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x00}})},
        CorruptCase{"countNotInteger", handMade({{0x4F, 0x51, 'x'}})},
        CorruptCase{"utf16PastEnd", handMade({{0x65, 0x00, 'a'}})},
        CorruptCase{"nonAsciiInAscii", handMade({{0x51, 0xC3}})},
        CorruptCase{"uid", handMade({{0x80, 0x01}})}, CorruptCase{"null", handMade({{0x00}})},
        CorruptCase{"nulInAscii", handMade({{0x53, 'a', 0x00, 'b'}})},
        CorruptCase{"nulInUtf16", handMade({{0x62, 0x00, 0x00, 0x00, 'A'}})},
        CorruptCase{"dateInsideData", dateInsideData()},
        CorruptCase{"realOfSixteenBytes",
                    handMade({{0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}})},
        CorruptCase{"dateMarkerVariant", handMade({{0x34, 0, 0, 0, 0, 0, 0, 0, 0}})},
        CorruptCase{"xmlGarbage", bytesOf("not a property list")},
        CorruptCase{"xmlUnterminated", bytesOf("<plist><dict><key>a</key><string>b")},
        CorruptCase{"xmlMismatchedEnd", bytesOf("<plist><array></dict></plist>")},
        CorruptCase{"xmlUnknownElement", bytesOf("<plist><float>1</float></plist>")},
        CorruptCase{"xmlBadInteger", bytesOf("<plist><integer>12a</integer></plist>")},
        CorruptCase{"xmlIntegerOverflow",
                    bytesOf("<plist><integer>99999999999999999999</integer></plist>")},
        CorruptCase{"xmlBadDate", bytesOf("<plist><date>2024-13-01T00:00:00Z</date></plist>")},
        CorruptCase{"xmlKeyWithoutValue", bytesOf("<plist><dict><key>a</key></dict></plist>")},
        CorruptCase{"xmlChildInString", bytesOf("<plist><string>a<b/></string></plist>")},
        CorruptCase{"xmlUnknownEntity", bytesOf("<plist><string>&bogus;</string></plist>")},
        CorruptCase{"xmlNulReference", bytesOf("<plist><string>&#0;</string></plist>")},
        CorruptCase{"xmlBadBase64", bytesOf("<plist><data>!!!!</data></plist>")},
        CorruptCase{"xmlInvalidUtf8", bytesOf("<plist><string>\xC3(</string></plist>")},
        CorruptCase{"xmlTrailingContent", bytesOf("<plist><true/></plist><plist/>")},
        CorruptCase{"xmlEmptyPlist", bytesOf("<plist></plist>")},
        CorruptCase{"xmlWhitespaceOnly", bytesOf(" \n\t")},
        CorruptCase{"xmlHexInteger", bytesOf("<plist><integer>0x10</integer></plist>")},
        CorruptCase{"xmlRealWord", bytesOf("<plist><real>abc</real></plist>")},
        CorruptCase{"xmlRealOverflow", bytesOf("<plist><real>1e400</real></plist>")},
        CorruptCase{"xmlGarbageDate", bytesOf("<plist><date>garbage</date></plist>")},
        CorruptCase{"xmlTextInBoolean", bytesOf("<plist><true>x</true></plist>")},
        CorruptCase{"xmlNulCharacter",
                    bytesOf(std::string("<plist><string>a\0b</string></plist>", 36))},
        CorruptCase{"xmlInternalEntity",
                    bytesOf("<!DOCTYPE plist [<!ENTITY x \"boom\">]><plist><string>&x;</string>"
                            "</plist>")},
        CorruptCase{"xmlExternalEntity",
                    bytesOf("<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                            "<plist><string>&x;</string></plist>")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyListBinary, DeepChainIsRefusedBeyondTheNestingLimit) {
    // Each array holds the next: nesting deeper than the limit, without any cycle.
    const int depth = PropertyListSerialization::kMaximumDepth + 10;
    Data out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint16_t> offsets;
    for (int i = 0; i < depth; ++i) {
        offsets.push_back(static_cast<std::uint16_t>(out.size()));
        if (i + 1 < depth) {
            // 0xA1 is an array of one element, followed by a two-byte reference to the next
            // object, so each link takes 3 bytes. A one-byte reference could not number objects
            // past 255.
            out.insert(out.end(), {0xA1, static_cast<std::uint8_t>((i + 1) >> 8),
                                   static_cast<std::uint8_t>(i + 1)});
        } else {
            out.push_back(0x08);
        }
    }
    const std::size_t table = out.size();
    for (auto offset : offsets)
        out.insert(out.end(),
                   {static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset)});
    // Fields left at zero include the top object, so reading starts at the outermost array. Offset
    // and reference width are both 2, and the count and the table position are split into high and
    // low byte.
    Data trailer(32, 0);
    trailer[6] = 2;
    trailer[7] = 2;
    trailer[14] = static_cast<std::uint8_t>(depth >> 8);
    trailer[15] = static_cast<std::uint8_t>(depth);
    trailer[30] = static_cast<std::uint8_t>(table >> 8);
    trailer[31] = static_cast<std::uint8_t>(table);
    out.insert(out.end(), trailer.begin(), trailer.end());
    EXPECT_THROW(PropertyListSerialization::propertyList(out), PropertyListError);
}

TEST(PropertyListBinary, SharedReferencesThatFanOutExponentiallyAreRefused) {
    // Object i is [i+1, i+1]: 48 objects expand to 2^48 nodes.
    std::vector<Data> objects;
    for (int i = 0; i < 47; ++i)
        objects.push_back(
            {0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
    objects.push_back({0x09});
    // The 48 levels are fewer than the 61 nested arrays that everyKind gets through, so the
    // nesting limit does not stop this file of 230 bytes; the refusal has to come from a bound on
    // the expansion itself.
    EXPECT_THROW(PropertyListSerialization::propertyList(handMade(objects)), PropertyListError);
}

TEST(PropertyListBinary, NestedArraysClaimingSharedElementsAreAnErrorWithinAMemoryLimit) {
    const Data bytes = testing::nestedArraysClaimingSharedElements();
    EXPECT_GT(bytes.size(), 130'000u);
    EXPECT_LT(bytes.size(), 140'000u);
    EXPECT_THROW(PropertyListSerialization::propertyList(bytes), PropertyListError);
    if (!testing::kCanLimitAddressSpace)
        GTEST_SKIP() << "no address-space limit under a sanitizer";
    // Trusting the counts would reserve about 1.9 GB here.
    EXPECT_EXIT(
        {
            testing::limitAddressSpace(256u << 20);
            try {
                (void)PropertyListSerialization::propertyList(bytes);
            } catch (const PropertyListError&) {
                // The exit code tells the outcomes apart: 0 for the reported error, 2 for memory
                // running out, 1 for a parse that returns normally. _Exit leaves at once, without
                // running static destructors.
                std::_Exit(0);
            } catch (const std::bad_alloc&) {
                std::_Exit(2);
            }
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PropertyListBinary, SharedReferencesWithoutCyclesAreFine) {
    // The same string used as key and as value in two dictionaries is not a cycle.
    const Data bytes = handMade({{0xA2, 0x01, 0x01}, {0xD1, 0x02, 0x02}, {0x51, 'k'}});
    // Object 1 is a dictionary reached twice from the array, and object 2 serves as key and value.
    // Cycle detection may therefore object only to a reference that leads back to an object still
    // being read, not to one seen before.
    const PropertyListValue expected = Array{Dictionary{{"k", "k"}}, Dictionary{{"k", "k"}}};
    EXPECT_EQ(PropertyListSerialization::propertyList(bytes), expected);
}

// A kept result's manifest with metadata: small, but every kind of object and both count forms.
PropertyListValue manifestSample() {
    // Size matters here: the fuzz test parses the whole file four times for each of its bytes, so
    // the work grows with the square of the length.
    return Dictionary{
        {"version", 1},
        {"photoId", "8D1F-Ã©/L0/001"},
        {"createdAt", Date::since1970(1709474709.5)},
        {"metadata", Dictionary{{"{Exif}", Dictionary{{"DateTimeOriginal", "2024:03:03 14:05:09"},
                                                      {"ISO", Array{100, 70000}}}},
                                {"ratio", 1.5},
                                {"flag", true},
                                {"thumbnail", Data(20, 0xAB)},
                                {"long", "a string of more than fifteen bytes"},
                                {"big", Array{-1, 5000000000LL}}}},
    };
}

// Every truncation and every single-byte change (four ways) of valid files: each parse either
// succeeds or reports a PropertyListError; nothing else may happen.
TEST(PropertyListFuzz, TruncationsAndByteFlipsNeverCrash) {
    const PropertyListValue value = manifestSample();
    for (const auto format : {PropertyListFormat::binary, PropertyListFormat::xml}) {
        const Data valid = PropertyListSerialization::data(value, format);
        for (std::size_t length = 0; length < valid.size(); ++length) {
            const Data truncated(valid.begin(),
                                 valid.begin() + static_cast<std::ptrdiff_t>(length));
            try {
                PropertyListSerialization::propertyList(truncated);
            } catch (const PropertyListError&) {
            }
        }
        for (std::size_t at = 0; at < valid.size(); ++at) {
            // In a binary marker byte 0x01 alters the low half, which holds the size, and 0x10 the
            // type: 0x51, a one-character string, becomes 0x50, an empty one, or 0x41, one byte of
            // data. XOR with a nonzero value always changes the byte.
            for (std::uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
                Data changed = valid;
                changed[at] ^= flip;
                try {
                    // No result is checked, because a damaged file may still be valid, for
                    // instance when a letter inside a string has changed. Any other exception
                    // leaves the test body and fails it.
                    PropertyListSerialization::propertyList(changed);
                } catch (const PropertyListError&) {
                }
            }
        }
    }
}

TEST(PropertyListXml, ReadsWhatHandsAndOtherToolsWrite) {
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<!-- a comment before the root -->
<plist version="1.0">
<dict>
    <key>escaped</key>      <string>&lt;a &amp; b&gt; &#233;&#x1F600; <![CDATA[<raw>]]></string>
    <key>yes</key>          <true></true>
    <key>no</key>           <false/>
    <!-- a comment between entries -->
    <key>negative</key>     <integer> -12 </integer>
    <key>plus</key>         <integer>+7</integer>
    <key>real</key>         <real>2.5e3</real>
    <key>infinite</key>     <real>+infinity</real>
    <key>date</key>         <date>2001-01-01T00:00:01Z</date>
    <key>fraction</key>     <date>2001-01-01T00:00:00.5Z</date>
    <key>data</key>         <data>
        aGVs
        bG8=
    </data>
    <key>empty</key>        <string/>
    <key>list</key>         <array/>
</dict>
</plist>
)";
    // Character references and CDATA join the text around them into one string. Spaces around -12
    // and line breaks inside the base64 are skipped, so aGVs and bG8= give "hello". The reference
    // date is the start of 2001, so one second past it is 1.
    const PropertyListValue expected = Dictionary{
        {"escaped", "<a & b> \xC3\xA9\xF0\x9F\x98\x80 <raw>"},
        {"yes", true},
        {"no", false},
        {"negative", -12},
        {"plus", 7},
        {"real", 2500.0},
        {"infinite", std::numeric_limits<double>::infinity()},
        {"date", Date::sinceReferenceDate(1)},
        {"fraction", Date::sinceReferenceDate(0.5)},
        {"data", bytesOf("hello")},
        {"empty", ""},
        {"list", Array{}},
    };
    EXPECT_EQ(PropertyListSerialization::propertyList(std::string_view(text)), expected);
}

TEST(PropertyListXml, ReadsFormsBeyondThePlainOne) {
    // A byte-order mark, an attribute holding '>', an empty key, entities and a comment inside
    // numbers, markup inside comments and CDATA, and a fraction of a second: all read as they
    // always did.
    struct Case {
        const char* name;
        std::string text;
        PropertyListValue expected;
    };
    // &#49; is the digit 1, and the comment after it does not split the number, so 12 comes out.
    // The fraction of a second counts forward also before 1970: -2208988800 + 0.25. Inside CDATA
    // &amp; stays as written, and the trailing CR LF is kept.
    const Case cases[] = {
        {"byteOrderMark", "\xEF\xBB\xBF<plist><true/></plist>", true},
        {"attributeWithBracket", "<plist version=\"1.0\" note='a>b'><false/></plist>", false},
        {"emptyKey", "<plist><dict><key/><integer>1</integer></dict></plist>", Dictionary{{"", 1}}},
        {"entityInInteger", "<plist><integer>&#49;<!-- one -->2</integer></plist>", 12},
        {"negativeZero", "<plist><real>-0.0</real></plist>", -0.0},
        {"smallestSubnormal", "<plist><real>5e-324</real></plist>", 5e-324},
        {"fractionOfASecond", "<plist><date>1900-01-01T00:00:00.25Z</date></plist>",
         Date::since1970(-2208988800.0 + 0.25)},
        {"rootWithoutPlist", "<array><string>a</string></array>", Array{"a"}},
        {"markupInCommentAndCdata",
         "<plist><string>a<!-- <b> & --><![CDATA[&amp;<c>]]>\r\n</string></plist>",
         "a&amp;<c>\r\n"},
    };
    for (const auto& c : cases) {
        PropertyListValue value;
        EXPECT_NO_THROW(value = PropertyListSerialization::propertyList(std::string_view(c.text)))
            << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
    }
    // -0.0 == 0.0 holds for doubles, so an ordinary comparison cannot show a lost sign; the sign
    // bit is read instead. The text "-0" has no decimal point, yet must still give a negative
    // zero.
    const auto negativeZero =
        PropertyListSerialization::propertyList(std::string_view("<plist><real>-0</real></plist>"));
    ASSERT_NE(negativeZero.asReal(), nullptr);
    EXPECT_TRUE(std::signbit(*negativeZero.asReal()));
}

TEST(PropertyListXml, NanSurvivesARoundTrip) {
    for (const auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
        const auto bytes =
            PropertyListSerialization::data(std::numeric_limits<double>::quiet_NaN(), format);
        const PropertyListValue value = PropertyListSerialization::propertyList(bytes);
        const auto* back = value.asReal();
        ASSERT_NE(back, nullptr);
        // NaN is unequal to itself, so a comparison with the original value would not work here.
        EXPECT_TRUE(std::isnan(*back));
    }
}

TEST(PropertyListValidity, RefusesWhatAFormCannotHold) {
    struct Case {
        const char* name;
        PropertyListValue value;
        bool xml;
        bool binary;
    };
    // XML 1.0 cannot carry the character 0x07, while the binary form stores it. year10000 is one
    // second after the last date the XML form can write, and an infinite date fits only as a raw
    // double. NUL is refused in both forms; the explicit lengths keep it from ending the literal
    // early.
    const Case cases[] = {
        {"plain", Dictionary{{"a", "b"}}, true, true},
        {"invalidUtf8Value", Dictionary{{"a", "\xFF"}}, false, false},
        {"invalidUtf8Key", Dictionary{{"\xC3", 1}}, false, false},
        {"controlCharacter", "bell\x07", false, true},
        {"tabAndNewline", "a\tb\nc", true, true},
        {"nulInString", std::string("a\0b", 3), false, false},
        {"nulInKey", Dictionary{{std::string("k\0", 2), 1}}, false, false},
        {"year10000", Date::since1970(253402300800.0), false, true},
        {"infiniteDate", Date::sinceReferenceDate(std::numeric_limits<double>::infinity()), false,
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PropertyListSerialization::isValid(c.value, PropertyListFormat::xml), c.xml)
            << c.name;
        EXPECT_EQ(PropertyListSerialization::isValid(c.value, PropertyListFormat::binary), c.binary)
            << c.name;
        // isValid() and data() have to agree: what the one refuses, the other throws on instead of
        // writing.
        if (!c.binary) {
            EXPECT_THROW(PropertyListSerialization::data(c.value, PropertyListFormat::binary),
                         PropertyListError)
                << c.name;
        }
    }
    // Starting from an empty array, the loop makes kMaximumDepth + 2 nested arrays. Nothing else
    // is wrong with the value, so depth alone decides.
    Array tooDeep;
    for (int i = 0; i < PropertyListSerialization::kMaximumDepth + 1; ++i)
        tooDeep = Array{PropertyListValue(tooDeep)};
    EXPECT_FALSE(PropertyListSerialization::isValid(tooDeep, PropertyListFormat::binary));
}

TEST(PropertyListValue, TypedReadsAnswerOnlyForTheirType) {
    const PropertyListValue integer = 5;
    EXPECT_EQ(integer.type(), PropertyListValue::Type::integer);
    ASSERT_NE(integer.asInteger(), nullptr);
    EXPECT_EQ(*integer.asInteger(), 5);
    EXPECT_EQ(integer.asReal(), nullptr);
    EXPECT_EQ(integer.asBoolean(), nullptr);
    // Equality takes the type into account, so the round-trip comparisons would notice an integer
    // that came back as a real.
    EXPECT_NE(PropertyListValue(5), PropertyListValue(5.0));
    // A string literal converts to bool by a built-in pointer conversion, so without a constructor
    // for text it could end up as a boolean.
    EXPECT_EQ(PropertyListValue("text").type(), PropertyListValue::Type::string);
    EXPECT_EQ(PropertyListValue(true).type(), PropertyListValue::Type::boolean);
}

} // namespace
} // namespace foundation
