/*
 * Derives the onboarding stage from one stored flag and publishes it. The flag is read at creation
 * and again after it is written, so the published stage follows the store.
 */
#include "onboarding/onboarding_stage_repository.h"

#include <cassert>
#include <utility>

namespace vx {

namespace {

OnboardingStage stageFrom(bool seenIntroduction) {
    return seenIntroduction ? OnboardingStage::complete : OnboardingStage::introduction;
}

} // namespace

std::ostream& operator<<(std::ostream& out, OnboardingStage stage) {
    return out << (stage == OnboardingStage::complete ? "complete" : "introduction");
}

// The stage is read through the parameter, so `localOnboardingStage` has to be initialised before
// `userDefaults_` takes the pointer over.
UserDefaultsOnboardingRepository::UserDefaultsOnboardingRepository(
    std::shared_ptr<UserDefaultsProtocol> userDefaults)
    : combine::ObservableObject(Confinement::mainThread),
      localOnboardingStage(*this, stageFrom(userDefaults->boolValue(seenIntroductionKey))),
      userDefaults_(std::move(userDefaults)) {
    assert(userDefaults_ && "the repository needs a settings store");
}

// The publisher is made on the first call and kept, so later calls return the same object and the
// reference stays valid while the repository lives.
const combine::Publisher<OnboardingStage>& UserDefaultsOnboardingRepository::onboardingStage() {
    if (!onboardingStage_)
        onboardingStage_ = localOnboardingStage.publisher();
    return *onboardingStage_;
}

void UserDefaultsOnboardingRepository::markIntroductionSeen() {
    userDefaults_->set(foundation::PropertyListValue(true), seenIntroductionKey);
    // What the store gives back decides, so a write that did not stick keeps the onboarding up.
    localOnboardingStage = readStage();
}

OnboardingStage UserDefaultsOnboardingRepository::readStage() const {
    return stageFrom(userDefaults_->boolValue(seenIntroductionKey));
}

} // namespace vx
