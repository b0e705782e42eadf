// Observable objects: models that announce each change before it happens, so that views (which
// subscribe to `objectWillChange`) re-evaluate, and `Published` fields that make those
// announcements and also stream their own values.
#pragma once

#include "platform/combine/publisher.h"
#include "platform/combine/subject.h"
#include "platform/concurrency/main_executor.h"

#include <cassert>
#include <utility>

namespace combine {

/// Base of every observable model. Its `Published` fields announce on `objectWillChange` before
/// they change; a model may also announce by hand (`objectWillChange().send()`) before changing
/// state that is not published. Not copyable: observers hold on to the object itself.
///
/// THREAD-SAFETY: `objectWillChange` from any thread; announcements reach observers on the thread
/// that makes the change. A model made `Confinement::mainThread` (every screen model) belongs to
/// the main thread: a build with assertions stops when one of its published fields is read or
/// assigned on another thread.
class ObservableObject {
public:
    /// Which threads may touch the object's published fields.
    enum class Confinement {
        /// Any thread.
        anyThread,
        /// The main thread only (see `concurrency::onMainThread`).
        mainThread,
    };

    explicit ObservableObject(Confinement confinement = Confinement::anyThread)
        : confinement_(confinement) {}
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;
    virtual ~ObservableObject() = default;

    /// The will-change announcer: fires before every change of this object's published fields.
    PassthroughSubject<Void> objectWillChange() const { return willChange_; }

    /// Stops a build with assertions when a main-thread-only object is touched off the main
    /// thread; its published fields call it on every read and assignment.
    void checkThread() const {
        assert((confinement_ == Confinement::anyThread || concurrency::onMainThread()) &&
               "a main-thread-only object was touched off the main thread");
    }

private:
    PassthroughSubject<Void> willChange_;
    // Read by the check alone, which a build without assertions leaves out.
    [[maybe_unused]] Confinement confinement_;
};

/// A published field. Every assignment, also of an unchanged value, first announces on the
/// owner's `objectWillChange` (observers still read the old value), then stores the value, then
/// sends it on `publisher()`, which gives each new subscriber the current value first. Declared
/// as a member of its owner: `combine::Published<int> count{*this, 0};`.
///
/// THREAD-SAFETY: `value`, `set` and `publisher` from any thread, unless the owner is confined to
/// the main thread (then `value` and `set` from there only); each step of an assignment is
/// atomic, but two assignments from different threads may interleave.
template <typename T>
class Published {
public:
    /// A field with no owner: it streams its values but announces nothing.
    explicit Published(T initial = T()) : subject_(std::move(initial)) {}
    /// A field of `owner`, which must outlive it (it is one of the owner's members).
    explicit Published(ObservableObject& owner, T initial = T())
        : owner_(&owner), subject_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    /// The stored value (a copy).
    T value() const {
        if (owner_)
            owner_->checkThread();
        return subject_.value();
    }
    /// Announces the change on the owner, stores `newValue`, then sends it on `publisher()`.
    void set(T newValue) {
        auto subject = subject_; // keeps the stream alive if an observer destroys the owner
        if (owner_) {
            owner_->checkThread();
            owner_->objectWillChange().send();
        }
        subject.send(newValue);
    }
    /// Same as `set`.
    Published& operator=(T newValue) {
        set(std::move(newValue));
        return *this;
    }
    /// Assigns the value that `change` makes of a copy of the current one.
    template <typename F>
    void modify(F&& change) {
        T next = value();
        std::forward<F>(change)(next);
        set(std::move(next));
    }
    /// The field as a stream: the current value first, then every value assigned after it.
    Publisher<T> publisher() const { return subject_; }

private:
    ObservableObject* owner_ = nullptr;
    CurrentValueSubject<T> subject_;
};

} // namespace combine
