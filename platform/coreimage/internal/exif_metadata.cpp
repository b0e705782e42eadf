// EXIF read and written through libexif, mapped to and from the property dictionaries by a table
// of the tags the app's photos carry (camera, dates, exposure, lens, GPS). The block a file
// stored is kept beside the dictionaries as it was; writing starts from it, so the tags outside
// the table (unknown ones, maker notes) are carried too.
#include "platform/coreimage/image_error.h"
#include "platform/coreimage/internal/codecs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <libexif/exif-data.h>
#include <memory>
#include <set>
#include <string>

namespace ci::internal {

namespace {

// How a tag's value looks in the property dictionaries. A coordinate is three rationals shown as
// one number of degrees, and a time is three rationals shown as text; integers and reals become
// arrays. readValue and writeValue each switch on it, so a new kind needs a case in both.
enum class Kind { text, integer, integers, real, reals, coordinate, time };

// One row ties a tag in a directory to a key in a property dictionary. readExif and writeExif both
// walk the rows, and inTable uses them to decide which stored entries the dictionaries replace, so
// adding a row also stops the stored entry of that tag from being carried over by itself.
struct Tag {
    const char* dictionary;
    ExifIfd ifd;
    ExifTag tag;
    // Used for writing only; reading goes by the format the file's entry states, so a pixel
    // dimension stored as SHORT is read although it is written as LONG.
    ExifFormat format;
    Kind kind;
    const char* key;
};

// clang-format off
const Tag kTags[] = {
    {"{TIFF}", EXIF_IFD_0, ExifTag(0x0112), EXIF_FORMAT_SHORT, Kind::integer, "Orientation"},
    {"{TIFF}", EXIF_IFD_0, ExifTag(0x010F), EXIF_FORMAT_ASCII, Kind::text, "Make"},
    {"{TIFF}", EXIF_IFD_0, ExifTag(0x0110), EXIF_FORMAT_ASCII, Kind::text, "Model"},
    {"{TIFF}", EXIF_IFD_0, ExifTag(0x0131), EXIF_FORMAT_ASCII, Kind::text, "Software"},
    {"{TIFF}", EXIF_IFD_0, ExifTag(0x0132), EXIF_FORMAT_ASCII, Kind::text, "DateTime"},
    {"{TIFF}", EXIF_IFD_0, ExifTag(0x013B), EXIF_FORMAT_ASCII, Kind::text, "Artist"},
    {"{TIFF}", EXIF_IFD_0, ExifTag(0x8298), EXIF_FORMAT_ASCII, Kind::text, "Copyright"},
    {"{TIFF}", EXIF_IFD_0, ExifTag(0x010E), EXIF_FORMAT_ASCII, Kind::text, "ImageDescription"},
    {"{TIFF}", EXIF_IFD_0, ExifTag(0x013C), EXIF_FORMAT_ASCII, Kind::text, "HostComputer"},
    {"{TIFF}", EXIF_IFD_0, ExifTag(0x011A), EXIF_FORMAT_RATIONAL, Kind::real, "XResolution"},
    {"{TIFF}", EXIF_IFD_0, ExifTag(0x011B), EXIF_FORMAT_RATIONAL, Kind::real, "YResolution"},
    {"{TIFF}", EXIF_IFD_0, ExifTag(0x0128), EXIF_FORMAT_SHORT, Kind::integer, "ResolutionUnit"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x829A), EXIF_FORMAT_RATIONAL, Kind::real, "ExposureTime"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x829D), EXIF_FORMAT_RATIONAL, Kind::real, "FNumber"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x8822), EXIF_FORMAT_SHORT, Kind::integer, "ExposureProgram"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x8827), EXIF_FORMAT_SHORT, Kind::integers, "ISOSpeedRatings"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9003), EXIF_FORMAT_ASCII, Kind::text, "DateTimeOriginal"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9004), EXIF_FORMAT_ASCII, Kind::text, "DateTimeDigitized"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9010), EXIF_FORMAT_ASCII, Kind::text, "OffsetTime"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9011), EXIF_FORMAT_ASCII, Kind::text, "OffsetTimeOriginal"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9012), EXIF_FORMAT_ASCII, Kind::text, "OffsetTimeDigitized"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9201), EXIF_FORMAT_SRATIONAL, Kind::real, "ShutterSpeedValue"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9202), EXIF_FORMAT_RATIONAL, Kind::real, "ApertureValue"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9203), EXIF_FORMAT_SRATIONAL, Kind::real, "BrightnessValue"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9204), EXIF_FORMAT_SRATIONAL, Kind::real, "ExposureBiasValue"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9205), EXIF_FORMAT_RATIONAL, Kind::real, "MaxApertureValue"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9206), EXIF_FORMAT_RATIONAL, Kind::real, "SubjectDistance"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9207), EXIF_FORMAT_SHORT, Kind::integer, "MeteringMode"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9208), EXIF_FORMAT_SHORT, Kind::integer, "LightSource"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9209), EXIF_FORMAT_SHORT, Kind::integer, "Flash"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x920A), EXIF_FORMAT_RATIONAL, Kind::real, "FocalLength"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9290), EXIF_FORMAT_ASCII, Kind::text, "SubsecTime"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9291), EXIF_FORMAT_ASCII, Kind::text, "SubsecTimeOriginal"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0x9292), EXIF_FORMAT_ASCII, Kind::text, "SubsecTimeDigitized"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA001), EXIF_FORMAT_SHORT, Kind::integer, "ColorSpace"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA002), EXIF_FORMAT_LONG, Kind::integer, "PixelXDimension"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA003), EXIF_FORMAT_LONG, Kind::integer, "PixelYDimension"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA217), EXIF_FORMAT_SHORT, Kind::integer, "SensingMethod"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA402), EXIF_FORMAT_SHORT, Kind::integer, "ExposureMode"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA403), EXIF_FORMAT_SHORT, Kind::integer, "WhiteBalance"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA404), EXIF_FORMAT_RATIONAL, Kind::real, "DigitalZoomRatio"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA405), EXIF_FORMAT_SHORT, Kind::integer, "FocalLenIn35mmFilm"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA406), EXIF_FORMAT_SHORT, Kind::integer, "SceneCaptureType"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA430), EXIF_FORMAT_ASCII, Kind::text, "CameraOwnerName"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA431), EXIF_FORMAT_ASCII, Kind::text, "BodySerialNumber"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA432), EXIF_FORMAT_RATIONAL, Kind::reals, "LensSpecification"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA433), EXIF_FORMAT_ASCII, Kind::text, "LensMake"},
    {"{Exif}", EXIF_IFD_EXIF, ExifTag(0xA434), EXIF_FORMAT_ASCII, Kind::text, "LensModel"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x0001), EXIF_FORMAT_ASCII, Kind::text, "LatitudeRef"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x0002), EXIF_FORMAT_RATIONAL, Kind::coordinate, "Latitude"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x0003), EXIF_FORMAT_ASCII, Kind::text, "LongitudeRef"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x0004), EXIF_FORMAT_RATIONAL, Kind::coordinate, "Longitude"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x0005), EXIF_FORMAT_BYTE, Kind::integer, "AltitudeRef"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x0006), EXIF_FORMAT_RATIONAL, Kind::real, "Altitude"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x0007), EXIF_FORMAT_RATIONAL, Kind::time, "TimeStamp"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x000C), EXIF_FORMAT_ASCII, Kind::text, "SpeedRef"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x000D), EXIF_FORMAT_RATIONAL, Kind::real, "Speed"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x0010), EXIF_FORMAT_ASCII, Kind::text, "ImgDirectionRef"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x0011), EXIF_FORMAT_RATIONAL, Kind::real, "ImgDirection"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x0017), EXIF_FORMAT_ASCII, Kind::text, "DestBearingRef"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x0018), EXIF_FORMAT_RATIONAL, Kind::real, "DestBearing"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x001D), EXIF_FORMAT_ASCII, Kind::text, "DateStamp"},
    {"{GPS}", EXIF_IFD_GPS, ExifTag(0x001F), EXIF_FORMAT_RATIONAL, Kind::real, "HPositioningError"},
};
// clang-format on

