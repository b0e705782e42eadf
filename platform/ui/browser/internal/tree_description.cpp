/*
 * Turns the host's live nodes into a flat snapshot keyed by node id, and two snapshots into the
 * operations that bring a page from one to the other. describeTree first gathers the accessibility
 * elements of the visible layers, then a Walker visits the visible nodes from the root and stores
 * a DescribedNode for each. difference works on snapshots alone: ids tell it what came and went,
 * parent what moved, and own what changed. subtree nests the flat entries again where an operation
 * carries a whole node.
 */
#include "platform/ui/browser/internal/tree_description.h"

#include "platform/ui/controls.h"
#include "platform/ui/host_data.h"
#include "platform/ui/image.h"
#include "platform/ui/interaction.h"
#include "platform/ui/layout.h"
#include "platform/ui/navigation.h"
#include "platform/ui/presentation.h"
#include "platform/ui/text.h"

#include <cmath>
#include <set>
#include <unordered_map>

namespace ui::browser {

namespace {

using nlohmann::json;
using namespace host_data;

// A foreground style as text is drawn in: the hierarchical levels past the secondary are kept
// readable (4.5 : 1 or more on the system's backgrounds) rather than as faint as a shape's.
std::string cssText(const ShapeStyle& style, ColorScheme scheme) {
    // The level's number indexes alphas, so its values must stay 0 to 3 in this order. The third
    // level, for example, is black at 0.58 in a light scheme and white at 0.58 in a dark one.
    if (auto level = std::get_if<HierarchicalShapeStyle>(&style.value())) {
        static const double alphas[] = {1, 0.6, 0.58, 0.55};
        RGBA base = scheme == ColorScheme::dark ? RGBA{1, 1, 1, 1} : RGBA{0, 0, 0, 1};
        base.alpha = alphas[static_cast<int>(*level)];
        return css(base);
    }
    return css(style, scheme);
}

// The modifiers that draw or lay out, innermost first, as the page applies them.
json modifiers(const Node& n, const HostDataSources& sources) {
    json list = json::array();
    const HostDataContext context{n, sources};
    for (const auto& m : n.view().modifiers()) {
        json j;
        // A modifier that writes nothing leaves j null and is left out of the list.
        m->describeData(j, context);
        if (!j.is_null())
            list.push_back(std::move(j));
    }
    return list;
}

json traits(AccessibilityTraits t) {
    json list = json::array();
    const std::pair<unsigned, const char*> names[] = {
        {AccessibilityTraits::headerBit, "header"},
        {AccessibilityTraits::selectedBit, "selected"},
        {AccessibilityTraits::buttonBit, "button"},
        {AccessibilityTraits::imageBit, "image"},
        {AccessibilityTraits::linkBit, "link"},
        {AccessibilityTraits::staticTextBit, "text"},
        {AccessibilityTraits::updatesFrequentlyBit, "updatesFrequently"}};
    // Several bits may be set: a selected header gives header and selected, in the table's order.
    for (const auto& [bit, name] : names)
        if (t.bits & bit)
            list.push_back(name);
    return list;
}

// An Empty node with modifiers is kept, since these may still draw or take space.
bool isEmptyNode(const Node& n) {
    return n.kind() == "Empty" && n.view().modifiers().empty();
}

struct Walker {
    const HeadlessHost& host;
    Node& root;
    const DescriptionSources& sources;
    TreeSnapshot& out;
    // Points into the vector that describeTree fills, which must outlive the walk and not grow
    // once this map is filled.
    std::unordered_map<const Node*, const AccessibilityElement*> elements;
    const Node* topScreen = nullptr;
    bool canGoBack = false;

