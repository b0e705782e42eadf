/*
 * Averages each successful erase's duration into a stored estimate; an exception from the
 * decoratee leaves inpaint before the store.
 */
#include "pipeline/inpainting/inpainting_timer_decorator.h"

namespace vx {

double UserDefaultsInpaintingTimeRepository::storedInpaintingTime() {
    const double stored = userDefaults_->doubleValue(key_);
    return stored > 0 ? stored : defaultValue_;
}

void UserDefaultsInpaintingTimeRepository::storeInpaintingTime(double seconds) {
    userDefaults_->set(seconds, key_);
}

concurrency::Task<ci::CIImage> InpaintingTimerDecorator::inpaint(ci::CIImage image,
                                                                 ci::CIImage mask) {
    const foundation::Date start = getCurrentDate_();
    ci::CIImage result = co_await decoratee_->inpaint(std::move(image), std::move(mask));
    const double elapsed = getCurrentDate_().timeIntervalSince(start);
    const double previous = repository_->storedInpaintingTime();
    // Older durations fade by half each time: from an estimate of 10, two erases of 4 seconds give
    // 7, then 5.5.
    repository_->storeInpaintingTime((elapsed + previous) * 0.5);
    co_return result;
}

} // namespace vx
