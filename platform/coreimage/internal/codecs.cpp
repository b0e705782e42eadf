/*
 * Works out what image data is and brings it within bounds: it tells a format from leading bytes,
 * refuses empty or oversized dimensions, reads the description in an ICC profile and shrinks
 * bitmaps by averaging. The functions keep no state between calls. Data that is not recognised
 * comes back as unknown or an empty string, while bad dimensions and a bitmap that cannot be made
 * throw ImageError. The big-endian reader does no bounds checks, so iccProfileName tests each
 * offset and length before using it.
 */
#include "platform/coreimage/internal/codecs.h"

#include "platform/coreimage/image_error.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ci::internal {

// Each test checks the length before touching the bytes, so data that is empty or too short for a
// signature falls through to unknown.
ImageFormat sniffFormat(std::span<const std::uint8_t> d) {
    static const std::uint8_t kPNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (d.size() >= 8 && std::memcmp(d.data(), kPNG, 8) == 0)
        return ImageFormat::png;
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
        return ImageFormat::jpeg;
    // An ISO base media file whose first box is "ftyp" with a HEIF brand.
    if (d.size() >= 12 && std::memcmp(d.data() + 4, "ftyp", 4) == 0) {
        static const char* kBrands[] = {"heic", "heix", "hevc", "hevx",
                                        "heim", "heis", "mif1", "msf1"};
        // Only the major brand, bytes 8 to 11, is compared; a file that names a HEIF brand just
        // among its compatible brands stays unknown.
        for (const char* brand : kBrands)
            if (std::memcmp(d.data() + 8, brand, 4) == 0)
                return ImageFormat::heif;
    }
    return ImageFormat::unknown;
}

std::string_view typeIdentifier(ImageFormat format) {
    switch (format) {
    case ImageFormat::png:
        return "public.png";
    case ImageFormat::jpeg:
        return "public.jpeg";
    case ImageFormat::heif:
        return "public.heic";
    case ImageFormat::unknown:
        break;
    }
    return "";
}

void checkDimensions(std::uint64_t width, std::uint64_t height, std::string_view format) {
    if (width == 0 || height == 0)
        throw ImageError(std::string(format) + " image has no pixels");
    // Each side is tested before the product, so the multiplication only runs on values up to 10^8
    // and cannot wrap 64 bits. 20000 x 5000 is exactly the limit and passes.
    if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels)
        throw ImageError(std::string(format) + " image of " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels is larger than the limit of " +
                         std::to_string(kMaxImagePixels) + " pixels");
}

namespace {

// The caller must make sure that at + 3 lies inside d.
std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
    return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) |
           (std::uint32_t(d[at + 2]) << 8) | d[at + 3];
}

