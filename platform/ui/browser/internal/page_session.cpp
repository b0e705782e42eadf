/*
 * Passes messages from the main thread to the server threads that stream them, through a queue per
 * page guarded by one mutex and announced by one condition variable. Opening a stream makes its
 * page current and posts a request for the tree; until replaceQueue brings that tree the page is
 * not ready, and deliver drops its patches. Marking a page closed leaves its queue alone, so a
 * stream still being read sends what is left before it ends.
 */
#include "platform/ui/browser/internal/page_session.h"

#include <chrono>

namespace ui::browser {

namespace {

using namespace std::chrono_literals;

// A page that lags this many messages behind gets the whole tree instead.
constexpr std::size_t kMaximumQueuedMessages = 64;

} // namespace

PageResponse PageSession::openEvents() {
    auto page = std::make_shared<Page>();
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return PageResponse::text(503, "The host is stopping.");
        page->id = nextPageId_++;
        if (current_) {
            // The earlier page is told, then its stream ends.
            current_->queue.push_back(nlohmann::json({{"type", "takenOver"}}).dump());
            current_->closed = true;
        }
        current_ = page;
        changed_.notify_all();
    }
    context_.post([this, page] { onNeedsTree(page); });
    PageResponse response;
    response.contentType = "text/event-stream";
    response.headers = {{"Cache-Control", "no-store"}};
    response.stream = [this, page](std::string& chunk) {
        std::unique_lock lock(mutex_);
        bool ready = changed_.wait_for(lock, 15s, [&] {
            return !page->queue.empty() || stopping_ || (page->closed && page->queue.empty());
        });
        if (!page->queue.empty()) {
            chunk = "data: " + page->queue.front() + "\n\n";
            page->queue.pop_front();
            return true;
        }
        if (stopping_ || page->closed)
            return false;
        // After 15 quiet seconds a line starting with a colon goes out, which event-stream readers
        // ignore as a comment.
        if (!ready)
            chunk = ": still here\n\n";
        return true;
    };
    response.streamEnded = [this, page] {
        std::lock_guard lock(mutex_);
        page->closed = true;
    };
    return response;
}

bool PageSession::isCurrent(const PageRequest& request) {
    auto it = request.headers.find("X-Vx-Page");
    return it != request.headers.end() && isCurrent(it->second);
}

bool PageSession::isCurrent(const std::string& pageId) {
    std::lock_guard lock(mutex_);
    return current_ && std::to_string(current_->id) == pageId;
}

std::shared_ptr<Page> PageSession::current() {
    std::lock_guard lock(mutex_);
    return current_;
}

void PageSession::deliver(const std::string& message) {
    std::lock_guard lock(mutex_);
    auto page = current_;
    if (!page || page->closed || !page->ready)
        return;
    // Up to 64 messages may wait; the next one empties the queue, and ready turns false so that
    // one tree is asked for, not one per message.
    if (page->queue.size() >= kMaximumQueuedMessages) {
        // Fallen behind: the queue goes, and the whole tree follows.
        page->queue.clear();
        page->ready = false;
        // The mutex is held here and replaceQueue locks it too, so the posted task must not run
        // inside this call.
        context_.post([this, page] { onNeedsTree(page); });
        return;
    }
    page->queue.push_back(message);
    changed_.notify_all();
}

void PageSession::replaceQueue(const std::shared_ptr<Page>& page, std::string message) {
    std::lock_guard lock(mutex_);
    // A page that was taken over may still have that notice to read, and clearing its queue would
    // lose it.
    if (page->closed)
        return;
    page->queue.clear();
    page->queue.push_back(std::move(message));
    page->ready = true;
    changed_.notify_all();
}

void PageSession::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

bool PageSession::isStopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

} // namespace ui::browser
