// PNG through libpng. libpng reports errors by longjmp, so every call into it happens inside a
// small function whose locals are plain data; C++ objects live outside those functions.
#include "platform/coreimage/image_error.h"
#include "platform/coreimage/internal/codecs.h"
#include "platform/coreimage/internal/color_management.h"

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <string>

namespace ci::internal {

namespace {

// Decodes PNG bytes to 8-bit RGBA images with their colour space and properties, and encodes 8-bit
// RGBA rows back to PNG. A session struct on the caller's stack holds the libpng handles and the
// error text, and frees the handles in its destructor. Reading goes through readChecked, which
// opens the session, collects the header chunks and checks the size; decodePNG then reads the
// rows, while readPNGProperties stops there. The header points into memory the session owns, so it
// must be used before the session ends. libpng errors jump back into readHeader, readPixels or
// writeImage, which return false, and their callers throw ImageError.
struct ReadSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Bytes already handed to libpng. It never exceeds `size`, which keeps the subtraction in
    // onRead from wrapping.
    std::size_t offset = 0;
    char message[200] = {};

    // Only the pointer is kept, so the caller's bytes must outlive the session.
    ReadSession(std::span<const std::uint8_t> bytes) : data(bytes.data()), size(bytes.size()) {}
    ~ReadSession() {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// Must not return to libpng, hence the jump. The text is copied first, cut to 199 characters,
// because the caller builds its ImageError from it after the jump.
void onError(png_structp png, png_const_charp message) {
    auto* s = static_cast<ReadSession*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

// Warnings are dropped; without a handler libpng would print them to stderr.
void onWarning(png_structp, png_const_charp) {}

// Compares with what remains rather than adding to the offset, which could overflow. With size 100
// and offset 96, a request for 8 bytes exceeds the 4 left and ends in png_error, which does not
// come back, so the copy is never partial.
void onRead(png_structp png, png_bytep out, png_size_t length) {
    auto* s = static_cast<ReadSession*>(png_get_io_ptr(png));
    if (length > s->size - s->offset)
        png_error(png, "the data is truncated");
    std::memcpy(out, s->data + s->offset, length);
    s->offset += length;
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    // True for an alpha channel in the file and also for a tRNS chunk, which readHeader turns into
    // alpha.
    bool hasAlpha = false;
    bool srgb = false;
    char profileName[80] = {};
    const std::uint8_t* profile = nullptr; // inside libpng's info, as long as the session
    png_uint_32 profileSize = 0;
    bool hasGamma = false;
    double gamma = 0; // the file's: 1/2.2 for values encoded for a 2.2 display
    bool hasChromaticities = false;
    double chromaticities[8] = {}; // white x, y, then red, green, blue
    const std::uint8_t* exif = nullptr;
    png_uint_32 exifSize = 0;
    const char* xmp = nullptr; // the iTXt packet, inside libpng's info
    std::size_t xmpSize = 0;
};

// Reads the chunks before the pixels and sets up the conversion to 8-bit RGBA.
bool readHeader(ReadSession& s, Header& h) {
    // Returns 0 when first set and non-zero when onError jumps here. The fields filled before the
    // error stay in `h`, but readChecked throws and discards them.
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_read_fn(s.png, &s, onRead);
    // The pixel limit is ours; libpng's own width and height limits stay as a second guard.
    png_set_user_limits(s.png, 1u << 20, 1u << 20);
    // Reads up to the first pixel chunk, so the colour, EXIF and text queries below see only what
    // the file places before its pixels.
    png_read_info(s.png, s.info);
    h.width = png_get_image_width(s.png, s.info);
    h.height = png_get_image_height(s.png, s.info);
    h.bitDepth = png_get_bit_depth(s.png, s.info);
    h.colorType = png_get_color_type(s.png, s.info);
    const bool trns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    h.hasAlpha = (h.colorType & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    int intent = 0;
    h.srgb = png_get_sRGB(s.png, s.info, &intent) != 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &profileLength)) {
        if (name)
            std::snprintf(h.profileName, sizeof h.profileName, "%s", name);
        h.profile = profile;
        h.profileSize = profileLength;
    }
    // A gamma of zero counts as absent, since colorSpaceOf divides by it.
    h.hasGamma = png_get_gAMA(s.png, s.info, &h.gamma) != 0 && h.gamma > 0;
    double* c = h.chromaticities;
    h.hasChromaticities =
        png_get_cHRM(s.png, s.info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0;
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(s.png, s.info, &exifSize, &exif) && exif) {
        h.exif = exif;
        h.exifSize = exifSize;
    }
    png_textp texts = nullptr;
    const int textCount = png_get_text(s.png, s.info, &texts, nullptr);
    for (int i = 0; i < textCount && texts; ++i)
        if (texts[i].key && std::strcmp(texts[i].key, "XML:com.adobe.xmp") == 0 && texts[i].text) {
            h.xmp = texts[i].text;
            // libpng keeps the length of an iTXt text in a field of its own; tEXt and zTXt entries
            // use text_length. The first packet with the key wins.
            h.xmpSize = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length
                                                                          : texts[i].text_length;
            break;
        }

    // From here each step brings one kind of file closer to four 8-bit channels: palette and
    // low-depth gray are widened, tRNS becomes alpha, 16 bits are scaled to 8, gray is repeated
    // into RGB and a missing alpha is filled with 255. `h` keeps the file's own depth and colour
    // type, which propertiesOf reports.
    if (h.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(s.png);
    if (h.colorType == PNG_COLOR_TYPE_GRAY && h.bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(s.png);
    if (trns)
        png_set_tRNS_to_alpha(s.png);
    if (h.bitDepth == 16)
        png_set_scale_16(s.png);
    if (h.colorType == PNG_COLOR_TYPE_GRAY || h.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s.png);
    if (!h.hasAlpha)
        png_set_filler(s.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(s.png);
    // Applies the conversions requested above, so it must follow them; only then does the row size
    // describe the output. A 100-pixel-wide image must now give 400 bytes, the stride decodePNG
    // allocates, or the read would overrun its rows.
    png_read_update_info(s.png, s.info);
    if (png_get_rowbytes(s.png, s.info) != static_cast<png_size_t>(h.width) * 4)
        png_error(s.png, "unexpected row layout");
    return true;
}

// `rows` needs one pointer per image row, each to width × 4 writable bytes. The vector behind it
// belongs to decodePNG, so a jump skips no destructor.
bool readPixels(ReadSession& s, png_bytep* rows) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_read_image(s.png, rows);
    return true;
}

// The session's address is given to libpng as the error pointer, so the session must stay where it
// is. If the second step fails, the session's destructor still frees the read struct.
void open(ReadSession& s) {
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, onError, onWarning);
    if (!s.png)
        throw ImageError("PNG decoder could not start");
    s.info = png_create_info_struct(s.png);
    if (!s.info)
        throw ImageError("PNG decoder could not start");
}

// A file that states no colour of its own (no profile, sRGB, gAMA or cHRM chunk) but whose EXIF
// marks Adobe RGB, as a camera's would.
bool marksAdobeRGB(const Header& h) {
    // Gray and gray-alpha lack the colour bit; palette images have it and count as RGB.
    const bool gray = (h.colorType & PNG_COLOR_MASK_COLOR) == 0;
    return !gray && !h.profile && !h.srgb && !h.hasGamma && !h.hasChromaticities && h.exif &&
           exifMarksAdobeRGB({h.exif, h.exifSize});
}

cg::ImageProperties propertiesOf(const Header& h) {
    cg::ImageProperties p = cg::ImageProperties::object();
    p[std::string(cg::kCGImagePropertyPixelWidth)] = h.width;
    p[std::string(cg::kCGImagePropertyPixelHeight)] = h.height;
    p[std::string(cg::kCGImagePropertyDepth)] = h.bitDepth;
    p[std::string(cg::kCGImagePropertyHasAlpha)] = h.hasAlpha;
    const bool gray = (h.colorType & PNG_COLOR_MASK_COLOR) == 0;
    p[std::string(cg::kCGImagePropertyColorModel)] = gray ? "Gray" : "RGB";
    if (h.srgb)
        p[std::string(cg::kCGImagePropertyProfileName)] = "sRGB IEC61966-2.1";
    else if (h.profileName[0] != '\0')
        p[std::string(cg::kCGImagePropertyProfileName)] = std::string(h.profileName);
    else if (marksAdobeRGB(h))
        p[std::string(cg::kCGImagePropertyProfileName)] =
            std::string(cg::CGColorSpace::adobeRGB1998().profileDescription());
    if (h.exif)
        readExif({h.exif, h.exifSize}, p);
    if (h.xmp)
        keepXMP({reinterpret_cast<const std::uint8_t*>(h.xmp), h.xmpSize}, p);
    return p;
}

// The pixels' space: the ICC profile, else the sRGB chunk, else gAMA and cHRM, else sRGB.
cg::CGColorSpace colorSpaceOf(const Header& h) {
    const bool gray = (h.colorType & PNG_COLOR_MASK_COLOR) == 0;
    // Gray pixels have been expanded to RGB by now, so a gray file's profile is not applied to
    // them. A profile that yields no space falls through to the chunks below, but never to Adobe
    // RGB, because marksAdobeRGB requires that there be no profile.
    if (h.profile && h.profileSize > 0 && !gray)
        if (auto space = cg::detail::spaceFromICC({h.profile, h.profileSize}))
            return *space;
    if (marksAdobeRGB(h))
        return cg::CGColorSpace::adobeRGB1998();
    if (h.srgb || (!h.hasGamma && !h.hasChromaticities))
        return cg::CGColorSpace::sRGB();
    RGBSpaceDescription d;
    if (h.hasChromaticities) {
        const double* c = h.chromaticities;
        for (int i = 0; i < 8; ++i)
            if (!(c[i] > 0 && c[i] < 1))
                return cg::CGColorSpace::sRGB(); // not a usable set: ignored, as readers do
        d.white[0] = c[0], d.white[1] = c[1];
        d.red[0] = c[2], d.red[1] = c[3];
        d.green[0] = c[4], d.green[1] = c[5];
        d.blue[0] = c[6], d.blue[1] = c[7];
    }
    // A default description stands for sRGB. Without cHRM, `d` still holds those defaults, so the
    // primaries match and gamma alone decides.
    const RGBSpaceDescription srgb;
    bool srgbPrimaries = true;
    for (int i = 0; i < 2; ++i)
        srgbPrimaries = srgbPrimaries && std::abs(d.white[i] - srgb.white[i]) < 0.01 &&
                        std::abs(d.red[i] - srgb.red[i]) < 0.01 &&
                        std::abs(d.green[i] - srgb.green[i]) < 0.01 &&
                        std::abs(d.blue[i] - srgb.blue[i]) < 0.01;
    // gAMA stores the encoding exponent, so its inverse is the decoding one: 0.45455 gives 2.2 and
    // becomes sRGB, while 0.55556 gives 1.8 and builds a gamma space. With cHRM alone 2.2 is
    // assumed.
    const double exponent = h.hasGamma ? 1.0 / h.gamma : 2.2;
    // Writers put gAMA 1/2.2 (with or without sRGB's chromaticities) on sRGB images: those are
    // read as sRGB, so that they decode as they always have and at no cost.
    if (srgbPrimaries && std::abs(exponent - 2.2) < 0.05)
        return cg::CGColorSpace::sRGB();
    // Written as a negation so that NaN is rejected too. A gAMA of 0.1 would give 10 and falls
    // back to sRGB.
    if (!(exponent > 0.2 && exponent < 5))
        return cg::CGColorSpace::sRGB();
    d.curve = RGBSpaceDescription::Curve::gamma;
    d.gamma = exponent;
    return colorSpaceFor(d).value_or(cg::CGColorSpace::sRGB());
}

Header readChecked(ReadSession& s) {
    open(s);
    Header h;
    if (!readHeader(s, h))
        throw ImageError(std::string("PNG data is corrupt: ") + s.message);
    // Runs before decodePNG allocates anything from these dimensions.
    checkDimensions(h.width, h.height, "PNG");
    return h;
}

struct WriteSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t>* out = nullptr;
    const std::uint8_t* profile = nullptr; // nothing: the sRGB chunk
    png_uint_32 profileSize = 0;
    char profileName[80] = {};
    char message[200] = {};
    ~WriteSession() {
        if (png)
            png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// Separate from onError because the error pointer here is a WriteSession, whose message lies at a
// different place.
void onWriteError(png_structp png, png_const_charp message) {
    auto* s = static_cast<WriteSession*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void onWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* s = static_cast<WriteSession*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        s->out->insert(s->out->end(), data, data + length);
    } catch (...) {
        ok = false; // no exception may cross libpng
    }
    // Raised after the catch block has ended, so that the jump does not leave an exception half
    // handled.
    if (!ok)
        png_error(png, "out of memory");
}

// Output goes straight into a vector, so there is nothing to flush.
void onFlush(png_structp) {}

bool writeImage(WriteSession& s, const EncoderInput& in, png_bytep* rows) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_write_fn(s.png, &s, onWrite, onFlush);
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(in.width),
                 static_cast<png_uint_32>(in.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (s.profile)
        png_set_iCCP(s.png, s.info, s.profileName, PNG_COMPRESSION_TYPE_BASE, s.profile,
                     s.profileSize);
    else
        png_set_sRGB(s.png, s.info, PNG_sRGB_INTENT_PERCEPTUAL);
    // Speed over the last few per cent of size: these files are made on the way to a request.
    png_set_compression_level(s.png, 3);
    png_write_info(s.png, s.info);
    png_write_image(s.png, rows);
    png_write_end(s.png, s.info);
    return true;
}

} // namespace

cg::ImageProperties readPNGProperties(std::span<const std::uint8_t> data) {
    ReadSession s(data);
    return propertiesOf(readChecked(s));
}

DecodedImage decodePNG(std::span<const std::uint8_t> data) {
    ReadSession s(data);
    const Header h = readChecked(s);
    const std::size_t rowBytes = static_cast<std::size_t>(h.width) * 4;
    // A 100 × 50 image takes 400 bytes a row and 20000 in all.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(rowBytes * h.height);
    std::vector<png_bytep> rows(h.height);
    for (std::size_t y = 0; y < h.height; ++y)
        rows[y] = pixels->data() + y * rowBytes;
    if (!readPixels(s, rows.data()))
        throw ImageError(std::string("PNG data is corrupt: ") + s.message);
    // PNG alpha is not premultiplied, hence `last`. Without alpha the fourth byte is only the 0xFF
    // filler, which the image is told to skip.
    const cg::CGBitmapInfo info{h.hasAlpha ? cg::CGImageAlphaInfo::last
                                           : cg::CGImageAlphaInfo::noneSkipLast,
                                cg::CGImageByteOrderInfo::order32Big};
    auto image = cg::CGImage::create(h.width, h.height, 8, 32, rowBytes, colorSpaceOf(h), info,
                                     std::move(pixels));
    if (!image)
        throw ImageError("PNG image could not be made");
    return {*image, propertiesOf(h)};
}

std::vector<std::uint8_t> encodePNG(const EncoderInput& in) {
    checkDimensions(in.width, in.height, "PNG");
    std::vector<std::uint8_t> out;
    WriteSession s;
    s.out = &out;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, onWriteError, onWarning);
    if (!s.png)
        throw ImageError("PNG encoder could not start");
    s.info = png_create_info_struct(s.png);
    if (!s.info)
        throw ImageError("PNG encoder could not start");
    // sRGB and device RGB carry the sRGB chunk; any other space its profile, named (a PNG
    // keyword: printable Latin-1, single spaces) after the profile's description.
    std::vector<std::uint8_t> profile;
    // Linear sRGB also needs a profile, because the sRGB chunk would state the wrong curve.
    if (!in.colorSpace.isSRGBFamily() || in.colorSpace.isLinear()) {
        profile = in.colorSpace.copyICCData();
        if (profile.empty())
            throw ImageError("PNG encoding failed: the colour space has no profile");
        std::string name;
        for (char c : in.colorSpace.profileDescription()) {
            // Bytes outside ASCII fail this test whether char is signed or not, and are dropped.
            // Spaces are kept only singly and after a character, so "  Display  P3 " becomes
            // "Display P3" once the loop below trims the end.
            const bool printable = c > ' ' && c < 127;
            if (printable)
                name.push_back(c);
            else if (c == ' ' && !name.empty() && name.back() != ' ')
                name.push_back(' ');
        }
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (name.empty())
            name = "ICC profile";
        // A PNG keyword holds at most 79 bytes, which with the terminator fills the buffer.
        std::snprintf(s.profileName, sizeof s.profileName, "%s", name.substr(0, 79).c_str());
        s.profile = profile.data();
        s.profileSize = static_cast<png_uint_32>(profile.size());
    }
    std::vector<png_bytep> rows(in.height);
    // Steps by the input's own stride, which may include padding after the pixels. The cast only
    // satisfies libpng's signature; writing reads the rows.
    for (std::size_t y = 0; y < in.height; ++y)
        rows[y] = const_cast<png_bytep>(in.pixels + y * in.bytesPerRow);
    if (!writeImage(s, in, rows.data()))
        throw ImageError(std::string("PNG encoding failed: ") + s.message);
    return out;
}

} // namespace ci::internal
