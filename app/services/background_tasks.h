// Named system background tasks: the extra time the system grants to finish work (such as keeping
// an unsaved result) after the app leaves the foreground.
#pragma once

#include "platform/ui/uikit_application.h"

#include <any>
#include <string>

namespace vx {

/// Begins and ends named background tasks.
class BackgroundTaskRunning {
public:
    virtual ~BackgroundTaskRunning() = default;
    /// Begins a task; the token is opaque to the caller.
    virtual std::any beginTask(const std::string& name) = 0;
    /// Ends the task of a token from `beginTask`; anything else is ignored.
    virtual void endTask(const std::any& token) = 0;
};

/// Background tasks of the shared application. A task is ended at most once: ending a token twice,
/// or after the system expired it, does nothing the second time.
///
/// Main thread only (the system runs expiration handlers there too).
class UIKitBackgroundTasks final : public BackgroundTaskRunning {
public:
    /// What a caller holds: the system's identifier, invalid once the task has ended.
    struct Token {
        ui::BackgroundTaskIdentifier identifier = ui::invalidBackgroundTaskIdentifier;
    };

    std::any beginTask(const std::string& name) override;
    void endTask(const std::any& token) override;
};

} // namespace vx