struct ExifDataRef {
    // Owned: the destructor gives up this reference, and null stands for a failed allocation.
    ExifData* data = nullptr;
    ~ExifDataRef() {
        if (data)
            exif_data_unref(data);
    }
};

// ---- Reading ----

bool isIntegerFormat(ExifFormat f) {
    return f == EXIF_FORMAT_SHORT || f == EXIF_FORMAT_LONG || f == EXIF_FORMAT_BYTE ||
           f == EXIF_FORMAT_SSHORT || f == EXIF_FORMAT_SLONG;
}

bool isRationalFormat(ExifFormat f) {
    return f == EXIF_FORMAT_RATIONAL || f == EXIF_FORMAT_SRATIONAL;
}

// Component i of an integer entry, which the caller has checked to lie inside the entry's data. A
// double holds every 32-bit integer exactly, so the casts back to int64 in readValue lose nothing.
double integerAt(const ExifEntry* e, unsigned i, ExifByteOrder order) {
    const std::size_t size = exif_format_get_size(e->format);
    const unsigned char* p = e->data + i * size;
    switch (e->format) {
    case EXIF_FORMAT_BYTE:
        return p[0];
    case EXIF_FORMAT_SHORT:
        return exif_get_short(p, order);
    case EXIF_FORMAT_SSHORT:
        return exif_get_sshort(p, order);
    case EXIF_FORMAT_LONG:
        return exif_get_long(p, order);
    case EXIF_FORMAT_SLONG:
        return exif_get_slong(p, order);
    default:
        return 0;
    }
}

// Reads any format other than RATIONAL as signed, so callers check isRationalFormat first. A zero
// denominator, which files use for an unknown value, gives nothing instead of an infinity.
std::optional<double> rationalAt(const ExifEntry* e, unsigned i, ExifByteOrder order) {
    const unsigned char* p = e->data + i * exif_format_get_size(e->format);
    if (e->format == EXIF_FORMAT_RATIONAL) {
        const ExifRational r = exif_get_rational(p, order);
        if (r.denominator == 0)
            return std::nullopt;
        return static_cast<double>(r.numerator) / r.denominator;
    }
    const ExifSRational r = exif_get_srational(p, order);
    if (r.denominator == 0)
        return std::nullopt;
    return static_cast<double>(r.numerator) / r.denominator;
}

// Converts an entry to the JSON its row asks for, or to nothing when the stored format does not
// suit the kind; readExif then leaves the key out and goes on with the next tag.
std::optional<nlohmann::json> readValue(const Tag& t, const ExifEntry* e, ExifByteOrder order) {
    const std::size_t unit = exif_format_get_size(e->format);
    // This one check covers every component, so the loops below can index up to e->components
    // without testing bounds again.
    if (unit == 0 || e->components == 0 || !e->data || e->size < unit * e->components)
        return std::nullopt;
    switch (t.kind) {
    case Kind::text: {
        if (e->format != EXIF_FORMAT_ASCII)
            return std::nullopt;
        const char* s = reinterpret_cast<const char*>(e->data);
        // The text may lack its closing NUL; it ends at the first NUL or, failing that, at the end
        // of the entry.
        return std::string(s, strnlen(s, e->size));
    }
    case Kind::integer:
        if (!isIntegerFormat(e->format))
            return std::nullopt;
        return static_cast<std::int64_t>(integerAt(e, 0, order));
    case Kind::integers: {
        if (!isIntegerFormat(e->format))
            return std::nullopt;
        nlohmann::json a = nlohmann::json::array();
        for (unsigned i = 0; i < e->components; ++i)
            a.push_back(static_cast<std::int64_t>(integerAt(e, i, order)));
        return a;
    }
    case Kind::real: {
        // A whole number stored where a rational is expected is taken as it is.
        if (isIntegerFormat(e->format))
            return integerAt(e, 0, order);
        if (!isRationalFormat(e->format))
            return std::nullopt;
        auto v = rationalAt(e, 0, order);
        if (!v)
            return std::nullopt;
        return *v;
    }
    case Kind::reals: {
        if (!isRationalFormat(e->format))
            return std::nullopt;
        nlohmann::json a = nlohmann::json::array();
        // An undefined rational becomes 0 here instead of dropping the array, because the position
        // of each number carries its meaning: a lens specification with an unknown aperture keeps
        // its focal lengths in place.
        for (unsigned i = 0; i < e->components; ++i)
            a.push_back(rationalAt(e, i, order).value_or(0.0));
        return a;
    }
    case Kind::coordinate: {
        // Degrees, minutes and seconds as one number of degrees.
        if (!isRationalFormat(e->format) || e->components < 3)
            return std::nullopt;
        // The divisor runs 1, 60, 3600, so 48, 51, 27 gives 48 + 0.85 + 0.0075 = 48.8575. The
        // result has no sign; the hemisphere is in the matching Ref tag, which is read as a text
        // of its own.
        double total = 0, scale = 1;
        for (unsigned i = 0; i < 3; ++i, scale *= 60) {
            auto v = rationalAt(e, i, order);
            if (!v)
                return std::nullopt;
            total += *v / scale;
        }
        return total;
    }
    case Kind::time: {
        if (!isRationalFormat(e->format) || e->components < 3)
            return std::nullopt;
        double v[3];
        for (unsigned i = 0; i < 3; ++i) {
            auto r = rationalAt(e, i, order);
            if (!r)
                return std::nullopt;
            v[i] = *r;
        }
        // A file may state any rational here; reduce before converting so no value overflows.
        auto field = [](double x) { return static_cast<int>(std::fmod(std::max(x, 0.0), 100.0)); };
        char text[32];
        // Hours, minutes and seconds of 7, 5 and 9.5 give "07:05:09.50", the form the time case of
        // writeValue parses again.
        std::snprintf(text, sizeof text, "%02d:%02d:%05.2f", field(v[0]), field(v[1]),
                      std::fmod(std::max(v[2], 0.0), 100.0));
        return std::string(text);
    }
    }
    return std::nullopt;
}

