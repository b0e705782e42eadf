/*
 * Builds animation and transition records and decides which transaction a state change sees.
 * Running a body under an animation or transaction pushes a scope on a stack kept per thread, so
 * nested bodies see the innermost one, and pops it when the body returns or throws. A completion
 * waits in its scope and is posted from here to the main executor when the body returned without
 * its scope carrying a change. The methods that modify a record work on a copy, so a chain leaves
 * its starting value unchanged.
 */
#include "platform/ui/animation.h"

#include "platform/concurrency/main_executor.h"

#include <vector>

namespace ui {

namespace {
// Shared ownership lets code that took a scope while its body ran keep it after the pop.
thread_local std::vector<std::shared_ptr<detail::TransactionScope>> scopeStack;

const char* curveName(AnimationCurve curve) {
    switch (curve) {
    case AnimationCurve::defaultCurve:
        return "default";
    case AnimationCurve::linear:
        return "linear";
    case AnimationCurve::easeIn:
        return "easeIn";
    case AnimationCurve::easeOut:
        return "easeOut";
    case AnimationCurve::easeInOut:
        return "easeInOut";
    case AnimationCurve::spring:
        return "spring";
    }
    return "?";
}
} // namespace

Animation Animation::timed(AnimationCurve curve, double duration) {
    Animation a;
    a.curve = curve;
    a.duration = duration;
    return a;
}

Animation Animation::spring(double response, double dampingFraction, double blendDuration) {
    Animation a;
    a.curve = AnimationCurve::spring;
    a.response = response;
    a.dampingFraction = dampingFraction;
    a.blendDuration = blendDuration;
    // A spring takes no duration of its own, so the response stands in: spring(0.6) has a duration
    // of 0.6.
    a.duration = response;
    return a;
}

Animation Animation::delay(double seconds) const {
    Animation a = *this;
    // Replaces the delay instead of adding to it: delay(1).delay(2) ends with 2.
    a.delaySeconds = seconds;
    return a;
}

Animation Animation::speed(double factor) const {
    Animation a = *this;
    a.speedFactor = factor;
    return a;
}

Animation Animation::repeatForever(bool autoreverses) const {
    Animation a = *this;
    a.repeatsForever = true;
    // Clearing the count here, and the flag in repeating, means the later of the two calls wins
    // and describe prints one repetition.
    a.repeatCount.reset();
    a.autoreverses = autoreverses;
    return a;
}

Animation Animation::repeating(int count, bool autoreverses) const {
    Animation a = *this;
    a.repeatCount = count;
    a.repeatsForever = false;
    a.autoreverses = autoreverses;
    return a;
}

std::string Animation::describe() const {
    std::string s = curveName(curve);
    if (curve == AnimationCurve::spring)
        s += "(response " + formatNumber(response) + ", damping " + formatNumber(dampingFraction) +
             ", blend " + formatNumber(blendDuration) + ")";
    else if (curve != AnimationCurve::defaultCurve)
        s += "(" + formatNumber(duration) + ")";
    // Delay, speed and repetition appear only when set to something other than their defaults:
    // linear(0.5).repeating(3) reads "linear(0.5) repeatCount(3, autoreverses)".
    if (delaySeconds != 0)
        s += " delay(" + formatNumber(delaySeconds) + ")";
    if (speedFactor != 1)
        s += " speed(" + formatNumber(speedFactor) + ")";
    if (repeatsForever)
        s += autoreverses ? " repeatForever(autoreverses)" : " repeatForever";
    if (repeatCount)
        s += " repeatCount(" + std::to_string(*repeatCount) +
             (autoreverses ? ", autoreverses)" : ")");
    return s;
}

Transition Transition::asymmetric(Transition insertion, Transition removal) {
    Transition t = of(Kind::asymmetric);
    t.parts = {std::move(insertion), std::move(removal)};
    return t;
}

Transition Transition::combined(Transition other) const {
    Transition t = of(Kind::combined);
    // Chains nest to the left: in a.combined(b).combined(c), part 0 is the pair of a and b, and
    // part 1 is c.
    t.parts = {*this, std::move(other)};
    return t;
}

std::string Transition::describe() const {
    switch (kind) {
    case Kind::identity:
        return "identity";
    case Kind::opacity:
        return "opacity";
    case Kind::scale:
        return "scale(" + formatNumber(scaleFactor) + ")";
    case Kind::slide:
        return "slide";
    case Kind::move: {
        // Indexed by the edge's numeric value, with names at 1, 2, 4 and 8 and blanks between; a
        // value above 8 would need a longer table.
        static const char* const edges[] = {"", "top", "leading", "",        "bottom",
                                            "", "",    "",        "trailing"};
        return std::string("move(") + edges[static_cast<int>(edge)] + ")";
    }
    case Kind::offset:
        return "offset(" + formatNumber(offsetBy.x) + ", " + formatNumber(offsetBy.y) + ")";
    case Kind::combined:
        return parts.at(0).describe() + ".combined(" + parts.at(1).describe() + ")";
    case Kind::asymmetric:
        return "asymmetric(insertion: " + parts.at(0).describe() +
               ", removal: " + parts.at(1).describe() + ")";
    }
    return "?";
}

namespace detail {
std::shared_ptr<TransactionScope> currentTransactionScope() {
    return scopeStack.empty() ? nullptr : scopeStack.back();
}
} // namespace detail

Transaction currentTransaction() {
    auto scope = detail::currentTransactionScope();
    return scope ? scope->transaction : Transaction{};
}

namespace {
void runInScope(std::shared_ptr<detail::TransactionScope> scope,
                const std::function<void()>& body) {
    scopeStack.push_back(scope);
    try {
        body();
    } catch (...) {
        // Without this pop, later changes on this thread would see the failed body's transaction.
        // The rethrow also skips the posting of completions below.
        scopeStack.pop_back();
        throw;
    }
    scopeStack.pop_back();
    // A body that changed nothing still completes, on a later turn.
    if (!scope->carriedChange) {
        // The completions leave the scope before they are posted, so another holder of the scope
        // finds none to run again.
        auto completions = std::move(scope->completions);
        scope->completions.clear();
        for (auto& c : completions)
            concurrency::MainExecutor::shared().post(std::move(c));
    }
}
} // namespace

// An empty animation still pushes a scope, so inside an animated body it hides the outer animation
// from the changes made under it.
void withAnimation(std::optional<Animation> animation, const std::function<void()>& body,
                   std::function<void()> completion) {
    auto scope = std::make_shared<detail::TransactionScope>();
    scope->transaction.animation = std::move(animation);
    // Without an animation the change is explicitly unanimated: it overrides nothing below.
    if (completion)
        scope->completions.push_back(std::move(completion));
    runInScope(std::move(scope), body);
}

void withAnimation(const std::function<void()>& body) {
    withAnimation(Animation::defaultAnimation(), body);
}

void withTransaction(Transaction transaction, const std::function<void()>& body) {
    // This scope gets no completion here, unlike the one withAnimation makes.
    auto scope = std::make_shared<detail::TransactionScope>();
    scope->transaction = std::move(transaction);
    runInScope(std::move(scope), body);
}

} // namespace ui
