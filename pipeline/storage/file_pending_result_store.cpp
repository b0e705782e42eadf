#include "pipeline/storage/file_pending_result_store.h"

#include "platform/coreimage/cg_color_space.h"
#include "platform/coreimage/ci_context.h"
#include "platform/foundation/property_list.h"
#include "services/general_error.h"

#include <cassert>
#include <cstdint>
#include <limits>
#include <utility>

namespace vx {

namespace fs = std::filesystem;
using foundation::PropertyListFormat;
using foundation::PropertyListSerialization;
using foundation::PropertyListValue;

namespace {

constexpr const char* kStagingSuffix = ".staging";
constexpr const char* kSetAsideSuffix = ".previous";

// The image properties as a property list; nothing when some value has no property-list form
// (a null, an integer past the signed 64-bit range) or the nesting is too deep to write.
std::optional<PropertyListValue> propertyListOf(const cg::ImageProperties& value, int depth = 0) {
    using Type = cg::ImageProperties::value_t;
    if (depth > PropertyListSerialization::kMaximumDepth)
        return std::nullopt;
    switch (value.type()) {
    case Type::object: {
        PropertyListValue::Dictionary dictionary;
        for (const auto& [key, element] : value.items()) {
            auto converted = propertyListOf(element, depth + 1);
            if (!converted)
                return std::nullopt;
            dictionary.emplace(key, std::move(*converted));
        }
        return PropertyListValue(std::move(dictionary));
    }
    case Type::array: {
        PropertyListValue::Array array;
        array.reserve(value.size());
        for (const auto& element : value) {
            auto converted = propertyListOf(element, depth + 1);
            if (!converted)
                return std::nullopt;
            array.push_back(std::move(*converted));
        }
        return PropertyListValue(std::move(array));
    }
    case Type::string:
        return PropertyListValue(value.get<std::string>());
    case Type::boolean:
        return PropertyListValue(value.get<bool>());
    case Type::number_integer:
        return PropertyListValue(value.get<std::int64_t>());
    case Type::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return PropertyListValue(static_cast<std::int64_t>(number));
    }
    case Type::number_float:
        return PropertyListValue(value.get<double>());
    case Type::binary:
        return PropertyListValue(
            foundation::Data(value.get_binary().begin(), value.get_binary().end()));
    case Type::null:
    case Type::discarded:
        break;
    }
    return std::nullopt;
}

// A property-list value as image properties. Image properties hold no dates, so a date (which
// only an outside edit of the manifest could put there) is left out.
std::optional<cg::ImageProperties> propertiesOf(const PropertyListValue& value) {
    using Type = PropertyListValue::Type;
    switch (value.type()) {
    case Type::boolean:
        return cg::ImageProperties(*value.asBoolean());
    case Type::integer:
        return cg::ImageProperties(*value.asInteger());
    case Type::real:
        return cg::ImageProperties(*value.asReal());
    case Type::string:
        return cg::ImageProperties(*value.asString());
    case Type::date:
        return std::nullopt;
    case Type::data:
        return cg::ImageProperties::binary(*value.asData());
    case Type::array: {
        auto array = cg::ImageProperties::array();
        for (const auto& element : *value.asArray())
            if (auto converted = propertiesOf(element))
                array.push_back(std::move(*converted));
        return array;
    }
    case Type::dictionary: {
        auto object = cg::ImageProperties::object();
        for (const auto& [key, element] : *value.asDictionary())
            if (auto converted = propertiesOf(element))
                object[key] = std::move(*converted);
        return object;
    }
    }
    return std::nullopt;
}

template <typename T>
const T* entry(const PropertyListValue::Dictionary& dictionary, const char* key,
               const T* (PropertyListValue::*read)() const) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : (found->second.*read)();
}

} // namespace

FilePendingResultStore::FilePendingResultStore()
    : FilePendingResultStore(
          foundation::FileManager::defaultManager().applicationSupportDirectory() / kDirectoryName,
          [] { return foundation::Date::now(); }, foundation::FileManager::defaultManager()) {}

FilePendingResultStore::FilePendingResultStore(fs::path directory,
                                               std::function<foundation::Date()> now,
                                               const foundation::FileManager& fileManager)
    : concurrency::Actor(thread), directory_(std::move(directory)), now_(std::move(now)),
      fileManager_(fileManager) {
    assert(!directory_.filename().empty() && "the store's folder needs a name of its own");
}

fs::path FilePendingResultStore::stagingDirectory() const {
    return directory_.parent_path() / (directory_.filename().string() + kStagingSuffix);
}

fs::path FilePendingResultStore::setAsideDirectory() const {
    return directory_.parent_path() / (directory_.filename().string() + kSetAsideSuffix);
}

concurrency::Task<void> FilePendingResultStore::savePending(PendingResult result) {
    co_await onActor();
    save(result);
}

concurrency::Task<std::optional<PendingResult>> FilePendingResultStore::loadPending() {
    co_await onActor();
    co_return load();
}

concurrency::Task<void> FilePendingResultStore::removePending() {
    co_await onActor();
    remove();
}