// ---- Writing ----

// The nearest fraction with a denominator up to a million (continued fractions).
std::pair<std::int64_t, std::int64_t> fraction(double v) {
    // NaN and infinities have no fraction and are written as 0/1.
    if (!std::isfinite(v))
        return {0, 1};
    // Beyond what a 32-bit numerator holds the value is stored at that limit.
    v = std::clamp(v, -2e9, 2e9);
    // Whole numbers, the limits of the clamp among them, need no expansion.
    if (v == std::floor(v))
        return {static_cast<std::int64_t>(v), 1};
    const bool negative = v < 0;
    double x = std::abs(v);
    // The two convergents before the first, 0/1 and 1/0, start the recurrence. For 0.008 the first
    // step gives 0/1 and leaves x = 125, and the second gives (125 × 0 + 1) / (125 × 1 + 0) =
    // 1/125.
    std::int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    for (int i = 0; i < 32; ++i) {
        const double a = std::floor(x);
        // Checked in floating point first: the next convergent may not fit in 64 bits.
        if (a * static_cast<double>(k1) + static_cast<double>(k0) > 1e6 ||
            a * static_cast<double>(h1) + static_cast<double>(h0) > 2e9)
            break;
        const std::int64_t ai = static_cast<std::int64_t>(a);
        const std::int64_t h2 = ai * h1 + h0, k2 = ai * k1 + k0;
        h0 = h1;
        h1 = h2;
        k0 = k1;
        k1 = k2;
        // What remains is rounding noise, or zero, which the division below could not take;
        // stopping here keeps 1/125 from growing into a needlessly long fraction.
        if (x - a < 1e-12)
            break;
        x = 1.0 / (x - a);
    }
    if (k1 == 0)
        return {0, 1};
    // The expansion ran on the absolute value, so the sign goes back on the numerator and the
    // denominator stays positive.
    return {negative ? -h1 : h1, k1};
}

