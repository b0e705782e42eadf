/*
 * Puts a library's changes, authorisation answers and observer calls in one line on a single
 * thread, while status reads and fetches run on the caller's thread. A change goes from the queue
 * through runChanges to applyChanges, which runs the block, checks access and confirmation and
 * hands the change set to the store; observers are told next and the completion runs last. A
 * request for authorisation opens or joins a question per access level, and resolvePrompt later
 * closes it and answers those waiting. Queued jobs hold the Impl by shared_ptr, so it can outlive
 * the PHPhotoLibrary that made it.
 */
#include "platform/photos/photo_library.h"

#include "platform/concurrency/job.h"
#include "platform/foundation/durable_file.h"
#include "platform/photos/internal/library_store.h"
#include "platform/photos/library_access.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace ph {

namespace fs = std::filesystem;

namespace {

// Index shared by the status_, answer_ and prompts arrays: 0 for add-only, 1 for read-write. The
// three must keep the same order and size.
std::size_t levelIndex(PHAccessLevel level) {
    assert((level == PHAccessLevel::addOnly || level == PHAccessLevel::readWrite) &&
           "unknown access level");
    return level == PHAccessLevel::addOnly ? 0 : 1;
}

constexpr std::array<PHAccessLevel, 2> kLevels{PHAccessLevel::addOnly, PHAccessLevel::readWrite};

// The library's own thread: changes, completions and notifications run on it one at a time.
// Once stopped, posted jobs run on the caller's thread, so that a late answer (a host answering a
// prompt after the library went away) still reaches its completion.
class SerialQueue {
public:
    SerialQueue() : state_(std::make_shared<State>()) {
        // The thread holds its own reference to State, not to the SerialQueue, so a detached
        // thread can still use the mutex and the job list after the queue object is gone.
        state_->thread = std::thread([state = state_] { state->run(); });
        state_->threadId = state_->thread.get_id();
    }
    ~SerialQueue() { shutdown(); }

    void post(concurrency::Job job) {
        {
            std::lock_guard lock(state_->mutex);
            // Tested under the same lock that shutdown takes to set it, so a job is either queued
            // before the stop, and then run by the thread, or sees the stop and runs below. None
            // can land in a list that nobody reads any more.
            if (!state_->stopping) {
                state_->jobs.push_back(std::move(job));
                state_->wake.notify_one();
                return;
            }
        }
        // Runs after the lock is released, since a job that posts again would otherwise lock the
        // same mutex twice. An exception goes to the poster here, whereas run() catches those of
        // queued jobs.
        job();
    }

    bool isCurrent() const { return std::this_thread::get_id() == state_->threadId; }

    // Runs the jobs already queued, then ends the thread. From the thread itself (the last owner
    // let go inside a job) it cannot join, so the thread finishes its queue on its own.
    void shutdown() {
        {
            std::lock_guard lock(state_->mutex);
            // A second call does nothing. The library's destructor stops the queue first and
            // ~SerialQueue calls this again, when the thread is already joined or detached and
            // joining it once more would throw.
            if (state_->stopping)
                return;
            state_->stopping = true;
            state_->wake.notify_one();
        }
        if (isCurrent())
            state_->thread.detach();
        else
            state_->thread.join();
    }

private:
    // Everything the thread touches, kept apart from the SerialQueue so that it can live as long
    // as the thread does.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<concurrency::Job> jobs;
        bool stopping = false;
        std::thread thread;
        std::thread::id threadId;

        void run() {
            std::unique_lock lock(mutex);
            for (;;) {
                wake.wait(lock, [&] { return stopping || !jobs.empty(); });
                // The wait ends on a stop or on a job, so an empty list here means a stop with
                // nothing left to do. With two jobs queued at the stop, both still run before the
                // thread returns.
                if (jobs.empty())
                    return;
                concurrency::Job job = std::move(jobs.front());
                jobs.pop_front();
                // The job runs unlocked, so that it and other threads can post meanwhile; what
                // they add goes to the back of the list.
                lock.unlock();
                try {
                    job();
                } catch (const std::exception& error) {
                    // A completion or an observer threw; the library goes on serving others.
                    std::fprintf(stderr, "photo library: a callback threw: %s\n", error.what());
                } catch (...) {
                    std::fprintf(stderr, "photo library: a callback threw\n");
                }
                lock.lock();
            }
        }
    };
    std::shared_ptr<State> state_;
};

