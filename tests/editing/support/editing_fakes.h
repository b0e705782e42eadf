// Stand-ins shared by the editing screens' tests: one journal that records every collaborator
// call and analytics event in order (from any thread), a gate that holds an operation until the
// test opens it, and fakes of every collaborator the result and pending-result screens take.
#pragma once

#include "app/services/app_lifecycle_event.h"
#include "app/services/background_tasks.h"
#include "app/services/request_review_store.h"
#include "pipeline/inpainting/inpainting.h"
#include "pipeline/photos/image_manager.h"
#include "pipeline/photos/image_references.h"
#include "pipeline/photos/result_saver.h"
#include "pipeline/photos/save_method_store.h"
#include "pipeline/photos/settings_opener.h"
#include "pipeline/storage/pending_result.h"
#include "platform/combine/combine.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/continuation.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_image.h"
#include "services/analytics_event_logging.h"

#include <algorithm>
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace editing_fakes {

using concurrency::MainExecutor;
using concurrency::Task;
using vx::AnalyticsParameters;
using vx::AppLifecycleEvent;
using vx::SaveMethod;

// An ordered log that the fakes below write to as they are called. Since they share one instance,
// a test can compare the position of, say, an analytics event with that of a save. Each method
// takes the lock for itself, so calls may come from worker threads while the test reads.
class Journal {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the caller can walk it while other threads go on
        // adding.
        return entries_;
    }
    std::size_t count(const std::string& entry) const {
        // Works on the snapshot from entries() and takes no lock here: that call locks the same
        // non-recursive mutex, and holding it already would deadlock.
        auto all = entries();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), entry));
    }
    // The position of the first `entry`, or -1.
    long indexOf(const std::string& entry) const {
        auto all = entries();
        auto it = std::find(all.begin(), all.end(), entry);
        // An absent entry gives -1, which is smaller than any real position. A test that checks "a
        // came before b" by comparing indexes should also check that a is there at all.
        return it == all.end() ? -1 : static_cast<long>(it - all.begin());
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// An event without parameters and one with an empty parameter map are different values, because
// the defaulted equality compares the optionals first.
struct Event {
    std::string name;
    std::optional<AnalyticsParameters> parameters;
    bool operator==(const Event&) const = default;
};

// GoogleTest uses this to print events when a comparison fails. An event "x_s_saved" with method
// "new_today" prints as: x_s_saved {method=new_today }.
inline std::ostream& operator<<(std::ostream& out, const Event& event) {
    out << event.name;
    if (!event.parameters)
        return out << " (no parameters)";
    out << " {";
    for (const auto& [key, value] : *event.parameters) {
        out << key << "=";
        // The value is a variant, so the visitor streams whichever alternative it holds.
        std::visit([&](const auto& v) { out << v; }, value);
        out << " ";
    }
    return out << "}";
}

// Writes to two places: the journal gets only the name, for order against other calls, while
// events_ keeps the parameters for detailed checks.
class JournalLogger final : public vx::AnalyticsEventLogging {
public:
    explicit JournalLogger(Journal& journal) : journal_(journal) {}
    void logEvent(const std::string& name,
                  const std::optional<AnalyticsParameters>& parameters) override {
        // The journal's lock is released again before mutex_ is taken, so the two are never held
        // together.
        journal_.add("event:" + name);
        std::lock_guard lock(mutex_);
        events_.push_back({name, parameters});
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const auto& event : events())
            names.push_back(event.name);
        return names;
    }
    // Searches from the newest event back, so when a name was logged several times the latest
    // parameters are returned. The result is a copy, or nothing if the name was never logged.
    std::optional<Event> last(const std::string& name) const {
        auto all = events();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->name == name)
                return *it;
        return std::nullopt;
    }

private:
    Journal& journal_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Holds an operation until the test opens it.
