// The runtime: evaluates a root view into a tree of nodes, keeps each node's state while its
// place stays, re-evaluates the nodes whose state or observed objects changed, runs the appear,
// disappear, change and task lifecycles, and records what each update changed and with which
// animation. Hosts own one graph each.
//
// An update happens when asked (`update()`, which hosts call after every input) and on the next
// turn of the main run loop after any state change (a job posted to the main executor), so work
// done by tasks and timers shows up when the test drains the loop.
//
// THREAD-SAFETY: main thread only; state changes from other threads are programmer errors.
#pragma once

#include "platform/ui/node.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ui {

/// Evaluates and keeps one tree.
class Graph {
public:
    /// A graph whose root sees `environment`.
    explicit Graph(EnvironmentValues environment = {});
    /// Removes the tree (running disappear actions and cancelling tasks).
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    /// Shows `root` (removing any earlier tree) and evaluates it.
    void mount(AnyView root);
    /// Removes the tree.
    void unmount();
    /// The root node, or null before `mount`.
    Node* root() const { return root_.get(); }

    /// The environment the root sees.
    const EnvironmentValues& rootEnvironment() const { return environment_; }
    /// Replaces it and evaluates the whole tree again.
    void setRootEnvironment(EnvironmentValues environment);

    /// Evaluates every node marked for it (and their subtrees), then runs the actions that the
    /// evaluation queued (appear, change, task starts), repeating until nothing is left.
    void update();
    /// True when some node waits for re-evaluation.
    bool needsUpdate() const;
    /// Marks `node` for re-evaluation with the current transaction, and schedules an update on a
    /// later turn of the main run loop.
    void markDirty(Node& node);
    /// The primitive state of `node` for a change by a host (a button's pressed flag); marks the
    /// node for re-evaluation. Null when the node has no state of that type.
    template <typename T>
    T* mutablePrimitiveState(Node& node) {
        auto typed = std::dynamic_pointer_cast<T>(node.primitiveState_);
        if (typed)
            markDirty(node);
        return typed.get();
    }

    /// The updates that changed something, oldest first (the last 64).
    const std::deque<UpdateRecord>& updates() const { return updates_; }
    /// How many updates ran.
    std::uint64_t updateCount() const { return updateNumber_; }
    /// The live node with `id`, or null.
    Node* node(std::uint64_t id) const;

private:
    friend class ExpandContext;

    void evaluate(Node& node, const AnyView& view, EnvironmentValues inherited, bool visible,
                  bool isNew, bool parentIsNew);
    Node& childFor(Node& parent, const Node::ChildKey& key, const AnyView& view,
                   const ChildOptions& options);
    void retire(std::unique_ptr<Node> node, const std::optional<Animation>& animation, bool top);
    void queueDisappear(Node& node);
    void queue(std::function<void()> action);
    /// Queues an action that runs before the others of the same round (what leaves the screen
    /// says so before what arrives).
    void queueLeaving(std::function<void()> action);
    void runQueued();
    void record(NodeChange change);
    void schedule();
    Node::ChildKey keyFor(NodeRole role, std::size_t slot, const AnyKey& key,
                          const AnyView& view) const;

    EnvironmentValues environment_;
    std::unique_ptr<Node> root_;
    std::map<std::uint64_t, Node*> live_;
    std::vector<std::uint64_t> dirty_;
    std::vector<std::function<void()>> queued_;
    std::vector<std::function<void()>> leaving_;
    std::vector<std::unique_ptr<Node>> retired_;
    std::vector<std::shared_ptr<detail::TransactionScope>> scopes_;
    std::deque<UpdateRecord> updates_;
    UpdateRecord current_;
    std::uint64_t updateNumber_ = 0;
    std::uint64_t pass_ = 0;
    bool updating_ = false;
    bool scheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace ui