// The app's authorisation, kept in a small text file in the library folder so that a host or
// the import tool can set it and it survives a restart.
class AuthorizationSettings {
public:
    explicit AuthorizationSettings(fs::path file) : file_(std::move(file)) { load(); }

    PHAuthorizationStatus status(PHAccessLevel level) const {
        std::lock_guard lock(mutex_);
        return status_[levelIndex(level)];
    }
    PHAuthorizationStatus answer(PHAccessLevel level) const {
        std::lock_guard lock(mutex_);
        return answer_[levelIndex(level)];
    }
    // True when the status changed.
    bool setStatus(PHAccessLevel level, PHAuthorizationStatus status) {
        std::lock_guard lock(mutex_);
        // The comparison and the write share one lock, so when two threads set the same new status
        // only one gets true, and observers hear of it once. An unchanged status does not rewrite
        // the file.
        if (status_[levelIndex(level)] == status)
            return false;
        status_[levelIndex(level)] = status;
        save();
        return true;
    }
    void setAnswer(PHAccessLevel level, PHAuthorizationStatus answer) {
        std::lock_guard lock(mutex_);
        answer_[levelIndex(level)] = answer;
        save();
    }

private:
    // Reads "key=value" lines, where a key starting with "request." sets the default answer for a
    // level and any other key its status. Lines without "=", comments, and unknown levels or
    // values are passed over, leaving the initial notDetermined status and authorized answer in
    // place; a missing file therefore gives those defaults. If a key appears twice, the later line
    // wins.
    void load() {
        std::ifstream in(file_);
        std::string line;
        while (std::getline(in, line)) {
            auto equals = line.find('=');
            if (line.empty() || line[0] == '#' || equals == std::string::npos)
                continue;
            std::string key = line.substr(0, equals);
            auto value = authorizationStatusFromString(line.substr(equals + 1));
            if (!value)
                continue;
            bool isAnswer = key.rfind("request.", 0) == 0;
            // "request." is eight characters long, so substr(8) leaves just the level's name.
            auto level = accessLevelFromString(isAnswer ? key.substr(8) : key);
            if (!level)
                continue;
            (isAnswer ? answer_ : status_)[levelIndex(*level)] = *value;
        }
    }

    // Replaced whole and flushed, so a reader never sees half a file, even after a crash. A
    // library folder that cannot be written keeps the settings in memory only.
    void save() const {
        // Called with mutex_ held, so the text shows both levels at one moment. The headings start
        // with "#", which load() skips.
        std::ostringstream text;
        text << "# Access to this photo library granted to the app, per access level.\n";
        for (auto level : kLevels)
            text << toString(level) << "=" << toString(status_[levelIndex(level)]) << "\n";
        text << "# What a request answers while a level is not determined and no host answers.\n";
        for (auto level : kLevels)
            text << "request." << toString(level) << "=" << toString(answer_[levelIndex(level)])
                 << "\n";
        const std::string bytes = text.str();
        try {
            foundation::replaceFileDurably(
                file_, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        } catch (const fs::filesystem_error&) {
            // Kept in memory only.
        }
    }

    fs::path file_;
    mutable std::mutex mutex_;
    std::array<PHAuthorizationStatus, 2> status_{PHAuthorizationStatus::notDetermined,
                                                 PHAuthorizationStatus::notDetermined};
    std::array<PHAuthorizationStatus, 2> answer_{PHAuthorizationStatus::authorized,
                                                 PHAuthorizationStatus::authorized};
};

// Only a restricted status gets its own error code; every other one, notDetermined included, is
// reported as denied by the user, with the actual status in the text.
PHPhotosError accessError(PHAuthorizationStatus status, const std::string& what) {
    return PHPhotosError(
        status == PHAuthorizationStatus::restricted ? PHPhotosErrorCode::accessRestricted
                                                    : PHPhotosErrorCode::accessUserDenied,
        "The app has no access to " + what + " (" + std::string(toString(status)) + ")");
}

// Guards the slot below. sharedSlot() returns a reference, so the lock must be held for as long as
// that reference is used.
std::mutex sharedMutex;
std::shared_ptr<PHPhotoLibrary>& sharedSlot() {
    static std::shared_ptr<PHPhotoLibrary> library;
    return library;
}

} // namespace