class Gate {
public:
    // Suspends the calling coroutine and parks its continuation until open() resumes it. There is
    // room for one waiter, so a gate serves one held operation at a time.
    Task<void> wait() {
        co_await concurrency::withContinuation<void>([this](concurrency::Continuation<void> c) {
            // The operation may arrive on a worker thread while the test polls isWaiting(), hence
            // the lock.
            std::lock_guard lock(mutex_);
            waiting_ = std::move(c);
        });
    }
    // Lets a test wait until the operation has really reached the gate, which open() requires.
    bool isWaiting() const {
        std::lock_guard lock(mutex_);
        return waiting_.has_value();
    }
    void open() {
        // The continuation is moved out under the lock but resumed after it is released. The
        // resumed coroutine may run on at once and come back to this gate, whose mutex is not
        // recursive. The swap also empties waiting_, so the gate can be used again.
        std::optional<concurrency::Continuation<void>> waiting;
        {
            std::lock_guard lock(mutex_);
            waiting.swap(waiting_);
        }
        // Opening is not remembered for a later arrival: with no waiter the test fails here and
        // nothing is resumed.
        ASSERT_TRUE(waiting) << "nothing waits at the gate";
        waiting->resume();
    }

private:
    mutable std::mutex mutex_;
    std::optional<concurrency::Continuation<void>> waiting_;
};

class FakePhotoSelection final : public vx::PhotoSelection {
public:
    std::optional<ci::CIImage> photo; // nothing: the load fails
    bool cancels = false;             // the load ends as a cancelled task does
    Task<ci::CIImage> load() override {
        // Checked before the photo, so a selection that cancels and also has no photo ends as
        // cancelled, not as failed.
        if (cancels)
            throw concurrency::CancellationError();
        if (!photo)
            throw std::runtime_error("the photo could not be loaded");
        co_return *photo;
    }
    std::string itemIdentifier() const override { return "photo-1"; }
};

// One recorded call to the saver. The fields that the kind does not use keep neutral values: an
// empty imageId for "create", and false with an empty metadata object for "edit".
struct SaveCall {
    std::string kind; // "create" or "edit"
    bool keepOriginalDate = false;
    std::string imageId;
    ci::ImageProperties metadata;
    ci::CIImage image;
};

class FakeImageSaver final : public vx::ImageCreating, public vx::ImageEditing {
public:
    enum class Behaviour { succeed, cancel, fail };
    explicit FakeImageSaver(Journal& journal) : journal_(journal) {}

    // Read when a call finishes, after any gate has opened, so a test can still change the outcome
    // of a save that is being held.
    Behaviour behaviour = Behaviour::succeed;
    // Not owned. Null lets each save finish without waiting; otherwise the gate must outlive the
    // saves held at it.
    Gate* gate = nullptr;

    Task<void> createImage(ci::CIImage image, ci::ImageProperties metadata,
                           bool keepOriginalDate) override {
        // Recorded before finish(), so a save shows up in calls() even while it is held at the
        // gate, and also when it is then cancelled or fails.
        record({"create", keepOriginalDate, "", metadata, image});
        co_await finish();
    }
    Task<void> editImage(std::string imageId, ci::CIImage newImage) override {
        record({"edit", false, imageId, ci::ImageProperties::object(), newImage});
        co_await finish();
    }
    std::vector<SaveCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void record(SaveCall call) {
        journal_.add("save:" + call.kind);
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // The shared ending of both kinds of save: wait at the gate if there is one, then return,
    // throw the user's cancellation or throw an ordinary error, as behaviour says.
    Task<void> finish() {
        if (gate)
            co_await gate->wait();
        if (behaviour == Behaviour::cancel)
            throw vx::ImageError::userCancelled();
        if (behaviour == Behaviour::fail)
            throw std::runtime_error("the library refused the change");
    }

    Journal& journal_;
    mutable std::mutex mutex_;
    std::vector<SaveCall> calls_;
};

class FakePermissions final : public vx::PhotoLibraryPermissionChecking {
public:
    // Both levels start as authorized, so a test sets only the refusals it cares about.
    std::map<ph::PHAccessLevel, ph::PHAuthorizationStatus> statuses{
        {ph::PHAccessLevel::addOnly, ph::PHAuthorizationStatus::authorized},
        {ph::PHAccessLevel::readWrite, ph::PHAuthorizationStatus::authorized}};
    ph::PHAuthorizationStatus authorizationStatus(ph::PHAccessLevel level) override {
        // at() throws for a level that has no entry, so a test that replaces the map must list
        // every level the code under test asks for.
        return statuses.at(level);
    }
};

class FakeInpainter final : public vx::Inpainting {
public:
    explicit FakeInpainter(Journal& journal) : journal_(journal) {}

