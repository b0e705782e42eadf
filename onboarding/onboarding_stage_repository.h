// Whether the first-run onboarding still has to be shown. One Boolean setting decides it; the
// repository turns it into a stage, publishes that stage to the main view (which presents or
// dismisses the onboarding) and records the completion when the onboarding's last screen asks.
#pragma once

#include "platform/combine/combine.h"
#include "services/user_defaults_protocol.h"

#include <memory>
#include <optional>
#include <ostream>

namespace vx {

/// Where the user stands with the onboarding. Never stored as such: always derived from the
/// setting "onboarding_seen_introduction".
enum class OnboardingStage {
    /// Not completed yet: the main view presents the onboarding.
    introduction,
    /// Completed: the app proper is shown.
    complete,
};

std::ostream& operator<<(std::ostream& out, OnboardingStage stage);

/// A source of the onboarding stage.
class OnboardingStagePublisher {
public:
    virtual ~OnboardingStagePublisher() = default;
    /// Never fails; gives every new subscriber the current stage first, then every stage assigned
    /// afterwards (repeats included).
    virtual const combine::Publisher<OnboardingStage>& onboardingStage() = 0;
};

/// Records that the onboarding has been completed.
class SeenIntroductionStore {
public:
    virtual ~SeenIntroductionStore() = default;
    /// Marks the onboarding as seen; never fails.
    virtual void markIntroductionSeen() = 0;
};

/// The one stage repository of a run, over the key-value settings store.
///
///     auto repository = std::make_shared<UserDefaultsOnboardingRepository>(defaults);
///     repository->onboardingStage().sink([](OnboardingStage stage) { ... }).store(bag);
///     repository->markIntroductionSeen(); // the sink receives `complete`
///
/// Invariant: `localOnboardingStage` is `complete` exactly when the last value this object read
/// from or wrote under "onboarding_seen_introduction" was true.
///
/// Main thread only (checked in a build with assertions): created by the composition root, marked
/// by the onboarding's last screen.
class UserDefaultsOnboardingRepository final : public combine::ObservableObject,
                                               public OnboardingStagePublisher,
                                               public SeenIntroductionStore {
public:
    /// The setting the stage is derived from.
    static constexpr const char* seenIntroductionKey = "onboarding_seen_introduction";

    /// Reads the setting once and starts in the stage it gives; publishes nothing more.
    explicit UserDefaultsOnboardingRepository(std::shared_ptr<UserDefaultsProtocol> userDefaults);

    /// The cached stream of `localOnboardingStage`: every call returns the same publisher.
    const combine::Publisher<OnboardingStage>& onboardingStage() override;
    /// Writes true under the setting, reads it back and publishes the stage read back, also when
    /// it has not changed.
    void markIntroductionSeen() override;

    /// The current stage; every assignment is announced and published, repeats included.
    combine::Published<OnboardingStage> localOnboardingStage;

private:
    OnboardingStage readStage() const;

    std::optional<combine::Publisher<OnboardingStage>> onboardingStage_;
    std::shared_ptr<UserDefaultsProtocol> userDefaults_;
};

} // namespace vx