struct PHPhotoLibrary::Impl : std::enable_shared_from_this<Impl> {
    Impl(fs::path folderPath, Options libraryOptions)
        : folder(std::move(folderPath)), options(std::move(libraryOptions)),
          store(std::make_shared<detail::LibraryStore>(folder)),
          authorization(folder / "Authorization.conf") {}

    Date now() const { return options.now ? options.now() : std::chrono::system_clock::now(); }

    PHChange applyChanges(const ChangeBlock& block, bool trusted);
    void runChanges(const ChangeBlock& block, const ChangeCompletion& completion, bool trusted);
    void notify(const PHChange& change);
    void resolvePrompt(PHAccessLevel level, PHAuthorizationStatus answer);

    // Declared before store and authorization because their initialisers read it, and members are
    // initialised in the order of declaration.
    const fs::path folder;
    const Options options;
    const std::shared_ptr<detail::LibraryStore> store;
    AuthorizationSettings authorization;
    SerialQueue queue;

    // Where the settings' own mutex is needed too, this one is taken first; AuthorizationSettings
    // never takes this one, so the two cannot wait on each other.
    std::mutex mutex; // guards everything below
    std::vector<std::weak_ptr<PHPhotoLibraryChangeObserver>> observers;
    AuthorizationRequestHandler requestHandler;
    ChangeConfirmationHandler confirmationHandler;
    FaultInjector faultInjector;
    // The question under way for one access level. It is open from the first request until
    // resolvePrompt runs, and requests made in between add their completions to waiting.
    struct Prompt {
        bool open = false;
        std::vector<AuthorizationHandler> waiting;
    };
    std::array<Prompt, 2> prompts;
};

namespace {

// The answer handed to a host's request handler: the first call counts, and dropping it
// unanswered resolves the question as not determined, so that waiters are never left hanging.
class PromptAnswer {
public:
    PromptAnswer(std::shared_ptr<PHPhotoLibrary::Impl> impl, PHAccessLevel level)
        : impl_(std::move(impl)), level_(level) {}
    ~PromptAnswer() { answer(PHAuthorizationStatus::notDetermined); }

    void answer(PHAuthorizationStatus status) {
        // The exchange lets one call through, whichever thread it comes from. After a real answer
        // the destructor's notDetermined stops here.
        if (answered_.exchange(true))
            return;
        // Posted so that the question is resolved on the library's thread whatever thread the host
        // answers from. The members are copied into the job because this object may be in the
        // middle of its destruction.
        impl_->queue.post(
            [impl = impl_, level = level_, status] { impl->resolvePrompt(level, status); });
    }

private:
    std::shared_ptr<PHPhotoLibrary::Impl> impl_;
    PHAccessLevel level_;
    std::atomic<bool> answered_{false};
};

} // namespace