    // Affects calls that start afterwards. A call already held at the gate has taken its copy of
    // the result and keeps it.
    void setResult(std::optional<ci::CIImage> result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    Gate* gate = nullptr;
    bool cancels = false; // the erase ends as a cancelled task does

    // Notes its inputs and takes the result first, then waits at the gate, then ends. Because of
    // this order a test can inspect the inputs while the erase is still held.
    Task<ci::CIImage> inpaint(ci::CIImage image, ci::CIImage mask) override {
        journal_.add("inpaint");
        // The scope below releases the lock before the co_await. Holding it across the suspension
        // would block setResult() and inputs() while the erase is held, and the coroutine may
        // resume on another thread, which must not unlock this mutex.
        std::optional<ci::CIImage> result;
        {
            std::lock_guard lock(mutex_);
            inputs_.push_back({image, mask});
            // Remembers for each call whether it began on the main thread, in the same order as
            // inputs_.
            calledOnMain_.push_back(MainExecutor::shared().isCurrent());
            result = result_;
        }
        if (gate)
            co_await gate->wait();
        // Read after the gate, so it can be set while the erase is held. It wins over a missing
        // result.
        if (cancels)
            throw concurrency::CancellationError();
        if (!result)
            throw std::runtime_error("the erase failed");
        co_return *result;
    }
    std::vector<std::pair<ci::CIImage, ci::CIImage>> inputs() const {
        std::lock_guard lock(mutex_);
        return inputs_;
    }
    std::vector<bool> calledOnMain() const {
        std::lock_guard lock(mutex_);
        return calledOnMain_;
    }

private:
    Journal& journal_;
    mutable std::mutex mutex_;
    std::optional<ci::CIImage> result_;
    std::vector<std::pair<ci::CIImage, ci::CIImage>> inputs_;
    std::vector<bool> calledOnMain_;
};

// The method read on request and the stream are apart, so a test can tell which one was used.
class FakeSaveMethodStore final : public vx::SaveMethodFetching {
public:
    // What a direct read returns. Assigning it alone changes nothing on the stream, and sending on
    // subject alone leaves this as it was; a test uses that to see which of the two a model
    // follows.
    SaveMethod current = SaveMethod::newPhotoToday;
    combine::CurrentValueSubject<SaveMethod> subject{SaveMethod::newPhotoToday};

    SaveMethod saveMethod() override { return current; }
    combine::Publisher<SaveMethod> saveMethodPublisher() override { return subject; }
    // Changes both sources together, the stored value first, so a subscriber that reads
    // saveMethod() while being notified already sees the new method.
    void set(SaveMethod method) {
        current = method;
        subject.send(method);
    }
};

class FakeReviewStore final : public vx::RetrieveShouldRequestReview,
                              public vx::StoreRequestedReview {
public:
    // Stays as the test sets it: storing a requested review has no effect on later answers.
    bool answer = false;
    bool shouldRequestReview() override { return answer; }
    void storeRequestedReview() override {}
};

class FakeSettingsOpener final : public vx::SettingsOpening {
public:
    explicit FakeSettingsOpener(Journal& journal) : journal_(journal) {}
    void openSettings() override { journal_.add("openSettings"); }

private:
    Journal& journal_;
};

class FakePendingStore final : public vx::PendingResultStoring {
public:
    explicit FakePendingStore(Journal& journal) : journal_(journal) {}
    // While set, each save throws this message; empty means that saves succeed.
    std::optional<std::string> failure; // the message a save fails with

