/*
 * Holds one process-wide set of navigation bar appearances, all behind the same mutex and each
 * empty until its setter runs. The getters return copies, so a caller can keep one while another
 * thread sets a new value.
 */
#include "platform/ui/uikit_controllers.h"

namespace ui {

NavigationBarAppearanceProxy& NavigationBarAppearanceProxy::shared() {
    // Never destroyed, so readers still running at exit find it valid.
    static NavigationBarAppearanceProxy* proxy = new NavigationBarAppearanceProxy();
    return *proxy;
}

void NavigationBarAppearanceProxy::setStandardAppearance(NavigationBarAppearance a) {
    std::lock_guard lock(mutex_);
    standard_ = std::move(a);
}
void NavigationBarAppearanceProxy::setScrollEdgeAppearance(NavigationBarAppearance a) {
    std::lock_guard lock(mutex_);
    scrollEdge_ = std::move(a);
}
void NavigationBarAppearanceProxy::setCompactAppearance(NavigationBarAppearance a) {
    std::lock_guard lock(mutex_);
    compact_ = std::move(a);
}
std::optional<NavigationBarAppearance> NavigationBarAppearanceProxy::standardAppearance() const {
    std::lock_guard lock(mutex_);
    return standard_;
}
std::optional<NavigationBarAppearance> NavigationBarAppearanceProxy::scrollEdgeAppearance() const {
    std::lock_guard lock(mutex_);
    return scrollEdge_;
}
std::optional<NavigationBarAppearance> NavigationBarAppearanceProxy::compactAppearance() const {
    std::lock_guard lock(mutex_);
    return compact_;
}
void NavigationBarAppearanceProxy::reset() {
    std::lock_guard lock(mutex_);
    // One lock covers all three, so no other call sees only some of them cleared.
    standard_.reset();
    scrollEdge_.reset();
    compact_.reset();
}

} // namespace ui
