// The loading cover: a translucent background-coloured veil with a large accent spinner, laid
// over a screen while it loads.
//
//     vx::loadingCover(screen, state.isLoading)
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/ui.h"

namespace vx {

/// A rectangle of `vxBackground` at opacity 0.6 filling the area, under the platform's
/// indeterminate progress indicator scaled by 3 and tinted `vxAccent`.
struct ProgressCoverView : ui::View<ProgressCoverView> {
    ui::AnyView body() const;
};

/// The content and, while `isLoading`, a `ProgressCoverView` over it, centred in one layer stack.
/// The cover comes and goes with the flag, without an animation of its own; the content keeps
/// its place (and its state) either way.
struct LoadingCoverViewModifier {
    /// Whether the cover is shown.
    bool isLoading = false;

    ui::AnyView body(ui::AnyView content) const;
};

/// `content` with a `LoadingCoverViewModifier`.
ui::AnyView loadingCover(const ui::AnyView& content, bool isLoading);

} // namespace vx
