/*
 * Expands a navigation stack into child nodes: one root screen, then one screen per route.
 * Expansion goes bottom to top, because each evaluated screen may register the destinations that
 * build the routes above it. Those registrations gather in one map, made afresh on every
 * expansion.
 */
#include "platform/ui/navigation.h"

#include "platform/ui/graph.h"
#include "platform/ui/text.h"

namespace ui {

namespace {

using Destinations = std::map<std::type_index, std::function<AnyView(const AnyKey&)>>;

// Destinations registered anywhere in a screen, except inside presented content and nested
// stacks, which have their own.
void collectDestinations(const Node& screen, Destinations& destinations) {
    std::vector<const Node*> stack{&screen};
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        // emplace keeps the first entry for a route type, so a lower screen wins over a higher
        // one, and an inner modifier over an outer one on the same node.
        for (const auto* d : n->modifiersOf<NavigationDestinationModifier>())
            destinations.emplace(d->routeType, d->build);
        for (const Node* c : n->children()) {
            if (isPresentationRole(c->role()) || c->primitive<NavigationStackImpl>())
                continue;
            stack.push_back(c);
        }
    }
}

} // namespace

std::string NavigationStackImpl::attributes() const {
    // Tests whether a path function is set, so a bound but empty path still gives "depth: 0".
    return path ? "depth: " + std::to_string(path().size()) : std::string();
}

void NavigationStackImpl::expand(ExpandContext& context) const {
    std::vector<AnyKey> routes = path ? path() : std::vector<AnyKey>{};
    Destinations destinations;
    ChildOptions rootOptions;
    rootOptions.visible = routes.empty();
    Node& rootScreen = context.child(NodeRole::navigationRoot, 0, root, rootOptions);
    collectDestinations(rootScreen, destinations);
    for (std::size_t i = 0; i < routes.size(); ++i) {
        auto it = destinations.find(routes[i].type());
        AnyView screen =
            it != destinations.end()
                ? it->second(routes[i])
                : AnyView(Text::verbatim("no navigation destination for " + routes[i].describe()));
        ChildOptions options;
        options.visible = i + 1 == routes.size();
        auto cut = truncate;
        // Cutting to i routes removes this screen and those above it: with three routes,
        // dismissing i = 1 leaves one.
        options.dismiss = [cut, i] { cut(i); };
        EnvironmentValues env = context.environment();
        env.dismiss = options.dismiss;
        options.environment = std::move(env);
        Node& pushed =
            context.keyedChild(NodeRole::navigationDestination, i, routes[i], screen, options);
        // Must follow keyedChild, which evaluates the screen and so creates the nodes searched
        // here.
        collectDestinations(pushed, destinations);
    }
}

AnyView NavigationStack(AnyView root) {
    auto impl = std::make_shared<NavigationStackImpl>();
    impl->root = std::move(root);
    return AnyView(std::move(impl));
}

AnyView NavigationView(AnyView root) {
    auto impl = std::make_shared<NavigationStackImpl>();
    impl->name = "NavigationView";
    impl->root = std::move(root);
    return AnyView(std::move(impl));
}

} // namespace ui
