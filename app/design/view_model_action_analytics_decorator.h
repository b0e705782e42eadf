// Analytics for a screen model without logging code in it: the decorator stands in for the
// model, logs every action before forwarding it, and logs the model's state after every change.
//
//     auto model = vx::ViewModelActionAnalyticsDecorator<SettingsViewModel>::make(
//         std::make_shared<SettingsViewModel>(dependencies), analytics);
//     SettingsScreen{model};   // takes std::shared_ptr<vx::ViewModel<State, Action>>
//
// State events are deferred: each change notice of the model logs, on a later turn of the main
// run loop, the state as it is then. Two changes in one turn therefore log two events that both
// show the state after the second; the initial state is never logged. An action's event comes
// before any state event it causes, and before the model has begun to handle it.
//
// THREAD-SAFETY: main thread only. The decorator holds its model strongly; its subscriptions
// refer to it weakly and end with it, so a notice already queued when it is released logs nothing.
#pragma once

#include "app/design/analytics_event_loggable.h"
#include "app/design/view_model.h"
#include "platform/combine/combine.h"
#include "services/analytics_event_logging.h"

#include <cassert>
#include <memory>
#include <utility>
#include <vector>

namespace vx {

/// A `ViewModel` that logs the actions and states of the model it wraps.
template <typename M>
requires ViewModelType<M> && AnalyticsEventLoggable<typename M::State> &&
    AnalyticsEventLoggable<typename M::Action>
class ViewModelActionAnalyticsDecorator final
    : public ViewModel<typename M::State, typename M::Action> {
    struct PassKey {};

public:
    using State = typename M::State;
    using Action = typename M::Action;

    /// Wraps `decoratee` and subscribes to its changes at once. Nothing is logged yet.
    static std::shared_ptr<ViewModelActionAnalyticsDecorator>
    make(std::shared_ptr<M> decoratee, std::shared_ptr<AnalyticsEventLogging> analytics) {
        assert(decoratee && analytics && "the decorator needs a model and a logger");
        auto decorator = std::make_shared<ViewModelActionAnalyticsDecorator>(
            PassKey{}, std::move(decoratee), std::move(analytics));
        std::weak_ptr<ViewModelActionAnalyticsDecorator> weak = decorator;
        // Republished in the same turn, so views observing the decorator redraw with the model.
        decorator->cancellables_.push_back(decorator->decoratee_->objectWillChange().sinkWeak(
            weak, [](ViewModelActionAnalyticsDecorator& self) { self.objectWillChange().send(); }));
        decorator->cancellables_.push_back(decorator->decoratee_->observeChanges().sinkWeak(
            weak, [](ViewModelActionAnalyticsDecorator& self) {
                self.decoratee_->state().logAnalyticsEvent(*self.analytics_);
            }));
        return decorator;
    }

    /// Use `make`; the key keeps construction inside it.
    ViewModelActionAnalyticsDecorator(PassKey, std::shared_ptr<M> decoratee,
                                      std::shared_ptr<AnalyticsEventLogging> analytics)
        : decoratee_(std::move(decoratee)), analytics_(std::move(analytics)) {}

    ~ViewModelActionAnalyticsDecorator() override {
        // End the subscriptions before the model they observe goes.
        cancellables_.clear();
    }

    /// The wrapped model's state, read through on every access.
    State state() const override { return decoratee_->state(); }

    /// Logs `action`, then forwards it to the wrapped model.
    void send(Action action) override {
        action.logAnalyticsEvent(*analytics_);
        decoratee_->send(std::move(action));
    }

    /// The wrapped model.
    const std::shared_ptr<M>& decoratee() const { return decoratee_; }

private:
    std::vector<combine::AnyCancellable> cancellables_;
    std::shared_ptr<M> decoratee_;
    std::shared_ptr<AnalyticsEventLogging> analytics_;
};

} // namespace vx
