// The scanning line shown while a photo is being erased: a thin accent-gold line that sweeps
// from the top of its area to the bottom and back, 1.6 s each way, for as long as it is shown.
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/ui.h"

namespace vx {

/// A 3-point line as wide as its area, shaded clear → `vxAccentFill` → clear from left to right.
struct ScanningLineView : ui::View<ScanningLineView> {
    /// False at first: the line sits at the top; true: moved down by the area's full height.
    ui::State<bool> atBottom{false};
    ui::AnyView body() const;
};

} // namespace vx
