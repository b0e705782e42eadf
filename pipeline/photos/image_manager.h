// The only writer of the user's photo library: it adds an erased result as a new photo (dated
// now, or keeping the original's capture dates) and replaces the original's content with an edit
// that the library keeps with adjustment data, so that the user can revert it.
#pragma once

#include "platform/concurrency/task.h"
#include "platform/coreimage/ci_image.h"
#include "platform/foundation/date.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/locale.h"
#include "platform/photos/photo_library.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vx {

/// The user refused the photo library's change (the library's code 3072).
class ImageError : public std::exception {
public:
    /// The one case.
    enum class Code { userCancelled };

    /// `ImageError.userCancelled`.
    static ImageError userCancelled() { return ImageError(Code::userCancelled); }

    /// Which case this is.
    Code code() const { return code_; }
    const char* what() const noexcept override { return "The user cancelled the change"; }
    friend bool operator==(const ImageError& a, const ImageError& b) { return a.code_ == b.code_; }

private:
    explicit ImageError(Code code) : code_(code) {}
    Code code_;
};

/// Adds new photos to the library.
class ImageCreating {
public:
    virtual ~ImageCreating() = default;
    /// Adds `image` as a new photo carrying `metadata` (the original's image properties); with
    /// `keepOriginalDate` false its dates are set to now. May fail.
    virtual concurrency::Task<void> createImage(ci::CIImage image, ci::ImageProperties metadata,
                                                bool keepOriginalDate) = 0;
};

/// Edits photos of the library.
class ImageEditing {
public:
    virtual ~ImageEditing() = default;
    /// Replaces the content of the library photo `imageId` with `newImage`. May fail.
    virtual concurrency::Task<void> editImage(std::string imageId, ci::CIImage newImage) = 0;
};

/// `metadata` with its capture dates set to `now` as written in `timeZone`: DateTimeOriginal and
/// DateTimeDigitized ("yyyy:MM:dd HH:mm:ss", Gregorian, Western digits) and the three offset
/// times ("+05:30", "+00:00") in "{Exif}", DateTime in "{TIFF}"; the three sub-second times are
/// removed. Either dictionary is made when absent or not a dictionary; every other entry stays.
ci::ImageProperties metadataWithDatesRewritten(const ci::ImageProperties& metadata,
                                               const foundation::Date& now,
                                               const foundation::TimeZone& timeZone);

/// What an `ImageManager` reads from its surroundings; the defaults are the system's.
struct ImageManagerOptions {
    /// The current date and time; the system clock when empty.
    std::function<foundation::Date()> now;
    /// The device's current time zone; the system's when empty.
    std::function<foundation::TimeZone()> timeZone;
    /// The app's bundle identifier; the main bundle's when empty.
    std::function<std::optional<std::string>()> bundleIdentifier;
    /// Writes the rendered edit; the default manager when null.
    const foundation::FileManager* fileManager = nullptr;
};

/// Writes to one photo library. Asks the library for the authorisation each write needs (the
/// user is asked only while it is not determined), turns the library's user-cancelled error into
/// `ImageError::userCancelled()`, and fails with a `GeneralError` for each condition it detects
/// itself: "Unauthorised", "No access", "No asset", "No editing input found", "No bundle id",
/// "Could not convert new image to data", "Could not save image data". Any other library failure
/// is passed on unchanged. Nothing reaches the library before the final change block, so a
/// failure before it leaves the library as it was.
///
///     ImageManager manager(ph::PHPhotoLibrary::shared());
///     co_await manager.createImage(result, originalProperties, /*keepOriginalDate=*/true);
///
/// THREAD-SAFETY: holds no mutable state; call from any executor, concurrently if need be. Both
/// writes run on the shared worker pool and resume their caller on its own executor.
class ImageManager final : public ImageCreating, public ImageEditing {
public:
    using Options = ImageManagerOptions;

    /// A writer over `library` (the shared library in the app).
    explicit ImageManager(std::shared_ptr<ph::PHPhotoLibrary> library, Options options = {});

    /// Adds a new photo: asks for add-only access ("Unauthorised" unless authorised or limited),
    /// encodes the image as JPEG with `metadata` (dates rewritten to now unless
    /// `keepOriginalDate`) and the orientation reset to up, then adds it, with the creation date
    /// set to now only when the original's dates are not kept.
    concurrency::Task<void> createImage(ci::CIImage image, ci::ImageProperties metadata,
                                        bool keepOriginalDate) override;
    /// Replaces the photo's content: asks for read-write access ("No access"), fetches the photo
    /// ("No asset"), takes its content-editing input, writes `newImage` as JPEG to an output with
    /// the app's adjustment data, then applies the output.
    concurrency::Task<void> editImage(std::string imageId, ci::CIImage newImage) override;
    /// Runs one change block in the library and waits for it; a user-cancelled change fails with
    /// `ImageError::userCancelled()`, any other failure with the library's error.
    concurrency::Task<void> performChanges(ph::PHPhotoLibrary::ChangeBlock block);

    /// The adjustment data's format version.
    static constexpr const char* kAdjustmentFormatVersion = "1.0";

private:
    concurrency::Task<ph::PHAuthorizationStatus> requestAuthorization(ph::PHAccessLevel level);

    std::shared_ptr<ph::PHPhotoLibrary> library_;
    Options options_;
};

} // namespace vx
