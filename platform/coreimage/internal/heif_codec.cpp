// HEIF through libheif: HEVC decode (libde265) and lossy encode (x265, at its fastest preset).
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/image_error.h"
#include "platform/coreimage/internal/codecs.h"
#include "platform/coreimage/internal/color_management.h"

#include <algorithm>
#include <cstring>
#include <libheif/heif.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// In the sanitizer build LeakSanitizer reads this: x265 (behind libheif's HEVC encoder) keeps a
// few small allocations per encoder that it never frees; they are not ours. Defined beside the
// encoder, so every program that can encode has it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
#endif
#endif

namespace ci {

bool heifEncoderAvailable() {
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

namespace internal {

namespace {

struct Context {
    heif_context* ctx = heif_context_alloc();
    Context() {
        if (!ctx)
            throw ImageError("HEIF codec could not start");
    }
    ~Context() { heif_context_free(ctx); }
};

struct HandleRef {
    heif_image_handle* handle = nullptr;
    ~HandleRef() {
        if (handle)
            heif_image_handle_release(handle);
    }
};

struct ImageRef {
    heif_image* image = nullptr;
    ~ImageRef() {
        if (image)
            heif_image_release(image);
    }
};

void check(const heif_error& error, const char* what) {
    if (error.code != heif_error_Ok)
        throw ImageError(std::string(what) + ": " +
                         (error.message ? error.message : "unknown error"));
}

// ---- The canvas of a grid or overlay image ----
//
// A grid or overlay primary image states its canvas size in its own item data, which libheif
// allocates before any check of ours could see it; a crafted file would get gigabytes that way.
// This reads that size from the boxes (bounds-checked at every step) so that the pixel limit
// applies to it too.

struct Reader {
    std::span<const std::uint8_t> d;
    std::size_t at = 0;
    bool ok = true;

    std::uint64_t read(std::size_t bytes) {
        if (bytes > 8 || at > d.size() || d.size() - at < bytes) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            v = (v << 8) | d[at++];
        return v;
    }
    void skip(std::size_t bytes) {
        if (at > d.size() || d.size() - at < bytes)
            ok = false;
        else
            at += bytes;
    }
};

struct Box {
    std::uint32_t type = 0;
    std::span<const std::uint8_t> body;
};

// The boxes directly inside `d`.
std::vector<Box> children(std::span<const std::uint8_t> d) {
    std::vector<Box> boxes;
    Reader r{d};
    while (r.ok && r.at + 8 <= d.size() && boxes.size() < 10000) {
        const std::size_t start = r.at;
        std::uint64_t size = r.read(4);
        const auto type = static_cast<std::uint32_t>(r.read(4));
        std::size_t header = 8;
        if (size == 1) {
            size = r.read(8);
            header = 16;
        } else if (size == 0) {
            size = d.size() - start;
        }
        if (!r.ok || size < header || size > d.size() - start)
            break;
        boxes.push_back({type, d.subspan(start + header, static_cast<std::size_t>(size) - header)});
        r.at = start + static_cast<std::size_t>(size);
    }
    return boxes;
}

constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Throws unless every grid and overlay item (the primary image, its alpha, thumbnails) has a
// canvas within the pixel limit.
void checkDerivedCanvases(std::span<const std::uint8_t> file) {
    std::span<const std::uint8_t> meta;
    for (const Box& b : children(file))
        if (b.type == fourcc("meta") && b.body.size() >= 4)
            meta = b.body.subspan(4);
    if (meta.empty())
        return;
    std::span<const std::uint8_t> iinf, iloc, idat;
    for (const Box& b : children(meta)) {
        if (b.type == fourcc("iinf"))
            iinf = b.body;
        else if (b.type == fourcc("iloc"))
            iloc = b.body;
        else if (b.type == fourcc("idat"))
            idat = b.body;
    }
    if (iinf.empty() || iloc.empty())
        return;

    std::map<std::uint64_t, std::uint32_t> derived; // item ID -> "grid" or "iovl"
    {
        Reader r{iinf};
        const auto version = r.read(1);
        r.skip(3);
        r.skip(version == 0 ? 2 : 4);
        if (!r.ok)
            return;
        for (const Box& infe : children(iinf.subspan(r.at))) {
            if (infe.type != fourcc("infe"))
                continue;
            Reader e{infe.body};
            const auto v = e.read(1);
            e.skip(3);
            if (v < 2)
                continue;
            const auto id = e.read(v == 2 ? 2 : 4);
            e.skip(2);
            const auto type = static_cast<std::uint32_t>(e.read(4));
            if (e.ok && (type == fourcc("grid") || type == fourcc("iovl")))
                derived[id] = type;
        }
    }
    if (derived.empty())
        return;

    Reader r{iloc};
    const auto version = r.read(1);
    r.skip(3);
    const auto sizes = r.read(2);
    const std::size_t offsetSize = (sizes >> 12) & 15, lengthSize = (sizes >> 8) & 15,
                      baseSize = (sizes >> 4) & 15, indexSize = version >= 1 ? (sizes & 15) : 0;
    const auto count = r.read(version < 2 ? 2 : 4);
    for (std::uint64_t i = 0; r.ok && i < count; ++i) {
        const auto id = r.read(version < 2 ? 2 : 4);
        const auto method = version >= 1 ? (r.read(2) & 15) : 0;
        r.skip(2);
        const auto base = r.read(baseSize);
        const auto extents = r.read(2);
        std::uint64_t firstOffset = 0, firstLength = 0;
        for (std::uint64_t k = 0; r.ok && k < extents; ++k) {
            if (indexSize)
                r.skip(indexSize);
            const auto offset = r.read(offsetSize), length = r.read(lengthSize);
            if (k == 0) {
                firstOffset = offset;
                firstLength = length;
            }
        }
        auto it = derived.find(id);
        if (!r.ok || it == derived.end() || method > 1)
            continue;
        const std::span<const std::uint8_t> space = method == 0 ? file : idat;
        const std::uint64_t start = base + firstOffset;
        if (start < base || start > space.size())
            throw ImageError("HEIF data is corrupt: an item lies outside the file");
        const std::uint64_t available = space.size() - start;
        Reader item{
            space.subspan(static_cast<std::size_t>(start),
                          static_cast<std::size_t>(
                              firstLength == 0 ? available : std::min(firstLength, available)))};
        item.skip(1);
        const auto flags = item.read(1);
        item.skip(it->second == fourcc("grid") ? 2 : 8); // rows and columns, or the fill colour
        const std::size_t field = (flags & 1) ? 4 : 2;
        const auto width = item.read(field), height = item.read(field);
        if (!item.ok)
            throw ImageError("HEIF data is corrupt: an image canvas cannot be read");
        checkDimensions(width, height, "HEIF");
    }
}

// The primary image's handle, with its size checked against the pixel limit.
void openPrimary(Context& c, std::span<const std::uint8_t> data, HandleRef& h) {
    // libheif refuses wider or taller images itself before allocating anything.
    heif_context_set_maximum_image_size_limit(c.ctx, 1 << 16);
    checkDerivedCanvases(data);
    check(heif_context_read_from_memory_without_copy(c.ctx, data.data(), data.size(), nullptr),
          "HEIF data is corrupt");
    check(heif_context_get_primary_image_handle(c.ctx, &h.handle), "HEIF data has no image");
    const int w = heif_image_handle_get_width(h.handle);
    const int ht = heif_image_handle_get_height(h.handle);
    if (w <= 0 || ht <= 0)
        throw ImageError("HEIF data is corrupt: no image size");
    checkDimensions(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(ht), "HEIF");
}

// The raw ICC profile of the image ("prof" or "rICC"), or nothing.
std::vector<std::uint8_t> rawProfileOf(heif_image_handle* h) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC)
        return {};
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(h);
    if (size == 0 || size >= (std::size_t(16) << 20))
        return {};
    std::vector<std::uint8_t> icc(size);
    if (heif_image_handle_get_raw_color_profile(h, icc.data()).code != heif_error_Ok)
        return {};
    return icc;
}

using NclxRef = std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)>;

// The image's nclx code points, or nothing. libheif hands out the profile it allocated also when
// it then rejects one of its values, so whatever it hands out is freed, error or not.
NclxRef nclxOf(heif_image_handle* h) {
    heif_color_profile_nclx* nclx = nullptr;
    const heif_error error = heif_image_handle_get_nclx_color_profile(h, &nclx);
    NclxRef owned(nclx, heif_nclx_color_profile_free);
    if (error.code != heif_error_Ok)
        owned.reset();
    return owned;
}

// The TIFF structure of the primary image's Exif item, or nothing.
std::vector<std::uint8_t> exifOf(heif_image_handle* h) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(h, "Exif", &id, 1) != 1)
        return {};
    const std::size_t size = heif_image_handle_get_metadata_size(h, id);
    if (size <= 4 || size >= (std::size_t(16) << 20))
        return {};
    std::vector<std::uint8_t> block(size);
    if (heif_image_handle_get_metadata(h, id, block.data()).code != heif_error_Ok)
        return {};
    // The block starts with the offset of the TIFF header after these four bytes.
    const std::size_t offset = (std::size_t(block[0]) << 24) | (std::size_t(block[1]) << 16) |
                               (std::size_t(block[2]) << 8) | block[3];
    if (offset >= size - 4)
        return {};
    block.erase(block.begin(), block.begin() + std::ptrdiff_t(4 + offset));
    return block;
}

