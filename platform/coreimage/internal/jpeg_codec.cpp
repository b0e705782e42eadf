// JPEG through TurboJPEG, with the EXIF and ICC segments found by walking the markers ourselves.
#include "platform/coreimage/image_error.h"
#include "platform/coreimage/internal/codecs.h"
#include "platform/coreimage/internal/color_management.h"
#include "platform/coreimage/jpeg_segments.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <turbojpeg.h>

namespace ci::internal {

namespace {

struct Handle {
    tjhandle h = nullptr;
    explicit Handle(tjhandle handle) : h(handle) {
        if (!h)
            throw ImageError("JPEG codec could not start");
    }
    ~Handle() { tjDestroy(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

constexpr std::string_view kXMPSignature("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kPhotoshopSignature("Photoshop 3.0\0", 14);

struct Segments {
    std::span<const std::uint8_t> exif;
    std::vector<std::uint8_t> icc;
    std::span<const std::uint8_t> xmp;       // the packet
    std::span<const std::uint8_t> photoshop; // the image resources
};

// The APP1 EXIF and APP2 ICC segments before the first scan. Malformed markers end the walk;
// the decoder then reports whatever is wrong with the data.
Segments findSegments(std::span<const std::uint8_t> d) {
    Segments s;
    std::map<int, std::span<const std::uint8_t>> iccChunks;
    int iccCount = 0;
    walkJpegSegments(d, [&](const JpegSegment& segment) {
        const std::span<const std::uint8_t> body = segment.body(d);
        if (segment.marker == 0xE1 && opensWith(body, kJpegExifHeader) && s.exif.empty()) {
            s.exif = body;
        } else if (segment.marker == 0xE1 && opensWith(body, kXMPSignature) && s.xmp.empty()) {
            s.xmp = body.subspan(kXMPSignature.size());
        } else if (segment.marker == 0xED && opensWith(body, kPhotoshopSignature) &&
                   s.photoshop.empty()) {
            s.photoshop = body.subspan(kPhotoshopSignature.size());
        } else if (segment.marker == 0xE2 && body.size() >= 14 &&
                   opensWith(body, std::string_view("ICC_PROFILE\0", 12))) {
            iccCount = body[13];
            iccChunks[body[12]] = body.subspan(14);
        }
        return true;
    });
    if (iccCount > 0 && static_cast<int>(iccChunks.size()) == iccCount) {
        for (int i = 1; i <= iccCount; ++i) {
            auto it = iccChunks.find(i);
            if (it == iccChunks.end()) {
                s.icc.clear();
                break;
            }
            s.icc.insert(s.icc.end(), it->second.begin(), it->second.end());
        }
    }
    return s;
}

struct JpegHeader {
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
};

JpegHeader readHeader(tjhandle h, std::span<const std::uint8_t> data) {
    if (data.size() > static_cast<std::size_t>(0xFFFFFFFFul))
        throw ImageError("JPEG data is too large");
    JpegHeader header;
    if (tjDecompressHeader3(h, data.data(), static_cast<unsigned long>(data.size()), &header.width,
                            &header.height, &header.subsampling, &header.colorspace) != 0)
        throw ImageError(std::string("JPEG data is corrupt: ") + tjGetErrorStr2(h));
    if (header.width <= 0 || header.height <= 0)
        throw ImageError("JPEG data is corrupt: no image size");
    checkDimensions(static_cast<std::uint64_t>(header.width),
                    static_cast<std::uint64_t>(header.height), "JPEG");
    return header;
}

cg::ImageProperties propertiesOf(const JpegHeader& header, const Segments& segments) {
    cg::ImageProperties p = cg::ImageProperties::object();
    p[std::string(cg::kCGImagePropertyPixelWidth)] = header.width;
    p[std::string(cg::kCGImagePropertyPixelHeight)] = header.height;
    p[std::string(cg::kCGImagePropertyDepth)] = 8;
    p[std::string(cg::kCGImagePropertyHasAlpha)] = false;
    p[std::string(cg::kCGImagePropertyColorModel)] =
        header.colorspace == TJCS_GRAY                                       ? "Gray"
        : (header.colorspace == TJCS_CMYK || header.colorspace == TJCS_YCCK) ? "CMYK"
                                                                             : "RGB";
    if (!segments.icc.empty()) {
        const std::string name = iccProfileName(segments.icc);
        if (!name.empty())
            p[std::string(cg::kCGImagePropertyProfileName)] = name;
    } else if (!segments.exif.empty() && header.colorspace != TJCS_GRAY &&
               header.colorspace != TJCS_CMYK && header.colorspace != TJCS_YCCK &&
               exifMarksAdobeRGB(segments.exif)) {
        p[std::string(cg::kCGImagePropertyProfileName)] =
            std::string(cg::CGColorSpace::adobeRGB1998().profileDescription());
    }
    if (!segments.exif.empty())
        readExif(segments.exif, p);
    keepXMP(segments.xmp, p);
    if (std::vector<std::uint8_t> iptc = iptcFromPhotoshopResources(segments.photoshop);
        !iptc.empty())
        p[std::string(cg::kImagePropertyIPTCData)] = nlohmann::json::binary(std::move(iptc));
    return p;
}

// Decoding goes on past most warnings (a stray byte before a marker), but not past a file that
// ends before its last scan: that picture would be partly made up.
void checkDecode(tjhandle h, int result) {
    if (result == 0)
        return;
    const std::string message = tjGetErrorStr2(h);
    if (tjGetErrorCode(h) == TJERR_FATAL)
        throw ImageError("JPEG data is corrupt: " + message);
    if (message.find("Premature end") != std::string::npos)
        throw ImageError("JPEG data is truncated: " + message);
}

// sRGB and device RGB: the spaces an untagged file stands for.
bool isPlainSRGB(const cg::CGColorSpace& space) {
    return space.isSRGBFamily() && !space.isLinear();
}

// The properties with an EXIF colour-space entry saying what the pixels are: 1 for sRGB, 65535
// ("uncalibrated") for any other space, which the file's profile then names. The original
// photo's entry would otherwise describe the photo, not these pixels; and an sRGB file states
// its space this way rather than by a profile.
cg::ImageProperties withColorSpaceTag(const cg::ImageProperties& properties,
                                      const cg::CGColorSpace& space) {
    const std::string exifKey(cg::kCGImagePropertyExifDictionary);
    cg::ImageProperties out = properties.is_object() ? properties : cg::ImageProperties::object();
    if (!out.contains(exifKey) || !out[exifKey].is_object())
        out[exifKey] = cg::ImageProperties::object();
    out[exifKey]["ColorSpace"] = isPlainSRGB(space) ? 1 : 65535;
    return out;
}

void appendSegment(std::vector<std::uint8_t>& out, std::uint8_t marker, std::string_view signature,
                   std::span<const std::uint8_t> body) {
    const std::size_t length = 2 + signature.size() + body.size();
    if (length > 0xFFFF)
        return;
    out.insert(out.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)});
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), body.begin(), body.end());
}

std::span<const std::uint8_t> binaryUnder(const cg::ImageProperties& properties,
                                          std::string_view key) {
    const auto found = properties.find(std::string(key));
    if (found == properties.end() || !found->is_binary())
        return {};
    return found->get_binary();
}

// The EXIF, XMP and IPTC segments for the properties, the first two as APP1 and the last as a
// Photoshop APP13, as cameras and editors order them.
void appendMetadataSegments(std::vector<std::uint8_t>& out, const cg::ImageProperties& properties,
                            std::size_t width, std::size_t height, const cg::CGColorSpace& space) {
    const std::vector<std::uint8_t> exif =
        writeExif(withColorSpaceTag(properties, space), width, height);
    if (!exif.empty())
        appendSegment(out, 0xE1, "", exif);
    if (const auto xmp = binaryUnder(properties, cg::kImagePropertyXMPData); !xmp.empty()) {
        const std::string packet =
            amendedXMP(std::string_view(reinterpret_cast<const char*>(xmp.data()), xmp.size()),
                       properties, width, height);
        appendSegment(
            out, 0xE1, kXMPSignature,
            std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()));
    }
    if (const auto iptc = binaryUnder(properties, cg::kImagePropertyIPTCData); !iptc.empty())
        appendSegment(out, 0xED, kPhotoshopSignature,
                      photoshopResourcesWithIPTC(amendedIPTC(iptc, properties)));
}

// APP2 "ICC_PROFILE" segments holding the profile, split into numbered chunks as the ICC format
// defines.
void appendICCSegments(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& icc) {
    constexpr std::size_t kChunk = 65519; // 65535 - length field - signature - sequence bytes
    const std::size_t count = (icc.size() + kChunk - 1) / kChunk;
    if (icc.empty() || count > 255)
        return;
    static const char kSignature[] = "ICC_PROFILE"; // with its terminating zero
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = i * kChunk, end = std::min(icc.size(), begin + kChunk);
        const std::size_t length = 2 + sizeof kSignature + 2 + (end - begin);
        out.push_back(0xFF);
        out.push_back(0xE2);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length & 0xFF));
        out.insert(out.end(), kSignature, kSignature + sizeof kSignature);
        out.push_back(static_cast<std::uint8_t>(i + 1));
        out.push_back(static_cast<std::uint8_t>(count));
        out.insert(out.end(), icc.begin() + begin, icc.begin() + end);
    }
}

} // namespace

