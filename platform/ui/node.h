// The evaluated tree. Each `Node` is one view at one place: its kind, its latest description
// (primitive attributes and modifiers), its environment, its children and whether it is on
// screen. Hosts read nodes; `ExpandContext` is what primitives and modifiers use to make their
// children while their node is evaluated.
//
// THREAD-SAFETY: main thread only.
#pragma once

#include "platform/ui/modifier_records.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace ui {

class Graph;

/// How a node hangs off its parent.
enum class NodeRole {
    root,
    content,
    label,
    background,
    overlay,
    mask,
    safeAreaInset,
    toolbarItem,
    navigationRoot,
    navigationDestination,
    sheet,
    fullScreenCover,
    alert,
    confirmationDialog,
    alertTitle,
    alertMessage,
    alertActions
};

/// "content", "background", "sheet"...
std::string describe(NodeRole role);
/// True for the roles of presented content (sheets, covers, alerts, dialogs).
bool isPresentationRole(NodeRole role);

/// One change of the tree in an update, with the animation it carried.
struct NodeChange {
    enum class Kind { inserted, changed, removed };
    Kind kind = Kind::changed;
    std::uint64_t nodeId = 0;
    /// The node's one-line description (for a removal, as it was).
    std::string description;
    std::optional<Animation> animation;
    /// The transition of an inserted or removed node.
    std::optional<Transition> transition;
};

/// What one update of the tree changed.
struct UpdateRecord {
    std::uint64_t number = 0;
    std::vector<NodeChange> changes;
    /// The animation of the first change that carried one.
    std::optional<Animation> animation() const;
};

/// One view at one place in the tree.
class Node {
public:
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();

    /// A number unique among the nodes of the process.
    std::uint64_t id() const { return id_; }
    /// The kind ("VStack", "Text", "Button", or a composite view's type name).
    std::string kind() const;
    NodeRole role() const { return role_; }
    Node* parent() const { return parent_; }
    /// 0 for the root.
    std::size_t depth() const { return depth_; }
    /// The children, in order.
    std::vector<Node*> children() const;
    /// The children with `role`.
    std::vector<Node*> children(NodeRole role) const;
    /// The latest description of this view.
    const AnyView& view() const { return view_; }
    /// The primitive, when it has type P.
    template <typename P>
    const P* primitive() const {
        return dynamic_cast<const P*>(view_.impl().get());
    }
    /// The innermost modifier of type M, or null.
    template <typename M>
    const M* modifier() const {
        for (const auto& m : view_.modifiers())
            if (auto typed = dynamic_cast<const M*>(m.get()))
                return typed;
        return nullptr;
    }
    /// Every modifier of type M, innermost first.
    template <typename M>
    std::vector<const M*> modifiersOf() const {
        std::vector<const M*> result;
        for (const auto& m : view_.modifiers())
            if (auto typed = dynamic_cast<const M*>(m.get()))
                result.push_back(typed);
        return result;
    }
    /// The environment inside this view (its own modifiers applied).
    const EnvironmentValues& environment() const { return content_; }
    /// The environment the parent gave it.
    const EnvironmentValues& inheritedEnvironment() const { return inherited_; }
    /// True while on screen (not under a pushed screen).
    bool isVisible() const { return visible_; }
    /// The explicit identity (`.id(...)`), or an empty key.
    const AnyKey& explicitId() const { return key_.explicitId; }
    /// The key of a keyed child (list element, route, presented item), or an empty key.
    const AnyKey& itemKey() const { return key_.key; }
    /// Persistent state of the primitive (a button's pressed flag, a reader's scroll target).
    template <typename T>
    std::shared_ptr<const T> primitiveState() const {
        return std::dynamic_pointer_cast<const T>(primitiveState_);
    }
    /// The change of this node in the latest update that changed it.
    const std::optional<NodeChange>& lastChange() const { return lastChange_; }
    /// The number of that update.
    std::uint64_t lastChangeUpdate() const { return lastChangeUpdate_; }
    /// The presentation this node is the content of, for presented roles.
    std::optional<PresentationStyle> presentationStyle() const { return presentationStyle_; }
    /// Dismisses the presentation or pushed screen this node is (writes its binding).
    const std::function<void()>& dismissAction() const { return dismiss_; }
    /// "Text(key: "title") [font(body), padding(16)]".
    std::string describe() const;

private:
    friend class Graph;
    friend class ExpandContext;
    friend std::shared_ptr<detail::SlotBase>& detail::slotAt(Node&, std::size_t);
    friend std::weak_ptr<detail::NodeLink> detail::linkOf(Node&);
    friend void detail::markDirty(const std::weak_ptr<detail::NodeLink>&);