// Collects tag values in a libexif data object and serializes them. The put methods encode values
// in big-endian order and replace whatever the tag held before, so the last call for a tag wins;
// save comes after them. Failed allocations throw ImageError.
class Writer {
public:
    Writer() : mem_(exif_mem_new_default()) {
        data_.data = exif_data_new_mem(mem_);
        if (!data_.data)
            throw ImageError("EXIF could not be written");
        // Has to agree with order(), which the put methods encode with: libexif stores an entry's
        // bytes as given and only states this order in the header.
        exif_data_set_byte_order(data_.data, EXIF_BYTE_ORDER_MOTOROLA);
        exif_data_unset_option(data_.data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    }
    // data_ is destroyed after this body has run; libexif's data object holds its own reference to
    // the allocator, so the allocator is still there for it.
    ~Writer() { exif_mem_unref(mem_); }

    // Takes a copy of bytes that are already encoded in order(). The caller keeps size equal to
    // components times the size of the format.
    void put(ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned components, const void* bytes,
             std::size_t size) {
        ExifContent* content = data_.data->ifd[ifd];
        // A directory takes one entry per tag, and libexif ignores a second one, so the old entry
        // has to go first. writeExif relies on this to override values that came from the
        // dictionaries.
        if (ExifEntry* old = exif_content_get_entry(content, tag))
            exif_content_remove_entry(content, old);
        ExifEntry* e = exif_entry_new_mem(mem_);
        if (!e)
            throw ImageError("EXIF could not be written");
        // The entry frees its data through the allocator it was made with, so the buffer has to
        // come from mem_ and not from new or malloc.
        void* buffer = exif_mem_alloc(mem_, static_cast<ExifLong>(size));
        if (!buffer) {
            exif_entry_unref(e);
            throw ImageError("EXIF could not be written");
        }
        std::memcpy(buffer, bytes, size);
        e->data = static_cast<unsigned char*>(buffer);
        e->size = static_cast<unsigned int>(size);
        e->tag = tag;
        e->format = format;
        e->components = components;
        // The tag is set before this call because libexif checks it for a duplicate as it adds the
        // entry.
        exif_content_add_entry(content, e);
        // The directory holds its own reference now; this drops the one from the creation.
        exif_entry_unref(e);
        // Replacements count too, so the number tells only whether anything was put.
        ++count_;
    }

    // EXIF counts the closing NUL as part of the text: "R98" is stored as four components, and an
    // empty string as one.
    void putText(ExifIfd ifd, ExifTag tag, const std::string& s) {
        std::string z = s;
        z.push_back('\0');
        put(ifd, tag, EXIF_FORMAT_ASCII, static_cast<unsigned>(z.size()), z.data(), z.size());
    }

    void putIntegers(ExifIfd ifd, ExifTag tag, ExifFormat format,
                     const std::vector<std::int64_t>& values) {
        // Formats other than BYTE and SHORT are encoded as four bytes below; the table and
        // writeExif pass only LONG besides those two.
        const std::size_t unit = exif_format_get_size(format);
        std::vector<unsigned char> bytes(unit * values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            unsigned char* p = bytes.data() + i * unit;
            const std::int64_t v = values[i];
            if (format == EXIF_FORMAT_BYTE)
                p[0] = static_cast<unsigned char>(v);
            else if (format == EXIF_FORMAT_SHORT)
                exif_set_short(p, order(), static_cast<ExifShort>(v));
            else
                exif_set_long(p, order(), static_cast<ExifLong>(v));
        }
        put(ifd, tag, format, static_cast<unsigned>(values.size()), bytes.data(), bytes.size());
    }

    void putReals(ExifIfd ifd, ExifTag tag, ExifFormat format, const std::vector<double>& values) {
        // A rational is two 32-bit numbers, numerator first, hence 8 bytes a value.
        std::vector<unsigned char> bytes(8 * values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto [n, d] = fraction(values[i]);
            // The unsigned format has no room for a sign, so a negative value is stored as zero
            // there: -1.5 becomes 0/2. As SRATIONAL it is kept as -3/2.
            if (format == EXIF_FORMAT_SRATIONAL)
                exif_set_srational(bytes.data() + 8 * i, order(),
                                   {static_cast<ExifSLong>(n), static_cast<ExifSLong>(d)});
            else
                exif_set_rational(bytes.data() + 8 * i, order(),
                                  {static_cast<ExifLong>(std::max<std::int64_t>(n, 0)),
                                   static_cast<ExifLong>(d)});
        }
        put(ifd, tag, format, static_cast<unsigned>(values.size()), bytes.data(), bytes.size());
    }

    bool hasEntries(ExifIfd ifd) const { return data_.data->ifd[ifd]->count > 0; }
    int count() const { return count_; }

    // Serializes the whole block; libexif puts the six bytes "Exif\0\0" before the TIFF header,
    // and mergedWithStored skips them. The buffer comes from the data object's allocator and is
    // given back to it once copied.
    std::vector<std::uint8_t> save() {
        unsigned char* buffer = nullptr;
        unsigned int size = 0;
        exif_data_save_data(data_.data, &buffer, &size);
        if (!buffer)
            throw ImageError("EXIF could not be written");
        std::vector<std::uint8_t> out(buffer, buffer + size);
        exif_mem_free(mem_, buffer);
        return out;
    }

private:
    ExifByteOrder order() const { return EXIF_BYTE_ORDER_MOTOROLA; }
    ExifMem* mem_;
    ExifDataRef data_;
    int count_ = 0;
};

// A property number as an integer tag value; nothing for values no EXIF integer can hold.
std::optional<std::int64_t> integerValue(const nlohmann::json& v) {
    if (!v.is_number())
        return std::nullopt;
    // Integers and reals go the same way, and a fraction is cut off: 5.9 gives 5. The range is
    // tested before the cast, because converting a double outside int64 is undefined.
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < -4294967296.0 || d > 4294967296.0)
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// Checks the JSON before it writes, so a value of the wrong type puts nothing and returns false.
// writeExif ignores the result: a bad property costs its own tag and not the whole block. The
// stored entry of that tag does not come back either, since mergedWithStored drops every tag the
// table models.
bool writeValue(Writer& w, const Tag& t, const nlohmann::json& v) {
    switch (t.kind) {
    case Kind::text:
        if (!v.is_string())
            return false;
        w.putText(t.ifd, t.tag, v.get<std::string>());
        return true;
    case Kind::integer: {
        const auto value = integerValue(v);
        if (!value)
            return false;
        w.putIntegers(t.ifd, t.tag, t.format, {*value});
        return true;
    }
    case Kind::integers: {
        // A lone number is taken as an array of one, and a single unusable element rejects the
        // whole array. Values that are neither a number nor an array leave the vector empty and
        // are refused below.
        std::vector<std::int64_t> values;
        if (v.is_number()) {
            const auto value = integerValue(v);
            if (!value)
                return false;
            values.push_back(*value);
        } else if (v.is_array()) {
            for (const auto& x : v) {
                const auto value = integerValue(x);
                if (!value)
                    return false;
                values.push_back(*value);
            }
        }
        if (values.empty())
            return false;
        w.putIntegers(t.ifd, t.tag, t.format, values);
        return true;
    }
    case Kind::real:
        if (!v.is_number() || !std::isfinite(v.get<double>()))
            return false;
        w.putReals(t.ifd, t.tag, t.format, {v.get<double>()});
        return true;
    case Kind::reals: {
        if (!v.is_array() || v.empty())
            return false;
        std::vector<double> values;
        for (const auto& x : v) {
            if (!x.is_number() || !std::isfinite(x.get<double>()))
                return false;
            values.push_back(x.get<double>());
        }
        w.putReals(t.ifd, t.tag, t.format, values);
        return true;
    }
    case Kind::coordinate: {
        if (!v.is_number() || !std::isfinite(v.get<double>()))
            return false;
        // The reverse of readValue's coordinate case. The sign is dropped, so the hemisphere
        // reaches the file only through the Ref key of the same dictionary.
        const double deg = std::abs(v.get<double>());
        const double d = std::floor(deg);
        const double m = std::floor((deg - d) * 60);
        // Rounding to a ten-thousandth of a second, about 3 mm on the ground, removes binary
        // noise: 48.8575 leaves 51.45 minutes, and the seconds come out as exactly 27, which
        // fraction stores as 27/1.
        const double s = std::round(((deg - d) * 60 - m) * 60 * 10000) / 10000;
        w.putReals(t.ifd, t.tag, t.format, {d, m, s});
        return true;
    }
    case Kind::time: {
        if (!v.is_string())
            return false;
        // Read as reals: an integer conversion of an out-of-range field is undefined.
        double h = 0, m = 0, s = 0;
        // All three fields are required, while text after them is ignored. The finite checks
        // matter because the conversion also accepts "nan" and "inf". "07:05:09.50" gives 7/1, 5/1
        // and 19/2.
        if (std::sscanf(v.get<std::string>().c_str(), "%lf:%lf:%lf", &h, &m, &s) != 3 ||
            !std::isfinite(h) || !std::isfinite(m) || !std::isfinite(s))
            return false;
        w.putReals(t.ifd, t.tag, t.format, {h, m, s});
        return true;
    }
    }
    return false;
}

// ---- The stored block, kept and amended ----

// The most TIFF bytes a JPEG's APP1 segment holds after its length and "Exif\0\0".
constexpr std::size_t kMaxExifTIFFBytes = 0xFFFF - 2 - 6;

// Indexes the arrays of directories, with kDirectories as their size. The order matters to layOut,
// which goes through them in turn: a directory has to come after the one that holds its pointer.
enum Directory { kIFD0, kExifIFD, kGPSIFD, kInteropIFD, kDirectories };

// A directory entry as raw bytes instead of a decoded value, so tags and types nobody here
// interprets can be written back unchanged. The length of value is count times
// componentSize(type).
struct StoredEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value; // in the structure's byte order
    std::uint32_t storedAt = 0;      // where an out-of-line value was, 0 for an inline one
};