// Collects the block's requests, checks them and has the store apply them, throwing on a refusal.
// With trusted set, the access check and the user's confirmation are left out, but the checks on
// the store and on the edits' owner still hold, and so does the fault injector.
PHChange PHPhotoLibrary::Impl::applyChanges(const ChangeBlock& block, bool trusted) {
    if (store->openError())
        throw *store->openError();
    PHChangeContext context;
    if (block)
        block(context);
    detail::ChangeSet changes = context.takeChangeSet();
    // A block that asks for nothing succeeds without any access and without asking the user.
    if (changes.empty())
        return {};
    for (const auto& edit : changes.edits)
        if (edit.output->store != store)
            throw PHPhotosError(PHPhotosErrorCode::changeNotSupported,
                                "The content-editing output belongs to another photo library");

    ChangeConfirmationHandler confirm;
    FaultInjector fault;
    {
        // Copied so that the handlers run with the mutex free; a confirmation handler may then
        // install another one without locking it twice. The copy is made after the block has run,
        // so a handler installed by the block applies to this very change.
        std::lock_guard lock(mutex);
        confirm = confirmationHandler;
        fault = faultInjector;
    }
    if (!trusted) {
        auto readWrite = authorization.status(PHAccessLevel::readWrite);
        auto addOnly = authorization.status(PHAccessLevel::addOnly);
        // Changing what is already there needs read-write access, and add-only does not help. With
        // add-only authorised and read-write denied, a block that adds one photo passes, while one
        // that adds a photo and deletes another fails as a whole at the first check below.
        bool changesExisting =
            !changes.edits.empty() || !changes.reverts.empty() || !changes.deletions.empty();
        if (changesExisting && !isGranted(readWrite))
            throw accessError(readWrite, "change photos in the library");
        if (!changes.creations.empty() && !isGranted(readWrite) && !isGranted(addOnly))
            throw accessError(addOnly, "add photos to the library");
        if (confirm) {
            PHChangeSummary summary;
            summary.creations = changes.creations.size();
            for (const auto& edit : changes.edits)
                summary.editedLocalIdentifiers.push_back(edit.localIdentifier);
            summary.revertedLocalIdentifiers = changes.reverts;
            summary.deletedLocalIdentifiers = changes.deletions;
            if (!confirm(summary))
                throw PHPhotosError(PHPhotosErrorCode::userCancelled,
                                    "The user cancelled the change");
        }
    }
    return store->apply(changes, now(), fault);
}

void PHPhotoLibrary::Impl::runChanges(const ChangeBlock& block, const ChangeCompletion& completion,
                                      bool trusted) {
    std::exception_ptr error;
    PHChange change;
    try {
        change = applyChanges(block, trusted);
    } catch (...) {
        error = std::current_exception();
    }
    // An empty change is a success that observers do not hear of. For a real one they are told
    // before the completion runs.
    if (!error && !change.empty())
        notify(change);
    if (completion)
        completion(!error, error);
}

void PHPhotoLibrary::Impl::notify(const PHChange& change) {
    // Strong references are gathered under the lock and called after it is released. An observer
    // can then register or unregister from its callback, and none is destroyed during its own
    // call. One that is unregistered after the gathering is still told this time.
    std::vector<std::shared_ptr<PHPhotoLibraryChangeObserver>> live;
    {
        std::lock_guard lock(mutex);
        observers.erase(std::remove_if(observers.begin(), observers.end(),
                                       [](const auto& weak) { return weak.expired(); }),
                        observers.end());
        for (const auto& weak : observers)
            if (auto observer = weak.lock())
                live.push_back(std::move(observer));
    }
    for (const auto& observer : live)
        observer->photoLibraryDidChange(change);
}

void PHPhotoLibrary::Impl::resolvePrompt(PHAccessLevel level, PHAuthorizationStatus answer) {
    std::vector<AuthorizationHandler> waiting;
    bool changed = false;
    PHAuthorizationStatus result;
    {
        std::lock_guard lock(mutex);
        auto& prompt = prompts[levelIndex(level)];
        prompt.open = false;
        // The list is taken and the question closed in one step, so a completion that asks again
        // opens a new question instead of joining the one being answered.
        waiting.swap(prompt.waiting);
        // An unanswered question leaves the stored status alone, and waiters get whatever is
        // stored now. If setAuthorizationStatus stored denied while the host was asking and the
        // host then drops its reply, they are told denied.
        if (answer != PHAuthorizationStatus::notDetermined)
            changed = authorization.setStatus(level, answer);
        result = authorization.status(level);
    }
    // notify() locks the mutex itself, so it has to come after the block above.
    if (changed) {
        PHChange change;
        change.authorizationChanged = true;
        notify(change);
    }
    for (const auto& completion : waiting)
        if (completion)
            completion(result);
}

