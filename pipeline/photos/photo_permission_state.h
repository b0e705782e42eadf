// How much of the photo library the user has opened to the app, as a small enumeration and as a
// stream that repeats the current value after every change the library reports. Only the
// read-write access level is reported; saving checks its own levels.
#pragma once

#include "platform/combine/observable_object.h"
#include "platform/combine/publisher.h"
#include "platform/photos/authorization.h"
#include "platform/photos/photo_library.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

namespace vx {

/// The read-write authorisation as the app reports it.
enum class PhotoPermissionsState {
    unknown,    ///< "unknown": not determined, or a status not listed here.
    denied,     ///< "denied": restricted or denied.
    limited,    ///< "limited".
    authorized, ///< "authorized".
};

/// The state's string value.
std::string_view rawValue(PhotoPermissionsState state);
/// The state whose string value is `value`, or nothing for any other string.
std::optional<PhotoPermissionsState> photoPermissionsStateFromRawValue(std::string_view value);
/// The state for a read-write authorisation status.
PhotoPermissionsState photoPermissionsState(ph::PHAuthorizationStatus status);
/// Prints the string value (test failures).
std::ostream& operator<<(std::ostream& out, PhotoPermissionsState state);

/// Publishes the photo-permission state.
class PhotoPermissionStatePublishing {
public:
    virtual ~PhotoPermissionStatePublishing() = default;
    /// The current state first, then the state after every change; never fails.
    virtual combine::Publisher<PhotoPermissionsState> photoPermissionsPublisher() const = 0;
};

/// The state read from a photo library, refreshed after every change the library reports (a
/// photo added, an authorisation changed), and published each time, also when unchanged.
///
///     auto permissions = PhotoKitPhotoPermissionStatePublishing::make();
///     auto subscription = permissions->photoPermissionsPublisher().sink(
///         [](PhotoPermissionsState state) { /* any thread */ });
///
/// THREAD-SAFETY: made on any thread (the main thread in the app), whose first read happens on
/// that thread; later values are published on the library's change-report thread without a
/// switch to the main thread, so observers must accept values on any thread.
class PhotoKitPhotoPermissionStatePublishing final : public PhotoPermissionStatePublishing,
                                                     public ph::PHPhotoLibraryChangeObserver {
public:
    /// Reads the current state of `library` (the shared library when null) and registers for its
    /// changes for as long as the object lives. The user is never asked.
    static std::shared_ptr<PhotoKitPhotoPermissionStatePublishing>
    make(std::shared_ptr<ph::PHPhotoLibrary> library = nullptr);
    ~PhotoKitPhotoPermissionStatePublishing() override;

    /// The published field as a stream: the current value at once, then every assignment.
    combine::Publisher<PhotoPermissionsState> photoPermissionsPublisher() const override;
    /// Called by the library after any change; reads the state again.
    void photoLibraryDidChange(const ph::PHChange& change) override;

    /// Use `make`.
    explicit PhotoKitPhotoPermissionStatePublishing(std::shared_ptr<ph::PHPhotoLibrary> library);

private:
    void refresh();

    std::shared_ptr<ph::PHPhotoLibrary> library_;
    combine::Published<PhotoPermissionsState> photoPermissionsInternal{
        PhotoPermissionsState::unknown};
};

} // namespace vx