// A TIFF block taken apart. The entries that point to sub-directories are not among the
// directories' entries, since their offsets hold only for the old layout; layOut makes new ones.
struct TIFFStructure {
    bool littleEndian = false;
    std::array<std::vector<StoredEntry>, kDirectories> directories;
};

// Entries with these tags hold the offset of another directory: the first two stand in the first
// directory, the third in the Exif one.
constexpr std::uint16_t kExifPointer = 0x8769, kGPSPointer = 0x8825, kInteropPointer = 0xA005;
constexpr std::uint16_t kMakerNote = 0x927C;

// The bytes of one component (a rational's two halves swap apart); 0 for a type TIFF lacks.
std::size_t componentSize(std::uint16_t type) {
    // Type 13 is an offset to a directory, sized like a LONG. TIFFReader drops entries whose type
    // gives 0, because their length cannot be known.
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
        return 8;
    case 12:
        return 8;
    default:
        return 0;
    }
}

std::size_t swapUnit(std::uint16_t type) {
    // A rational is 8 bytes long but turns around as two 4-byte numbers; reversing all 8 would
    // exchange numerator and denominator. A double does turn around as 8.
    return type == 5 || type == 10 ? 4 : componentSize(type);
}

// Tags of the first directory that point into a picture or state one this block no longer goes
// with: strips and tiles, the thumbnail's data, sub-images, an embedded profile or XMP packet.
bool describesStoredPicture(std::uint16_t tag) {
    // Offsets kept from these entries would lead to bytes that layOut does not carry along.
    // TIFFReader applies this to the first directory only.
    switch (tag) {
    case 0x0100:
    case 0x0101:
    case 0x0111:
    case 0x0117:
    case 0x0144:
    case 0x0145:
    case 0x014A:
    case 0x0201:
    case 0x0202:
    case 0x02BC:
    case 0x8773:
        return true;
    default:
        return false;
    }
}

// Parses a TIFF block for one call of read, which moves the result out. A bad header or first
// directory fails the whole block, whereas a damaged entry or sub-directory costs only itself. The
// bytes are borrowed and have to outlive the reader.
class TIFFReader {
public:
    explicit TIFFReader(std::span<const std::uint8_t> d) : d_(d) {}

    std::optional<TIFFStructure> read() {
        // The header is two letters for the byte order, the number 42 and the offset of the first
        // directory, 8 bytes together.
        if (d_.size() < 8)
            return std::nullopt;
        if (d_[0] == 'I' && d_[1] == 'I')
            out_.littleEndian = true;
        else if (!(d_[0] == 'M' && d_[1] == 'M'))
            return std::nullopt;
        // The byte order has to be known by now, since u reads by it: 42 is 2A 00 in a
        // little-endian block and 00 2A in a big-endian one.
        if (u(2, 2) != 42)
            return std::nullopt;
        if (!directory(kIFD0, u(4, 4)))
            return std::nullopt;
        return std::move(out_);
    }

private:
    // Reads a number of the block in its byte order, most significant byte first whichever end
    // that is. It checks no bounds, so callers ask fits before.
    std::uint64_t u(std::size_t at, std::size_t width) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
            v = (v << 8) | d_[out_.littleEndian ? at + width - 1 - i : at + i];
        return v;
    }
    bool fits(std::uint64_t at, std::uint64_t n) const {
        // Subtracting instead of adding at and n keeps a huge offset from wrapping round and
        // passing.
        return at <= d_.size() && d_.size() - at >= n;
    }

    bool directory(Directory which, std::uint64_t at) {
        // An offset is read once only, so directories that point at each other, or two pointers to
        // one place, cannot loop or add the same entries twice.
        if (!visited_.insert(at).second || !fits(at, 2))
            return false;
        const std::size_t count = u(at, 2);
        // Each entry takes 12 bytes, and the offset of the next directory 4 more. With this
        // checked, the fixed fields of all entries can be read freely.
        if (!fits(at + 2, 12 * std::uint64_t(count) + 4))
            return false;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t e = at + 2 + 12 * i;
            StoredEntry entry;
            entry.tag = std::uint16_t(u(e, 2));
            entry.type = std::uint16_t(u(e + 2, 2));
            entry.count = std::uint32_t(u(e + 4, 4));
            const std::size_t unit = componentSize(entry.type);
            if (unit == 0)
                continue; // a type no reader knows: dropped
            const std::uint64_t size = std::uint64_t(unit) * entry.count;
            std::uint64_t valueAt = e + 8;
            // Values of up to four bytes stand in the entry itself, longer ones at the offset it
            // gives: two SHORTs are inline, one RATIONAL (8 bytes) is not. The size is a 64-bit
            // product, so a large count cannot wrap.
            if (size > 4) {
                valueAt = u(e + 8, 4);
                entry.storedAt = std::uint32_t(valueAt);
            }
            if (!fits(valueAt, size))
                continue; // points outside the block: dropped
            // Follows a pointer entry only if it is a single LONG or directory offset. A
            // sub-directory that cannot be read is left empty, and the parse goes on.
            const auto pointsTo = [&](std::uint16_t tag, Directory sub) {
                return entry.tag == tag && (entry.type == 4 || entry.type == 13) &&
                       entry.count == 1 && directory(sub, u(valueAt, 4));
            };
            if (which == kIFD0 && (entry.tag == kExifPointer || entry.tag == kGPSPointer)) {
                pointsTo(entry.tag, entry.tag == kExifPointer ? kExifIFD : kGPSIFD);
                continue;
            }
            if (which == kExifIFD && entry.tag == kInteropPointer) {
                pointsTo(entry.tag, kInteropIFD);
                continue;
            }
            if (which == kIFD0 && describesStoredPicture(entry.tag))
                continue;
            entry.value.assign(d_.begin() + std::ptrdiff_t(valueAt),
                               d_.begin() + std::ptrdiff_t(valueAt + size));
            out_.directories[which].push_back(std::move(entry));
        }
        return true; // the next directory (the thumbnail's) is not followed
    }

    std::span<const std::uint8_t> d_;
    TIFFStructure out_;
    std::set<std::uint64_t> visited_;
};

// Gives nothing for a block that cannot be followed; readExif also uses it as the test of whether
// a block is worth keeping.
std::optional<TIFFStructure> parseTIFF(std::span<const std::uint8_t> tiff) {
    return TIFFReader(tiff).read();
}