PHPhotoLibrary::PHPhotoLibrary(fs::path folder, Options options)
    : impl_(std::make_shared<Impl>(std::move(folder), std::move(options))) {}

PHPhotoLibrary::~PHPhotoLibrary() {
    // Stopped here and not left to the Impl's destructor, because a reply still held by a host
    // owns the Impl and could put that off for as long as the host likes.
    impl_->queue.shutdown();
}

std::shared_ptr<PHPhotoLibrary> PHPhotoLibrary::shared() {
    // Held while the library is opened, so that two first callers cannot open two libraries.
    std::lock_guard lock(sharedMutex);
    auto& library = sharedSlot();
    if (!library)
        library = std::make_shared<PHPhotoLibrary>(defaultFolder());
    return library;
}

void PHPhotoLibrary::setShared(std::shared_ptr<PHPhotoLibrary> library) {
    // Closing a library runs its queued jobs and usually joins its thread. A job that calls
    // shared() would wait for sharedMutex, so closing under the lock could hang. Setting a null
    // library makes the next shared() open the default folder again.
    std::shared_ptr<PHPhotoLibrary> previous;
    {
        std::lock_guard lock(sharedMutex);
        previous = std::exchange(sharedSlot(), std::move(library));
    }
    // The previous library, if this was its last owner, closes outside the lock.
}

fs::path PHPhotoLibrary::defaultFolder() {
    // A variable that is set but empty counts as unset, here and for HOME below.
    if (const char* home = std::getenv("VESTRIX_HOME"); home && *home)
        return fs::path(home) / "PhotoLibrary";
    fs::path userHome;
    if (const char* home = std::getenv("HOME"); home && *home) {
        userHome = home;
    } else {
        passwd entry{};
        passwd* found = nullptr;
        std::array<char, 4096> buffer{};
        // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are
        // tested. pw_dir points into buffer and is copied into userHome before the buffer goes.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir)
            userHome = found->pw_dir;
        else
            userHome = fs::temp_directory_path();
    }
    return userHome / ".local" / "share" / "vestrix" / "PhotoLibrary";
}

bool PHPhotoLibrary::isValidLocalIdentifier(std::string_view localIdentifier) {
    return detail::isValidLocalIdentifier(localIdentifier);
}

const fs::path& PHPhotoLibrary::folder() const {
    return impl_->folder;
}

std::optional<PHPhotosError> PHPhotoLibrary::unavailableReason() const {
    return impl_->store->openError();
}

PHAuthorizationStatus PHPhotoLibrary::authorizationStatus(PHAccessLevel level) const {
    return impl_->authorization.status(level);
}

