// Haptic feedback: selection ticks, impacts and the success pattern.
#pragma once

#include "platform/ui/uikit_haptics.h"

namespace vx {

/// Plays haptic patterns.
class HapticsPlaying {
public:
    virtual ~HapticsPlaying() = default;
    /// A selection tick.
    virtual void playSelection() = 0;
    /// One impact of the given style.
    virtual void playImpact(ui::ImpactFeedbackStyle style) = 0;
    /// The success notification pattern.
    virtual void playSuccess() = 0;
};

/// The system's generators. One shared instance keeps a selection and a notification generator for
/// the life of the process; each impact uses a generator of its own. Nothing is prepared ahead.
///
/// Main thread only.
class UIKitHaptics final : public HapticsPlaying {
public:
    /// The process-wide instance, made on first use.
    static UIKitHaptics& shared();

    void playSelection() override { selectionGenerator.selectionChanged(); }
    void playImpact(ui::ImpactFeedbackStyle style) override {
        ui::ImpactFeedbackGenerator(style).impactOccurred();
    }
    void playSuccess() override {
        notificationGenerator.notificationOccurred(ui::NotificationFeedbackType::success);
    }

    ui::SelectionFeedbackGenerator selectionGenerator;
    ui::NotificationFeedbackGenerator notificationGenerator;

private:
    UIKitHaptics() = default;
};

} // namespace vx
