// Chooses the cloud or the on-device inpainter for each erase, falling back to the device.
#pragma once

#include "pipeline/inpainting/inpainting.h"
#include "services/analytics_event_logging.h"
#include "services/privacy_mode_store.h"

#include <memory>

namespace vx {

/// With privacy mode on, only the local inpainter runs. Otherwise the remote one runs first and any
/// failure there is logged as "remote_inpaint_failed" and answered by the local inpainter, whose
/// result or error is the answer. Privacy mode is read on every call.
///
/// THREAD-SAFETY: stateless beyond its fields; concurrent erases do not interfere.
class RemoteAndLocalInpainter final : public Inpainting {
public:
    RemoteAndLocalInpainter(std::shared_ptr<Inpainting> remoteInpainter,
                            std::shared_ptr<Inpainting> localInpainter,
                            std::shared_ptr<AnalyticsEventLogging> analytics,
                            std::shared_ptr<PrivacyModeFetcher> privacyModeFetcher)
        : remoteInpainter_(std::move(remoteInpainter)), localInpainter_(std::move(localInpainter)),
          analytics_(std::move(analytics)), privacyModeFetcher_(std::move(privacyModeFetcher)) {}

    concurrency::Task<ci::CIImage> inpaint(ci::CIImage image, ci::CIImage mask) override;

private:
    const std::shared_ptr<Inpainting> remoteInpainter_;
    const std::shared_ptr<Inpainting> localInpainter_;
    const std::shared_ptr<AnalyticsEventLogging> analytics_;
    const std::shared_ptr<PrivacyModeFetcher> privacyModeFetcher_;
};

} // namespace vx