// Lays the structure out again, each directory followed by its values. The maker note keeps the
// offset it was stored at, the rest laid around it: its own offsets often count from the TIFF
// header, so it is right only where it was.
std::vector<std::uint8_t> layOut(const TIFFStructure& s, bool keepMakerNote) {
    const bool le = s.littleEndian;
    std::vector<std::uint8_t> out;
    // Appends a number of the given width in the block's byte order.
    auto put = [&](std::uint64_t v, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            out.push_back(std::uint8_t(v >> (8 * (le ? i : width - 1 - i))));
    };
    // Overwrites four bytes already written; offsets are filled in this way once their target has
    // a place.
    auto set = [&](std::size_t at, std::uint64_t v) {
        for (std::size_t i = 0; i < 4; ++i)
            out[at + i] = std::uint8_t(v >> (8 * (le ? i : 3 - i)));
    };
    out.insert(out.end(), {std::uint8_t(le ? 'I' : 'M'), std::uint8_t(le ? 'I' : 'M')});
    put(42, 2);
    // A provisional offset of the first directory, right after the header; it is set again below,
    // because a maker note stored early can push the directory further back.
    put(8, 4);

    // A copy, so the maker note can be removed without touching the caller's structure;
    // mergedWithStored may lay the same structure out a second time. makerNote points into this
    // copy, which does not change after the removal below.
    std::array<std::vector<StoredEntry>, kDirectories> dirs = s.directories;
    const StoredEntry* makerNote = nullptr;
    for (const StoredEntry& e : dirs[kExifIFD])
        if (e.tag == kMakerNote)
            makerNote = &e;
    if (!keepMakerNote && makerNote) {
        std::erase_if(dirs[kExifIFD], [](const StoredEntry& e) { return e.tag == kMakerNote; });
        makerNote = nullptr;
    }
    // Where the maker note goes: where it was, unless that is not past the header.
    std::size_t noteAt = 0, noteEnd = 0;
    // Otherwise noteEnd stays equal to noteAt, which means that no place is reserved and the note
    // goes to the end. A note of 1000 bytes stored at 700 reserves 700 to 1700.
    if (makerNote && makerNote->storedAt >= 8 && makerNote->storedAt % 2 == 0) {
        noteAt = makerNote->storedAt;
        noteEnd = noteAt + makerNote->value.size();
    }
    // Room for `size` bytes at the end, past the maker note's place when they would overlap it.
    auto makeRoom = [&](std::size_t size) {
        if (out.size() % 2)
            out.push_back(0);
        // With 700 to 1700 reserved, a piece of 100 bytes at 650 would reach 750, so it starts at
        // 1700 instead and the bytes between are zeros. A piece that ends at 700 or earlier stays
        // in front.
        if (noteEnd > noteAt && out.size() < noteEnd && out.size() + size > noteAt)
            out.resize(noteEnd, 0);
        // The end of the note may be odd, and TIFF wants values and directories at even offsets.
        if (out.size() % 2)
            out.push_back(0);
    };

    const bool hasInterop = !dirs[kInteropIFD].empty();
    // The pointer to the interoperability directory stands in the Exif one, so that one is needed
    // even if it has no entries of its own.
    const bool hasExif = !dirs[kExifIFD].empty() || hasInterop;
    const bool hasGPS = !dirs[kGPSIFD].empty();
    // Where each directory's pointer entry is, to be filled in once the directory is placed.
    std::array<std::optional<std::size_t>, kDirectories> pointerAt;
    std::optional<std::size_t> makerNoteField;

    for (int d = kIFD0; d < kDirectories; ++d) {
        // Empty sub-directories are left out together with their pointers. The first directory is
        // written even when empty, because the header has to point to one.
        if ((d == kExifIFD && !hasExif) || (d == kGPSIFD && !hasGPS) ||
            (d == kInteropIFD && !hasInterop))
            continue;
        // A copy that can take the pointer entries. outOfLine later holds addresses into it, so
        // nothing may be added or sorted once the writing starts.
        std::vector<StoredEntry> entries = dirs[d];
        auto pointer = [&](std::uint16_t tag) {
            // A LONG of zero holds the place; the real offset is set when the directory it points
            // to is reached.
            entries.push_back(StoredEntry{tag, 4, 1, std::vector<std::uint8_t>(4, 0), 0});
        };
        if (d == kIFD0 && hasExif)
            pointer(kExifPointer);
        if (d == kIFD0 && hasGPS)
            pointer(kGPSPointer);
        if (d == kExifIFD && hasInterop)
            pointer(kInteropPointer);
        // TIFF requires the entries of a directory in ascending order of tag, and the merged and
        // pointer entries were added at the end.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const StoredEntry& a, const StoredEntry& b) { return a.tag < b.tag; });
        // Room for the whole directory is made before out.size() is taken as its offset, since
        // making room can move the end.
        makeRoom(2 + 12 * entries.size() + 4);
        if (pointerAt[d])
            set(*pointerAt[d], out.size());
        else if (d == kIFD0)
            set(4, out.size());
        put(entries.size(), 2);
        std::vector<std::pair<std::size_t, const StoredEntry*>> outOfLine;
        for (const StoredEntry& e : entries) {
            put(e.tag, 2);
            put(e.type, 2);
            put(e.count, 4);
            const std::size_t field = out.size();
            // A short value starts at the left of its four bytes in either byte order, with zeros
            // after it. The bytes are already in the block's order and are copied as they are.
            if (e.value.size() <= 4) {
                out.insert(out.end(), e.value.begin(), e.value.end());
                out.resize(field + 4, 0);
            } else {
                put(0, 4);
                outOfLine.emplace_back(field, &e);
            }
            if (d == kIFD0 && e.tag == kExifPointer)
                pointerAt[kExifIFD] = field;
            if (d == kIFD0 && e.tag == kGPSPointer)
                pointerAt[kGPSIFD] = field;
            if (d == kExifIFD && e.tag == kInteropPointer)
                pointerAt[kInteropIFD] = field;
        }
        // No next directory follows, so the thumbnail of the stored block is not carried.
        put(0, 4);
        for (auto& [field, e] : outOfLine) {
            // Placed after everything else, when it is known whether the block already reaches
            // past its reserved place.
            if (d == kExifIFD && e->tag == kMakerNote) {
                makerNoteField = field;
                continue;
            }
            makeRoom(e->value.size());
            set(field, out.size());
            out.insert(out.end(), e->value.begin(), e->value.end());
        }
    }
    if (makerNote && makerNoteField) {
        // With a place reserved, the block is only lengthened if it ends before the note does;
        // pieces laid beyond the note stay where they are. Without one, the note goes at the end
        // like any other value. A note of four bytes or fewer has no field here, as it was written
        // inline.
        if (noteEnd > noteAt) {
            if (out.size() < noteEnd)
                out.resize(noteEnd, 0);
        } else {
            makeRoom(makerNote->value.size());
            noteAt = out.size();
            out.resize(noteAt + makerNote->value.size());
        }
        set(*makerNoteField, noteAt);
        std::copy(makerNote->value.begin(), makerNote->value.end(),
                  out.begin() + std::ptrdiff_t(noteAt));
    }
    return out;
}

