// Fills a library with the photos of a folder, as a phone's library is filled from a computer:
// the platform's own way of putting photos in, without the app's authorisation.
#pragma once

#include "platform/photos/photo_library.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ph {

/// How a folder is imported.
struct PhotoImportOptions {
    /// Also import the files of sub-folders.
    bool recursive = false;
    /// Asked before each file; once it answers true the import ends, the photo being written
    /// having been added whole, and the files not begun are skipped as not imported.
    std::function<bool()> stopRequested;
};

/// What an import did, file by file, in file-name order.
struct PhotoImportReport {
    struct Imported {
        std::filesystem::path file;
        std::string localIdentifier;
    };
    struct Skipped {
        std::filesystem::path file;
        std::string reason;
        /// A hidden file, passed over on purpose rather than refused.
        bool hidden = false;
    };
    std::vector<Imported> imported;
    std::vector<Skipped> skipped;
};

/// Throws `PHPhotosError` ("<fileName> could not be read: <why>") unless the whole image decodes
/// within the decoders' pixel limit: a damaged, truncated or oversized file. One such check runs
/// at a time in the process.
void checkPhotoReadable(std::span<const std::uint8_t> data, const std::string& fileName);

/// Adds one photo file's bytes to `library` in one change, as `importPhotos` adds each file: it
/// keeps `fileName`, and its creation date is the capture date in its EXIF block, else
/// `modificationDate` (the file's), else the moment it is added. Returns the new photo's local
/// identifier. Throws `PHPhotosError` for data that is not JPEG, PNG or HEIF or whose image does
/// not decode whole (`checkPhotoReadable`), or when the change fails; then nothing was added.
std::string importPhoto(PHPhotoLibrary& library, std::vector<std::uint8_t> data,
                        const std::string& fileName, std::optional<Date> modificationDate);

/// Adds every JPEG, PNG and HEIF file of `folder` to `library`, one change per file so that one
/// bad file costs only itself and a kill at any point leaves each photo whole or absent. Each
/// photo keeps its file name; its creation date is the capture date in its EXIF block, else the
/// file's modification time. Hidden files, files of other types and the files left when
/// `options.stopRequested` ends the import early are skipped with a reason. Throws `PHPhotosError`
/// when the folder cannot be read or the library cannot be used.
PhotoImportReport importPhotos(PHPhotoLibrary& library, const std::filesystem::path& folder,
                               const PhotoImportOptions& options = {});

} // namespace ph
