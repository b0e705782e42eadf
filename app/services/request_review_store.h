// When to ask for an App Store-style review: at most once every 20 seconds' worth of saves.
#pragma once

#include "platform/foundation/date.h"
#include "services/analytics_event_logging.h"
#include "services/user_defaults_protocol.h"

#include <functional>
#include <memory>
#include <string>

namespace vx {

/// Answers whether a review prompt may be requested now.
class RetrieveShouldRequestReview {
public:
    virtual ~RetrieveShouldRequestReview() = default;
    /// True when more than the minimum time has passed since the last request.
    virtual bool shouldRequestReview() = 0;
};

/// Records that a review prompt was requested.
class StoreRequestedReview {
public:
    virtual ~StoreRequestedReview() = default;
    /// Stores now as the last request time and logs "reviewRequested".
    virtual void storeRequestedReview() = 0;
};

/// Keeps the last request time, in seconds since 1970, in the user defaults.
///
/// Main thread only.
class RequestReviewStore final : public RetrieveShouldRequestReview, public StoreRequestedReview {
public:
    RequestReviewStore(std::shared_ptr<UserDefaultsProtocol> userDefaults,
                       std::shared_ptr<AnalyticsEventLogging> analytics,
                       std::function<foundation::Date()> currentDate);

    bool shouldRequestReview() override;
    void storeRequestedReview() override;

    /// Requests closer together than this are refused.
    static constexpr double minimumTimeBetweenReviewRequestsInSeconds = 20.0;
    /// The user-defaults key of the last request time.
    static constexpr const char* requestTimeKey = "lastReviewRequestSecondsSince1970";

private:
    std::shared_ptr<UserDefaultsProtocol> userDefaults_;
    std::shared_ptr<AnalyticsEventLogging> analytics_;
    std::function<foundation::Date()> currentDate_;
};

} // namespace vx