    struct ChildKey {
        NodeRole role = NodeRole::content;
        std::size_t slot = 0;
        AnyKey key;
        std::type_index type = typeid(void);
        AnyKey explicitId;
        bool operator==(const ChildKey&) const = default;
    };
    struct TaskRecord {
        std::optional<AnyKey> identity;
        std::function<std::function<void()>()> start;
        std::function<void()> cancel;
        bool running = false;
        bool seen = false;
    };
    struct ModifierStateKey {
        std::size_t index;
        std::type_index type;
        bool operator<(const ModifierStateKey& o) const {
            return index != o.index ? index < o.index : type < o.type;
        }
    };

    explicit Node(Graph& graph);

    Graph* graph_;
    std::uint64_t id_;
    std::shared_ptr<detail::NodeLink> link_;
    Node* parent_ = nullptr;
    NodeRole role_ = NodeRole::root;
    std::size_t depth_ = 0;
    ChildKey key_;
    std::vector<std::unique_ptr<Node>> children_;
    std::vector<std::unique_ptr<Node>> previousChildren_;
    AnyView view_;
    EnvironmentValues inherited_;
    EnvironmentValues content_;
    bool visible_ = false;
    bool evaluatedOnce_ = false;
    std::map<std::size_t, std::shared_ptr<detail::SlotBase>> slots_;
    std::map<ModifierStateKey, std::shared_ptr<void>> modifierState_;
    std::shared_ptr<detail::SlotBase> primitiveState_;
    std::vector<std::function<void()>> appear_;
    std::vector<std::function<void()>> disappear_;
    std::map<std::size_t, TaskRecord> tasks_;
    std::string signature_;
    std::optional<NodeChange> lastChange_;
    std::uint64_t lastChangeUpdate_ = 0;
    bool dirty_ = false;
    Transaction pendingTransaction_;
    std::uint64_t evaluatedPass_ = 0;
    std::optional<PresentationStyle> presentationStyle_;
    std::function<void()> dismiss_;
};

/// Options of a child made during expansion.
struct ChildOptions {
    /// False to keep the child off screen (a screen under a pushed one).
    bool visible = true;
    /// The child's environment, when not the parent's content environment.
    std::optional<EnvironmentValues> environment;
    /// For presented content and pushed screens: what dismisses it.
    std::function<void()> dismiss;
    std::optional<PresentationStyle> presentation;
};

/// What primitives and modifiers use while their node is evaluated.
class ExpandContext {
public:
    /// The node being evaluated.
    Node& node() { return node_; }
    /// Its environment (its own modifiers applied).
    const EnvironmentValues& environment() const { return node_.content_; }
    /// Makes (or finds again) the child at (`role`, `slot`) and evaluates it now.
    Node& child(NodeRole role, std::size_t slot, const AnyView& view,
                const ChildOptions& options = {});
    /// Makes (or finds again) the child of `role` identified by `key` (list elements, routes).
    Node& keyedChild(NodeRole role, std::size_t slot, const AnyKey& key, const AnyView& view,
                     const ChildOptions& options = {});
    /// Calls `body` with the state members inside [object, object + size) bound to this node and
    /// `ui::environment()` answering this node's environment (or `environment` when given).
    AnyView evaluateBody(const void* object, std::size_t size, const std::function<AnyView()>& body,
                         const EnvironmentValues* environment = nullptr);
    /// The primitive's persistent state (a `detail::SlotBase`), made on first use.
    template <typename T>
    T& primitiveState() {
        auto typed = std::dynamic_pointer_cast<T>(node_.primitiveState_);
        if (!typed) {
            typed = std::make_shared<T>();
            node_.primitiveState_ = typed;
        }
        return *typed;
    }
    /// The persistent state of the modifier at `index` (reset when another type stands there).
    template <typename T>
    T& modifierState(std::size_t index) {
        auto& slot = node_.modifierState_[Node::ModifierStateKey{index, typeid(T)}];
        if (!slot)
            slot = std::make_shared<T>();
        return *std::static_pointer_cast<T>(slot);
    }
    /// Runs `action` once this update's evaluation is done.
    void afterUpdate(std::function<void()> action);
    /// The graph.
    Graph& graph() { return graph_; }

private:
    friend class Graph;
    ExpandContext(Graph& graph, Node& node) : graph_(graph), node_(node) {}
    Graph& graph_;
    Node& node_;
};

} // namespace ui
