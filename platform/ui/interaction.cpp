/*
 * Answers questions about a live node tree by walking it: which layer is in front, what is shown
 * in it, whether a touch would act, and what assistive technology reads. The layer functions build
 * on `frontLayer`, which descends from presented content to the content that presents in turn; the
 * navigation functions search that layer with `visitShown`. The accessibility half is one
 * recursion, `collect`, which appends elements to a shared list and then drops symbols that a
 * neighbouring text makes redundant. Nothing is cached here, so an answer holds for the tree as it
 * is during the call.
 */
#include "platform/ui/interaction.h"

#include "platform/ui/controls.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation.h"
#include "platform/ui/text.h"

#include <iterator>
#include <optional>
#include <utility>

namespace ui::interaction {

namespace {

// An empty view with a modifier does not count as empty, since the modifier may give it something
// to read, such as an accessibility label.
bool isEmptyNode(const Node& n) {
    return n.kind() == "Empty" && n.view().modifiers().empty();
}

std::string resolvedText(const Node& n) {
    if (auto t = n.primitive<TextImpl>())
        return t->content.resolve(n.environment());
    return {};
}

} // namespace

// The negated test also catches negative and NaN opacities. Only this node's own modifiers are
// looked at, so a caller that cares about ancestors has to walk up itself, as `blockedReason`
// does.
bool isTransparent(const Node& n) {
    for (const auto* o : n.modifiersOf<OpacityModifier>())
        if (!(o->value > 0))
            return true;
    return false;
}

// Strips the variant suffixes, looks the rest up among the known meanings, and otherwise turns
// dots into spaces. For example "xmark.circle.fill" loses ".fill", then ".circle", and the
// remaining "xmark" reads "Close".
std::string symbolAccessibilityLabel(const std::string& name) {
    std::string base = name;
    for (const char* variant : {".fill", ".circle", ".square"}) {
        const std::string suffix = variant;
        // The strict size test keeps a name that consists of just a suffix from being erased to
        // nothing.
        while (base.size() > suffix.size() &&
               base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
            base.erase(base.size() - suffix.size());
    }
    static const std::pair<const char*, const char*> meanings[] = {
        {"xmark", "Close"},        {"chevron.left", "Back"},
        {"gearshape", "Settings"}, {"square.and.arrow.up", "Share"},
        {"trash", "Delete"},       {"plus", "Add"},
        {"eraser", "Eraser"},      {"eraser.line.dashed", "Eraser"},
    };
    for (const auto& [symbol, meaning] : meanings)
        if (base == symbol)
            return meaning;
    std::string words;
    for (char c : base)
        words += c == '.' ? ' ' : c;
    // Only an ASCII lower-case first letter is raised; a name starting with a digit or another
    // byte stays as it is.
    if (!words.empty() && words[0] >= 'a' && words[0] <= 'z')
        words[0] = static_cast<char>(words[0] - 'a' + 'A');
    return words;
}

// Uses an explicit stack and pushes children in reverse, so the first child is popped first and
// the visit follows reading order. `from` itself is visited whatever its role or visibility, which
// lets a caller start at a presented layer.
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

// Each round searches the current layer without entering presented content, then moves into the
// presented node it settled on. Every round goes deeper into the tree, so the loop ends at a layer
// that presents nothing, which is `root` itself when nothing is presented.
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
    // Climbs from the node to the first layer boundary. The comparison with `front` must come
    // before the role test, because a front layer that is presented has a presentation role itself
    // and would otherwise be rejected.
    for (const Node* n = &node; n; n = n->parent()) {
        if (n == &front)
            return true;
        if (isPresentationRole(n->role()))
            return false;
    }
    return false;
}

// Unlike `visitShown`, this search enters presented content too, so a sheet opened from within
// another sheet is reached, and it replaces the outer one as the result.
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

// The visitor never stops the walk and keeps the latest match, so a stack nested inside another
// replaces the outer one.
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
    // Takes the first visible child in a screen role, and so relies on covered screens reporting
    // themselves as not visible.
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
    // An unset `path` must be ruled out before it is called. An empty path means the stack shows
    // its root, where there is nothing to go back to.
    if (!impl->path || impl->path().empty())
        return false;
    Node* screen = topScreen(root);
    bool hidden = false;
    if (screen)
        visitShown(*screen, [&](const Node& n) {
            // One modifier anywhere in the shown screen that hides the back button or the bar is
            // enough; another one saying false does not undo it. The walk stops at the first hit.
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

// Starts with the node itself and climbs, so a touch on the text inside a button yields the
// button. The boundary test comes last, which lets a presented node that is itself a target still
// be found.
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

// Returns the first reason that applies, so the order of the tests decides what is reported: a
// disabled button under a sheet is said to be covered, not disabled. An empty string means the
// target can be acted on.
std::string blockedReason(Node& root, const Node& target) {
    if (!target.isVisible())
        return "it is not on screen";
    if (!isInFrontLayer(root, target))
        return "it is covered by presented content";
    if (!target.environment().isEnabled)
        return "it is disabled";
    // Hiding, opacity and hit testing are modifiers on single nodes, so each ancestor has to be
    // asked. The climb ends after the presented node's own modifiers: whatever hides the
    // presenting view does not block its sheet.
    for (const Node* n = &target; n; n = n->parent()) {
        if (n->modifier<HiddenModifier>())
            return "it is hidden";
        if (isTransparent(*n))
            return "it is transparent";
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
    // Traits and actions add up over the modifiers, whereas a label or value replaces the one
    // before it.
    for (const auto* m : n.modifiersOf<AccessibilityTraitsModifier>()) {
        o.added.bits |= m->added.bits;
        o.removed.bits |= m->removed.bits;
    }
    for (const auto* m : n.modifiersOf<AccessibilityActionModifier>())
        o.actions.push_back(m->actionName.resolve(env));
    return o;
}

} // namespace

bool hiddenFromAccessibility(const Node& n) {
    // What cannot be seen is not read out either.
    if (n.modifier<HiddenModifier>() || isTransparent(n))
        return true;
    // The last modifier decides, so an outer one can undo an inner one. It cannot bring back a
    // hidden or transparent view, which has already returned above, nor a child of a hidden node,
    // as `collect` does not descend into one.
    bool hidden = false;
    for (const auto* m : n.modifiersOf<AccessibilityHiddenModifier>())
        hidden = m->hidden;
    return hidden;
}

namespace {

// Lays a node's overrides over an element. An explicit label clears `symbolName`, so the element
// then counts as properly named when an enclosing element weighs its parts.
void apply(const Overrides& o, const EnvironmentValues& env, AccessibilityElement& e) {
    if (o.label) {
        e.label = o.label->resolve(env);
        e.symbolName = false;
    }
    if (o.value)
        e.value = o.value->resolve(env);
    // Removal is applied after addition, so a trait that is both added and removed ends up absent.
    e.traits.bits = (e.traits.bits | o.added.bits) & ~o.removed.bits;
    e.actions.insert(e.actions.end(), o.actions.begin(), o.actions.end());
}

void collect(const Node& n, std::vector<AccessibilityElement>& out);

// Only children are tested this way, not the node a walk starts from, so a presented layer can
// still be read by passing it to `accessibilityElements`.
bool takesPart(const Node& c) {
    return c.isVisible() && !isPresentationRole(c.role()) && c.role() != NodeRole::mask;
}

// The labels of what a control or a combined element holds, joined. A symbol's own name is read
// only when nothing else names the element: next to a title it is decorative.
AccessibilityElement joinedLabels(const Node& n) {
    std::vector<AccessibilityElement> inner;
    for (const Node* c : n.children())
        if (takesPart(*c))
            collect(*c, inner);
    // With a trash symbol beside the text "Remove", `named` is true and the result is "Remove".
    // With the symbol alone it is "Delete", still marked as a symbol's name so that an enclosing
    // element can prefer a better one.
    bool named = false;
    for (const auto& e : inner)
        named = named || (!e.label.empty() && !e.symbolName);
    AccessibilityElement joined;
    joined.symbolName = !named;
    for (const auto& e : inner)
        if (!e.label.empty() && (!named || !e.symbolName))
            joined.label += (joined.label.empty() ? "" : ", ") + e.label;
    return joined;
}

// The node test matters: a button holding just a symbol also carries `symbolName`, but its node is
// a button, so it is not taken for decoration and dropped.
bool isSymbolImage(const AccessibilityElement& e) {
    return e.symbolName && e.node && e.node->primitive<ImageImpl>();
}

// Appends the elements of `n` to `out`. An explicit child behaviour is honoured first, then
// controls and leaves give one element each, and any other node is treated as a container whose
// children are collected in turn.
void collect(const Node& n, std::vector<AccessibilityElement>& out) {
    if (hiddenFromAccessibility(n) || isEmptyNode(n))
        return;
    const auto& env = n.environment();
    Overrides o = overridesOf(n);
    std::optional<AccessibilityChildBehavior> behavior;
    for (const auto* m : n.modifiersOf<AccessibilityElementModifier>())
        behavior = m->children;

    // Appends exactly one element with the overrides already applied; the code that sets
    // `out.back().value` afterwards depends on that.
    auto single = [&](std::string label, AccessibilityTraits traits, bool symbolName = false) {
        AccessibilityElement e{&n, std::move(label), {}, traits, {}, symbolName};
        apply(o, env, e);
        out.push_back(std::move(e));
    };
    auto joined = [&](AccessibilityTraits traits) {
        AccessibilityElement inner = joinedLabels(n);
        single(std::move(inner.label), traits, inner.symbolName);
    };

    if (behavior == AccessibilityChildBehavior::ignore)
        return single("", {});
    if (behavior == AccessibilityChildBehavior::combine)
        return joined({});
    if (n.primitive<ButtonImpl>() || n.primitive<LinkImpl>() || n.primitive<ShareLinkImpl>())
        return joined(AccessibilityTraits::isButton());
    if (auto t = n.primitive<ToggleImpl>()) {
        joined(AccessibilityTraits::isButton());
        // The control's own state is filled in only when no modifier gave a value, since `single`
        // has already written that one.
        if (!o.value)
            out.back().value = t->isOn.get() ? "1" : "0";
        return;
    }
    if (n.primitive<TextImpl>())
        return single(resolvedText(n), AccessibilityTraits::isStaticText());
    if (auto i = n.primitive<ImageImpl>()) {
        if (i->data.label)
            return single(i->data.label->resolve(env), AccessibilityTraits::isImage());
        if (i->data.source == ImageData::Source::system)
            return single(symbolAccessibilityLabel(i->data.name), AccessibilityTraits::isImage(),
                          true);
        return single(i->data.name, AccessibilityTraits::isImage());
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

    // `out` may already hold elements of earlier siblings; `first` marks where this node's begin,
    // so the filtering below leaves the others alone.
    std::size_t first = out.size();
    struct Part {
        std::size_t from, to;
        bool icon;
    };
    std::vector<Part> parts;
    for (const Node* c : n.children()) {
        if (!takesPart(*c))
            continue;
        std::size_t from = out.size();
        collect(*c, out);
        parts.push_back({from, out.size(), c->role() == NodeRole::label});
    }
    // A symbol standing next to something that reads (a title, a text) is decorative, and a
    // label's icon is whenever its title reads.
    const bool isLabel = n.primitive<LabelImpl>() != nullptr;
    bool named = false;
    // In a row with a star symbol and the text "Favourite", the text sets `named` and the symbol's
    // part, a single symbol image, is left out. In a row of symbols alone `named` stays false and
    // they are all kept.
    for (const Part& p : parts)
        for (std::size_t i = p.from; i < p.to; ++i)
            named =
                named || (!out[i].label.empty() && !isSymbolImage(out[i]) && !(isLabel && p.icon));
    if (named) {
        std::vector<AccessibilityElement> kept;
        for (const Part& p : parts) {
            bool decorative =
                (p.to == p.from + 1 && isSymbolImage(out[p.from])) || (isLabel && p.icon);
            if (!decorative)
                for (std::size_t i = p.from; i < p.to; ++i)
                    kept.push_back(std::move(out[i]));
        }
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
        std::move(kept.begin(), kept.end(), std::back_inserter(out));
    }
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
