// What the browser host's rooms share: the headless host that runs the tree, the photo library,
// the events and host state the page's next message carries, and ways to reach the main thread
// that do nothing once the host is gone. Also the readers of a page message's fields.
//
// THREAD-SAFETY: `host`, `events` and `hostDirty` are main-thread only; `post` and `onMain` may
// be called from any thread; `library` is as safe as the library itself.
#pragma once

#include "platform/concurrency/main_executor.h"
#include "platform/ui/headless_host.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace ph {
class PHPhotoLibrary;
}

namespace ui::browser {

/// The state the browser host's rooms share.
struct HostContext {
    /// The library the picker shows and imports into.
    std::shared_ptr<ph::PHPhotoLibrary> library;
    /// Main thread: the tree, driven as the tests drive it.
    std::unique_ptr<HeadlessHost> host;
    /// Main thread: events for the page (links to open, notices), sent with the next message.
    nlohmann::json events = nlohmann::json::array();
    /// Main thread: the host state changed; the next message carries it whole.
    bool hostDirty = true;
    /// Cleared when the host goes away: work posted for it is dropped from then on.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    /// Runs `work` on the main thread at a later turn, unless the host is gone by then.
    void post(std::function<void()> work) const {
        concurrency::MainExecutor::shared().post(
            [work = std::move(work), token = std::weak_ptr<bool>(alive)] {
                if (token.lock())
                    work();
            });
    }

    /// Runs `work` on the main thread and waits for its answer, which rethrows what `work` threw;
    /// nothing when the main thread does not answer within 15 seconds. Server threads only.
    template <typename F>
    auto onMain(F work) const -> std::optional<decltype(work())> {
        using namespace std::chrono_literals;
        using R = decltype(work());
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        concurrency::MainExecutor::shared().post(
            [promise, work = std::move(work), token = std::weak_ptr<bool>(alive)]() mutable {
                if (!token.lock()) {
                    promise->set_exception(
                        std::make_exception_ptr(std::runtime_error("the host is stopping")));
                    return;
                }
                try {
                    promise->set_value(work());
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            });
        if (future.wait_for(15s) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }
};

/// The node a message names by "id". Throws HostError when it names none or one that is gone.
Node& nodeFor(HeadlessHost& host, const nlohmann::json& message);
/// The finite number `name` of a message, or `fallback` when it is absent. Throws HostError.
double number(const nlohmann::json& message, const char* name, double fallback = 0);
/// The string `name` of a message. Throws HostError when it is absent or not a string.
std::string string(const nlohmann::json& message, const char* name);

} // namespace ui::browser
