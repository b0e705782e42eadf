// Helpers for the photo library's tests: small image files made in memory (the library reads
// signatures and EXIF blocks, never pixels), a library over a temporary folder, and blocking
// forms of the library's completion-based requests.
#pragma once

#include "platform/photos/photo_library.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace photos_test {

using Bytes = std::vector<std::uint8_t>;

/// EXIF fields to put in a test file.
struct Exif {
    std::uint16_t orientation = 0;  ///< 0 leaves it out.
    std::string dateTimeOriginal;   ///< Empty leaves it out.
    std::string offsetTimeOriginal; ///< Empty leaves it out.
    bool littleEndian = false;      ///< "II" instead of "MM".
};

/// A JPEG-signed file with an APP1 EXIF block (big-endian TIFF) and `payload` after it.
Bytes jpegBytes(const Exif& exif = {}, std::uint8_t payload = 0x42);
/// A PNG-signed file; with `exif` it carries an eXIf chunk.
Bytes pngBytes(std::optional<Exif> exif = std::nullopt, std::uint8_t payload = 0x17);
/// A file with a HEIF "ftyp" box of the given major brand.
Bytes heifBytes(const char* brand = "heic");
/// `data` without its EXIF: a JPEG without its APP1 Exif segments, a PNG without eXIf chunks
/// (well-formed test files only).
Bytes withoutExif(const Bytes& data);
/// Bytes of a text file.
Bytes textBytes();

/// A fixed instant: 2024-03-03T13:05:09Z.
ph::Date fixedNow();
/// `year-month-day hh:mm:ss` UTC.
ph::Date utc(int year, unsigned month, unsigned day, int hour, int minute, int second);

/// Waits for a future with a bound that only a hung library reaches.
template <typename T>
T await(std::future<T>& future) {
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        throw std::runtime_error("the library never answered");
    return future.get();
}

/// The answer of an image request.
struct ImageAnswer {
    std::optional<Bytes> data;
    std::string uniformTypeIdentifier;
    ph::PHImageOrientation orientation = ph::PHImageOrientation::up;
    std::exception_ptr error;
};
ImageAnswer requestImage(const ph::PHAsset& asset, ph::PHImageRequestOptions options = {});

/// The answer of a content-editing input request.
struct EditingAnswer {
    std::optional<ph::PHContentEditingInput> input;
    std::exception_ptr error;
};
EditingAnswer requestEditingInput(const ph::PHAsset& asset);

/// The `PHPhotosError` code held by `error`; fails the test when it holds something else.
ph::PHPhotosErrorCode errorCode(const std::exception_ptr& error);

/// Names of the regular files directly in `folder`.
std::set<std::string> filesIn(const std::filesystem::path& folder);
/// Writes `data` to `path`.
void writeFile(const std::filesystem::path& path, const Bytes& data);

/// A library over a fresh folder, with a fixed clock.
class LibraryTest : public ::testing::Test {
protected:
    LibraryTest();

    /// Opens (again) the library over the same folder.
    void reopen();
    /// Grants both access levels.
    void grantAll();
    /// Adds one photo and gives its identifier.
    std::string create(const Bytes& data, std::optional<ph::Date> creationDate = std::nullopt);
    /// The asset with `id`, which must exist.
    ph::PHAsset fetch(const std::string& id);
    /// Edits `asset` with `rendered` as its new JPEG (or `type`) and `adjustment`.
    void edit(const ph::PHAsset& asset, const Bytes& rendered,
              const ph::PHAdjustmentData& adjustment, const char* type = "public.jpeg");

    std::filesystem::path libraryFolder() const { return dir_ / "Library"; }

    vx::testing::TempDir dir_;
    ph::Date now_ = fixedNow();
    std::unique_ptr<ph::PHPhotoLibrary> library_;
};

} // namespace photos_test