bool inTable(Directory d, std::uint16_t tag) {
    const ExifIfd ifd = d == kIFD0 ? EXIF_IFD_0 : d == kExifIFD ? EXIF_IFD_EXIF : EXIF_IFD_GPS;
    // The choice above gives the GPS directory for this case, whose tags 0x0001 and 0x0002 are in
    // the table; without this return the interoperability index would be taken for LatitudeRef and
    // dropped.
    if (d == kInteropIFD)
        return false;
    for (const Tag& t : kTags)
        if (t.ifd == ifd && t.tag == ExifTag(tag))
            return true;
    return false;
}

// `made` (libexif's block for the dictionaries) laid over the block the properties were read
// from: the stored entries stay unless the table models them (the dictionaries then decide) or
// `made` sets them. Nothing when there is no stored block or it cannot be followed.
std::optional<std::vector<std::uint8_t>> mergedWithStored(const cg::ImageProperties& properties,
                                                          std::span<const std::uint8_t> made) {
    const auto stored = properties.find(std::string(cg::kImagePropertyExifData));
    if (stored == properties.end() || !stored->is_binary())
        return std::nullopt;
    std::optional<TIFFStructure> base = parseTIFF(stored->get_binary());
    // Skips the "Exif\0\0" that save puts before the TIFF header.
    std::optional<TIFFStructure> own = made.size() > 6 ? parseTIFF(made.subspan(6)) : std::nullopt;
    if (!base)
        return std::nullopt;
    // Without a block of our own the merge still runs against an empty one, so stored tags that
    // the table models are removed when the dictionaries no longer have them.
    if (!own)
        own.emplace();
    for (int d = kIFD0; d < kDirectories; ++d) {
        auto& entries = base->directories[d];
        const auto& mine = own->directories[d];
        // The versions the file states stay (they say which standard its entries follow).
        const auto isVersion = [&](std::uint16_t tag) {
            return (d == kExifIFD && tag == 0x9000) || (d == kGPSIFD && tag == 0x0000);
        };
        const auto stored = [&](std::uint16_t tag) {
            return std::any_of(entries.begin(), entries.end(),
                               [&](const StoredEntry& e) { return e.tag == tag; });
        };
        // A key deleted from the dictionaries therefore disappears from the file as well: without
        // "Artist" the stored artist goes, while a tag outside the table, such as a user comment,
        // stays.
        std::erase_if(entries, [&](const StoredEntry& e) {
            return !isVersion(e.tag) &&
                   (inTable(Directory(d), e.tag) ||
                    std::any_of(mine.begin(), mine.end(),
                                [&](const StoredEntry& m) { return m.tag == e.tag; }));
        });
        // A copy, because the bytes are turned round in place and then moved into the base. A
        // SHORT of 6 goes from 00 06 to 06 00 for a little-endian base.
        for (StoredEntry e : mine) {
            if (isVersion(e.tag) && stored(e.tag))
                continue;
            // libexif writes big-endian; the stored block's order is kept.
            if (base->littleEndian != own->littleEndian)
                for (std::size_t unit = swapUnit(e.type), i = 0;
                     unit > 1 && i + unit <= e.value.size(); i += unit)
                    std::reverse(e.value.begin() + std::ptrdiff_t(i),
                                 e.value.begin() + std::ptrdiff_t(i + unit));
            // The offset belonged to libexif's layout and says nothing about a place in the stored
            // block.
            e.storedAt = 0;
            entries.push_back(std::move(e));
        }
    }
    // Pixels written as sRGB: an interoperability index of Adobe RGB would contradict them.
    const auto& exif = base->directories[kExifIFD];
    // ColorSpace 1 means sRGB. The test looks at the raw bytes of one SHORT, so the low byte is
    // the first or the second depending on the block's order.
    const bool srgb = std::any_of(exif.begin(), exif.end(), [&](const StoredEntry& e) {
        return e.tag == 0xA001 && e.type == 3 && e.value.size() == 2 &&
               (base->littleEndian ? e.value[0] : e.value[1]) == 1 &&
               (base->littleEndian ? e.value[1] : e.value[0]) == 0;
    });
    for (StoredEntry& e : base->directories[kInteropIFD])
        if (srgb && e.tag == 0x0001 && e.type == 2 && e.value.size() >= 3 &&
            std::memcmp(e.value.data(), "R03", 3) == 0)
            std::memcpy(e.value.data(), "R98", 3);

    // The first pass keeps the maker note and the second leaves it out. If the block is still too
    // large, the result is nothing and writeExif falls back to the block made from the
    // dictionaries alone.
    for (bool keepMakerNote : {true, false}) {
        std::vector<std::uint8_t> tiff = layOut(*base, keepMakerNote);
        if (tiff.size() > kMaxExifTIFFBytes)
            continue; // a maker note too large to carry goes first
        std::vector<std::uint8_t> out{'E', 'x', 'i', 'f', 0, 0};
        out.insert(out.end(), tiff.begin(), tiff.end());
        return out;
    }
    return std::nullopt;
}

} // namespace

