/*
 * Imports the photos of a folder into a library one at a time and reports what became of each
 * file. The folder is listed and sorted first; each file is then read, recognised by its bytes,
 * decoded once as a check and added in a change of its own. A failure on one photo therefore
 * leaves earlier imports in place and becomes a skipped entry, while an unusable library or
 * unreadable folder throws before anything is imported.
 */
#include "platform/photos/photo_import.h"

#include "platform/coreimage/ci_image.h"
#include "platform/photos/internal/image_metadata.h"
#include "platform/photos/internal/library_store.h"
#include "platform/photos/library_access.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace ph {

namespace fs = std::filesystem;

namespace {

// One error code is shared by the iterator's construction and its increments. Either failure ends
// the walk and then throws, so a partial list is never returned.
std::vector<fs::path> listFiles(const fs::path& folder, bool recursive) {
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw PHPhotosError(PHPhotosErrorCode::missingResource,
                            "No folder to import at " + folder.string());
    std::vector<fs::path> files;
    auto visit = [&](auto iterator) {
        for (decltype(iterator) end; !error && iterator != end; iterator.increment(error)) {
            // A separate code, so that a single entry whose status cannot be read is passed over
            // without ending the walk.
            std::error_code ignored;
            if (iterator->is_regular_file(ignored))
                files.push_back(iterator->path());
        }
    };
    if (recursive)
        visit(fs::recursive_directory_iterator(folder, error));
    else
        visit(fs::directory_iterator(folder, error));
    if (error)
        throw PHPhotosError(PHPhotosErrorCode::missingResource,
                            "Cannot read the folder " + folder.string() + ": " + error.message());
    // Directory order is unspecified; sorting makes the import order repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

bool isHidden(const fs::path& file, const fs::path& folder) {
    // Looks at the path below the folder only. Importing "/a/.b" accepts "/a/.b/c.jpg", but
    // "/a/.b/.d/c.jpg" counts as hidden because of ".d".
    for (const auto& part : fs::relative(file, folder))
        if (!part.empty() && part.string().front() == '.')
            return true;
    return false;
}

} // namespace

// Decodes the photo in full and discards the result; any standard exception from the decoder comes
// out as invalidResource with the file name in front.
void checkPhotoReadable(std::span<const std::uint8_t> data, const std::string& fileName) {
    // Whole decodes of big photos are costly in memory: one at a time.
    static std::mutex wholeDecodes;
    try {
        std::lock_guard lock(wholeDecodes);
        (void)ci::CIImage::decode(data);
    } catch (const std::exception& error) {
        throw PHPhotosError(PHPhotosErrorCode::invalidResource,
                            fileName + " could not be read: " + error.what());
    }
}

std::string importPhoto(PHPhotoLibrary& library, std::vector<std::uint8_t> data,
                        const std::string& fileName, std::optional<Date> modificationDate) {
    auto format = detail::sniffImageFormat(data);
    if (!format)
        throw PHPhotosError(PHPhotosErrorCode::invalidResource,
                            fileName + " could not be read: not a JPEG, PNG or HEIF image");
    checkPhotoReadable(data, fileName);
    std::optional<Date> creationDate;
    // The file's modification date stands in only when the photo carries no capture date of its
    // own; otherwise the creation date is left empty.
    if (!detail::readEmbeddedMetadata(data, *format).captureDate)
        creationDate = modificationDate;
    std::string localIdentifier;
    // The block captures locals by reference, which holds because the call waits for it to finish.
    // It moves the bytes away, so the checks and the metadata read have to come before.
    detail::LibraryAccess::performTrustedChangesAndWait(library, [&](PHChangeContext& changes) {
        auto& request = changes.creationRequestForAsset();
        PHAssetResourceCreationOptions resourceOptions;
        resourceOptions.originalFilename = fileName;
        request.addResource(PHAssetResourceType::photo, std::move(data), resourceOptions);
        request.setCreationDate(creationDate);
        localIdentifier = request.placeholderForCreatedAsset().localIdentifier;
    });
    return localIdentifier;
}

PhotoImportReport importPhotos(PHPhotoLibrary& library, const fs::path& folder,
                               const PhotoImportOptions& options) {
    if (auto reason = library.unavailableReason())
        throw *reason;
    PhotoImportReport report;
    bool stopped = false;
    for (const auto& file : listFiles(folder, options.recursive)) {
        if (isHidden(file, folder)) {
            report.skipped.push_back({file, "hidden file", true});
            continue;
        }
        // Once a stop is seen it sticks and the callback is not asked again. The loop still runs
        // on, so the remaining files appear in the report.
        stopped = stopped || (options.stopRequested && options.stopRequested());
        if (stopped) {
            report.skipped.push_back({file, "not imported: the import was stopped"});
            continue;
        }
        try {
            // A file above 536,870,912 bytes (512 MiB) makes this throw, and the catch below
            // records it as skipped.
            auto data = detail::readFile(file, detail::kMaxResourceBytes);
            if (!detail::sniffImageFormat(data)) {
                report.skipped.push_back({file, "not a JPEG, PNG or HEIF image"});
                continue;
            }
            std::optional<Date> modificationDate;
            std::error_code error;
            auto modified = fs::last_write_time(file, error);
            // An unreadable modification time only leaves the date empty; the photo is still
            // imported. The conversion is needed because the file clock may count from another
            // epoch than the system clock.
            if (!error)
                modificationDate = std::chrono::time_point_cast<Date::duration>(
                    std::chrono::file_clock::to_sys(modified));
            std::string localIdentifier =
                importPhoto(library, std::move(data), file.filename().string(), modificationDate);
            report.imported.push_back({file, localIdentifier});
        } catch (const std::exception& error) {
            report.skipped.push_back({file, error.what()});
        }
    }
    return report;
}

} // namespace ph