    // `withinElement`: the node is part of a combined element (one that reads its children as
    // one name), so assistive technology reads it through that element, not again by itself.
    void visit(const Node& n, std::uint64_t parent, bool withinElement = false) {
        json j;
        j["id"] = n.id();
        j["type"] = n.kind();
        j["role"] = describe(n.role());
        // The primitive must write a string under kind here: it is read back below, and get throws
        // without it.
        n.view().impl()->describeData(j, HostDataContext{n, sources});
        const EnvironmentValues& env = n.environment();
        json m = modifiers(n, sources);
        if (!m.empty())
            j["m"] = std::move(m);
        if (!n.explicitId().describe().empty() && n.explicitId().type() != typeid(void))
            j["explicitId"] = n.explicitId().describe();
        if (env.foregroundStyle)
            j["fg"] = cssText(*env.foregroundStyle, env.colorScheme);
        j["font"] = font(env);
        if (!env.isEnabled)
            j["disabled"] = true;
        if (n.role() == NodeRole::navigationRoot || n.role() == NodeRole::navigationDestination) {
            j["screen"] = true;
            // Only the top screen gets the host's title and the bar's state; the others are just
            // marked as screens.
            if (&n == topScreen) {
                if (auto title = host.navigationTitle())
                    j["title"] = title->resolve(env);
                j["canGoBack"] = canGoBack;
                j["barHidden"] = barHidden(n);
            }
        }
        if (auto style = n.presentationStyle(); style && isPresentationRole(n.role())) {
            j["presentation"] = presentationName(*style);
            // Only a sheet can be dismissible, and a single modifier that disables it outweighs
            // others that do not.
            bool dismissible = *style == PresentationStyle::sheet;
            for (const auto* d : n.modifiersOf<InteractiveDismissDisabledModifier>())
                dismissible = dismissible && !d->disabled;
            j["dismissible"] = dismissible;
        }
        if (n.role() == NodeRole::safeAreaInset)
            if (auto inset = makingModifier<SafeAreaInsetModifier>(n))
                j["insetEdge"] = edgeName(inset->edge);
        // Where a layer lies over or under its view: with its own size, at the alignment.
        if (n.role() == NodeRole::overlay)
            if (auto overlay = makingModifier<OverlayModifier>(n))
                j["layerAlign"] = alignment(overlay->alignment);
        if (n.role() == NodeRole::background)
            if (auto background = makingModifier<BackgroundModifier>(n))
                j["layerAlign"] = alignment(background->alignment);
        if (auto title = n.modifier<NavigationTitleModifier>())
            j["navigationTitle"] = title->title.resolve(env);
        // Accessibility as the headless host reads it, so the page is driven by the same names.
        if (auto it = elements.find(&n); it != elements.end()) {
            // Being an element comes first: a node found here is described even when its parent
            // combines its children.
            const AccessibilityElement& e = *it->second;
            j["a11y"] = {{"name", e.label}, {"value", e.value}, {"traits", traits(e.traits)}};
            if (!e.actions.empty())
                j["a11y"]["actions"] = e.actions;
        } else if (interaction::hiddenFromAccessibility(n) || withinElement) {
            j["a11yHidden"] = true;
        }
        const std::string kind = j["kind"].get<std::string>();
        static const std::set<std::string> inputs = {"button", "toggle", "link",  "share",
                                                     "field",  "slider", "picker"};
        bool interactive = inputs.count(kind) || n.modifier<TapGestureModifier>() ||
                           n.modifier<DragGestureModifier>();
        // An empty reason means nothing blocks the node. Nodes that take no input carry no blocked
        // key at all.
        if (interactive)
            j["blocked"] = !interaction::blockedReason(root, n).empty();
        // A container that is one element (its children combined or ignored) speaks for them,
        // and so does a switch for its label (the page's own input carries the name).
        static const std::set<std::string> speakForThemselves = {"text", "image", "progress",
                                                                 "representable"};
        // A button does not combine, being interactive; a toggle does, although it is interactive
        // too; a text does not, since it speaks its own content. What remains is a plain container
        // listed as one element.
        const bool combines =
            elements.count(&n) &&
            (kind == "toggle" || (!interactive && !speakForThemselves.count(kind)));

        DescribedNode described;
        described.parent = parent;
        // Serialised before the animation and transition are added. If they were part of own, an
        // unchanged node would look changed once sinceUpdate passed its last change and they
        // dropped out.
        described.own = j.dump();
        described.data = std::move(j);
        // The animation goes with the message that carries the change, not with the node.
        if (const auto& change = n.lastChange();
            change && n.lastChangeUpdate() > sources.sinceUpdate) {
            if (change->animation)
                described.data["anim"] = animation(*change->animation);
            if (change->transition)
                described.data["transition"] = transition(*change->transition);
        }
        // Kept apart from described, which is moved into the snapshot before the children are
        // visited.
        std::vector<const Node*> shown;
        for (const Node* c : n.children()) {
            if (!c->isVisible() || isEmptyNode(*c))
                continue;
            shown.push_back(c);
            described.children.push_back(c->id());
        }
        out.nodes[n.id()] = std::move(described);
        for (const Node* c : shown)
            visit(*c, n.id(), combines);
    }

