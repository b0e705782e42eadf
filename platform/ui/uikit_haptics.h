// Haptic feedback generators (selection, impact with a style, notification). Nothing vibrates
// here: each played pattern is recorded with the generator that played it, so tests can check
// which generators were used and a host can play them later.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace ui {

/// Impact feedback styles.
enum class ImpactFeedbackStyle { light, medium, heavy, soft, rigid };
/// Notification feedback types.
enum class NotificationFeedbackType { success, warning, error };

/// One pattern played.
struct HapticEvent {
    enum class Kind { selection, impact, notification };
    Kind kind = Kind::selection;
    /// The identity of the generator that played it.
    std::uint64_t generator = 0;
    std::optional<ImpactFeedbackStyle> style;
    std::optional<NotificationFeedbackType> type;
    double intensity = 1;
};

/// Where generators record what they play.
///
/// THREAD-SAFETY: any thread.
class HapticsRecorder {
public:
    static HapticsRecorder& shared();
    /// Everything played, in order.
    std::vector<HapticEvent> events() const;
    /// Forgets the record.
    void clear();
    void record(HapticEvent event);

private:
    HapticsRecorder() = default;
    mutable std::mutex mutex_;
    std::vector<HapticEvent> events_;
};

/// A generator with an identity of its own. Not copyable: two objects are two generators.
///
/// THREAD-SAFETY: main thread, like UIKit's.
class FeedbackGenerator {
public:
    FeedbackGenerator();
    FeedbackGenerator(const FeedbackGenerator&) = delete;
    FeedbackGenerator& operator=(const FeedbackGenerator&) = delete;
    virtual ~FeedbackGenerator() = default;
    /// This generator's identity, unique in the process.
    std::uint64_t identity() const { return identity_; }
    /// Readies the hardware; counted only.
    void prepare() { ++prepareCount_; }
    int prepareCount() const { return prepareCount_; }

private:
    std::uint64_t identity_;
    int prepareCount_ = 0;
};

/// Ticks for selection changes.
class SelectionFeedbackGenerator final : public FeedbackGenerator {
public:
    void selectionChanged();
};

/// Impacts of one style.
class ImpactFeedbackGenerator final : public FeedbackGenerator {
public:
    explicit ImpactFeedbackGenerator(ImpactFeedbackStyle style = ImpactFeedbackStyle::medium)
        : style_(style) {}
    ImpactFeedbackStyle style() const { return style_; }
    void impactOccurred(double intensity = 1);

private:
    ImpactFeedbackStyle style_;
};

/// Success, warning and error patterns.
class NotificationFeedbackGenerator final : public FeedbackGenerator {
public:
    void notificationOccurred(NotificationFeedbackType type);
};

} // namespace ui
