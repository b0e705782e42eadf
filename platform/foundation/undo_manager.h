// The undo history of an editor: actions registered as changes are made, undone group by group,
// where a group is everything registered in one turn of the main run loop.
#pragma once

#include "platform/concurrency/executor.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace foundation {

/// Undo and redo stacks of action groups.
///
/// With `groupsByEvent` on (the default), the first registration outside an open group opens
/// one and posts a job to the run loop executor that closes it; everything registered until that
/// job runs, that is within the same run-loop turn, is undone by one `undo`. Explicit
/// `beginUndoGrouping`/`endUndoGrouping` pairs nest inside it. An action registered while
/// undoing goes to the redo stack, and one registered while redoing back to the undo stack; any
/// other registration clears the redo stack.
///
///     UndoManager undo(concurrency::MainExecutor::shared());
///     undo.registerUndo([this, before] { drawing = before; });   // in a tap handler
///     ...                                                       // a later turn:
///     undo.undo();                                              // restores `before`
///
/// THREAD-SAFETY: single-threaded: create, use and destroy it on the run loop's thread. The
/// posted closing job may outlive the manager; it then does nothing.
class UndoManager {
public:
    /// A manager whose automatic groups close on `runLoop` (usually the main executor).
    explicit UndoManager(concurrency::Executor& runLoop);
    ~UndoManager();
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    /// Whether a group opens by itself per run-loop turn. Default on.
    bool groupsByEvent() const;
    void setGroupsByEvent(bool groups);

    /// Opens a (nested) group.
    void beginUndoGrouping();
    /// Closes the innermost open group. There must be one.
    void endUndoGrouping();
    /// How many groups are open.
    std::size_t groupingLevel() const;

    /// Adds an action to the open group, opening one first when `groupsByEvent` is on. Without an
    /// open group and with `groupsByEvent` off this is a programmer error.
    void registerUndo(std::function<void()> action);

    /// True when there is something to undo (including an open automatic group).
    bool canUndo() const;
    /// True when there is something to redo.
    bool canRedo() const;
    /// True while `undo` runs its actions.
    bool isUndoing() const;
    /// True while `redo` runs its actions.
    bool isRedoing() const;
    /// Closes the open automatic group, then runs the actions of the latest group, last
    /// registered first. Nothing happens when there is nothing to undo. Must not be called while
    /// an explicit group is open.
    void undo();
    /// Runs the actions of the latest undone group.
    void redo();
    /// Empties both stacks and closes every group.
    void removeAllActions();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace foundation
