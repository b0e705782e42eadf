#include "platform/ui/interaction.h"

#include "platform/ui/controls.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation.h"
#include "platform/ui/text.h"

#include <optional>

namespace ui::interaction {

namespace {

bool isEmptyNode(const Node& n) {
    return n.kind() == "Empty" && n.view().modifiers().empty();
}

std::string resolvedText(const Node& n) {
    if (auto t = n.primitive<TextImpl>())
        return t->content.resolve(n.environment());
    return {};
}

} // namespace

void visitShown(const Node& from, const std::function<bool(const Node&)>& visitor) {
    std::vector<const Node*> stack{&from};
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        if (!visitor(*n))
            return;
        auto children = n->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            const Node* c = *it;
            if (isPresentationRole(c->role()) || !c->isVisible())
                continue;
            stack.push_back(c);
        }
    }
}

Node& frontLayer(Node& root) {
    Node* layer = &root;
    for (;;) {
        Node* next = nullptr;
        std::vector<Node*> stack{layer};
        while (!stack.empty()) {
            Node* n = stack.back();
            stack.pop_back();
            auto children = n->children();
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                Node* c = *it;
                if (!c->isVisible())
                    continue;
                if (isPresentationRole(c->role()))
                    next = c; // the last one in reading order wins
                else
                    stack.push_back(c);
            }
        }
        if (!next)
            return *layer;
        layer = next;
    }
}

bool isInFrontLayer(Node& root, const Node& node) {
    const Node& front = frontLayer(root);
    for (const Node* n = &node; n; n = n->parent()) {
        if (n == &front)
            return true;
        if (isPresentationRole(n->role()))
            return false;
    }
    return false;
}

Node* presented(Node& root, PresentationStyle style) {
    Node* found = nullptr;
    std::vector<Node*> stack{&root};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        for (Node* c : n->children()) {
            if (!c->isVisible())
                continue;
            if (isPresentationRole(c->role()) && c->presentationStyle() == style)
                found = c;
            stack.push_back(c);
        }
    }
    return found;
}

Node* navigationStackOfFrontLayer(Node& root) {
    Node* found = nullptr;
    visitShown(frontLayer(root), [&](const Node& n) {
        if (n.primitive<NavigationStackImpl>())
            found = const_cast<Node*>(&n);
        return true;
    });
    return found;
}

Node* topScreen(Node& root) {
    Node* stack = navigationStackOfFrontLayer(root);
    if (!stack)
        return nullptr;
    for (Node* c : stack->children())
        if (c->isVisible() &&
            (c->role() == NodeRole::navigationRoot || c->role() == NodeRole::navigationDestination))
            return c;
    return nullptr;
}

bool canGoBack(Node& root) {
    Node* stack = navigationStackOfFrontLayer(root);
    if (!stack)
        return false;
    auto impl = stack->primitive<NavigationStackImpl>();
    if (!impl->path || impl->path().empty())
        return false;
    Node* screen = topScreen(root);
    bool hidden = false;
    if (screen)
        visitShown(*screen, [&](const Node& n) {
            for (const auto* m : n.modifiersOf<BackButtonHiddenModifier>())
                hidden = hidden || m->hidden;
            for (const auto* m : n.modifiersOf<NavigationBarHiddenModifier>())
                hidden = hidden || m->hidden;
            for (const auto* m : n.modifiersOf<ToolbarVisibilityModifier>())
                hidden = hidden || (m->bar == ToolbarBar::navigationBar &&
                                    m->visibility == Visibility::hidden);
            return !hidden;
        });
    return !hidden;
}

const Node* actionTarget(const Node& node) {
    for (const Node* n = &node; n; n = n->parent()) {
        if (n->primitive<ButtonImpl>() || n->primitive<ToggleImpl>() || n->primitive<LinkImpl>() ||
            n->primitive<ShareLinkImpl>() || n->primitive<TextFieldImpl>() ||
            n->modifier<TapGestureModifier>())
            return n;
        if (isPresentationRole(n->role()))
            break;
    }
    return nullptr;
}