// No profile, and nclx code points that name no primaries (or none at all).
bool statesNoColour(heif_image_handle* h) {
    if (!rawProfileOf(h).empty())
        return false;
    const NclxRef nclx = nclxOf(h);
    return !nclx || nclx->color_primaries == heif_color_primaries_unspecified;
}

// The space the "colr" boxes give: an ICC profile first (it says more than nclx code points),
// else the nclx code points, else sRGB.
cg::CGColorSpace colorSpaceOf(heif_image_handle* h) {
    if (const std::vector<std::uint8_t> icc = rawProfileOf(h); !icc.empty())
        if (auto space = cg::detail::spaceFromICC(icc))
            return *space;
    // Cameras mark Adobe RGB in EXIF alone, as in their JPEG files.
    if (statesNoColour(h))
        if (const std::vector<std::uint8_t> exif = exifOf(h);
            !exif.empty() && exifMarksAdobeRGB(exif))
            return cg::CGColorSpace::adobeRGB1998();
    const NclxRef owned = nclxOf(h);
    const heif_color_profile_nclx* nclx = owned.get();
    if (!nclx)
        return cg::CGColorSpace::sRGB();
    const int primaries = nclx->color_primaries, transfer = nclx->transfer_characteristics;
    if (auto space = colorSpaceForNclx(primaries, transfer))
        return *space;
    // Other primaries, from the chromaticities libheif reads off the code point; other curves
    // than linear are taken as sRGB's, which the usual ones (BT.709, BT.601) approximate.
    RGBSpaceDescription d;
    d.white[0] = nclx->color_primary_white_x, d.white[1] = nclx->color_primary_white_y;
    d.red[0] = nclx->color_primary_red_x, d.red[1] = nclx->color_primary_red_y;
    d.green[0] = nclx->color_primary_green_x, d.green[1] = nclx->color_primary_green_y;
    d.blue[0] = nclx->color_primary_blue_x, d.blue[1] = nclx->color_primary_blue_y;
    for (double v :
         {d.white[0], d.white[1], d.red[0], d.red[1], d.green[0], d.green[1], d.blue[0], d.blue[1]})
        if (!(v > 0 && v < 1))
            return cg::CGColorSpace::sRGB();
    if (transfer == heif_transfer_characteristic_linear) {
        d.curve = RGBSpaceDescription::Curve::gamma;
        d.gamma = 1.0;
    }
    return colorSpaceFor(d).value_or(cg::CGColorSpace::sRGB());
}

