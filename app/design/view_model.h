// The two shapes of an observable screen model. A `ViewModel` takes the user's requests as
// values through `send` and publishes one `State`; a `ViewStateStore` publishes a `ViewState`
// and has one operation per user request. Both announce each change before it is applied, so
// the views observing them (`ui::ObservedObject`, `ui::StateObject`) are evaluated again.
//
//     struct CounterState { int count = 0; bool operator==(const CounterState&) const = default; };
//     enum class CounterAction { increment };
//
//     class CounterModel final : public vx::ViewModel<CounterState, CounterAction> {
//     public:
//         CounterState state() const override { return state_.value(); }
//         void send(CounterAction) override {
//             state_.modify([](CounterState& s) { ++s.count; });
//         }
//     private:
//         combine::Published<CounterState> state_{*this, {}};
//     };
//
// A screen takes the model type-erased, as `std::shared_ptr<vx::ViewModel<State, Action>>`, so
// the analytics decorator (view_model_action_analytics_decorator.h) can stand in for it.
//
// THREAD-SAFETY: main thread only; models announce and apply changes there. Both shapes are
// confined to it (`combine::ObservableObject::Confinement`): a build with assertions stops when
// a model's published state is read or written on another thread.
#pragma once

#include "platform/combine/combine.h"

#include <concepts>

namespace vx {

/// An observable screen model driven by action values.
template <typename S, typename A>
class ViewModel : public combine::ObservableObject {
public:
    ViewModel() : combine::ObservableObject(Confinement::mainThread) {}

    /// Everything the view draws.
    using State = S;
    /// The user's requests.
    using Action = A;

    /// The current state; reading it has no effect.
    virtual State state() const = 0;
    /// Handles one action; the model changes its state, if at all, through announced changes.
    virtual void send(Action action) = 0;

    /// The model's change notices, each delivered on a later turn of the main run loop than the
    /// one that announced it, when the change has been applied: a subscriber reads the new state.
    combine::Publisher<combine::Void> observeChanges() const {
        return objectWillChange().receiveOnMain();
    }
};

/// A type that is a `ViewModel` of its own `State` and `Action`.
template <typename M>
concept ViewModelType = requires {
    typename M::State;
    typename M::Action;
}
&&std::derived_from<M, ViewModel<typename M::State, typename M::Action>>;

/// An observable screen model of the store form: it publishes a view state and has one
/// operation per user action.
template <typename VS>
class ViewStateStore : public combine::ObservableObject {
public:
    ViewStateStore() : combine::ObservableObject(Confinement::mainThread) {}

    /// Everything the view draws.
    using ViewState = VS;
    /// The current view state.
    virtual ViewState viewState() const = 0;
};

/// A type that is a `ViewStateStore`, or has its shape (observable, with `viewState()`).
template <typename S>
concept ViewStateStoreType = std::derived_from<S, combine::ObservableObject> &&
    requires(const S& s) {
    typename S::ViewState;
    { s.viewState() } -> std::convertible_to<typename S::ViewState>;
};

} // namespace vx