    // The parent's modifier that made the content `n`: a parent's modifiers of one kind make
    // their contents in order, so the k-th child of that role belongs to the k-th modifier.
    template <typename M>
    static const M* makingModifier(const Node& n) {
        const Node* parent = n.parent();
        if (!parent)
            return nullptr;
        // For a second overlay child, one earlier sibling has the same role, so ordinal is 1 and
        // the second OverlayModifier is returned. If the parent has fewer modifiers than that, the
        // result is null, which the callers test for.
        std::size_t ordinal = 0;
        for (const Node* c : parent->children()) {
            if (c == &n)
                break;
            if (c->role() == n.role())
                ++ordinal;
        }
        auto made = parent->modifiersOf<M>();
        return ordinal < made.size() ? made[ordinal] : nullptr;
    }

    // Searches the screen's visible nodes depth first until one hides the bar. Presented layers
    // and nested navigation stacks are not entered, so a modifier inside them does not hide this
    // screen's bar. That filter applies to children only; the screen itself is examined whatever
    // it is.
    bool barHidden(const Node& screen) const {
        bool hidden = false;
        std::vector<const Node*> stack{&screen};
        while (!stack.empty() && !hidden) {
            const Node* n = stack.back();
            stack.pop_back();
            for (const auto* m : n->modifiersOf<NavigationBarHiddenModifier>())
                hidden = hidden || m->hidden;
            for (const auto* m : n->modifiersOf<ToolbarVisibilityModifier>())
                hidden = hidden || (m->bar == ToolbarBar::navigationBar &&
                                    m->visibility == Visibility::hidden);
            for (const Node* c : n->children())
                if (c->isVisible() && !isPresentationRole(c->role()) &&
                    !c->primitive<NavigationStackImpl>())
                    stack.push_back(c);
        }
        return hidden;
    }
};

void collectElements(const Node& layer, std::vector<AccessibilityElement>& out) {
    auto elements = interaction::accessibilityElements(layer);
    out.insert(out.end(), elements.begin(), elements.end());
}

} // namespace

TreeSnapshot describeTree(const HeadlessHost& host, const DescriptionSources& sources) {
    TreeSnapshot snapshot;
    // Without a root the snapshot stays empty with root 0, which difference sees as a changed root
    // when compared with a tree that had one.
    if (!const_cast<HeadlessHost&>(host).graph().root())
        return snapshot;
    Node& root = host.root();
    // Every layer's elements: the root's and each presented layer's.
    std::vector<AccessibilityElement> elements;
    std::vector<const Node*> layers{&root};
    std::vector<const Node*> stack{&root};
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        for (const Node* c : n->children()) {
            if (!c->isVisible())
                continue;
            // The layer is also pushed on the stack below, so a layer presented from within
            // another one is found too.
            if (isPresentationRole(c->role()))
                layers.push_back(c);
            stack.push_back(c);
        }
    }
    for (const Node* layer : layers)
        collectElements(*layer, elements);

    Walker walker{host,
                  root,
                  sources,
                  snapshot,
                  {},
                  interaction::topScreen(root),
                  interaction::canGoBack(root)};
    // The vector is complete by now, so the addresses stay valid. emplace keeps the first entry if
    // a node is listed twice, so the earlier layer wins.
    for (const auto& e : elements)
        walker.elements.emplace(e.node, &e);
    snapshot.root = root.id();
    // The root's parent is 0, which difference reads as having no parent.
    walker.visit(root, 0);
    return snapshot;
}

nlohmann::json transitionData(const Transition& t) {
    return transition(t);
}

nlohmann::json animationData(const Animation& a) {
    return animation(a);
}

// Copies the node's data and nests its children in it recursively, in the stored order. An unknown
// id gives null rather than an error.
nlohmann::json subtree(const TreeSnapshot& snapshot, std::uint64_t id) {
    auto it = snapshot.nodes.find(id);
    if (it == snapshot.nodes.end())
        return nullptr;
    json j = it->second.data;
    json children = json::array();
    for (auto child : it->second.children)
        children.push_back(subtree(snapshot, child));
    j["children"] = std::move(children);
    return j;
}

