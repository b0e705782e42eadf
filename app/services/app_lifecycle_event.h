// The app's lifecycle as a stream: going to the background and becoming active again.
#pragma once

#include "platform/combine/publisher.h"

namespace vx {

/// One lifecycle change of the app.
enum class AppLifecycleEvent { didEnterBackground, didBecomeActive };

/// A new stream of the application's did-enter-background and did-become-active notifications.
/// Each subscriber observes from the moment it subscribes (nothing is replayed), on the thread
/// that posts the notification: the main thread.
combine::Publisher<AppLifecycleEvent> makeAppLifecyclePublisher();

} // namespace vx
