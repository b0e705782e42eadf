/*
 * Reduces the library's authorisation statuses to four states and publishes them through one
 * field. The constructor reads the first state, make then registers the object as an observer, and
 * each reported change runs refresh again, which assigns the field. Parsing a string compares it
 * against rawValue, so the two directions cannot disagree.
 */
#include "pipeline/photos/photo_permission_state.h"

#include <array>

namespace vx {

namespace {

// Must list every enumerator: a state left out would still print but could no longer be parsed
// from its string.
constexpr std::array<PhotoPermissionsState, 4> kAllStates = {
    PhotoPermissionsState::unknown, PhotoPermissionsState::denied, PhotoPermissionsState::limited,
    PhotoPermissionsState::authorized};

} // namespace

std::string_view rawValue(PhotoPermissionsState state) {
    switch (state) {
    case PhotoPermissionsState::unknown:
        return "unknown";
    case PhotoPermissionsState::denied:
        return "denied";
    case PhotoPermissionsState::limited:
        return "limited";
    case PhotoPermissionsState::authorized:
        return "authorized";
    }
    return "unknown";
}

std::optional<PhotoPermissionsState> photoPermissionsStateFromRawValue(std::string_view value) {
    for (PhotoPermissionsState state : kAllStates)
        if (rawValue(state) == value)
            return state;
    return std::nullopt;
}

PhotoPermissionsState photoPermissionsState(ph::PHAuthorizationStatus status) {
    switch (status) {
    // Restricted counts as denied, so callers have a single refused state to handle.
    case ph::PHAuthorizationStatus::restricted:
    case ph::PHAuthorizationStatus::denied:
        return PhotoPermissionsState::denied;
    case ph::PHAuthorizationStatus::limited:
        return PhotoPermissionsState::limited;
    case ph::PHAuthorizationStatus::authorized:
        return PhotoPermissionsState::authorized;
    case ph::PHAuthorizationStatus::notDetermined:
        break;
    }
    // Not determined, and any status a later platform adds.
    return PhotoPermissionsState::unknown;
}

std::ostream& operator<<(std::ostream& out, PhotoPermissionsState state) {
    return out << rawValue(state);
}

std::shared_ptr<PhotoKitPhotoPermissionStatePublishing>
PhotoKitPhotoPermissionStatePublishing::make(std::shared_ptr<ph::PHPhotoLibrary> library) {
    auto publishing = std::make_shared<PhotoKitPhotoPermissionStatePublishing>(
        library ? std::move(library) : ph::PHPhotoLibrary::shared());
    // Registration takes a shared pointer to the object, which does not exist while the
    // constructor runs, hence this separate step.
    publishing->library_->registerChangeObserver(publishing);
    return publishing;
}

PhotoKitPhotoPermissionStatePublishing::PhotoKitPhotoPermissionStatePublishing(
    std::shared_ptr<ph::PHPhotoLibrary> library)
    : library_(std::move(library)) {
    // The library must not be null, since refresh() dereferences it here; make swaps a null for
    // the shared library beforehand.
    refresh();
}

PhotoKitPhotoPermissionStatePublishing::~PhotoKitPhotoPermissionStatePublishing() {
    library_->unregisterChangeObserver(this);
}

combine::Publisher<PhotoPermissionsState>
PhotoKitPhotoPermissionStatePublishing::photoPermissionsPublisher() const {
    return photoPermissionsInternal.publisher();
}

void PhotoKitPhotoPermissionStatePublishing::photoLibraryDidChange(const ph::PHChange&) {
    refresh();
}

void PhotoKitPhotoPermissionStatePublishing::refresh() {
    // A change from restricted to denied, for instance, publishes denied a second time.
    photoPermissionsInternal =
        photoPermissionsState(library_->authorizationStatus(ph::PHAccessLevel::readWrite));
}

} // namespace vx
