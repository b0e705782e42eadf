// The page that drives the app: its stream of messages (server-sent events), which page is the
// current one, and the takeover when another opens. One page drives the app at a time: a page
// that opens later takes over, and the earlier one is told so before its stream ends. A page
// that falls too far behind loses its queue and gets the whole tree again.
//
// THREAD-SAFETY: `openEvents`, `isCurrent`, `current`, `stop` and `isStopping` from any thread;
// `deliver` and `replaceQueue` on the main thread; `onNeedsTree` is called on the main thread.
#pragma once

#include "platform/ui/browser/internal/host_context.h"
#include "platform/ui/browser/page_server.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ui::browser {

/// One page's stream of messages.
struct Page {
    std::uint64_t id = 0;
    std::deque<std::string> queue;
    bool ready = false;
    bool closed = false;
};

class PageSession {
public:
    explicit PageSession(const HostContext& context) : context_(context) {}

    /// Sends `page` the whole tree (it opened or fell behind), through `replaceQueue`.
    std::function<void(const std::shared_ptr<Page>&)> onNeedsTree;

    /// Opens a new page's stream; the page takes over from the current one.
    PageResponse openEvents();
    /// Whether the request comes from the current page (its "X-Vx-Page" header).
    bool isCurrent(const PageRequest& request);
    /// Whether `pageId` (as the "X-Vx-Page" header gives it) is the current page's.
    bool isCurrent(const std::string& pageId);
    /// The current page, if any.
    std::shared_ptr<Page> current();
    /// Queues `message` for the current page, once it has its tree.
    void deliver(const std::string& message);
    /// Makes `message` (the whole tree) all that `page` has still to read; nothing once it closed.
    void replaceQueue(const std::shared_ptr<Page>& page, std::string message);
    /// Ends every stream; no page opens from now on.
    void stop();
    /// True once `stop` was called: the host is stopping, and long work ends early.
    bool isStopping();

private:
    const HostContext& context_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<Page> current_;
    std::uint64_t nextPageId_ = 1;
    bool stopping_ = false;
};

} // namespace ui::browser
