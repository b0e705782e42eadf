/*
 * Answers an erase from the remote inpainter or, if that throws anything but a cancellation, from
 * the local one.
 */
#include "pipeline/inpainting/remote_and_local_inpainter.h"

#include "platform/concurrency/cancellation.h"

#include <optional>

namespace vx {

concurrency::Task<ci::CIImage> RemoteAndLocalInpainter::inpaint(ci::CIImage image,
                                                                ci::CIImage mask) {
    if (privacyModeFetcher_->isPrivacyModeEnabled()) {
        co_return co_await localInpainter_->inpaint(image, mask);
    }
    // Empty after a failure; the fallback is awaited below because C++ forbids co_await in a catch
    // handler.
    std::optional<ci::CIImage> remote;
    try {
        remote = co_await remoteInpainter_->inpaint(image, mask);
    } catch (const concurrency::CancellationError&) {
        // Otherwise a cancelled erase would start the local run.
        throw;
    } catch (...) {
        // The remote error is dropped on purpose: the device answers instead.
    }
    if (remote) {
        analytics_->logEvent("remote_inpaint_succeeded");
        co_return *remote;
    }
    analytics_->logEvent("remote_inpaint_failed");
    co_return co_await localInpainter_->inpaint(image, mask);
}

} // namespace vx