    Task<void> savePending(vx::PendingResult result) override {
        journal_.add("savePending");
        std::lock_guard lock(mutex_);
        // Stored before the failure is thrown, so saved() lists attempts that failed too, and
        // loadPending() returns the latest attempt whatever its outcome.
        saved_.push_back(result);
        if (failure)
            throw std::runtime_error(*failure);
        co_return;
    }
    Task<std::optional<vx::PendingResult>> loadPending() override {
        std::lock_guard lock(mutex_);
        if (saved_.empty())
            co_return std::nullopt;
        co_return saved_.back();
    }
    // Only journaled. saved_ keeps its entries, so a test can still inspect what was stored before
    // the removal.
    Task<void> removePending() override {
        journal_.add("removePending");
        co_return;
    }
    std::vector<vx::PendingResult> saved() const {
        std::lock_guard lock(mutex_);
        return saved_;
    }

private:
    Journal& journal_;
    mutable std::mutex mutex_;
    std::vector<vx::PendingResult> saved_;
};

class FakeBackgroundTasks final : public vx::BackgroundTaskRunning {
public:
    explicit FakeBackgroundTasks(Journal& journal) : journal_(journal) {}
    std::any beginTask(const std::string& name) override {
        journal_.add("beginTask:" + name);
        // Tokens count up from 1, so the first task begun is closed by the entry "endTask:1". The
        // any holds an int, the exact type endTask casts back to; a token of another type would
        // make that cast throw.
        return ++next_;
    }
    void endTask(const std::any& token) override {
        journal_.add("endTask:" + std::to_string(std::any_cast<int>(token)));
    }

private:
    Journal& journal_;
    int next_ = 0;
};

// A constant colour image has no bounds of its own, so the crop is what gives it a size. The
// default of 8 × 6 matches the photo leftHalfMask() is made for.
inline ci::CIImage solid(double red, double green, double blue, double width = 8,
                         double height = 6) {
    return ci::CIImage::constantColor(ci::CIColor(red, green, blue))
        .cropped(cg::CGRect(0, 0, width, height));
}

// Opaque over the left half of an 8 × 6 photo.
inline ci::CIImage leftHalfMask() {
    // The image itself ends at x = 4; the right half is not painted black or clear but lies
    // outside its extent.
    return ci::CIImage::constantColor(ci::CIColor::white()).cropped(cg::CGRect(0, 0, 4, 6));
}

// The result refers into the object that `reference` owns, so the caller must keep that pointer
// alive for as long as it uses the bitmap.
inline const cg::CGImage& bitmapOf(const std::shared_ptr<const vx::ViewImageReference>& reference) {
    auto bitmap = std::dynamic_pointer_cast<const vx::CoreGraphicsViewImageReference>(reference);
    EXPECT_TRUE(bitmap) << "not a bitmap reference";
    return bitmap->image;
}

// Expects four bytes per pixel with alpha last: for x = 2 it reads byte 2 * 4 + 3 = 11 of the row.
inline std::uint8_t alphaAt(const cg::CGImage& image, std::size_t x, std::size_t y) {
    return image.row(y)[x * 4 + 3];
}

// One save through a screen's model: the method, the library's answers and the saver's, and what
// follows.
struct SaveCase {
    const char* name;
    SaveMethod method;
    ph::PHAuthorizationStatus addOnly;
    ph::PHAuthorizationStatus readWrite;
    // Matters only when the access allows the save, since a refused one should never reach the
    // saver.
    FakeImageSaver::Behaviour behaviour;
    Event outcomeEvent;
    // Compared with SaveCall::kind, so it must be "create" or "edit".
    std::optional<std::string> savedAs; // the saver call, or nothing when none is made
    bool keepOriginalDate;
    bool isSaved;
    std::optional<vx::PermissionAlert> alert;
    bool showsSaveError;
};

// For events logged with no parameters at all, which is not equal to an event with an empty map.
inline Event plain(std::string name) {
    return {std::move(name), std::nullopt};
}
inline Event withMethod(std::string name, std::string method) {
    return {std::move(name), AnalyticsParameters{{"method", std::move(method)}}};
}

// The saves every result screen tells apart, on the screen whose events start with `screen`:
// each method saved, a declined and a failed write, and a refusal with and without the offer of
// a new photo. A refusal reads only the access its method needs (and add-only for the offer).
inline std::vector<SaveCase> saveOutcomeCases(const std::string& screen) {
    using B = FakeImageSaver::Behaviour;
    using S = ph::PHAuthorizationStatus;
    // For the screen "result", the outcome "saved" and the method "edit_original" give the event
    // "result_s_saved" with method=edit_original. The capture by reference is fine because the
    // lambda is used only inside this function.
    const auto event = [&screen](const char* outcome, const char* method) {
        return withMethod(screen + "_s_" + outcome, method);
    };
    const auto refused = [&screen](const char* method, bool offersSaveAsNew) {
        return Event{screen + "_s_noPermission",
                     AnalyticsParameters{{"method", std::string(method)},
                                         {"offers_save_as_new", offersSaveAsNew}}};
    };
    // The values follow the order of SaveCase's fields. In the successful cases the access that
    // the method does not need is denied, and in the refused new-photo cases it is authorized, so
    // a model that reads the wrong level gets the wrong outcome. An edit that is refused offers a
    // new photo when add-only access is authorized, and also when it is notDetermined, since the
    // user can still be asked.
    return {
        {"new today", SaveMethod::newPhotoToday, S::authorized, S::denied, B::succeed,
         event("saved", "new_today"), "create", false, true, std::nullopt, false},
        {"original date", SaveMethod::newPhotoOriginalDate, S::limited, S::denied, B::succeed,
         event("saved", "new_original_date"), "create", true, true, std::nullopt, false},
        {"edit", SaveMethod::editOriginal, S::denied, S::authorized, B::succeed,
         event("saved", "edit_original"), "edit", false, true, std::nullopt, false},
        {"edit with limited access", SaveMethod::editOriginal, S::denied, S::limited, B::succeed,
         event("saved", "edit_original"), "edit", false, true, std::nullopt, false},
        {"declined new", SaveMethod::newPhotoToday, S::authorized, S::authorized, B::cancel,
         event("saveDeclined", "new_today"), "create", false, false, std::nullopt, false},
        {"declined edit", SaveMethod::editOriginal, S::authorized, S::authorized, B::cancel,
         event("saveDeclined", "edit_original"), "edit", false, false, std::nullopt, false},
        {"failed new", SaveMethod::newPhotoToday, S::authorized, S::authorized, B::fail,
         event("saveError", "new_today"), "create", false, false, std::nullopt, true},
        {"failed edit", SaveMethod::editOriginal, S::authorized, S::authorized, B::fail,
         event("saveError", "edit_original"), "edit", false, false, std::nullopt, true},
        {"edit refused, new allowed", SaveMethod::editOriginal, S::authorized, S::denied,
         B::succeed, refused("edit_original", true), std::nullopt, false, false,
         vx::PermissionAlert{SaveMethod::editOriginal, true}, false},
        {"edit refused, new not asked yet", SaveMethod::editOriginal, S::notDetermined, S::denied,
         B::succeed, refused("edit_original", true), std::nullopt, false, false,
         vx::PermissionAlert{SaveMethod::editOriginal, true}, false},
        {"new refused", SaveMethod::newPhotoToday, S::restricted, S::authorized, B::succeed,
         refused("new_today", false), std::nullopt, false, false,
         vx::PermissionAlert{SaveMethod::newPhotoToday, false}, false},
        {"new with original date refused", SaveMethod::newPhotoOriginalDate, S::restricted,
         S::authorized, B::succeed, refused("new_original_date", false), std::nullopt, false, false,
         vx::PermissionAlert{SaveMethod::newPhotoOriginalDate, false}, false},
    };
}

// The saver was called as `c` says: once with `image`, as a new photo with `metadata` and the
// case's date, or as an edit of the library photo `imageId`; or not at all.
inline void expectSaverCalls(const FakeImageSaver& saver, const SaveCase& c,
                             const ci::CIImage& image, const ci::ImageProperties& metadata,
                             const std::string& imageId) {
    // One snapshot for all the checks, so they describe the same moment.
    const auto calls = saver.calls();
    if (!c.savedAs) {
        EXPECT_TRUE(calls.empty());
        return;
    }
    // Also guards the calls[0] below. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, *c.savedAs);
    EXPECT_TRUE(calls[0].image.isIdenticalTo(image));
    if (calls[0].kind == "create") {
        EXPECT_EQ(calls[0].keepOriginalDate, c.keepOriginalDate);
        EXPECT_EQ(calls[0].metadata, metadata);
    } else {
        EXPECT_EQ(calls[0].imageId, imageId);
    }
}

// What the tests of a screen that saves share: the journal, the saver and the library's answers,
// the model, and running it on the main loop.
template <typename Model>
class SavingScreenTest : public ::testing::Test {
protected:
    // Makes the test's own thread the main one, so that run() and runUntil() can drive main-loop
    // work from inside the test.
    SavingScreenTest() { MainExecutor::shared().bindToCurrentThread(); }

