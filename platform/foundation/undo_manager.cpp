/*
 * Keeps undo and redo history as stacks of groups, each group a list of callbacks. A registration
 * lands in the innermost open group; closing the outermost group moves it to the undo stack,
 * either explicitly, from a job posted to the run loop, or at the start of an undo. Undo and redo
 * pop a group, run it backwards and push what its actions registered meanwhile onto the opposite
 * stack. The state is shared so that the posted job can check whether it still exists.
 */
#include "platform/foundation/undo_manager.h"

#include <cassert>

namespace foundation {

using Group = std::vector<std::function<void()>>;

struct UndoManager::State {
    explicit State(concurrency::Executor& loop) : runLoop(loop) {}

    concurrency::Executor& runLoop;
    bool groupsByEvent = true;
    std::vector<Group> undoStack;
    std::vector<Group> redoStack;
    std::vector<Group> openGroups;   // innermost last
    bool automaticGroupOpen = false; // openGroups.front() was opened by a registration
    bool undoing = false;
    bool redoing = false;
    Group collected; // what undo or redo actions register, for the opposite stack

    void closeInnermost() {
        assert(!openGroups.empty() && "endUndoGrouping without an open group");
        Group group = std::move(openGroups.back());
        openGroups.pop_back();
        // The parent receives the nested actions in their original order, so running it backwards
        // still undoes them correctly.
        if (!openGroups.empty()) {
            // A nested group is undone with its parent.
            for (auto& action : group)
                openGroups.back().push_back(std::move(action));
            return;
        }
        automaticGroupOpen = false;
        // Empty groups are dropped, or an undo could use up a step without any effect.
        if (!group.empty())
            undoStack.push_back(std::move(group));
    }

    void closeAutomaticGroup() {
        // The posted job may come after undo or removeAllActions has already ended the group. The
        // flag also protects explicit groups opened with `groupsByEvent` off.
        if (!automaticGroupOpen)
            return;
        while (!openGroups.empty())
            closeInnermost();
    }

    void openAutomaticGroup(const std::shared_ptr<State>& self) {
        openGroups.emplace_back();
        automaticGroupOpen = true;
        // "End of the run-loop turn": the next job of the loop closes the group.
        runLoop.post([weak = std::weak_ptr<State>(self)] {
            if (auto state = weak.lock())
                state->closeAutomaticGroup();
        });
    }

    // Runs a group's actions, last first, collecting what they register.
    Group run(Group group, bool& flag) {
        assert(!undoing && !redoing && "undo or redo called from an undo action");
        collected.clear();
        flag = true;
        // Resets the flag even if an action throws; otherwise later registrations would keep going
        // to `collected`.
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{flag};
        // If A and then B were registered, B runs first. Their counterparts are collected as B',
        // A', so the opposite operation runs A' before B' and restores the original order.
        for (auto it = group.rbegin(); it != group.rend(); ++it)
            (*it)();
        return std::move(collected);
    }
};

UndoManager::UndoManager(concurrency::Executor& runLoop)
    : state_(std::make_shared<State>(runLoop)) {}

UndoManager::~UndoManager() = default;

bool UndoManager::groupsByEvent() const {
    return state_->groupsByEvent;
}

void UndoManager::setGroupsByEvent(bool groups) {
    state_->groupsByEvent = groups;
}

void UndoManager::beginUndoGrouping() {
    // The automatic group goes underneath, so the first explicit group takes the level from 0 to
    // 2.
    if (state_->groupsByEvent && state_->openGroups.empty())
        state_->openAutomaticGroup(state_);
    state_->openGroups.emplace_back();
}

void UndoManager::endUndoGrouping() {
    state_->closeInnermost();
}

std::size_t UndoManager::groupingLevel() const {
    return state_->openGroups.size();
}

void UndoManager::registerUndo(std::function<void()> action) {
    State& s = *state_;
    if (s.undoing || s.redoing) {
        s.collected.push_back(std::move(action));
        return;
    }
    if (s.openGroups.empty()) {
        assert(s.groupsByEvent && "registerUndo outside a group with groupsByEvent off");
        // With asserts compiled out, the action is dropped here.
        if (!s.groupsByEvent)
            return;
        s.openAutomaticGroup(state_);
    }
    s.openGroups.back().push_back(std::move(action));
    // A new change makes the undone actions obsolete. Registrations made during undo or redo
    // return earlier and leave this stack alone.
    s.redoStack.clear();
}

bool UndoManager::canUndo() const {
    if (!state_->undoStack.empty())
        return true;
    // An open group counts only if it holds an action, as an empty one would not reach the undo
    // stack.
    for (const auto& group : state_->openGroups)
        if (!group.empty())
            return true;
    return false;
}

bool UndoManager::canRedo() const {
    return !state_->redoStack.empty();
}

bool UndoManager::isUndoing() const {
    return state_->undoing;
}

bool UndoManager::isRedoing() const {
    return state_->redoing;
}

void UndoManager::undo() {
    State& s = *state_;
    assert((s.openGroups.empty() || (s.automaticGroupOpen && s.openGroups.size() == 1)) &&
           "undo while an explicit undo group is open");
    s.closeAutomaticGroup();
    if (s.undoStack.empty())
        return;
    Group group = std::move(s.undoStack.back());
    s.undoStack.pop_back();
    Group registered = s.run(std::move(group), s.undoing);
    if (!registered.empty())
        s.redoStack.push_back(std::move(registered));
}

void UndoManager::redo() {
    State& s = *state_;
    if (s.redoStack.empty())
        return;
    Group group = std::move(s.redoStack.back());
    s.redoStack.pop_back();
    Group registered = s.run(std::move(group), s.redoing);
    // Pushed directly, not through registerUndo, so the remaining redo groups survive and can be
    // redone in turn.
    if (!registered.empty())
        s.undoStack.push_back(std::move(registered));
}

void UndoManager::removeAllActions() {
    state_->undoStack.clear();
    state_->redoStack.clear();
    state_->openGroups.clear();
    // Without this, a closing job still pending would treat explicit groups opened later as
    // automatic.
    state_->automaticGroupOpen = false;
}

} // namespace foundation
