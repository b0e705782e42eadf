#include "app/services/background_tasks.h"

#include <memory>

namespace vx {

namespace {

void end(UIKitBackgroundTasks::Token& token) {
    if (token.identifier == ui::invalidBackgroundTaskIdentifier)
        return;
    ui::Application::shared().endBackgroundTask(token.identifier);
    token.identifier = ui::invalidBackgroundTaskIdentifier;
}

} // namespace

std::any UIKitBackgroundTasks::beginTask(const std::string& name) {
    auto token = std::make_shared<Token>();
    // The handler holds the token strongly: the system may expire the task after the caller let go.
    token->identifier =
        ui::Application::shared().beginBackgroundTask(name, [token] { end(*token); });
    return token;
}

void UIKitBackgroundTasks::endTask(const std::any& token) {
    const auto* held = std::any_cast<std::shared_ptr<Token>>(&token);
    if (held == nullptr || *held == nullptr)
        return;
    end(**held);
}

} // namespace vx