// Fills the dictionaries from a block with or without its "Exif\0\0" header. Entries that are
// absent or unusable add no key, and a block that cannot be loaded leaves the properties as they
// were.
void readExif(std::span<const std::uint8_t> exif, cg::ImageProperties& properties) {
    static const unsigned char kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<std::uint8_t> withHeader;
    // libexif loads only data that begins with this header, so a bare TIFF block gets one.
    // withHeader is declared outside the branch because exif goes on pointing into it.
    if (exif.size() < 6 || std::memcmp(exif.data(), kHeader, 6) != 0) {
        withHeader.assign(kHeader, kHeader + 6);
        withHeader.insert(withHeader.end(), exif.begin(), exif.end());
        exif = withHeader;
    }
    // libexif takes the length as an unsigned int; a larger size would be cut short by the cast.
    if (exif.size() > 0xFFFFFFF0u)
        return;
    ExifDataRef ed{exif_data_new()};
    if (!ed.data)
        return;
    // Without this libexif would add the entries the standard requires to what the file holds.
    exif_data_unset_option(ed.data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(ed.data, exif.data(), static_cast<unsigned int>(exif.size()));
    const std::span<const std::uint8_t> tiff = exif.subspan(6);
    // Kept as stored for the next file written from these properties; a block no JPEG segment
    // can hold, or one whose structure cannot be followed, is not.
    if (tiff.size() <= kMaxExifTIFFBytes && parseTIFF(tiff))
        properties[std::string(cg::kImagePropertyExifData)] =
            nlohmann::json::binary(std::vector<std::uint8_t>(tiff.begin(), tiff.end()));
    // Known only after loading, since it comes from the block's own header.
    const ExifByteOrder order = exif_data_get_byte_order(ed.data);
    for (const Tag& t : kTags) {
        ExifEntry* e = exif_content_get_entry(ed.data->ifd[t.ifd], t.tag);
        if (!e)
            continue;
        auto value = readValue(t, e, order);
        if (!value)
            continue;
        // The dictionary comes into being with its first value, so a photo without GPS tags gets
        // no GPS dictionary.
        properties[t.dictionary][t.key] = *value;
        if (t.ifd == EXIF_IFD_0 && t.tag == ExifTag(0x0112)) {
            // The dictionary keeps whatever number the file states, but the top-level key, which
            // writeExif prefers, is set only for the eight orientations EXIF defines.
            const auto o = value->get<std::int64_t>();
            if (o >= 1 && o <= 8)
                properties[std::string(cg::kCGImagePropertyOrientation)] = o;
        }
    }
}

// True only if the colour space and the interoperability index both carry the mark; either alone
// is not enough.
bool exifMarksAdobeRGB(std::span<const std::uint8_t> exif) {
    static const unsigned char kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<std::uint8_t> withHeader;
    if (exif.size() < 6 || std::memcmp(exif.data(), kHeader, 6) != 0) {
        withHeader.assign(kHeader, kHeader + 6);
        withHeader.insert(withHeader.end(), exif.begin(), exif.end());
        exif = withHeader;
    }
    if (exif.size() > 0xFFFFFFF0u)
        return false;
    ExifDataRef ed{exif_data_new()};
    if (!ed.data)
        return false;
    exif_data_unset_option(ed.data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(ed.data, exif.data(), static_cast<unsigned int>(exif.size()));
    const ExifByteOrder order = exif_data_get_byte_order(ed.data);
    // ColorSpace "uncalibrated" (65535) with the interoperability index "R03" (the DCF option
    // file's Adobe RGB), as cameras mark Adobe RGB photos that carry no profile.
    const ExifEntry* colorSpace =
        exif_content_get_entry(ed.data->ifd[EXIF_IFD_EXIF], ExifTag(0xA001));
    const ExifEntry* index =
        exif_content_get_entry(ed.data->ifd[EXIF_IFD_INTEROPERABILITY], ExifTag(0x0001));
    // Format, count and length are all checked before two bytes are read as a SHORT.
    if (!colorSpace || colorSpace->format != EXIF_FORMAT_SHORT || colorSpace->components != 1 ||
        !colorSpace->data || colorSpace->size < 2 ||
        exif_get_short(colorSpace->data, order) != 0xFFFF)
        return false;
    // Compares the three letters only, so an index stored without its closing NUL matches too.
    return index && index->format == EXIF_FORMAT_ASCII && index->data && index->size >= 3 &&
           std::memcmp(index->data, "R03", 3) == 0;
}

// Makes the block for a file of the given pixel size: the dictionaries go through the table into a
// Writer, whose output is then merged with the stored block if there is one. The result starts
// with "Exif\0\0", or is empty when there is nothing to write.
std::vector<std::uint8_t> writeExif(const cg::ImageProperties& properties, std::size_t width,
                                    std::size_t height) {
    if (!properties.is_object())
        return {};
    Writer w;
    for (const Tag& t : kTags) {
        auto dict = properties.find(t.dictionary);
        if (dict == properties.end() || !dict->is_object())
            continue;
        auto value = dict->find(t.key);
        if (value == dict->end())
            continue;
        writeValue(w, t, *value);
    }
    // The top-level orientation is the one that counts.
    auto orientation = cg::orientationProperty(properties);
    // Comes after the table loop so that it replaces an Orientation put from the TIFF dictionary.
    if (orientation)
        w.putIntegers(EXIF_IFD_0, ExifTag(0x0112), EXIF_FORMAT_SHORT, {*orientation});
    // A stored block alone is reason enough to go on, because its entries outside the table are to
    // be carried.
    if (w.count() == 0 && !properties.contains(std::string(cg::kImagePropertyExifData)))
        return {};
    // Only a directory that has entries gets its version and sizes. The pixel dimensions replace
    // those from the dictionaries, which may describe the picture before it was cropped or scaled.
    // A version in the stored block wins over this one in the merge.
    if (w.hasEntries(EXIF_IFD_EXIF)) {
        static const unsigned char kVersion[] = {'0', '2', '3', '2'};
        w.put(EXIF_IFD_EXIF, ExifTag(0x9000), EXIF_FORMAT_UNDEFINED, 4, kVersion, 4);
        w.putIntegers(EXIF_IFD_EXIF, ExifTag(0xA002), EXIF_FORMAT_LONG,
                      {static_cast<std::int64_t>(width)});
        w.putIntegers(EXIF_IFD_EXIF, ExifTag(0xA003), EXIF_FORMAT_LONG,
                      {static_cast<std::int64_t>(height)});
    }
    if (w.hasEntries(EXIF_IFD_GPS)) {
        static const unsigned char kGPSVersion[] = {2, 2, 0, 0};
        w.put(EXIF_IFD_GPS, ExifTag(0x0000), EXIF_FORMAT_BYTE, 4, kGPSVersion, 4);
    }
    std::vector<std::uint8_t> out = w.save();
    // A merged block has already been held to the segment's limit, so the check below concerns
    // only the block made from the dictionaries.
    if (auto merged = mergedWithStored(properties, out))
        return std::move(*merged);
    // The segment's own two length bytes count towards its 65535, so the block may have 65533
    // bytes with its six-byte header included.
    if (out.size() + 2 > 0xFFFF)
        throw ImageError("the image properties are too large for EXIF in a JPEG");
    return out;
}

} // namespace ci::internal
