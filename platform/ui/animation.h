// Animation records. Nothing is interpolated here: a state change carries the animation it was
// made under (withAnimation, a transaction, an `.animation(_, value:)` modifier), and the host
// records it with the change so tests can read curve, duration, delay and repetition.
#pragma once

#include "platform/ui/geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

/// Timing curves.
enum class AnimationCurve { defaultCurve, linear, easeIn, easeOut, easeInOut, spring };

/// One animation: a curve with its duration (or spring parameters), delay, speed and repetition.
struct Animation {
    AnimationCurve curve = AnimationCurve::defaultCurve;
    double duration = 0.35;
    double delaySeconds = 0;
    double speedFactor = 1;
    /// Spring parameters (curve spring).
    double response = 0.5;
    double dampingFraction = 0.825;
    double blendDuration = 0;
    /// Repeats: none, a count, or for ever.
    std::optional<int> repeatCount;
    bool repeatsForever = false;
    bool autoreverses = true;

    static Animation defaultAnimation() { return Animation{}; }
    static Animation linear(double duration = 0.35) {
        return timed(AnimationCurve::linear, duration);
    }
    static Animation easeIn(double duration = 0.35) {
        return timed(AnimationCurve::easeIn, duration);
    }
    static Animation easeOut(double duration = 0.35) {
        return timed(AnimationCurve::easeOut, duration);
    }
    static Animation easeInOut(double duration = 0.35) {
        return timed(AnimationCurve::easeInOut, duration);
    }
    static Animation spring(double response = 0.5, double dampingFraction = 0.825,
                            double blendDuration = 0);

    /// This animation started after `seconds`.
    Animation delay(double seconds) const;
    /// This animation played `factor` times as fast.
    Animation speed(double factor) const;
    /// This animation repeated for ever, reversing each time when `autoreverses`.
    Animation repeatForever(bool autoreverses = true) const;
    /// This animation played `count` times.
    Animation repeating(int count, bool autoreverses = true) const;

    bool operator==(const Animation&) const = default;
    /// "easeInOut(1.6) repeatForever(autoreverses)", "spring(response 0.5, damping 0.85)".
    std::string describe() const;

private:
    static Animation timed(AnimationCurve curve, double duration);
};

/// The context of one state change: its animation, and whether animations are disabled.
struct Transaction {
    std::optional<Animation> animation;
    bool disablesAnimations = false;
    /// The animation that applies: none when disabled.
    std::optional<Animation> effectiveAnimation() const {
        return disablesAnimations ? std::nullopt : animation;
    }
    bool operator==(const Transaction&) const = default;
};

/// How a view enters and leaves.
struct Transition {
    enum class Kind { identity, opacity, scale, slide, move, offset, combined, asymmetric };
    Kind kind = Kind::opacity;
    Edge edge = Edge::bottom;
    Point offsetBy;
    double scaleFactor = 0;
    std::vector<Transition> parts; // combined: all; asymmetric: insertion, removal

    static Transition of(Kind kind) {
        Transition t;
        t.kind = kind;
        return t;
    }
    static Transition identity() { return of(Kind::identity); }
    static Transition opacity() { return of(Kind::opacity); }
    static Transition scale(double factor = 0) {
        Transition t = of(Kind::scale);
        t.scaleFactor = factor;
        return t;
    }
    static Transition slide() { return of(Kind::slide); }
    static Transition move(Edge edge) {
        Transition t = of(Kind::move);
        t.edge = edge;
        return t;
    }
    static Transition offset(Point by) {
        Transition t = of(Kind::offset);
        t.offsetBy = by;
        return t;
    }
    static Transition asymmetric(Transition insertion, Transition removal);
    /// This transition together with `other`.
    Transition combined(Transition other) const;

    bool operator==(const Transition&) const = default;
    std::string describe() const;
};

namespace detail {
/// A transaction in force while a `withAnimation` or `withTransaction` body runs, with the
/// completions that wait for the changes it carries.
struct TransactionScope {
    Transaction transaction;
    std::vector<std::function<void()>> completions;
    bool carriedChange = false;
};
/// The innermost scope on this thread, or null.
std::shared_ptr<TransactionScope> currentTransactionScope();
} // namespace detail

/// The transaction of the state changes being made on this thread right now (outside any
/// `withAnimation` body: no animation).
Transaction currentTransaction();

/// Runs `body`; the state changes it makes carry `animation` (nothing: no animation). `completion`
/// runs on a later turn of the main loop once the update that applies those changes is done (at
/// once, on a later turn, when the body changed nothing); a repeating-for-ever animation never
/// completes.
void withAnimation(std::optional<Animation> animation, const std::function<void()>& body,
                   std::function<void()> completion = {});
/// `withAnimation(Animation::defaultAnimation(), body)`.
void withAnimation(const std::function<void()>& body);
/// Runs `body` with the state changes carrying `transaction` (for example animations disabled).
void withTransaction(Transaction transaction, const std::function<void()>& body);

} // namespace ui