// Writes one code point as one to four bytes: U+20AC becomes E2 82 AC.
void appendUTF8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::string iccProfileName(std::span<const std::uint8_t> p) {
    if (p.size() < 132)
        return "";
    const std::uint32_t tags = be32(p, 128);
    // The tag table starts at byte 132 with 12 bytes an entry, so one tag needs at least 144
    // bytes. Past this test each entry can be read unchecked.
    if (tags > 1000 || 132 + std::size_t(tags) * 12 > p.size())
        return "";
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::size_t entry = 132 + std::size_t(i) * 12;
        if (be32(p, entry) != 0x64657363)
            continue; // 'desc'
        const std::size_t offset = be32(p, entry + 4), size = be32(p, entry + 8);
        // The offset is tested first, so the subtraction cannot wrap. Twelve bytes cover the type
        // and the first field after it, which both layouts read.
        if (offset > p.size() || size > p.size() - offset || size < 12)
            return "";
        const std::span<const std::uint8_t> tag = p.subspan(offset, size);
        const std::uint32_t type = be32(tag, 0);
        if (type == 0x64657363) { // textDescriptionType: an ASCII count and the text
            const std::uint32_t count = be32(tag, 8);
            if (count == 0 || count > size - 12)
                return "";
            std::string s(reinterpret_cast<const char*>(tag.data() + 12), count);
            // Without a NUL, find gives npos and substr keeps the whole text.
            return s.substr(0, s.find('\0'));
        }
        if (type == 0x6D6C7563 && size >= 16) { // multiLocalizedUnicodeType: the first record
            const std::uint32_t records = be32(tag, 8), recordSize = be32(tag, 12);
            // With a record of at least 12 bytes the tag holds at least 28, so the reads at 20 and
            // 24 stay inside it.
            if (records == 0 || recordSize < 12 || 16 + std::size_t(recordSize) > size)
                return "";
            // Length and offset are in bytes, the offset counted from the start of the tag.
            const std::size_t length = be32(tag, 20), at = be32(tag, 24);
            if (at > size || length > size - at)
                return "";
            std::string out;
            for (std::size_t k = 0; k + 1 < length; k += 2) {
                std::uint32_t c = (std::uint32_t(tag[at + k]) << 8) | tag[at + k + 1];
                // A high surrogate followed by a low one makes a single code point: D83D DE00
                // gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                if (c >= 0xD800 && c < 0xDC00 && k + 3 < length) {
                    const std::uint32_t low =
                        (std::uint32_t(tag[at + k + 2]) << 8) | tag[at + k + 3];
                    if (low >= 0xDC00 && low < 0xE000) {
                        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                        k += 2;
                    }
                }
                if (c == 0)
                    break;
                appendUTF8(out, c);
            }
            return out;
        }
        return "";
    }
    return "";
}

cg::CGImage reduceByBoxes(const cg::CGImage& image, std::size_t factor) {
    if (factor <= 1)
        return image;
    const std::size_t w = image.width(), h = image.height();
    // Rounded up so that leftover pixels get a box: a width of 10 by a factor of 4 gives 3 boxes,
    // the last 2 wide. Every box therefore holds a pixel, and counts is never zero below.
    const std::size_t outW = (w + factor - 1) / factor, outH = (h + factor - 1) / factor;
    const bool straight = image.alphaInfo() == cg::CGImageAlphaInfo::last;
    auto out = std::make_shared<std::vector<std::uint8_t>>(outW * outH * 4);
    std::vector<std::uint64_t> sums(outW * 4), weights(outW), counts(outW);
    for (std::size_t oy = 0; oy < outH; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(weights.begin(), weights.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
        for (std::size_t y = oy * factor; y < std::min(h, (oy + 1) * factor); ++y) {
            const std::uint8_t* row = image.row(y);
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* p = row + x * 4;
                const std::size_t o = x / factor;
                // Straight colours count as much as they cover; other pixels count alike.
                const std::uint64_t weight = straight ? p[3] : 255;
                sums[o * 4] += p[0] * weight;
                sums[o * 4 + 1] += p[1] * weight;
                sums[o * 4 + 2] += p[2] * weight;
                sums[o * 4 + 3] += p[3];
                weights[o] += weight;
                ++counts[o];
            }
        }
        std::uint8_t* d = out->data() + oy * outW * 4;
        for (std::size_t o = 0; o < outW; ++o, d += 4) {
            // Adding half the divisor rounds to nearest. An opaque red pixel averaged with a fully
            // transparent one stays 255 red, with alpha (255 + 1) / 2 = 128. A box with no weight
            // at all becomes black.
            for (int c = 0; c < 3; ++c)
                d[c] =
                    weights[o] ? std::uint8_t((sums[o * 4 + c] + weights[o] / 2) / weights[o]) : 0;
            d[3] = std::uint8_t((sums[o * 4 + 3] + counts[o] / 2) / counts[o]);
        }
    }
    auto reduced = cg::CGImage::create(outW, outH, 8, 32, outW * 4, image.colorSpace(),
                                       image.bitmapInfo(), std::move(out));
    if (!reduced)
        throw ImageError("reduced image could not be made");
    return *reduced;
}

} // namespace ci::internal