void PHPhotoLibrary::requestAuthorization(PHAccessLevel level, AuthorizationHandler completion) {
    auto impl = impl_;
    enum class Action { answerNow, joinQuestion, askDefault, askHost } action;
    PHAuthorizationStatus status;
    AuthorizationRequestHandler handler;
    {
        std::lock_guard lock(impl->mutex);
        // Status and question are read under the mutex that resolvePrompt holds while it stores
        // the answer and takes the waiters. A request thus either joins in time to be answered or
        // already sees the new status; it cannot fall between the two.
        status = impl->authorization.status(level);
        auto& prompt = impl->prompts[levelIndex(level)];
        if (status != PHAuthorizationStatus::notDetermined) {
            action = Action::answerNow;
        } else {
            prompt.waiting.push_back(std::move(completion));
            // A question already asked answers this request too.
            action = prompt.open ? Action::joinQuestion
                                 : (impl->requestHandler ? Action::askHost : Action::askDefault);
            prompt.open = true;
            handler = impl->requestHandler;
        }
    }
    switch (action) {
    case Action::answerNow:
        impl->queue.post([completion = std::move(completion), status] {
            if (completion)
                completion(status);
        });
        return;
    case Action::joinQuestion:
        return;
    case Action::askDefault:
        // The default answer is read now, on the caller's thread, not when the job runs. If it is
        // notDetermined the status stays so, and the next request after this one asks again.
        impl->queue.post([impl, level, answer = impl->authorization.answer(level)] {
            impl->resolvePrompt(level, answer);
        });
        return;
    case Action::askHost: {
        // Shared because std::function needs a copyable reply. When the last copy goes, even
        // because the handler threw, PromptAnswer's destructor resolves the question.
        auto answer = std::make_shared<PromptAnswer>(impl, level);
        impl->queue.post([handler = std::move(handler), level, answer]() mutable {
            AuthorizationHandler reply = [answer](PHAuthorizationStatus status) {
                answer->answer(status);
            };
            answer.reset(); // the host's copies of the reply are now its only owners
            handler(level, std::move(reply));
        });
        return;
    }
    }
}

void PHPhotoLibrary::setAuthorizationStatus(PHAccessLevel level, PHAuthorizationStatus status) {
    // The new status is in force and saved before the call returns; observers hear of it later,
    // from the queue. A question that is open for the level stays open.
    if (!impl_->authorization.setStatus(level, status))
        return;
    impl_->queue.post([impl = impl_] {
        PHChange change;
        change.authorizationChanged = true;
        impl->notify(change);
    });
}

PHAuthorizationStatus PHPhotoLibrary::defaultAuthorizationAnswer(PHAccessLevel level) const {
    return impl_->authorization.answer(level);
}

void PHPhotoLibrary::setDefaultAuthorizationAnswer(PHAccessLevel level,
                                                   PHAuthorizationStatus answer) {
    impl_->authorization.setAnswer(level, answer);
}

void PHPhotoLibrary::setAuthorizationRequestHandler(AuthorizationRequestHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->requestHandler = std::move(handler);
}

void PHPhotoLibrary::performChanges(ChangeBlock block, ChangeCompletion completion) {
    impl_->queue.post([impl = impl_, block = std::move(block), completion = std::move(completion)] {
        impl->runChanges(block, completion, false);
    });
}