void FilePendingResultStore::save(const PendingResult& result) {
    const fs::path staging = stagingDirectory();
    removeIgnoringErrors(staging); // typically absent: only a failed save leaves one
    fileManager_.createDirectory(staging, true);

    std::optional<cg::CGColorSpace> colorSpace = result.image.colorSpace();
    if (!colorSpace)
        colorSpace = cg::CGColorSpace::named(cg::kCGColorSpaceSRGB);
    std::optional<ci::Bytes> heif;
    if (colorSpace)
        heif = ci::CIContext().heifRepresentation(result.image, ci::CIFormat::RGBA8, *colorSpace,
                                                  {kCompressionQuality});
    if (!heif)
        throw GeneralError::make("Could not encode pending result");
    fileManager_.writeData(*heif, staging / kImageFileName, false);

    PropertyListValue::Dictionary manifest{
        {"version", 1}, {"photoId", result.photoId}, {"createdAt", result.createdAt}};
    // Properties that cannot go into a property list are dropped rather than failing the save:
    // the image is what matters.
    if (result.metadata.is_object())
        if (auto metadata = propertyListOf(result.metadata);
            metadata && PropertyListSerialization::isValid(*metadata, PropertyListFormat::binary))
            manifest.emplace("metadata", std::move(*metadata));
    const foundation::Data manifestData = PropertyListSerialization::data(
        PropertyListValue(std::move(manifest)), PropertyListFormat::binary);
    fileManager_.writeData(manifestData, staging / kManifestFileName, false);

    // The replaced result is moved aside, not deleted, until the new folder is in place: at every
    // step one of the two stays loadable.
    const fs::path setAside = setAsideDirectory();
    if (hasManifest()) {
        removeIgnoringErrors(setAside); // older than the result in place
        fileManager_.moveItem(directory_, setAside);
    } else {
        // No result here; a set-aside folder, if any, is the kept one and waits for the move.
        removeIgnoringErrors(directory_);
    }
    try {
        fileManager_.moveItem(staging, directory_);
    } catch (...) {
        recoverSetAside();
        throw;
    }
    removeIgnoringErrors(setAside);
    try {
        fileManager_.setExcludedFromBackup(directory_, true);
    } catch (const std::exception&) {
        // The result is stored; a backup of it is harmless.
    }
}

std::optional<PendingResult> FilePendingResultStore::load() {
    // Outside a save a staging folder is only what a failed or killed save left (a full disk, a
    // kill): it holds nothing anyone will read, and the load at launch is where it goes.
    if (fileManager_.fileExists(stagingDirectory()))
        removeIgnoringErrors(stagingDirectory());
    recoverSetAside();
    if (!hasManifest())
        return std::nullopt;
    std::optional<PendingResult> result = read();
    if (!result)
        remove();
    return result;
}

std::optional<PendingResult> FilePendingResultStore::read() {
    try {
        const foundation::Data bytes = fileManager_.contents(directory_ / kManifestFileName);
        const PropertyListValue manifest = PropertyListSerialization::propertyList(
            std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        const PropertyListValue::Dictionary* dictionary = manifest.asDictionary();
        if (!dictionary)
            return std::nullopt;
        const std::int64_t* version = entry(*dictionary, "version", &PropertyListValue::asInteger);
        const std::string* photoId = entry(*dictionary, "photoId", &PropertyListValue::asString);
        const foundation::Date* createdAt =
            entry(*dictionary, "createdAt", &PropertyListValue::asDate);
        if (!version || *version != 1 || !photoId || !createdAt)
            return std::nullopt;
        // Written so that a NaN date fails too.
        if (!(now_().timeIntervalSince(*createdAt) < kMaximumAge))
            return std::nullopt;

        const foundation::Data imageBytes = fileManager_.contents(directory_ / kImageFileName);
        std::optional<ci::CIImage> image = ci::CIImage::fromData(imageBytes);
        if (!image)
            return std::nullopt;

        cg::ImageProperties metadata = cg::ImageProperties::object();
        if (const auto found = dictionary->find("metadata");
            found != dictionary->end() && found->second.asDictionary())
            metadata = propertiesOf(found->second).value_or(cg::ImageProperties::object());
        return PendingResult{*photoId, std::move(*image), std::move(metadata), *createdAt};
    } catch (const std::exception&) {
        // Unreadable files and malformed property lists end up here.
        return std::nullopt;
    }
}

void FilePendingResultStore::remove() {
    // The set-aside folder first: left alone, the next load would bring it back.
    removeIgnoringErrors(setAsideDirectory());
    removeIgnoringErrors(directory_);
}

void FilePendingResultStore::recoverSetAside() {
    const fs::path setAside = setAsideDirectory();
    if (!fileManager_.fileExists(setAside))
        return;
    if (hasManifest()) {
        // The save that set it aside got its own folder in place.
        removeIgnoringErrors(setAside);
        return;
    }
    // The save that set it aside never got its folder in place: it is still the kept result.
    if (fileManager_.fileExists(directory_))
        removeIgnoringErrors(directory_);
    try {
        fileManager_.moveItem(setAside, directory_);
    } catch (const std::exception&) {
        // Left where it is: the next load or save tries again.
    }
}

void FilePendingResultStore::removeIgnoringErrors(const fs::path& path) const {
    try {
        fileManager_.removeItem(path);
    } catch (const std::exception&) {
        // Typically: nothing was there.
    }
}

bool FilePendingResultStore::hasManifest() const {
    return fileManager_.fileExists(directory_ / kManifestFileName);
}

} // namespace vx
