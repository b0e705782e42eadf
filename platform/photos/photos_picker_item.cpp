/*
 * Wraps one picked photo in a shared, immutable source that loads its bytes either by blocking or
 * through a completion. The factories end in one of two loader factories, each filling one of the
 * source's two loaders, and both load calls branch on the blocking one. With a completion, a
 * blocking source goes to the worker pool and an asynchronous one starts on the calling thread;
 * both answer through a run-once wrapper. The waiting load calls a blocking source directly and
 * otherwise builds on the completion load.
 */
#include "platform/photos/photos_picker_item.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/photos/internal/embedded_capture_date.h"
#include "platform/photos/internal/library_store.h"
#include "platform/photos/photos_error.h"

#include <atomic>
#include <cassert>
#include <future>

namespace ph {

struct PhotosPickerItem::Source {
    std::optional<std::string> itemIdentifier;
    BlockingLoader blocking;
    AsyncLoader async;
};

namespace {

// Makes a completion run once: later calls are ignored, and dropping it unanswered reports an
// error, so that a waiter on the load is never left hanging.
class OnceCompletion {
public:
    explicit OnceCompletion(PhotosPickerItem::LoadCompletion completion)
        : completion_(std::move(completion)) {}
    // Runs when the last holder lets go; after a normal answer the flag makes it do nothing. The
    // completion must not throw here, since an exception leaving this destructor ends the program.
    ~OnceCompletion() {
        complete(std::nullopt,
                 std::make_exception_ptr(PHPhotosError(PHPhotosErrorCode::internalError,
                                                       "The picker item's load never answered")));
    }
    void complete(std::optional<PhotosPickerItem::Data> data, std::exception_ptr error) {
        // The exchange tests and sets the flag in one atomic step, so of two racing callers just
        // one goes on.
        if (done_.exchange(true))
            return;
        if (completion_)
            completion_(std::move(data), error);
    }

private:
    PhotosPickerItem::LoadCompletion completion_;
    std::atomic<bool> done_{false};
};

} // namespace

PhotosPickerItem::PhotosPickerItem(std::shared_ptr<const Source> source)
    : source_(std::move(source)) {}

PhotosPickerItem PhotosPickerItem::fromLoader(std::optional<std::string> itemIdentifier,
                                              BlockingLoader loader) {
    assert(loader && "a picker item needs a source");
    return PhotosPickerItem(
        std::make_shared<const Source>(Source{std::move(itemIdentifier), std::move(loader), {}}));
}

PhotosPickerItem PhotosPickerItem::fromAsyncLoader(std::optional<std::string> itemIdentifier,
                                                   AsyncLoader loader) {
    assert(loader && "a picker item needs a source");
    return PhotosPickerItem(
        std::make_shared<const Source>(Source{std::move(itemIdentifier), {}, std::move(loader)}));
}

PhotosPickerItem PhotosPickerItem::fromData(Data data, std::optional<std::string> itemIdentifier) {
    return fromLoader(std::move(itemIdentifier),
                      [data = std::move(data)]() -> std::optional<Data> { return data; });
}

PhotosPickerItem PhotosPickerItem::empty(std::optional<std::string> itemIdentifier) {
    return fromLoader(std::move(itemIdentifier),
                      []() -> std::optional<Data> { return std::nullopt; });
}

PhotosPickerItem PhotosPickerItem::failing(std::exception_ptr error,
                                           std::optional<std::string> itemIdentifier) {
    assert(error && "a failing item needs its error");
    return fromLoader(std::move(itemIdentifier),
                      [error]() -> std::optional<Data> { std::rethrow_exception(error); });
}

PhotosPickerItem PhotosPickerItem::fromAsset(const PHAsset& asset) {
    // Identifier and date are fixed when the item is made, while the bytes are read at each load.
    return fromLoader(asset.localIdentifier(),
                      [store = asset.store(), id = asset.localIdentifier(),
                       date = asset.creationDate()]() -> std::optional<Data> {
                          // The library hands a photo out with the date it keeps for it, as the new
                          // photo made from it reads its dates from the file.
                          return detail::withCaptureDate(store->readVersion(id, true), date);
                      });
}

const std::optional<std::string>& PhotosPickerItem::itemIdentifier() const {
    return source_->itemIdentifier;
}

void PhotosPickerItem::loadTransferable(LoadCompletion completion) const {
    auto once = std::make_shared<OnceCompletion>(std::move(completion));
    if (source_->blocking) {
        // The closure holds its own reference to the source, so the item may be destroyed before a
        // worker gets to it.
        concurrency::WorkerPool::shared().post([source = source_, once] {
            try {
                once->complete(source->blocking(), nullptr);
            } catch (...) {
                // An exception thrown by the completion itself also lands here, but the flag is
                // already set, so it is not called twice.
                once->complete(std::nullopt, std::current_exception());
            }
        });
        return;
    }
    try {
        source_->async([once](std::optional<Data> data, std::exception_ptr error) {
            once->complete(std::move(data), error);
        });
    } catch (...) {
        once->complete(std::nullopt, std::current_exception());
    }
}

std::optional<PhotosPickerItem::Data> PhotosPickerItem::loadTransferableAndWait() const {
    if (source_->blocking)
        return source_->blocking();
    std::promise<std::optional<Data>> outcome;
    auto result = outcome.get_future();
    loadTransferable([&outcome](std::optional<Data> data, std::exception_ptr error) {
        if (error)
            outcome.set_exception(error);
        else
            outcome.set_value(std::move(data));
    });
    // Blocks until the completion has run, called by the source or by the wrapper's destructor,
    // then returns the bytes or rethrows the error. A source that answers later must do so from
    // another thread, as this one is held here.
    return result.get();
}

bool PhotosPickerItem::operator==(const PhotosPickerItem& other) const {
    if (source_ == other.source_)
        return true;
    // Items from different sources match only when both have identifiers: two made from the same
    // bytes without one are unequal.
    return itemIdentifier() && other.itemIdentifier() &&
           *itemIdentifier() == *other.itemIdentifier();
}

} // namespace ph