// Two passes over before yield the removals. One walk over after then emits insertions as it meets
// them and collects updates and orders in changes, which is appended last.
nlohmann::json difference(const TreeSnapshot& before, const TreeSnapshot& after) {
    json ops = json::array();
    // With another root there is no common top to start from, so the whole new tree is sent as the
    // only operation.
    if (before.root != after.root) {
        ops.push_back({{"op", "root"}, {"node", subtree(after, after.root)}});
        return ops;
    }
    // Removals: the topmost removed nodes (their subtrees go with them).
    for (const auto& [id, node] : before.nodes) {
        if (after.nodes.count(id))
            continue;
        // If 5 and its child 6 are both gone, 6 is skipped here and only 5 is removed.
        if (node.parent && !after.nodes.count(node.parent))
            continue;
        // A node moved under another parent is removed and inserted again.
        ops.push_back({{"op", "remove"}, {"id", id}});
    }
    for (const auto& [id, node] : before.nodes) {
        auto now = after.nodes.find(id);
        // A node moved from 3 to 4 needs its own removal only while 3 is still shown. If 3 is
        // gone, its removal takes the moved node along.
        if (now != after.nodes.end() && now->second.parent != node.parent &&
            after.nodes.count(node.parent))
            ops.push_back({{"op", "remove"}, {"id", id}});
    }
    // Insertions in tree order, each with its parent and place; then own changes and reorders.
    json changes = json::array();
    // Both snapshots share this root, so the walk starts at a node the page already has.
    std::vector<std::uint64_t> stack{after.root};
    while (!stack.empty()) {
        std::uint64_t id = stack.back();
        stack.pop_back();
        const DescribedNode& node = after.nodes.at(id);
        auto old = before.nodes.find(id);
        // own leaves out the children, so a node whose children alone changed gets no update.
        if (old != before.nodes.end() && old->second.own != node.own)
            changes.push_back({{"op", "update"}, {"id", id}, {"node", node.data}});
        // Compares the children that stayed under this node in their old and new order. Going from
        // 1, 2, 3 to 3, 1, 4 leaves 1, 3 against 3, 1, so an order is needed. Going to 1, 4, 3
        // leaves 1, 3 both times, and inserting 4 is enough.
        bool reordered = false;
        if (old != before.nodes.end()) {
            std::vector<std::uint64_t> kept;
            for (auto c : old->second.children)
                if (after.nodes.count(c) && after.nodes.at(c).parent == id)
                    kept.push_back(c);
            std::vector<std::uint64_t> keptNow;
            for (auto c : node.children)
                if (std::find(kept.begin(), kept.end(), c) != kept.end())
                    keptNow.push_back(c);
            reordered = kept != keptNow;
        }
        for (std::size_t index = 0; index < node.children.size(); ++index) {
            std::uint64_t child = node.children[index];
            auto previous = before.nodes.find(child);
            // A child that came from another parent counts as new, because it has been removed
            // from its old place.
            bool isNew = old == before.nodes.end() || previous == before.nodes.end() ||
                         previous->second.parent != id;
            // Indexes rise, so each insertion can count on the ones before it: from 1, 3 to 1, 2,
            // 3, 4 the page inserts 2 at index 1, then 4 at index 3.
            if (old != before.nodes.end() && isNew)
                ops.push_back({{"op", "insert"},
                               {"parent", id},
                               {"index", index},
                               {"node", subtree(after, child)}});
        }
        // The list names the inserted children too, so this operation must come after their
        // insertions.
        if (reordered)
            changes.push_back({{"op", "order"}, {"id", id}, {"children", node.children}});
        // Only nodes that existed before can hold changes below them.
        if (old != before.nodes.end())
            for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
                auto previous = before.nodes.find(*it);
                // Inserted children are not walked, as their subtree was sent whole. Pushing from
                // last to first brings the first child off the stack first, which keeps tree
                // order.
                if (previous != before.nodes.end() && previous->second.parent == id)
                    stack.push_back(*it);
            }
    }
    for (auto& c : changes)
        ops.push_back(std::move(c));
    return ops;
}

} // namespace ui::browser