cg::ImageProperties propertiesOf(heif_image_handle* h) {
    cg::ImageProperties p = cg::ImageProperties::object();
    p[std::string(cg::kCGImagePropertyPixelWidth)] = heif_image_handle_get_width(h);
    p[std::string(cg::kCGImagePropertyPixelHeight)] = heif_image_handle_get_height(h);
    p[std::string(cg::kCGImagePropertyDepth)] =
        std::max(8, heif_image_handle_get_luma_bits_per_pixel(h));
    p[std::string(cg::kCGImagePropertyHasAlpha)] = heif_image_handle_has_alpha_channel(h) != 0;
    p[std::string(cg::kCGImagePropertyColorModel)] = "RGB";

    if (const std::vector<std::uint8_t> icc = rawProfileOf(h); !icc.empty()) {
        const std::string name = iccProfileName(icc);
        if (!name.empty())
            p[std::string(cg::kCGImagePropertyProfileName)] = name;
    } else {
        if (const NclxRef nclx = nclxOf(h)) {
            if (auto space =
                    colorSpaceForNclx(nclx->color_primaries, nclx->transfer_characteristics);
                space && nclx->color_primaries != heif_color_primaries_unspecified)
                p[std::string(cg::kCGImagePropertyProfileName)] =
                    std::string(space->profileDescription());
        }
    }

    const std::vector<std::uint8_t> exif = exifOf(h);
    if (!exif.empty()) {
        readExif(exif, p);
        if (!p.contains(std::string(cg::kCGImagePropertyProfileName)) && statesNoColour(h) &&
            exifMarksAdobeRGB(exif))
            p[std::string(cg::kCGImagePropertyProfileName)] =
                std::string(cg::CGColorSpace::adobeRGB1998().profileDescription());
    }
    // XMP is a "mime" item of its own type.
    heif_item_id ids[16];
    const int count = heif_image_handle_get_list_of_metadata_block_IDs(h, "mime", ids, 16);
    for (int i = 0; i < count; ++i) {
        const char* type = heif_image_handle_get_metadata_content_type(h, ids[i]);
        if (!type || std::string_view(type) != "application/rdf+xml")
            continue;
        const std::size_t size = heif_image_handle_get_metadata_size(h, ids[i]);
        if (size == 0 || size > 65536)
            break;
        std::vector<std::uint8_t> packet(size);
        if (heif_image_handle_get_metadata(h, ids[i], packet.data()).code == heif_error_Ok)
            keepXMP(packet, p);
        break;
    }
    // libheif applies the file's rotation and mirroring while decoding, so the pixels are already
    // upright: an orientation here would turn them a second time.
    p.erase(std::string(cg::kCGImagePropertyOrientation));
    return p;
}

