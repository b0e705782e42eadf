/*
 * Spaces out review prompts by comparing the injected clock with a request time kept in the user
 * defaults; storing a request restarts the wait.
 */
#include "app/services/request_review_store.h"

namespace vx {

RequestReviewStore::RequestReviewStore(std::shared_ptr<UserDefaultsProtocol> userDefaults,
                                       std::shared_ptr<AnalyticsEventLogging> analytics,
                                       std::function<foundation::Date()> currentDate)
    : userDefaults_(std::move(userDefaults)), analytics_(std::move(analytics)),
      currentDate_(std::move(currentDate)) {}

bool RequestReviewStore::shouldRequestReview() {
    const auto last = foundation::Date::since1970(userDefaults_->doubleValue(requestTimeKey));
    const double elapsed = currentDate_().timeIntervalSince(last);
    // The comparison is strict: 20.0 seconds after the last request is still refused, 20.5 is
    // allowed. A stored 0 counts from 1970.
    return elapsed > minimumTimeBetweenReviewRequestsInSeconds;
}

void RequestReviewStore::storeRequestedReview() {
    userDefaults_->set(currentDate_().timeIntervalSince1970(), requestTimeKey);
    analytics_->logEvent("reviewRequested");
}

} // namespace vx
