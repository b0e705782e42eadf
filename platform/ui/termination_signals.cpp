/*
 * Turns SIGINT and SIGTERM into an orderly end of the app: the constructor blocks both, so they
 * stay pending until the thread started by onSignal takes one with sigwait.
 */
#include "platform/ui/termination_signals.h"

#include "platform/ui/uikit_application.h"

#include <pthread.h>
#include <utility>

namespace ui {

TerminationSignals::TerminationSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

TerminationSignals::~TerminationSignals() {
    endWaiting();
}

void TerminationSignals::endWaiting() {
    if (!waiter_.joinable())
        return;
    // Set before the wake-up signal, so a thread woken by it returns without ending the app.
    leaving_ = true;
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
}

void TerminationSignals::onSignal(std::function<void()> stopMainLoop) {
    waiter_ = std::thread([this, stop = std::move(stopMainLoop)] {
        int received = 0;
        sigwait(&signals_, &received);
        if (leaving_)
            return;
        Application::shared().terminate();
        stop();
    });
}

} // namespace ui
