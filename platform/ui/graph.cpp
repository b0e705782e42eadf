/*
 * Keeps a tree of nodes in step with a tree of views. A state write marks its node dirty and posts
 * an update; update() then evaluates dirty nodes from the top down, matching children to earlier
 * ones by key so that their stored state survives, and runs the lifecycle actions this queued.
 * Rounds repeat until nothing is dirty or queued, since actions may change state again.
 * Insertions, changes and removals found on the way are gathered into one record per update.
 * Evaluation and state writes belong on the main thread, which assertions check.
 */
#include "platform/ui/graph.h"

#include "platform/concurrency/main_executor.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <sstream>
#include <stdexcept>

namespace ui {

namespace {

// Shared by all graphs, so an id names one node in the whole process and is not handed out again
// after the node is gone.
std::atomic<std::uint64_t> nextNodeId{1};
// The evaluation now running on this thread, or null outside of one. FrameScope sets and restores
// it.
thread_local detail::EvalFrame* currentFrameSlot = nullptr;

// Bounds the update loop: an action that changes state on every run would otherwise spin.
constexpr int maximumRounds = 100;
// Number of update records kept; the oldest is dropped when a further one arrives.
constexpr std::size_t historyLength = 64;

// `seen` separates the first evaluation, which has no old value to compare with, from later ones.
struct OnChangeState {
    bool seen = false;
    AnyKey value;
};
// The relay stands between the subscription and the action, so an evaluation can swap the action
// without subscribing again. `modifierType` tells when a different kind of modifier has taken this
// position and a new subscription is needed.
struct ReceiveState {
    std::shared_ptr<OnReceiveModifier::Relay> relay = std::make_shared<OnReceiveModifier::Relay>();
    std::shared_ptr<void> subscription;
    std::type_index modifierType = typeid(void);
};
struct AnimationState {
    bool seen = false;
    AnyKey value;
};

// Modifiers are stored innermost first, so the innermost transition is the one returned.
std::optional<Transition> transitionOf(const AnyView& view) {
    for (const auto& m : view.modifiers())
        if (auto t = dynamic_cast<const TransitionModifier*>(m.get()))
            return t->transition;
    return std::nullopt;
}

// Text compared between evaluations to decide whether a node changed. Modifiers that opt out
// through affectsSignature() can differ without producing a change record.
std::string signatureOf(const Node& node) {
    std::string s = node.kind();
    s += "(";
    s += node.view().impl()->attributes();
    s += ")";
    for (const auto& m : node.view().modifiers())
        if (m->affectsSignature()) {
            s += " ";
            s += m->describe();
        }
    return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Frames and state links.

namespace detail {

EvalFrame* currentFrame() {
    return currentFrameSlot;
}

// Scopes nest: a body evaluated inside another one restores the outer frame when it ends, also
// when it throws.
FrameScope::FrameScope(EvalFrame* frame) : previous_(currentFrameSlot) {
    currentFrameSlot = frame;
}
FrameScope::~FrameScope() {
    currentFrameSlot = previous_;
}

std::shared_ptr<SlotBase>& slotAt(Node& node, std::size_t offset) {
    return node.slots_[offset];
}

std::weak_ptr<NodeLink> linkOf(Node& node) {
    return node.link_;
}

void markDirty(const std::weak_ptr<NodeLink>& link) {
    // Every state write and every announcement of an observed object comes through here.
    assert(concurrency::onMainThread() && "a view's state was touched off the main thread");
    // The link outlives the node. Destroying or retiring a node clears the pointer, so a late
    // write from a closure that still holds the link is ignored.
    if (auto alive = link.lock())
        if (alive->node)
            alive->node->graph_->markDirty(*alive->node);
}

} // namespace detail

// Outside an evaluation, or in a frame without an environment, callers get the shared defaults
// rather than an error.
const EnvironmentValues& environment() {
    static const EnvironmentValues defaults;
    if (auto* frame = detail::currentFrame(); frame && frame->env)
        return *frame->env;
    return defaults;
}

// The first recorded change that has an animation decides, even when later changes carry different
// ones.
std::optional<Animation> UpdateRecord::animation() const {
    for (const auto& c : changes)
        if (c.animation)
            return c.animation;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Node.

Node::Node(Graph& graph)
    : graph_(&graph), id_(nextNodeId.fetch_add(1)), link_(std::make_shared<detail::NodeLink>()) {
    link_->node = this;
}

// State holders may keep the link longer than the node, so it must stop pointing here.
Node::~Node() {
    link_->node = nullptr;
}

std::string Node::kind() const {
    return view_.impl() ? view_.impl()->kind() : "Empty";
}

std::vector<Node*> Node::children() const {
    std::vector<Node*> result;
    result.reserve(children_.size());
    for (const auto& c : children_)
        result.push_back(c.get());
    return result;
}

std::vector<Node*> Node::children(NodeRole role) const {
    std::vector<Node*> result;
    for (const auto& c : children_)
        if (c->role_ == role)
            result.push_back(c.get());
    return result;
}

// The form is kind(attributes) [first, second], with modifiers from the innermost outwards. Empty
// parts are left out together with their brackets.
std::string Node::describe() const {
    std::string s = kind();
    std::string attributes = view_.impl() ? view_.impl()->attributes() : std::string();
    if (!attributes.empty())
        s += "(" + attributes + ")";
    if (!view_.modifiers().empty()) {
        s += " [";
        bool first = true;
        for (const auto& m : view_.modifiers()) {
            if (!first)
                s += ", ";
            first = false;
            s += m->describe();
        }
        s += "]";
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// ExpandContext.

Node& ExpandContext::child(NodeRole role, std::size_t slot, const AnyView& view,
                           const ChildOptions& options) {
    // With an empty key, siblings are told apart by role, slot, view type and explicit id.
    return graph_.childFor(node_, graph_.keyFor(role, slot, AnyKey(), view), view, options);
}

Node& ExpandContext::keyedChild(NodeRole role, std::size_t slot, const AnyKey& key,
                                const AnyView& view, const ChildOptions& options) {
    return graph_.childFor(node_, graph_.keyFor(role, slot, key, view), view, options);
}

// Makes this node the current one while `body` runs, which is how environment() finds its values.
// The frame lives on this stack, so nothing may keep a pointer to it after the return. Without an
// explicit environment, the body sees the node's content environment.
AnyView ExpandContext::evaluateBody(const void* object, std::size_t size,
                                    const std::function<AnyView()>& body,
                                    const EnvironmentValues* environment) {
    detail::EvalFrame frame;
    frame.begin = static_cast<const char*>(object);
    frame.size = size;
    frame.node = &node_;
    frame.nodeId = node_.id_;
    frame.env = environment ? environment : &node_.content_;
    detail::FrameScope scope(&frame);
    return body();
}

// The action runs when the current round has finished evaluating, still within the same update.
void ExpandContext::afterUpdate(std::function<void()> action) {
    graph_.queue(std::move(action));
}

// ---------------------------------------------------------------------------------------------
// Graph.

Graph::Graph(EnvironmentValues environment) : environment_(std::move(environment)) {}

// Posted updates hold this flag weakly. Clearing it first makes them return without touching the
// graph.
Graph::~Graph() {
    *alive_ = false;
    unmount();
}

// Replaces any mounted tree, whose disappear actions run first. The root is evaluated before this
// returns, unless an update is already running; then the root waits in the dirty list for that
// update's next round.
void Graph::mount(AnyView root) {
    unmount();
    root_.reset(new Node(*this));
    live_[root_->id_] = root_.get();
    root_->role_ = NodeRole::root;
    root_->view_ = std::move(root);
    root_->dirty_ = true;
    dirty_.push_back(root_->id_);
    update();
}

void Graph::unmount() {
    if (!root_)
        return;
    // Posing as a running update stops the actions below from posting or starting one on a tree
    // that is going away.
    bool wasUpdating = updating_;
    updating_ = true;
    // Not a top removal, so unmounting leaves no removed record.
    retire(std::move(root_), std::nullopt, false);
    // Disappear actions and cancellations of the removed tree still run.
    for (int round = 0; round < maximumRounds && (!queued_.empty() || !leaving_.empty()); ++round)
        runQueued();
    // Nodes are freed after the actions have run. Anything marked dirty meanwhile belongs to the
    // old tree and is dropped.
    retired_.clear();
    dirty_.clear();
    updating_ = wasUpdating;
}

void Graph::setRootEnvironment(EnvironmentValues environment) {
    environment_ = std::move(environment);
    if (root_)
        markDirty(*root_);
    update();
}

bool Graph::needsUpdate() const {
    return !dirty_.empty() || !queued_.empty() || !leaving_.empty();
}

// Retired nodes are no longer listed, so a stale id gives null. Queued work keeps ids instead of
// pointers for this reason.
Node* Graph::node(std::uint64_t id) const {
    auto it = live_.find(id);
    return it == live_.end() ? nullptr : it->second;
}

// Notes the transaction in force at the time of the write, because the evaluation happens later,
// when that scope may have ended. Scopes are collected once each so that update() can post their
// completions.
void Graph::markDirty(Node& node) {
    auto scope = detail::currentTransactionScope();
    if (scope) {
        scope->carriedChange = true;
        if (std::find(scopes_.begin(), scopes_.end(), scope) == scopes_.end())
            scopes_.push_back(scope);
        // A change with an animation (or with animations disabled) is not overridden by a plain
        // change of the same node made before the update.
        if (scope->transaction.animation || scope->transaction.disablesAnimations)
            node.pendingTransaction_ = scope->transaction;
    }
    // The flag keeps a node's id from being listed twice, however many writes come before the
    // update.
    if (!node.dirty_) {
        node.dirty_ = true;
        dirty_.push_back(node.id_);
    }
    schedule();
}

// Writes made before the posted turn share one update. During an update nothing is posted, as the
// running loop picks up the new work itself.
void Graph::schedule() {
    if (updating_ || scheduled_)
        return;
    scheduled_ = true;
    concurrency::MainExecutor::shared().post([this, alive = std::weak_ptr<bool>(alive_)] {
        auto token = alive.lock();
        if (!token || !*token)
            return;
        scheduled_ = false;
        update();
    });
}

void Graph::queue(std::function<void()> action) {
    if (action)
        queued_.push_back(std::move(action));
}

// Holds disappear actions and task cancellations, which runQueued() runs before the ordinary
// actions, so old work stops before new work starts.
void Graph::queueLeaving(std::function<void()> action) {
    if (action)
        leaving_.push_back(std::move(action));
}

void Graph::runQueued() {
    // Both lists are emptied before anything runs. An action that queues another adds it to the
    // next round and does not disturb the loops below.
    auto leaving = std::move(leaving_);
    leaving_.clear();
    auto actions = std::move(queued_);
    queued_.clear();
    for (auto& a : leaving)
        a();
    for (auto& a : actions)
        a();
}

void Graph::record(NodeChange change) {
    current_.changes.push_back(std::move(change));
}

// Each round evaluates the dirty nodes and then runs the queued actions, which may dirty nodes
// again. Nested calls return at once and leave their work to the running loop. The number advances
// even when no change is recorded.
void Graph::update() {
    assert(concurrency::onMainThread() && "a view tree was evaluated off the main thread");
    if (updating_)
        return;
    updating_ = true;
    // An action that throws leaves the graph usable for the next update.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{updating_};
    current_ = UpdateRecord{};
    current_.number = ++updateNumber_;
    int round = 0;
    for (; round < maximumRounds; ++round) {
        if (dirty_.empty() && queued_.empty() && leaving_.empty())
            break;
        // Tells rounds apart: evaluate() stamps the node with it, so a node reached through its
        // parent is not evaluated again in the same round.
        ++pass_;
        // Resolving ids drops nodes that were retired after being marked.
        std::vector<Node*> nodes;
        for (auto id : dirty_)
            if (auto* n = node(id))
                nodes.push_back(n);
        dirty_.clear();
        // Parents come first because evaluating one also evaluates its children. With a parent at
        // depth 1 and its child at depth 2 both dirty, the child is covered by the parent's turn
        // and skipped below.
        std::sort(nodes.begin(), nodes.end(),
                  [](const Node* a, const Node* b) { return a->depth_ < b->depth_; });
        for (Node* n : nodes) {
            // An ancestor evaluated earlier in this pass may have evaluated or removed it.
            if (!live_.count(n->id_) || n->evaluatedPass_ == pass_ || !n->dirty_)
                continue;
            // A node evaluated without its parent reuses the environment it last received. The
            // transaction in it is cleared, or the animation of an earlier update would apply
            // again; evaluate() adds the node's own pending one.
            EnvironmentValues inherited = n == root_.get() ? environment_ : n->inherited_;
            inherited.transaction = Transaction{};
            evaluate(*n, n->view_, std::move(inherited), n == root_.get() ? true : n->visible_,
                     !n->evaluatedOnce_, false);
        }
        runQueued();
    }
    // Reached when all 100 rounds were used up. Reset still clears the flag, so a later update can
    // start.
    if (round == maximumRounds)
        throw std::logic_error("ui::Graph: state keeps changing on every update");
    // Retired nodes stay allocated until here because the node list of a round may still point at
    // them.
    retired_.clear();
    // Completions of the animations applied now run on a later turn.
    auto scopes = std::move(scopes_);
    scopes_.clear();
    for (auto& scope : scopes) {
        // An animation that repeats forever has no end, so its completions are dropped, not
        // posted.
        bool forever = scope->transaction.animation && scope->transaction.animation->repeatsForever;
        // Moved out of the scope so that a scope collected again by a later update does not post
        // them twice.
        auto completions = std::move(scope->completions);
        scope->completions.clear();
        if (forever)
            continue;
        for (auto& c : completions)
            concurrency::MainExecutor::shared().post(std::move(c));
    }
    // Updates that changed nothing visible in a signature or in the tree leave no entry in the
    // history.
    if (!current_.changes.empty()) {
        updates_.push_back(std::move(current_));
        if (updates_.size() > historyLength)
            updates_.pop_front();
    }
}

// Builds the identity that decides whether a child keeps its node. If the view at a slot changes
// type, the key differs, so a new node with fresh state replaces the old one. A view without an
// implementation counts as type void.
Node::ChildKey Graph::keyFor(NodeRole role, std::size_t slot, const AnyKey& key,
                             const AnyView& view) const {
    Node::ChildKey k;
    k.role = role;
    k.slot = slot;
    k.key = key;
    k.type = view.impl() ? view.impl()->identityType() : std::type_index(typeid(void));
    for (const auto& m : view.modifiers())
        if (auto id = dynamic_cast<const IdModifier*>(m.get()))
            k.explicitId = id->identity; // the outermost wins
    return k;
}

// Claims the old child with the same key, or creates one, then evaluates it. It works while
// evaluate() is expanding the parent, as the old children are parked in previousChildren_ just for
// that time. A claimed entry becomes null, so equal keys pair up in order: the second such child
// gets the second old node.
Node& Graph::childFor(Node& parent, const Node::ChildKey& key, const AnyView& view,
                      const ChildOptions& options) {
    std::unique_ptr<Node> child;
    for (auto& old : parent.previousChildren_)
        if (old && old->key_ == key) {
            child = std::move(old);
            break;
        }
    bool isNew = !child;
    if (isNew) {
        child.reset(new Node(*this));
        live_[child->id_] = child.get();
        child->key_ = key;
        child->parent_ = &parent;
        child->role_ = key.role;
        child->depth_ = parent.depth_ + 1;
    }
    // A style given earlier is kept when the options bring none, whereas the dismiss action is
    // replaced each time.
    if (options.presentation)
        child->presentationStyle_ = options.presentation;
    child->dismiss_ = options.dismiss;
    Node& ref = *child;
    parent.children_.push_back(std::move(child));
    EnvironmentValues env = options.environment ? *options.environment : parent.content_;
    // The parent's flag is set at the end of its first evaluation, so it is still false while its
    // first children are made. evaluate() uses this to record the top of an inserted subtree and
    // not its descendants.
    bool parentIsNew = !parent.evaluatedOnce_;
    // A child is visible when its parent is and its own options allow it, so hiding a node hides
    // everything below it.
    evaluate(ref, view, std::move(env), parent.visible_ && options.visible, isNew, parentIsNew);
    return ref;
}

// Works in a fixed order: environment, lifecycle modifiers, children, then the change record. The
// children need the finished content environment, and the record needs the outcome of the
// transaction. Actions are queued, not called, so user code in them does not run in the middle of
// an evaluation.
void Graph::evaluate(Node& node, const AnyView& view, EnvironmentValues inherited, bool visible,
                     bool isNew, bool parentIsNew) {
    node.view_ = view;
    // The transaction of the write that dirtied this node enters through the environment and so
    // reaches the children too. It is cleared here, so it serves one evaluation.
    if (node.dirty_) {
        if (node.pendingTransaction_.animation || node.pendingTransaction_.disablesAnimations)
            inherited.transaction = node.pendingTransaction_;
        node.pendingTransaction_ = Transaction{};
        node.dirty_ = false;
    }
    node.evaluatedPass_ = pass_;
    node.inherited_ = inherited;

    ExpandContext context(*this, node);
    // The environment at each modifier: the inherited one with the outer modifiers applied.
    const auto& modifiers = view.modifiers();
    std::vector<EnvironmentValues> atModifier(modifiers.size());
    EnvironmentValues env = std::move(inherited);
    // Modifiers are stored innermost first, so walking backwards applies the outermost first. Each
    // slot holds the environment from before its own modifier, which contribute() receives below.
    for (std::size_t i = modifiers.size(); i-- > 0;) {
        atModifier[i] = env;
        const Modifier& m = *modifiers[i];
        if (auto a = dynamic_cast<const AnimationModifier*>(&m)) {
            auto& state = context.modifierState<AnimationState>(i);
            // The first value seen is not a change, so a new view does not animate from nothing.
            // An inner animation modifier whose value changed replaces the animation set by an
            // outer one, unless animations are disabled.
            bool changed = state.seen && !(state.value == a->value);
            state.seen = true;
            state.value = a->value;
            if (changed && !env.transaction.disablesAnimations)
                env.transaction.animation = a->animation;
        }
        m.applyEnvironment(env);
    }
    node.content_ = std::move(env);

    // A node not evaluated yet has not been on show, whatever its flag says, so its first visible
    // evaluation counts as appearing.
    bool wasVisible = node.visible_ && node.evaluatedOnce_;
    node.visible_ = visible;
    bool appearing = visible && !wasVisible;
    bool disappearing = !visible && wasVisible;

    // Lifecycle records of this evaluation.
    node.appear_.clear();
    node.disappear_.clear();
    // Tasks are marked unseen here and seen again below; those whose modifier has gone remain
    // unmarked and are removed.
    for (auto& [index, task] : node.tasks_)
        task.seen = false;
    for (std::size_t i = 0; i < modifiers.size(); ++i) {
        const Modifier& m = *modifiers[i];
        if (auto a = dynamic_cast<const OnAppearModifier*>(&m)) {
            node.appear_.push_back(a->action);
        } else if (auto d = dynamic_cast<const OnDisappearModifier*>(&m)) {
            node.disappear_.push_back(d->action);
        } else if (auto c = dynamic_cast<const OnChangeModifier*>(&m)) {
            auto& state = context.modifierState<OnChangeState>(i);
            // A value of another type cannot be compared with the old one and is treated as a
            // first sight. With `initial` set, the action then gets the same value as both old and
            // new.
            if (!state.seen || state.value.type() != c->value.type()) {
                if (c->initial)
                    queue([action = c->action, v = c->value] { action(v, v); });
            } else if (!(state.value == c->value)) {
                // The old value is copied into the action before the state is overwritten below,
                // as the action runs later.
                queue([action = c->action, o = state.value, v = c->value] { action(o, v); });
            }
            state.seen = true;
            state.value = c->value;
        } else if (auto r = dynamic_cast<const OnReceiveModifier*>(&m)) {
            auto& state = context.modifierState<ReceiveState>(i);
            // Refreshing the action each time lets an existing subscription call the closure of
            // the latest view.
            state.relay->action = r->action();
            std::type_index type = typeid(*r);
            if (!state.subscription || state.modifierType != type) {
                // The old subscription is released before the new one is made, and a fresh relay
                // keeps the two from sharing an action.
                state.subscription.reset();
                state.relay = std::make_shared<OnReceiveModifier::Relay>();
                state.relay->action = r->action();
                state.subscription = r->subscribe(state.relay);
                state.modifierType = type;
            }
        } else if (auto t = dynamic_cast<const TaskModifier*>(&m)) {
            auto& task = node.tasks_[i];
            task.seen = true;
            task.start = t->start;
            bool identityChanged = task.identity != t->identity;
            task.identity = t->identity;
            // A new identity restarts a running task: the old one is cancelled through the leaving
            // list, and clearing `running` makes the loop further down queue a start.
            // Cancellations run first, so the old task is told to stop before the new one begins.
            if (task.running && identityChanged && visible) {
                queueLeaving([cancel = std::move(task.cancel)] {
                    if (cancel)
                        cancel();
                });
                task.cancel = {};
                task.running = false;
            }
        }
    }
    for (auto it = node.tasks_.begin(); it != node.tasks_.end();) {
        // The modifier at this index is gone or is no longer a task, so a running task is
        // cancelled before its entry is erased.
        if (!it->second.seen) {
            if (it->second.running)
                queueLeaving([cancel = std::move(it->second.cancel)] {
                    if (cancel)
                        cancel();
                });
            it = node.tasks_.erase(it);
        } else {
            ++it;
        }
    }
    if (appearing)
        for (const auto& a : node.appear_)
            queue(a);
    if (disappearing)
        queueDisappear(node);
    if (visible) {
        for (auto& [index, task] : node.tasks_)
            if (!task.running) {
                // Set when the start is queued, not when it runs, so another evaluation in between
                // does not queue a second one.
                task.running = true;
                // The node may be retired or hidden before this runs, so it is looked up again by
                // id, and a task no longer marked running is left alone. A cancel function already
                // present means the task has started.
                queue([this, id = node.id_, index = index] {
                    Node* n = this->node(id);
                    if (!n)
                        return;
                    auto it = n->tasks_.find(index);
                    if (it == n->tasks_.end() || !it->second.running || it->second.cancel)
                        return;
                    it->second.cancel = it->second.start();
                    // A task without a cancel function gets an empty one, because its presence
                    // marks the task as started.
                    if (!it->second.cancel)
                        it->second.cancel = [] {};
                });
            }
    }

    // Children.
    node.previousChildren_ = std::move(node.children_);
    node.children_.clear();
    if (view.impl())
        view.impl()->expand(context);
    for (std::size_t i = 0; i < modifiers.size(); ++i)
        modifiers[i]->contribute(context, i, atModifier[i]);
    auto leftovers = std::move(node.previousChildren_);
    node.previousChildren_.clear();
    for (auto& old : leftovers)
        if (old)
            retire(std::move(old), node.content_.transaction.effectiveAnimation(), true);

    // What changed.
    std::string signature = signatureOf(node);
    std::optional<NodeChange> change;
    // The root and nodes inside a newly inserted subtree are not recorded, so inserting a stack
    // with five new children gives one record.
    if (isNew && !parentIsNew && node.role_ != NodeRole::root) {
        change = NodeChange{NodeChange::Kind::inserted, node.id_, node.describe(),
                            node.content_.transaction.effectiveAnimation(), transitionOf(view)};
    } else if (!isNew && signature != node.signature_) {
        change = NodeChange{NodeChange::Kind::changed, node.id_, node.describe(),
                            node.content_.transaction.effectiveAnimation(), std::nullopt};
    }
    if (change) {
        node.lastChange_ = change;
        // Keeps the update's number beside the change, so a reader can tell a change of the latest
        // update from an older one.
        node.lastChangeUpdate_ = updateNumber_;
        record(*change);
    }
    node.signature_ = std::move(signature);
    node.evaluatedOnce_ = true;
}

// Disappear actions are queued ahead of the cancellations. Clearing `running` lets the tasks start
// again if the node is shown later.
void Graph::queueDisappear(Node& node) {
    for (const auto& d : node.disappear_)
        queueLeaving(d);
    for (auto& [index, task] : node.tasks_) {
        if (task.running)
            queueLeaving([cancel = std::move(task.cancel)] {
                if (cancel)
                    cancel();
            });
        task.cancel = {};
        task.running = false;
    }
}

// Detaches a whole subtree and queues its farewell work. With `top` set, one removed record is
// made for the subtree's root, described while its view is intact.
void Graph::retire(std::unique_ptr<Node> node, const std::optional<Animation>& animation,
                   bool top) {
    if (top)
        record(NodeChange{NodeChange::Kind::removed, node->id_, node->describe(), animation,
                          transitionOf(node->view_)});
    // Depth first, so a subtree is torn down before the node holding it.
    std::vector<Node*> stack{node.get()};
    std::vector<Node*> order;
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        order.push_back(n);
        for (auto& c : n->children_)
            stack.push_back(c.get());
        // Includes children still parked by an unfinished expansion, so they are detached too.
        for (auto& c : n->previousChildren_)
            if (c)
                stack.push_back(c.get());
    }
    for (Node* n : order) {
        // Hidden nodes have no disappearance to report, so just their running tasks are cancelled.
        if (n->visible_ && n->evaluatedOnce_)
            queueDisappear(*n);
        else
            for (auto& [index, task] : n->tasks_)
                if (task.running)
                    queueLeaving([cancel = std::move(task.cancel)] {
                        if (cancel)
                            cancel();
                    });
        n->visible_ = false;
        // Cutting the link and the id makes later state writes and queued task starts pass this
        // node by, although its memory is still held.
        n->link_->node = nullptr;
        live_.erase(n->id_);
    }
    // Ownership moves to the retired list, which update() or unmount() empties once the queued
    // actions have run.
    retired_.push_back(std::move(node));
}

} // namespace ui