std::string blockedReason(Node& root, const Node& target) {
    if (!target.isVisible())
        return "it is not on screen";
    if (!isInFrontLayer(root, target))
        return "it is covered by presented content";
    if (!target.environment().isEnabled)
        return "it is disabled";
    for (const Node* n = &target; n; n = n->parent()) {
        if (n->modifier<HiddenModifier>())
            return "it is hidden";
        for (const auto* h : n->modifiersOf<AllowsHitTestingModifier>())
            if (!h->enabled)
                return "it does not take touches";
        if (isPresentationRole(n->role()))
            break;
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Accessibility.

namespace {

struct Overrides {
    std::optional<TextContent> label;
    std::optional<TextContent> value;
    AccessibilityTraits added, removed;
    std::vector<std::string> actions;
};

Overrides overridesOf(const Node& n) {
    Overrides o;
    const auto& env = n.environment();
    // The outermost label wins, as each modifier replaces what is inside it.
    for (const auto* m : n.modifiersOf<AccessibilityLabelModifier>())
        o.label = m->label;
    for (const auto* m : n.modifiersOf<AccessibilityValueModifier>())
        o.value = m->value;
    for (const auto* m : n.modifiersOf<AccessibilityTraitsModifier>()) {
        o.added.bits |= m->added.bits;
        o.removed.bits |= m->removed.bits;
    }
    for (const auto* m : n.modifiersOf<AccessibilityActionModifier>())
        o.actions.push_back(m->actionName.resolve(env));
    return o;
}

bool hiddenFromAccessibility(const Node& n) {
    if (n.modifier<HiddenModifier>())
        return true;
    bool hidden = false;
    for (const auto* m : n.modifiersOf<AccessibilityHiddenModifier>())
        hidden = m->hidden;
    return hidden;
}

void apply(const Overrides& o, const EnvironmentValues& env, AccessibilityElement& e) {
    if (o.label)
        e.label = o.label->resolve(env);
    if (o.value)
        e.value = o.value->resolve(env);
    e.traits.bits = (e.traits.bits | o.added.bits) & ~o.removed.bits;
    e.actions.insert(e.actions.end(), o.actions.begin(), o.actions.end());
}

void collect(const Node& n, std::vector<AccessibilityElement>& out);

std::string joinedLabels(const Node& n) {
    std::vector<AccessibilityElement> inner;
    for (const Node* c : n.children())
        if (c->isVisible() && !isPresentationRole(c->role()) && c->role() != NodeRole::mask)
            collect(*c, inner);
    std::string s;
    for (const auto& e : inner)
        if (!e.label.empty())
            s += (s.empty() ? "" : ", ") + e.label;
    return s;
}

void collect(const Node& n, std::vector<AccessibilityElement>& out) {
    if (hiddenFromAccessibility(n) || isEmptyNode(n))
        return;
    const auto& env = n.environment();
    Overrides o = overridesOf(n);
    std::optional<AccessibilityChildBehavior> behavior;
    for (const auto* m : n.modifiersOf<AccessibilityElementModifier>())
        behavior = m->children;

    auto single = [&](std::string label, AccessibilityTraits traits) {
        AccessibilityElement e{&n, std::move(label), {}, traits, {}};
        apply(o, env, e);
        out.push_back(std::move(e));
    };

    if (behavior == AccessibilityChildBehavior::ignore)
        return single("", {});
    if (behavior == AccessibilityChildBehavior::combine)
        return single(joinedLabels(n), {});
    if (n.primitive<ButtonImpl>() || n.primitive<LinkImpl>() || n.primitive<ShareLinkImpl>())
        return single(joinedLabels(n), AccessibilityTraits::isButton());
    if (auto t = n.primitive<ToggleImpl>()) {
        single(joinedLabels(n), AccessibilityTraits::isButton());
        if (!o.value)
            out.back().value = t->isOn.get() ? "1" : "0";
        return;
    }
    if (n.primitive<TextImpl>())
        return single(resolvedText(n), AccessibilityTraits::isStaticText());
    if (auto i = n.primitive<ImageImpl>()) {
        std::string label = i->data.label ? i->data.label->resolve(env) : i->data.name;
        return single(label, AccessibilityTraits::isImage());
    }
    if (auto f = n.primitive<TextFieldImpl>()) {
        single(f->placeholder.resolve(env), {});
        if (!o.value)
            out.back().value = f->text.get();
        return;
    }
    if (auto s = n.primitive<SliderImpl>()) {
        single("", {});
        if (!o.value)
            out.back().value = formatNumber(s->value.get());
        return;
    }

    std::size_t first = out.size();
    for (const Node* c : n.children())
        if (c->isVisible() && !isPresentationRole(c->role()) && c->role() != NodeRole::mask)
            collect(*c, out);
    // Modifiers on a container reach the one element inside it.
    if (out.size() == first + 1)
        apply(o, env, out.back());
}

} // namespace

std::vector<AccessibilityElement> accessibilityElements(const Node& within) {
    std::vector<AccessibilityElement> out;
    collect(within, out);
    return out;
}

} // namespace ui::interaction
