#include "pipeline/photos/shareable_image.h"

#include "platform/coreimage/ci_context.h"
#include "platform/foundation/url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace vx {

namespace {

constexpr std::array<std::uint8_t, 8> kPNGSignature = {0x89, 0x50, 0x4E, 0x47,
                                                       0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<std::uint8_t, 3> kJPEGSignature = {0xFF, 0xD8, 0xFF};

std::string typeText(const std::optional<ci::Bytes>& data) {
    if (!data || data->size() < 9)
        return "unknown";
    if (std::equal(kPNGSignature.begin(), kPNGSignature.end(), data->begin()))
        return "png";
    if (std::equal(kJPEGSignature.begin(), kJPEGSignature.end(), data->begin()))
        return "jpg";
    return "unknown";
}

// Two decimals with a point: std::to_chars ignores the locale.
std::string twoDecimals(double value) {
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, end.ptr);
}

std::string sizeText(const std::optional<ci::Bytes>& data) {
    if (!data)
        return "Unknown size";
    const auto n = static_cast<double>(data->size());
    if (data->size() <= 1023)
        return twoDecimals(n) + " bytes";
    if (data->size() <= 1'048'575)
        return twoDecimals(n / 1024) + " KB";
    return twoDecimals(n / 1'048'576) + " MB";
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

std::optional<ci::Bytes> ShareableImage::encodedData() const {
    const ci::CIImage image(image_);
    const ci::CIContext context;
    if (auto png = context.pngRepresentation(image, ci::CIFormat::RGBA8, image_.colorSpace()))
        return png;
    return context.jpegRepresentation(image, image_.colorSpace(), {1.0});
}

std::string ShareableImage::descriptionLine(const std::optional<ci::Bytes>& data) {
    return upper(typeText(data)) + " File \u00B7 " + sizeText(data);
}

std::string ShareableImage::descriptionLine() const {
    // One encoding serves both halves of the line: the encoders are deterministic, so a second
    // one would only repeat the work.
    return descriptionLine(encodedData());
}

std::optional<ui::LinkMetadata> ShareableImage::linkMetadata() const {
    ui::LinkMetadata metadata;
    metadata.title = title_;
    metadata.iconProvider = std::make_shared<const cg::CGImage>(image_);
    // A file URL made from a path (so the spaces and the middle dot are escaped for us), rooted
    // at "/" as an app's working folder is, so that the line is its last path component.
    metadata.originalURL =
        foundation::URL::fileURL(std::filesystem::path("/") / descriptionLine()).absoluteString();
    return metadata;
}

} // namespace vx