    // Runs one asynchronous operation of the model on the main loop until it ends.
    template <typename Operation>
    void run(Operation operation) {
        // The lambda holds its own shared pointer, so the model lives until the operation has
        // ended even if the fixture's pointer is replaced meanwhile. The test must have set model
        // before this.
        auto m = model;
        concurrency::runOnMain([m, operation] { return operation(*m); });
    }
    // Runs the main loop until `done`; wakes often, since some conditions (an operation reaching
    // a gate) come true on a worker thread without posting anything to the main loop.
    void runUntil(const std::function<bool()>& done) {
        // The limit turns a condition that never comes true into a failed test instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            MainExecutor::shared().runOneWaiting(std::chrono::milliseconds(5));
        // Asks once more after the loop, so a condition met just at the deadline still passes.
        // `done` is therefore called repeatedly and should have no side effects.
        ASSERT_TRUE(done()) << "the model did not get there";
    }
    // The stored method, the library's answers and a fresh saver, as the case has them.
    void arrange(const SaveCase& c) {
        // Permissions and save methods are changed in place, so whoever already holds them sees
        // the case's values. The saver is a new object with no calls, so arrange before building
        // the model that is to use it. The journal is not cleared and keeps entries from earlier
        // cases.
        saveMethods->set(c.method);
        permissions->statuses = {{ph::PHAccessLevel::addOnly, c.addOnly},
                                 {ph::PHAccessLevel::readWrite, c.readWrite}};
        saver = std::make_shared<FakeImageSaver>(journal);
        saver->behaviour = c.behaviour;
    }

    // Declared before the saver because the saver's initialiser takes a reference to it. For the
    // same reason it is destroyed after the fixture's own pointers below.
    Journal journal;
    std::shared_ptr<FakeImageSaver> saver = std::make_shared<FakeImageSaver>(journal);
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakeSaveMethodStore> saveMethods = std::make_shared<FakeSaveMethodStore>();
    // Null until the test builds it, usually from the fakes above.
    std::shared_ptr<Model> model;
};

} // namespace editing_fakes
