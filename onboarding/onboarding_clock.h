// The clock the onboarding's timed screens wait on (the welcome slideshow, the slide wipes, the
// example screen's automatic sweep), read from the view environment so that a test can run the
// whole onboarding on a manual clock.
//
//     ui::AnyView(vx::OnboardingFlowView(model)).environmentValue<vx::OnboardingClock>(&clock)
//
// THREAD-SAFETY: the clock itself may be used from any thread; the key is read in view bodies on
// the main thread.
#pragma once

#include "platform/concurrency/clock.h"

namespace vx {

/// Environment key of the onboarding's clock; the shared monotonic clock unless set.
struct OnboardingClock {
    using Value = concurrency::Clock*;
    static Value defaultValue() { return &concurrency::MonotonicClock::shared(); }
};

} // namespace vx
