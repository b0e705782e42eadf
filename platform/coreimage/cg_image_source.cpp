/*
 * Recognises encoded image bytes by their content and sends property reads and decoding to the
 * codec for that format. The format is kept as an int beside the shared bytes, and no pixels are
 * decoded until an image is asked for. properties and createImage throw on failure; their AtIndex
 * forms call them and turn an exception into an empty result.
 */
#include "platform/coreimage/cg_image_source.h"

#include "platform/coreimage/image_error.h"
#include "platform/coreimage/internal/codecs.h"

namespace cg {

using ci::internal::ImageFormat;

std::optional<CGImageSource>
CGImageSource::create(std::shared_ptr<const std::vector<std::uint8_t>> data) {
    if (!data)
        return std::nullopt;
    const ImageFormat format = ci::internal::sniffFormat(*data);
    if (format == ImageFormat::unknown)
        return std::nullopt;
    CGImageSource source;
    source.format_ = static_cast<int>(format);
    source.data_ = std::move(data);
    return source;
}

std::optional<CGImageSource> CGImageSource::create(std::span<const std::uint8_t> data) {
    // The format is tested before the bytes are copied, so unknown data costs no allocation. The
    // overload called below then tests the copy again.
    if (ci::internal::sniffFormat(data) == ImageFormat::unknown)
        return std::nullopt;
    return create(std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end()));
}

std::string_view CGImageSource::type() const {
    return ci::internal::typeIdentifier(static_cast<ImageFormat>(format_));
}

ImageProperties CGImageSource::properties(std::size_t index) const {
    if (index != 0)
        throw ci::ImageError("image index out of range");
    switch (static_cast<ImageFormat>(format_)) {
    case ImageFormat::png:
        return ci::internal::readPNGProperties(*data_);
    case ImageFormat::jpeg:
        return ci::internal::readJPEGProperties(*data_);
    case ImageFormat::heif:
        return ci::internal::readHEIFProperties(*data_);
    // create turns unknown data away, so a source it made does not come here; leaving the switch
    // leads to the throw.
    case ImageFormat::unknown:
        break;
    }
    throw ci::ImageError("unknown image format");
}

std::optional<ImageProperties> CGImageSource::copyPropertiesAtIndex(std::size_t index) const {
    // Catching std::exception covers running out of memory as well as ImageError.
    try {
        return properties(index);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

CGImage CGImageSource::createImage(std::size_t index) const {
    if (index != 0)
        throw ci::ImageError("image index out of range");
    switch (static_cast<ImageFormat>(format_)) {
    case ImageFormat::png:
        // Only the bitmap is kept from the decoder's result; properties reads the metadata from
        // the encoded bytes in a separate pass.
        return ci::internal::decodePNG(*data_).image;
    case ImageFormat::jpeg:
        return ci::internal::decodeJPEG(*data_).image;
    case ImageFormat::heif:
        return ci::internal::decodeHEIF(*data_).image;
    case ImageFormat::unknown:
        break;
    }
    throw ci::ImageError("unknown image format");
}

std::optional<CGImage> CGImageSource::createImageAtIndex(std::size_t index) const {
    try {
        return createImage(index);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>>
copyImageSourceSettingProperties(std::span<const std::uint8_t> data,
                                 const ImageProperties& properties) {
    if (ci::internal::sniffFormat(data) != ImageFormat::jpeg)
        return std::nullopt;
    // Unlike the AtIndex forms, this catches ImageError alone, so an exception of another type
    // passes on to the caller.
    try {
        return ci::internal::jpegWithProperties(data, properties);
    } catch (const ci::ImageError&) {
        return std::nullopt;
    }
}

} // namespace cg
