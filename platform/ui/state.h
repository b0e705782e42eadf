// Per-position state. `State`, `StateObject`, `ObservedObject` and `FocusState` are members of a
// view value; when the runtime evaluates the view at its place in the tree it binds each member,
// by its offset inside the view, to storage that lives with that place. So a parent that is
// evaluated again, and builds a new value of its child, finds the child's state as it was: the
// initial value written in the new child value is used only the first time that place is shown.
//
//     struct Counter {
//         ui::State<int> count{0};
//         ui::AnyView body() const {
//             return ui::Button(ui::Text::verbatim(std::to_string(count.get())),
//                               [count = count] { count.set(count.get() + 1); });
//         }
//     };
//
// Rules that follow from the binding: read and copy the members inside `body()` (a copy made
// there shares the storage); capture copies in closures, never `this` (the view value a closure
// would point into is replaced on the next evaluation). A member used outside any evaluation
// keeps a value of its own, so a view can also be exercised as a plain object.
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/animation.h"
#include "platform/ui/any_key.h"
#include "platform/ui/environment.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ui {

class Node;

namespace detail {

/// Storage of one state member at one place in the tree.
struct SlotBase {
    virtual ~SlotBase() = default;
};

/// The link from state storage back to its node; cleared when the node leaves the tree, so a
/// late write to a state whose view is gone changes nothing.
struct NodeLink {
    Node* node = nullptr;
};

/// The view value being evaluated on this thread, and where its state lives.
struct EvalFrame {
    const char* begin = nullptr;
    std::size_t size = 0;
    Node* node = nullptr;
    std::uint64_t nodeId = 0;
    const EnvironmentValues* env = nullptr;
    bool contains(const void* p) const {
        const char* c = static_cast<const char*>(p);
        return begin && c >= begin && c < begin + size;
    }
    std::size_t offsetOf(const void* p) const {
        return static_cast<std::size_t>(static_cast<const char*>(p) - begin);
    }
};

/// The innermost frame on this thread, or null.
EvalFrame* currentFrame();

/// Installs a frame for the duration of a body call.
class FrameScope {
public:
    explicit FrameScope(EvalFrame* frame);
    ~FrameScope();
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

private:
    EvalFrame* previous_;
};

/// The storage of the member at `offset` of the view evaluated at `node` (null when new).
std::shared_ptr<SlotBase>& slotAt(Node& node, std::size_t offset);
/// The link of `node`.
std::weak_ptr<NodeLink> linkOf(Node& node);
/// Marks the node behind `link` for re-evaluation with the current transaction (nothing when it
/// has left the tree).
void markDirty(const std::weak_ptr<NodeLink>& link);

/// Subscribes `onChange` to the object's will-change announcements; the result ends the
/// subscription when released.
template <typename T>
std::shared_ptr<void> observeWillChange(T& object, std::function<void()> onChange) {
    auto cancellable =
        object.objectWillChange().sink([onChange = std::move(onChange)] { onChange(); });
    return std::make_shared<decltype(cancellable)>(std::move(cancellable));
}

} // namespace detail

/// A two-way connection to a value owned elsewhere (a state, a model's field). Copies share the
/// same getter and setter.
template <typename T>
class Binding {
public:
    /// A binding to a constant default value that ignores writes.
    Binding() : Binding(constant(T{})) {}
    /// A binding through `get` and `set`.
    Binding(std::function<T()> get, std::function<void(T)> set)
        : impl_(std::make_shared<const Impl>(Impl{std::move(get), std::move(set)})) {}
    /// A binding that always reads `value` and ignores writes.
    static Binding constant(T value) {
        return Binding([value] { return value; }, [](T) {});
    }

    /// The current value.
    T get() const { return impl_->get(); }
    /// Writes `value` through the setter.
    void set(T value) const { impl_->set(std::move(value)); }
    /// The current value.
    T operator()() const { return get(); }

    /// This binding, with every write made inside `withAnimation(animation, ...)`.
    Binding animation(std::optional<Animation> animation = Animation::defaultAnimation()) const {
        auto self = *this;
        return Binding([self] { return self.get(); },
                       [self, animation](T value) {
                           withAnimation(animation, [&] { self.set(std::move(value)); });
                       });
    }
    /// A binding to a part of this value: `get` reads it from the whole, `set` writes it in.
    template <typename U, typename Get, typename Set>
    Binding<U> project(Get get, Set set) const {
        auto self = *this;
        return Binding<U>([self, get] { return get(self.get()); },
                          [self, set](U part) {
                              T whole = self.get();
                              set(whole, std::move(part));
                              self.set(std::move(whole));
                          });
    }

private:
    struct Impl {
        std::function<T()> get;
        std::function<void(T)> set;
    };
    std::shared_ptr<const Impl> impl_;
};

/// A value owned by the view's place in the tree (see the file comment). Setting a value equal
/// to the current one (for comparable types) changes nothing and re-evaluates nothing.
template <typename T>
class State {
public:
    State() requires std::is_default_constructible_v<T> : State(T{}) {}
    /// A state starting at `initial` (used only the first time the place is shown).
    State(T initial) : box_(std::make_shared<Box>(std::move(initial))) {}
    State(const State& other) : box_((other.ensureBound(), other.box_)), boundId_(0) {}
    State& operator=(const State& other) {
        other.ensureBound();
        box_ = other.box_;
        boundId_ = 0;
        return *this;
    }

