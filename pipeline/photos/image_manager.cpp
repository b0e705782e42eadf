/*
 * Turns erase results into photo library changes, either as a new asset or as an edit of an
 * existing one. Both paths move to the worker pool, obtain access, prepare the JPEG and only then
 * hand a block to performChanges, which waits for the library and translates its errors. The
 * library's callback interfaces are bridged to coroutines through continuations, so each callback
 * has to resume its continuation for the write to go on. Anything a change block needs is captured
 * by value or moved into it.
 */
#include "pipeline/photos/image_manager.h"

#include "pipeline/photos/core_image_helpers.h"
#include "platform/concurrency/continuation.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/date_formatter.h"
#include "platform/photos/photos_error.h"
#include "services/general_error.h"

#include <vector>

namespace vx {

namespace {

using concurrency::Continuation;
using concurrency::Task;

// Gives a copy, so edits to it take effect only once the caller stores it back under the key. A
// missing or non-dictionary entry gives an empty object.
ci::ImageProperties dictionaryUnder(const ci::ImageProperties& properties, std::string_view key) {
    const auto found = properties.find(std::string(key));
    if (found != properties.end() && found->is_object())
        return *found;
    return ci::ImageProperties::object();
}

} // namespace

// Formats one instant twice, as local time and as offset, so that the two agree: 08:37:09 UTC in a
// +05:30 zone is written as 14:07:09 with "+05:30".
ci::ImageProperties metadataWithDatesRewritten(const ci::ImageProperties& metadata,
                                               const foundation::Date& now,
                                               const foundation::TimeZone& timeZone) {
    foundation::DateFormatter formatter("yyyy:MM:dd HH:mm:ss", foundation::Locale::posix(),
                                        timeZone);
    const std::string dateText = formatter.string(now);
    // Lowercase x writes a zero offset as "+00:00", where uppercase X would write "Z".
    formatter.setDateFormat("xxx");
    const std::string offsetText = formatter.string(now);

    // Anything but an object is replaced by an empty one, so the key lookups and assignments below
    // have a dictionary to work on.
    ci::ImageProperties result = metadata.is_object() ? metadata : ci::ImageProperties::object();

    ci::ImageProperties exif = dictionaryUnder(result, cg::kCGImagePropertyExifDictionary);
    exif[std::string(cg::kCGImagePropertyExifDateTimeOriginal)] = dateText;
    exif[std::string(cg::kCGImagePropertyExifDateTimeDigitized)] = dateText;
    exif[std::string(cg::kCGImagePropertyExifOffsetTime)] = offsetText;
    exif[std::string(cg::kCGImagePropertyExifOffsetTimeOriginal)] = offsetText;
    exif[std::string(cg::kCGImagePropertyExifOffsetTimeDigitized)] = offsetText;
    // Sub-second times belong to the original capture moment, not to now.
    exif.erase(std::string(cg::kCGImagePropertyExifSubsecTime));
    exif.erase(std::string(cg::kCGImagePropertyExifSubsecTimeOriginal));
    exif.erase(std::string(cg::kCGImagePropertyExifSubsecTimeDigitized));
    result[std::string(cg::kCGImagePropertyExifDictionary)] = std::move(exif);

    ci::ImageProperties tiff = dictionaryUnder(result, cg::kCGImagePropertyTIFFDictionary);
    tiff[std::string(cg::kCGImagePropertyTIFFDateTime)] = dateText;
    result[std::string(cg::kCGImagePropertyTIFFDictionary)] = std::move(tiff);
    return result;
}

ImageManager::ImageManager(std::shared_ptr<ph::PHPhotoLibrary> library, Options options)
    : library_(std::move(library)), options_(std::move(options)) {}

// Suspends until the library's callback delivers the status; the continuation is copied into that
// callback so that it outlives the lambda that started the request.
Task<ph::PHAuthorizationStatus> ImageManager::requestAuthorization(ph::PHAccessLevel level) {
    co_return co_await concurrency::withContinuation<ph::PHAuthorizationStatus>(
        [this, level](Continuation<ph::PHAuthorizationStatus> continuation) {
            library_->requestAuthorization(level, [continuation](ph::PHAuthorizationStatus status) {
                continuation.resume(status);
            });
        });
}

Task<void> ImageManager::createImage(ci::CIImage image, ci::ImageProperties metadata,
                                     bool keepOriginalDate) {
    co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
    const ph::PHAuthorizationStatus status =
        co_await requestAuthorization(ph::PHAccessLevel::addOnly);
    if (!ph::isGranted(status))
        throw GeneralError::make("Unauthorised");

    // Read once, so that the dates in the file and the asset's creation date are the same moment,
    // and after the access request, so that time spent on a prompt is not counted.
    const foundation::Date now = options_.now ? options_.now() : foundation::Date::now();
    const ci::ImageProperties properties =
        keepOriginalDate
            ? metadata
            : metadataWithDatesRewritten(metadata, now,
                                         options_.timeZone ? options_.timeZone()
                                                           : foundation::TimeZone::current());
    std::optional<ci::Bytes> data = jpegDataResettingOrientation(image, properties);
    if (!data)
        throw GeneralError::make("Could not convert new image to data");

    // The block owns the encoded bytes, which are moved in rather than copied.
    co_await performChanges(
        [data = std::move(*data), keepOriginalDate, now](ph::PHChangeContext& changes) {
            ph::PHAssetCreationRequest& request = changes.creationRequestForAsset();
            request.addResource(ph::PHAssetResourceType::photo, data);
            // With the original's dates kept, the library reads the creation date from the file.
            if (!keepOriginalDate)
                request.setCreationDate(now.timePoint());
        });
}

Task<void> ImageManager::editImage(std::string imageId, ci::CIImage newImage) {
    co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
    const ph::PHAuthorizationStatus status =
        co_await requestAuthorization(ph::PHAccessLevel::readWrite);
    if (!ph::isGranted(status))
        throw GeneralError::make("No access");

    // An identifier that matches no photo gives an empty result, which ends the edit below.
    const std::optional<ph::PHAsset> asset = library_->fetchAssets({imageId}).firstObject();
    if (!asset)
        throw GeneralError::make("No asset");

    ph::PHContentEditingInputRequestOptions inputOptions;
    // Lets the library download an original that is not stored on the device.
    inputOptions.networkAccessAllowed = true;
    const std::optional<ph::PHContentEditingInput> input =
        co_await concurrency::withContinuation<std::optional<ph::PHContentEditingInput>>(
            [&asset,
             &inputOptions](Continuation<std::optional<ph::PHContentEditingInput>> continuation) {
                // The references captured for this request stay valid because asset and
                // inputOptions live in the suspended coroutine's frame. The callback's info
                // argument is ignored, so a missing input is reported without its cause.
                asset->requestContentEditingInput(
                    inputOptions, [continuation](std::optional<ph::PHContentEditingInput> answer,
                                                 const ph::PHContentEditingInputInfo&) {
                        continuation.resume(std::move(answer));
                    });
            });
    if (!input)
        throw GeneralError::make("No editing input found");

    // An empty option falls back to the main bundle, but an option that is set and returns nothing
    // does not: the edit then fails.
    const std::optional<std::string> bundleIdentifier =
        options_.bundleIdentifier ? options_.bundleIdentifier()
                                  : foundation::Bundle::main().bundleIdentifier();
    // The library refuses adjustment data without a format identifier, so an empty one is none.
    if (!bundleIdentifier || bundleIdentifier->empty())
        throw GeneralError::make("No bundle id");

    // The output is built from the input, then given its adjustment data and rendered file, and
    // only then applied in the change block.
    ph::PHContentEditingOutput output(*input);
    // The bundle identifier serves twice: as the format identifier and, byte for byte, as the data
    // itself.
    output.setAdjustmentData(ph::PHAdjustmentData{
        *bundleIdentifier, kAdjustmentFormatVersion,
        std::vector<std::uint8_t>(bundleIdentifier->begin(), bundleIdentifier->end())});

    // Unlike createImage, this encodes the image with its own properties; neither dates nor
    // orientation are rewritten.
    const std::optional<ci::Bytes> jpeg = jpegData(newImage);
    if (!jpeg)
        throw GeneralError::make("Could not convert new image to data");
    // Stays false whatever type writeData throws, so each write failure ends in the same error
    // below.
    bool written = false;
    try {
        const foundation::FileManager& files = options_.fileManager
                                                   ? *options_.fileManager
                                                   : foundation::FileManager::defaultManager();
        // This has to finish before the change block runs, since the library takes the edited
        // picture from this location.
        files.writeData(*jpeg, output.renderedContentURL(), /*atomically=*/false);
        written = true;
    } catch (...) {
        // The write error itself says nothing the caller can act on.
    }
    if (!written)
        throw GeneralError::make("Could not save image data");

    co_await performChanges([asset = *asset, output](ph::PHChangeContext& changes) {
        changes.changeRequestForAsset(asset).setContentEditingOutput(output);
    });
}

Task<void> ImageManager::performChanges(ph::PHPhotoLibrary::ChangeBlock block) {
    std::exception_ptr failure;
    try {
        co_await concurrency::withContinuation<void>(
            [this, &block](Continuation<void> continuation) {
                // The block is moved out of the coroutine's parameter, so it can be submitted only
                // once.
                library_->performChanges(
                    std::move(block), [continuation](bool success, std::exception_ptr error) {
                        // Each of the three outcomes resumes the continuation; a path that did not
                        // would leave the caller suspended for good. A failure that comes without
                        // an error gets a substitute, so that it still surfaces as an exception.
                        if (success)
                            continuation.resume();
                        else if (error)
                            continuation.resumeThrowing(std::move(error));
                        else
                            continuation.resumeThrowing(ph::PHPhotosError(
                                ph::PHPhotosErrorCode::internalError, "The change failed"));
                    });
            });
    } catch (...) { // cancellation too: passed on below as it came
        failure = std::current_exception();
    }
    // A null pointer here means that the change went through.
    if (!failure)
        co_return;
    // Only the library's user-cancelled error is translated; the substitute error made above is
    // rethrown like any other.
    if (ph::isUserCancelled(failure))
        throw ImageError::userCancelled();
    std::rethrow_exception(failure);
}

} // namespace vx
