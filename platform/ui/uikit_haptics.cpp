/*
 * Records haptic feedback as data: each generator call fills a HapticEvent with its kind and the
 * generator's identity, then appends it to one mutex-guarded list shared by the process.
 */
#include "platform/ui/uikit_haptics.h"

#include <atomic>

namespace ui {

namespace {
// Atomic, so generators can be made on several threads at once. fetch_add returns the old value,
// so the first identity is 1 and each later construction draws the next number.
std::atomic<std::uint64_t> nextGenerator{1};
}

HapticsRecorder& HapticsRecorder::shared() {
    static HapticsRecorder* recorder = new HapticsRecorder();
    return *recorder;
}

std::vector<HapticEvent> HapticsRecorder::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void HapticsRecorder::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

void HapticsRecorder::record(HapticEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

FeedbackGenerator::FeedbackGenerator() : identity_(nextGenerator.fetch_add(1)) {}

void SelectionFeedbackGenerator::selectionChanged() {
    HapticEvent e;
    e.kind = HapticEvent::Kind::selection;
    e.generator = identity();
    HapticsRecorder::shared().record(e);
}

void ImpactFeedbackGenerator::impactOccurred(double intensity) {
    HapticEvent e;
    e.kind = HapticEvent::Kind::impact;
    e.generator = identity();
    e.style = style_;
    // Stored as passed, without clamping to a range.
    e.intensity = intensity;
    HapticsRecorder::shared().record(e);
}

void NotificationFeedbackGenerator::notificationOccurred(NotificationFeedbackType type) {
    HapticEvent e;
    e.kind = HapticEvent::Kind::notification;
    e.generator = identity();
    e.type = type;
    HapticsRecorder::shared().record(e);
}

} // namespace ui