cg::ImageProperties readJPEGProperties(std::span<const std::uint8_t> data) {
    Handle h(tjInitDecompress());
    const JpegHeader header = readHeader(h.h, data);
    return propertiesOf(header, findSegments(data));
}

DecodedImage decodeJPEG(std::span<const std::uint8_t> data) {
    return decodeJPEGReduced(data, 0);
}

DecodedImage decodeJPEGReduced(std::span<const std::uint8_t> data, std::size_t longerSide) {
    Handle h(tjInitDecompress());
    const JpegHeader header = readHeader(h.h, data);
    const Segments segments = findSegments(data);
    // The smallest scale whose picture is still at least `longerSide` on its longer side.
    int width = header.width, height = header.height;
    int count = 0;
    const tjscalingfactor* factors = longerSide > 0 ? tjGetScalingFactors(&count) : nullptr;
    for (int i = 0; factors && i < count; ++i) {
        const int w = TJSCALED(header.width, factors[i]), ht = TJSCALED(header.height, factors[i]);
        if (factors[i].num > factors[i].denom || w <= 0 || ht <= 0 ||
            std::size_t(std::max(w, ht)) < longerSide)
            continue;
        if (std::uint64_t(w) * std::uint64_t(ht) < std::uint64_t(width) * std::uint64_t(height))
            width = w, height = ht;
    }
    // An RGB profile gives the pixels' space; without one (or with one of another model, or one
    // that cannot be read) they are sRGB, as untagged JPEG is taken to be everywhere.
    std::optional<cg::CGColorSpace> space;
    if (!segments.icc.empty() && header.colorspace != TJCS_GRAY && header.colorspace != TJCS_CMYK &&
        header.colorspace != TJCS_YCCK)
        space = cg::detail::spaceFromICC(segments.icc);
    if (!space && segments.icc.empty() && header.colorspace != TJCS_GRAY &&
        header.colorspace != TJCS_CMYK && header.colorspace != TJCS_YCCK &&
        !segments.exif.empty() && exifMarksAdobeRGB(segments.exif))
        space = cg::CGColorSpace::adobeRGB1998();
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t ht = static_cast<std::size_t>(height);
    const std::size_t rowBytes = w * 4;
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(rowBytes * ht);
    const int flags = TJFLAG_LIMITSCANS; // a crafted progressive file must not spin forever
    if (header.colorspace == TJCS_CMYK || header.colorspace == TJCS_YCCK) {
        // TurboJPEG gives CMYK as stored; the files in the wild store it inverted (Adobe), so
        // each channel times K is the RGB value.
        checkDecode(h.h, tjDecompress2(h.h, data.data(), static_cast<unsigned long>(data.size()),
                                       pixels->data(), width, static_cast<int>(rowBytes), height,
                                       TJPF_CMYK, flags));
        for (std::size_t i = 0; i < pixels->size(); i += 4) {
            std::uint8_t* p = pixels->data() + i;
            const unsigned k = p[3];
            p[0] = static_cast<std::uint8_t>(p[0] * k / 255);
            p[1] = static_cast<std::uint8_t>(p[1] * k / 255);
            p[2] = static_cast<std::uint8_t>(p[2] * k / 255);
            p[3] = 255;
        }
    } else {
        checkDecode(h.h, tjDecompress2(h.h, data.data(), static_cast<unsigned long>(data.size()),
                                       pixels->data(), width, static_cast<int>(rowBytes), height,
                                       TJPF_RGBX, flags));
    }
    auto image = cg::CGImage::create(
        w, ht, 8, 32, rowBytes, space.value_or(cg::CGColorSpace::sRGB()),
        {cg::CGImageAlphaInfo::noneSkipLast, cg::CGImageByteOrderInfo::order32Big},
        std::move(pixels));
    if (!image)
        throw ImageError("JPEG image could not be made");
    return {*image, propertiesOf(header, segments)};
}

