/*
 * Turns two application notifications into one stream of lifecycle events. Each notification gets
 * its own publisher, and the two are merged.
 */
#include "app/services/app_lifecycle_event.h"

#include "platform/combine/any_cancellable.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/uikit_application.h"

#include <memory>

namespace vx {

namespace {

// `name` is captured as a bare pointer, so the string must outlive the publisher and its
// subscriptions.
combine::Publisher<AppLifecycleEvent> notifications(const char* name, AppLifecycleEvent event) {
    return combine::Publisher<AppLifecycleEvent>::create([name, event](auto emit) {
        // Registration happens inside the closure, once per subscription, so building the
        // publisher observes nothing yet. The cancellable shares the token and resets it on
        // cancellation.
        auto token = std::make_shared<foundation::NotificationCenter::ObserverToken>(
            foundation::NotificationCenter::defaultCenter().addObserver(
                name, [emit, event](const foundation::Notification&) { emit(event); }));
        return combine::AnyCancellable([token] { token->reset(); });
    });
}

} // namespace

combine::Publisher<AppLifecycleEvent> makeAppLifecyclePublisher() {
    return notifications(ui::Application::didEnterBackgroundNotification,
                         AppLifecycleEvent::didEnterBackground)
        .merge(notifications(ui::Application::didBecomeActiveNotification,
                             AppLifecycleEvent::didBecomeActive));
}

} // namespace vx