heif_error writeToVector(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
    try {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    } catch (...) {
        return {heif_error_Encoding_error, heif_suberror_Unspecified, "out of memory"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

} // namespace

cg::ImageProperties readHEIFProperties(std::span<const std::uint8_t> data) {
    Context c;
    HandleRef h;
    openPrimary(c, data, h);
    return propertiesOf(h.handle);
}

namespace {

DecodedImage decodeHandle(heif_image_handle* handle, cg::ImageProperties properties);

} // namespace

DecodedImage decodeHEIF(std::span<const std::uint8_t> data) {
    Context c;
    HandleRef h;
    openPrimary(c, data, h);
    return decodeHandle(h.handle, propertiesOf(h.handle));
}

std::optional<DecodedImage> decodeHEIFThumbnail(std::span<const std::uint8_t> data,
                                                std::size_t longerSide) {
    Context c;
    HandleRef h;
    openPrimary(c, data, h);
    const int count = heif_image_handle_get_number_of_thumbnails(h.handle);
    if (count <= 0 || count > 64)
        return std::nullopt;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(h.handle, ids.data(), count);
    HandleRef best;
    std::uint64_t bestPixels = 0;
    for (int i = 0; i < listed; ++i) {
        HandleRef thumbnail;
        if (heif_image_handle_get_thumbnail(h.handle, ids[static_cast<std::size_t>(i)],
                                            &thumbnail.handle)
                .code != heif_error_Ok)
            continue;
        const int w = heif_image_handle_get_width(thumbnail.handle);
        const int ht = heif_image_handle_get_height(thumbnail.handle);
        if (w <= 0 || ht <= 0 || std::size_t(std::max(w, ht)) < longerSide)
            continue;
        const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(ht);
        if (pixels > kMaxImagePixels || (best.handle && pixels >= bestPixels))
            continue;
        std::swap(best.handle, thumbnail.handle);
        bestPixels = pixels;
    }
    if (!best.handle)
        return std::nullopt;
    return decodeHandle(best.handle, propertiesOf(h.handle));
}

namespace {

DecodedImage decodeHandle(heif_image_handle* handle, cg::ImageProperties properties) {
    const struct { heif_image_handle* handle; } h{handle}; // the caller's
    const bool alpha = heif_image_handle_has_alpha_channel(h.handle) != 0;
    ImageRef img;
    check(heif_decode_image(h.handle, &img.image, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            nullptr),
          "HEIF data could not be decoded");
    const int w = heif_image_get_width(img.image, heif_channel_interleaved);
    const int ht = heif_image_get_height(img.image, heif_channel_interleaved);
    if (w <= 0 || ht <= 0)
        throw ImageError("HEIF data could not be decoded: no pixels");
    checkDimensions(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(ht), "HEIF");
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(img.image, heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    if (!plane || stride < w * channels)
        throw ImageError("HEIF data could not be decoded: no pixels");

    const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
    auto pixels =
        std::make_shared<std::vector<std::uint8_t>>(rowBytes * static_cast<std::size_t>(ht));
    for (int y = 0; y < ht; ++y) {
        const std::uint8_t* s =
            plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        std::uint8_t* d = pixels->data() + static_cast<std::size_t>(y) * rowBytes;
        if (alpha) {
            std::memcpy(d, s, rowBytes);
        } else {
            for (int x = 0; x < w; ++x, s += 3, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
            }
        }
    }
    const cg::CGBitmapInfo info{alpha ? cg::CGImageAlphaInfo::last
                                      : cg::CGImageAlphaInfo::noneSkipLast,
                                cg::CGImageByteOrderInfo::order32Big};
    auto image = cg::CGImage::create(static_cast<std::size_t>(w), static_cast<std::size_t>(ht), 8,
                                     32, rowBytes, colorSpaceOf(h.handle), info, std::move(pixels));
    if (!image)
        throw ImageError("HEIF image could not be made");
    return {*image, std::move(properties)};
}

} // namespace

std::vector<std::uint8_t> encodeHEIF(const EncoderInput& in, int quality) {
    checkDimensions(in.width, in.height, "HEIF");
    if (!heifEncoderAvailable())
        throw ImageError("HEIF encoding is not available: libheif has no HEVC encoder");
    Context c;
    heif_encoder* encoder = nullptr;
    check(heif_context_get_encoder_for_format(c.ctx, heif_compression_HEVC, &encoder),
          "HEIF encoding is not available");
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> ownedEncoder(encoder,
                                                                        heif_encoder_release);
    check(heif_encoder_set_lossy_quality(encoder, std::clamp(quality, 0, 100)),
          "HEIF quality not accepted");
    // The pending result of a 12-megapixel photo is saved while the app goes to the background:
    // speed matters more than the last few per cent of size.
    heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");

    const bool alpha = in.hasAlpha;
    ImageRef img;
    const int w = static_cast<int>(in.width), ht = static_cast<int>(in.height);
    check(heif_image_create(w, ht, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            &img.image),
          "HEIF image could not be made");
    check(heif_image_add_plane(img.image, heif_channel_interleaved, w, ht, 8),
          "HEIF image could not be made");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(img.image, heif_channel_interleaved, &stride);
    if (!plane)
        throw ImageError("HEIF image could not be made");
    for (int y = 0; y < ht; ++y) {
        const std::uint8_t* s = in.pixels + static_cast<std::size_t>(y) * in.bytesPerRow;
        std::uint8_t* d = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        if (alpha) {
            std::memcpy(d, s, in.width * 4);
        } else {
            for (int x = 0; x < w; ++x, s += 4, d += 3) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
        }
    }
    // The label: nclx code points for the spaces that have them, else the ICC profile beside
    // nclx code points that say only how the colour is coded (BT.601, full range). libheif
    // leaves nclx out by default, for an old decoder's sake; it is written here on purpose.
    const std::optional<NclxCodePoints> codePoints = nclxCodePoints(in.colorSpace);
    std::vector<std::uint8_t> icc;
    if (!codePoints) {
        icc = in.colorSpace.copyICCData();
        if (icc.empty())
            throw ImageError("HEIF encoding failed: the colour space has no profile");
        check(heif_image_set_raw_color_profile(img.image, "prof", icc.data(), icc.size()),
              "HEIF colour profile not accepted");
    }
    std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclx(
        heif_nclx_color_profile_alloc(), heif_nclx_color_profile_free);
    if (!nclx)
        throw ImageError("HEIF image could not be made");
    check(heif_nclx_color_profile_set_color_primaries(nclx.get(),
                                                      codePoints ? codePoints->primaries : 2),
          "HEIF colour label not accepted");
    check(heif_nclx_color_profile_set_transfer_characteristics(
              nclx.get(), codePoints ? codePoints->transfer : 2),
          "HEIF colour label not accepted");
    check(heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), 6),
          "HEIF colour label not accepted");
    nclx->full_range_flag = 1;
    check(heif_image_set_nclx_color_profile(img.image, nclx.get()),
          "HEIF colour label not accepted");
    heif_encoding_options* options = heif_encoding_options_alloc();
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> ownedOptions(
        options, heif_encoding_options_free);
    if (!options)
        throw ImageError("HEIF encoding could not start");
    options->save_alpha_channel = alpha ? 1 : 0;
    options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    options->output_nclx_profile = nclx.get();
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    HandleRef handle;
    check(heif_context_encode_image(c.ctx, img.image, encoder, options, &handle.handle),
          "HEIF encoding failed");
    std::vector<std::uint8_t> out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = writeToVector;
    check(heif_context_write(c.ctx, &writer, &out), "HEIF encoding failed");
    return out;
}

} // namespace internal

} // namespace ci
