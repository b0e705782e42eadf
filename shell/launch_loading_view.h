// The launch screen the main view lays over its content while the app starts: the launch icon
// and the product name on the launch background, and a spinner that fades in only when the
// launch takes longer than 0.4 seconds. It reads no services and reports nothing.
//
//     vx::LaunchLoadingView()                 // production: the monotonic clock
//     vx::LaunchLoadingView(false, &clock)    // tests: a manual clock
//
// THREAD-SAFETY: main thread only, like every view; its delayed-spinner task runs there too.
#pragma once

#include "platform/concurrency/clock.h"
#include "platform/ui/ui.h"

namespace vx {

/// The full-screen launch screen with its delayed spinner.
struct LaunchLoadingView : ui::View<LaunchLoadingView> {
    /// A launch screen whose spinner starts as `showsSpinner` (the main view always gives false);
    /// the spinner delay runs on `clock` (the shared monotonic clock when null), which must
    /// outlive the view's task.
    explicit LaunchLoadingView(bool showsSpinner = false, concurrency::Clock* clock = nullptr);

    /// True once the spinner shows; goes from false to true once and never back.
    ui::State<bool> showsSpinner;
    /// The clock the spinner delay sleeps on.
    concurrency::Clock* clock;

    ui::AnyView body() const;

    /// The product name, shown and read out as written in every language.
    static constexpr const char* productName = "Vestrix";
    /// How long the launch may take before the spinner fades in.
    static constexpr concurrency::Clock::Duration spinnerDelay = std::chrono::milliseconds(400);
    /// The spinner's opacity once shown: it never becomes fully opaque.
    static constexpr double spinnerOpacity = 0.7;
};

} // namespace vx