std::vector<std::uint8_t> encodeJPEG(const EncoderInput& in, int quality,
                                     const cg::ImageProperties& properties) {
    checkDimensions(in.width, in.height, "JPEG");
    if (in.width > 65500 || in.height > 65500)
        throw ImageError("JPEG cannot hold an image this large");
    Handle h(tjInitCompress());
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result =
        tjCompress2(h.h, in.pixels, static_cast<int>(in.width), static_cast<int>(in.bytesPerRow),
                    static_cast<int>(in.height), TJPF_RGBX, &jpeg, &size, TJSAMP_420,
                    std::clamp(quality, 1, 100), 0);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(
        jpeg, [](unsigned char* p) { tjFree(p); });
    if (result != 0)
        throw ImageError(std::string("JPEG encoding failed: ") + tjGetErrorStr2(h.h));
    // sRGB is stated by EXIF's colour space; any other space goes with its profile.
    const std::vector<std::uint8_t> icc =
        isPlainSRGB(in.colorSpace) ? std::vector<std::uint8_t>{} : in.colorSpace.copyICCData();
    std::vector<std::uint8_t> out;
    out.reserve(size + icc.size() + (64u << 10));
    // SOI, then the JFIF segment the encoder wrote, then EXIF, then the rest.
    std::size_t insertAt = 2;
    if (size >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0)
        insertAt = 4 + ((std::size_t(jpeg[4]) << 8) | jpeg[5]);
    if (insertAt > size)
        insertAt = 2;
    out.insert(out.end(), jpeg, jpeg + insertAt);
    appendMetadataSegments(out, properties, in.width, in.height, in.colorSpace);
    appendICCSegments(out, icc);
    out.insert(out.end(), jpeg + insertAt, jpeg + size);
    return out;
}