    /// The current value.
    const T& get() const {
        ensureBound();
        return box_->value;
    }
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }
    /// Stores `value` and re-evaluates the owning view, carrying the current transaction.
    void set(T value) const {
        ensureBound();
        box_->assign(std::move(value));
    }
    /// Changes a copy of the value with `change`, then stores it.
    template <typename F>
    void modify(F&& change) const {
        T next = get();
        std::forward<F>(change)(next);
        set(std::move(next));
    }
    /// A binding to this state.
    Binding<T> binding() const {
        ensureBound();
        auto box = box_;
        return Binding<T>([box] { return box->value; }, [box](T v) { box->assign(std::move(v)); });
    }

private:
    struct Box : detail::SlotBase {
        explicit Box(T v) : value(std::move(v)) {}
        void assign(T v) {
            if constexpr (detail::EqualityComparable<T>) {
                if (static_cast<bool>(value == v))
                    return;
            }
            value = std::move(v);
            detail::markDirty(owner);
        }
        T value;
        std::weak_ptr<detail::NodeLink> owner;
    };

    void ensureBound() const {
        detail::EvalFrame* frame = detail::currentFrame();
        if (!frame || !frame->contains(this) || boundId_ == frame->nodeId)
            return;
        auto& slot = detail::slotAt(*frame->node, frame->offsetOf(this));
        if (!slot) {
            auto fresh = std::make_shared<Box>(box_->value);
            fresh->owner = detail::linkOf(*frame->node);
            slot = fresh;
        }
        auto typed = std::dynamic_pointer_cast<Box>(slot);
        assert(typed && "a state slot changed its type at the same place");
        box_ = std::move(typed);
        boundId_ = frame->nodeId;
    }

    mutable std::shared_ptr<Box> box_;
    mutable std::uint64_t boundId_ = 0;
};

/// Keyboard focus of a text field, bound with `.focused(...)`: a Boolean, or an optional value
/// naming the focused field. Starts unfocused.
template <typename T = bool>
class FocusState : public State<T> {
public:
    FocusState() : State<T>(T{}) {}
};

/// An observable object owned by the view's place in the tree: made once, by the factory given
/// with the first view value shown there, and kept while the place stays; later view values'
/// factories are never called. Every will-change announcement of the object re-evaluates the view.
template <typename T>
class StateObject {
public:
    using Factory = std::function<std::shared_ptr<T>()>;
    /// A state object made by `make` when first needed.
    explicit StateObject(Factory make) : make_(std::move(make)) {}
    StateObject(const StateObject& other) : make_(other.make_) {
        other.ensureBound();
        slot_ = other.slot_;
    }
    StateObject& operator=(const StateObject& other) {
        other.ensureBound();
        make_ = other.make_;
        slot_ = other.slot_;
        boundId_ = 0;
        return *this;
    }

    /// The object (made now when this member was never bound and never used).
    const std::shared_ptr<T>& get() const {
        ensureBound();
        if (!slot_) {
            slot_ = std::make_shared<Slot>();
            slot_->object = make_();
        }
        return slot_->object;
    }
    T& operator*() const { return *get(); }
    T* operator->() const { return get().get(); }

private:
    struct Slot : detail::SlotBase {
        std::shared_ptr<T> object;
        std::shared_ptr<void> subscription;
    };

    void ensureBound() const {
        detail::EvalFrame* frame = detail::currentFrame();
        if (!frame || !frame->contains(this) || boundId_ == frame->nodeId)
            return;
        auto& slot = detail::slotAt(*frame->node, frame->offsetOf(this));
        if (!slot) {
            auto fresh = std::make_shared<Slot>();
            fresh->object = slot_ ? slot_->object : make_();
            assert(fresh->object && "a StateObject factory returned nothing");
            fresh->subscription = detail::observeWillChange(
                *fresh->object, [link = detail::linkOf(*frame->node)] { detail::markDirty(link); });
            slot = fresh;
        }
        auto typed = std::dynamic_pointer_cast<Slot>(slot);
        assert(typed && "a state-object slot changed its type at the same place");
        slot_ = std::move(typed);
        boundId_ = frame->nodeId;
    }

    Factory make_;
    mutable std::shared_ptr<Slot> slot_;
    mutable std::uint64_t boundId_ = 0;
};

/// An observable object owned elsewhere: the view re-evaluates on its will-change announcements
/// while it shows it. A new object in a later view value is observed instead of the old one.
template <typename T>
class ObservedObject {
public:
    /// Observes `object` (which must not be null).
    ObservedObject(std::shared_ptr<T> object) : object_(std::move(object)) {
        assert(object_ && "an ObservedObject needs an object");
    }
    ObservedObject(const ObservedObject& other) : object_(other.object_) { other.ensureObserved(); }
    ObservedObject& operator=(const ObservedObject& other) {
        other.ensureObserved();
        object_ = other.object_;
        return *this;
    }

    const std::shared_ptr<T>& get() const {
        ensureObserved();
        return object_;
    }
    T& operator*() const { return *get(); }
    T* operator->() const { return get().get(); }

private:
    struct Slot : detail::SlotBase {
        std::shared_ptr<T> object;
        std::shared_ptr<void> subscription;
    };
    void ensureObserved() const {
        detail::EvalFrame* frame = detail::currentFrame();
        if (!frame || !frame->contains(this))
            return;
        auto& slot = detail::slotAt(*frame->node, frame->offsetOf(this));
        auto typed = std::dynamic_pointer_cast<Slot>(slot);
        if (!typed) {
            typed = std::make_shared<Slot>();
            slot = typed;
        }
        if (typed->object != object_) {
            typed->object = object_;
            typed->subscription = detail::observeWillChange(
                *object_, [link = detail::linkOf(*frame->node)] { detail::markDirty(link); });
        }
    }
    std::shared_ptr<T> object_;
};

} // namespace ui
