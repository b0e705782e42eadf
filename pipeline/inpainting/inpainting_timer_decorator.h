// Times every successful erase and keeps a running estimate of how long one takes.
#pragma once

#include "pipeline/inpainting/inpainting.h"
#include "platform/foundation/date.h"
#include "services/user_defaults_protocol.h"

#include <functional>
#include <memory>
#include <string>

namespace vx {

/// Where the running estimate of an erase's duration is kept.
class InpaintingTimeRepository {
public:
    virtual ~InpaintingTimeRepository() = default;
    /// The current estimate in seconds.
    virtual double storedInpaintingTime() = 0;
    /// Replaces the estimate.
    virtual void storeInpaintingTime(double seconds) = 0;
};

/// The estimate as a double under one user-defaults key; a stored value that is absent, not above
/// 0 or not a number counts as the default.
class UserDefaultsInpaintingTimeRepository final : public InpaintingTimeRepository {
public:
    UserDefaultsInpaintingTimeRepository(std::shared_ptr<UserDefaultsProtocol> userDefaults,
                                         std::string key, double defaultValue)
        : userDefaults_(std::move(userDefaults)), key_(std::move(key)),
          defaultValue_(defaultValue) {}

    double storedInpaintingTime() override;
    void storeInpaintingTime(double seconds) override;

private:
    std::shared_ptr<UserDefaultsProtocol> userDefaults_;
    std::string key_;
    double defaultValue_;
};

/// Passes each erase to its decoratee; after a success the estimate becomes the mean of this
/// erase's duration and the previous estimate (read after the erase). A failure stores nothing.
///
/// THREAD-SAFETY: stateless; two erases finishing together may each write, and the later wins.
class InpaintingTimerDecorator final : public Inpainting {
public:
    InpaintingTimerDecorator(std::shared_ptr<Inpainting> decoratee,
                             std::shared_ptr<InpaintingTimeRepository> repository,
                             std::function<foundation::Date()> getCurrentDate)
        : decoratee_(std::move(decoratee)), repository_(std::move(repository)),
          getCurrentDate_(std::move(getCurrentDate)) {}

    concurrency::Task<ci::CIImage> inpaint(ci::CIImage image, ci::CIImage mask) override;

private:
    const std::shared_ptr<Inpainting> decoratee_;
    const std::shared_ptr<InpaintingTimeRepository> repository_;
    const std::function<foundation::Date()> getCurrentDate_;
};

} // namespace vx
