// Navigation stacks bound two-way to a path of route values: the root screen, then one screen
// per route built by the `navigationDestination` registered for the route's type. Only the top
// screen is on screen; the ones under it keep their state. Popping (the system back gesture,
// the environment's `dismiss`) writes the shortened path back through the binding.
#pragma once

#include "platform/ui/view.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

/// The primitive behind `NavigationStack` and `NavigationView`.
struct NavigationStackImpl final : ViewImpl {
    std::string name = "NavigationStack";
    AnyView root;
    /// The routes, bottom first (none for a stack without a path).
    std::function<std::vector<AnyKey>()> path;
    /// Writes the path cut to its first `length` routes.
    std::function<void(std::size_t length)> truncate;
    std::string kind() const override { return name; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::type_index identityType() const override { return typeid(NavigationStackImpl); }
    std::string attributes() const override;
    void expand(ExpandContext& context) const override;
};

/// A stack whose screens follow `path`: appending pushes, removing pops, and the user's back
/// navigation writes the shortened path.
template <typename R>
AnyView NavigationStack(Binding<std::vector<R>> path, AnyView root) {
    auto impl = std::make_shared<NavigationStackImpl>();
    impl->root = std::move(root);
    impl->path = [path] {
        std::vector<AnyKey> keys;
        for (const auto& route : path.get())
            keys.push_back(AnyKey::of(route));
        return keys;
    };
    impl->truncate = [path](std::size_t length) {
        auto routes = path.get();
        if (length < routes.size()) {
            // erase, not resize: routes with payloads need not be default-constructible.
            routes.erase(routes.begin() + static_cast<std::ptrdiff_t>(length), routes.end());
            path.set(std::move(routes));
        }
    };
    return AnyView(std::move(impl));
}

/// A stack showing only its root (bar title and toolbar of the root screen).
AnyView NavigationStack(AnyView root);
/// The older navigation container: the same as a stack without a path.
AnyView NavigationView(AnyView root);

} // namespace ui