std::optional<std::vector<std::uint8_t>> jpegWithProperties(std::span<const std::uint8_t> data,
                                                            const cg::ImageProperties& properties) {
    Handle h(tjInitDecompress());
    const JpegHeader header = readHeader(h.h, data);
    const Segments segments = findSegments(data);
    std::optional<cg::CGColorSpace> space;
    if (!segments.icc.empty())
        space = cg::detail::spaceFromICC(segments.icc);
    // SOI and the JFIF segments that must lead, then the new metadata, then every other segment
    // but the metadata replaced, then the picture.
    std::vector<std::uint8_t> kept, leading(data.begin(), data.begin() + 2);
    bool atStart = true;
    const JpegWalk walk = walkJpegSegments(data, [&](const JpegSegment& segment) {
        const auto whole = data.subspan(segment.at, segment.size());
        const auto body = segment.body(data);
        const bool replaced = (segment.marker == 0xE1 && (opensWith(body, kJpegExifHeader) ||
                                                          opensWith(body, kXMPSignature))) ||
                              (segment.marker == 0xED && opensWith(body, kPhotoshopSignature));
        // A marker that stands alone ends the JFIF segments that lead, as any other does.
        atStart = atStart && segment.length != 0 && segment.marker == 0xE0;
        if (atStart)
            leading.insert(leading.end(), whole.begin(), whole.end());
        else if (!replaced)
            kept.insert(kept.end(), whole.begin(), whole.end());
        return true;
    });
    if (walk.end != JpegWalkEnd::imageData)
        return std::nullopt;
    std::vector<std::uint8_t> out = std::move(leading);
    appendMetadataSegments(out, properties, std::size_t(header.width), std::size_t(header.height),
                           space.value_or(cg::CGColorSpace::sRGB()));
    out.insert(out.end(), kept.begin(), kept.end());
    out.insert(out.end(), data.begin() + std::ptrdiff_t(walk.at), data.end());
    return out;
}

} // namespace ci::internal
