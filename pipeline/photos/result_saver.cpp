/*
 * Runs one save as a check, a write and a classification of the result. save reads the status for
 * the level its method needs, stops with an alert if that is refused, otherwise awaits a single
 * writer call and maps what it throws to an outcome. After a failure the status is read again,
 * because access can be refused during the write. Cancellation of the task passes through as an
 * exception.
 */
#include "pipeline/photos/result_saver.h"

#include "platform/concurrency/cancellation.h"
#include "platform/photos/photo_library.h"

namespace vx {

namespace {

// Limited and not determined are not refusals: the first still grants some access, the second is
// still open.
bool isRefused(ph::PHAuthorizationStatus status) {
    return status == ph::PHAuthorizationStatus::restricted ||
           status == ph::PHAuthorizationStatus::denied;
}

ph::PHAccessLevel accessLevelFor(SaveMethod method) {
    return method == SaveMethod::editOriginal ? ph::PHAccessLevel::readWrite
                                              : ph::PHAccessLevel::addOnly;
}

} // namespace

ph::PHAuthorizationStatus PhotoLibraryPermissions::authorizationStatus(ph::PHAccessLevel level) {
    return ph::PHPhotoLibrary::shared()->authorizationStatus(level);
}

std::ostream& operator<<(std::ostream& out, const PermissionAlert& alert) {
    return out << alert.method << (alert.offersSaveAsNew ? "(offers new)" : "");
}

std::ostream& operator<<(std::ostream& out, const SaveOutcome& outcome) {
    switch (outcome.kind) {
    case SaveOutcome::Kind::noPermission:
        out << "noPermission";
        if (outcome.alert)
            out << "(" << *outcome.alert << ")";
        return out;
    case SaveOutcome::Kind::saved:
        return out << "saved";
    case SaveOutcome::Kind::declined:
        return out << "declined";
    case SaveOutcome::Kind::failed:
        return out << "failed";
    }
    return out;
}

// For an edit with add-only access not determined, the alert offers a new photo; for either
// new-photo method the && stops before any status is read.
PermissionAlert ResultSaver::alertFor(SaveMethod method) {
    // Only an edit can fall back to a new photo, so only then is add-only access read.
    const bool offersSaveAsNew =
        method == SaveMethod::editOriginal &&
        !isRefused(permissions_->authorizationStatus(ph::PHAccessLevel::addOnly));
    return PermissionAlert{method, offersSaveAsNew};
}

concurrency::Task<SaveOutcome> ResultSaver::save(ci::CIImage image, ci::ImageProperties metadata,
                                                 std::string photoId, SaveMethod method) {
    const ph::PHAccessLevel level = accessLevelFor(method);
    if (isRefused(permissions_->authorizationStatus(level)))
        co_return SaveOutcome::noPermission(alertFor(method));

    // Not determined goes ahead too: the write's own authorisation request asks the user.
    bool cancelled = false;
    bool failed = false;
    try {
        switch (method) {
        case SaveMethod::newPhotoToday:
            // The last argument tells the two new-photo methods apart: false here, true to keep
            // the original's dates.
            co_await creator_->createImage(std::move(image), std::move(metadata), false);
            break;
        case SaveMethod::newPhotoOriginalDate:
            co_await creator_->createImage(std::move(image), std::move(metadata), true);
            break;
        case SaveMethod::editOriginal:
            co_await editor_->editImage(std::move(photoId), std::move(image));
            break;
        }
    } catch (const ImageError&) {
        // An ImageError is taken as the user's cancel, so it becomes declined and skips the second
        // status check.
        cancelled = true;
    } catch (const concurrency::CancellationError&) {
        // The screen that saves has gone: no outcome is shown.
        throw;
    } catch (...) {
        // Dropped here: the writer's own errors were reported when they were made.
        failed = true;
    }
    if (cancelled)
        co_return SaveOutcome::declined();
    if (failed) {
        // Example: add-only is not determined at the first check, the user refuses the prompt, the
        // write throws, and this read finds denied, giving noPermission instead of failed.
        if (isRefused(permissions_->authorizationStatus(level)))
            co_return SaveOutcome::noPermission(alertFor(method));
        co_return SaveOutcome::failed();
    }
    co_return SaveOutcome::saved();
}

} // namespace vx