namespace {

// Runs a change and throws its error in the caller. Another thread posts the change and sleeps on
// a promise, which the completion fills with the error, or with null on success.
void performAndWait(PHPhotoLibrary::Impl& impl, std::shared_ptr<PHPhotoLibrary::Impl> owner,
                    const PHPhotoLibrary::ChangeBlock& block, bool trusted) {
    std::exception_ptr error;
    // Waiting on the library's own thread would never end, as the job could start only after the
    // current one. It runs inline instead, so a call made inside a change block is applied before
    // the outer block's own requests.
    if (impl.queue.isCurrent()) {
        impl.runChanges(
            block, [&](bool, std::exception_ptr e) { error = e; }, trusted);
    } else {
        std::promise<std::exception_ptr> outcome;
        auto result = outcome.get_future();
        // block and outcome live on the waiting caller's stack and are captured by reference,
        // which relies on result.get() below not returning until the completion has set the
        // outcome.
        impl.queue.post([owner = std::move(owner), &block, &outcome, trusted] {
            owner->runChanges(
                block, [&](bool, std::exception_ptr e) { outcome.set_value(e); }, trusted);
        });
        error = result.get();
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace

void PHPhotoLibrary::performChangesAndWait(ChangeBlock block) {
    performAndWait(*impl_, impl_, block, false);
}

void detail::LibraryAccess::performTrustedChangesAndWait(PHPhotoLibrary& library,
                                                         const PHPhotoLibrary::ChangeBlock& block) {
    performAndWait(*library.impl_, library.impl_, block, true);
}

void PHPhotoLibrary::setChangeConfirmationHandler(ChangeConfirmationHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->confirmationHandler = std::move(handler);
}

void PHPhotoLibrary::setFaultInjectorForTesting(FaultInjector injector) {
    std::lock_guard lock(impl_->mutex);
    impl_->faultInjector = std::move(injector);
}

void PHPhotoLibrary::registerChangeObserver(std::weak_ptr<PHPhotoLibraryChangeObserver> observer) {
    // Held to the end of the function, so the observer stays alive while it is compared. One
    // already registered is not added again and so is told once per change.
    auto strong = observer.lock();
    if (!strong)
        return;
    std::lock_guard lock(impl_->mutex);
    for (const auto& existing : impl_->observers)
        if (existing.lock() == strong)
            return;
    impl_->observers.push_back(std::move(observer));
}

void PHPhotoLibrary::unregisterChangeObserver(const PHPhotoLibraryChangeObserver* observer) {
    std::lock_guard lock(impl_->mutex);
    auto& observers = impl_->observers;
    observers.erase(std::remove_if(observers.begin(), observers.end(),
                                   [&](const auto& weak) {
                                       // Expired entries go as well. An observer that unregisters
                                       // from its own destructor can no longer be locked, and is
                                       // removed by this test and not by the pointer comparison.
                                       auto strong = weak.lock();
                                       return !strong || strong.get() == observer;
                                   }),
                    observers.end());
}

PHFetchResult<PHAsset>
PHPhotoLibrary::fetchAssets(const std::vector<std::string>& localIdentifiers) const {
    // Missing access and an unusable library both look like an empty result; unavailableReason()
    // tells the second. The read happens on the calling thread, so changes still in the queue are
    // not seen unless flush() is called first.
    if (!isGranted(authorizationStatus(PHAccessLevel::readWrite)) || impl_->store->openError())
        return {};
    std::vector<PHAsset> assets;
    try {
        for (auto& record : impl_->store->fetch(localIdentifiers))
            assets.emplace_back(std::make_shared<const detail::AssetRecord>(std::move(record)),
                                impl_->store);
    } catch (const PHPhotosError&) {
        return {}; // a database that fails a read finds nothing
    }
    return PHFetchResult<PHAsset>(std::move(assets));
}

PHFetchResult<PHAsset> PHPhotoLibrary::fetchAllAssets() const {
    if (!isGranted(authorizationStatus(PHAccessLevel::readWrite)))
        return {};
    return detail::LibraryAccess::fetchAllAssets(*this);
}

// Does not look at the app's authorisation; the public fetchAllAssets checks read-write access and
// then calls this.
PHFetchResult<PHAsset> detail::LibraryAccess::fetchAllAssets(const PHPhotoLibrary& library) {
    const auto& impl_ = library.impl_;
    if (impl_->store->openError())
        return {};
    std::vector<PHAsset> assets;
    try {
        for (auto& record : impl_->store->fetchAll())
            assets.emplace_back(std::make_shared<const detail::AssetRecord>(std::move(record)),
                                impl_->store);
    } catch (const PHPhotosError&) {
        return {};
    }
    return PHFetchResult<PHAsset>(std::move(assets));
}

std::vector<PHRecordedRequest> PHPhotoLibrary::recordedRequests() const {
    return impl_->store->recorded();
}

void PHPhotoLibrary::flush() {
    // Waiting here would block the very thread that has to run the marker job.
    if (impl_->queue.isCurrent())
        return;
    std::promise<void> done;
    auto finished = done.get_future();
    // Jobs run in the order posted, so when this marker runs, those queued before it are done.
    // Jobs that they posted in turn may stand behind it and are not waited for.
    impl_->queue.post([&done] { done.set_value(); });
    finished.wait();
}

} // namespace ph
