// The soft pulse of a highlight's fill, the same on every screen that highlights: its opacity
// eases in and out between a low and a high value, reversing, without end. Declarative views run
// it on a state; the mask editor's canvas runs the same pulse as a layer animation.
//
//     ui::State<double> opacity{vx::kHighlightPulseLowOpacity};
//     fill.opacity(opacity.get()).onAppear([opacity] { vx::startHighlightPulse(opacity); });
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/drawing/uikit_view.h"
#include "platform/ui/ui.h"

namespace vx {

/// The pulse's low opacity, where the fill rests before the pulse starts.
inline constexpr double kHighlightPulseLowOpacity = 0.6;
/// The pulse's high opacity.
inline constexpr double kHighlightPulseHighOpacity = 1.0;
/// The seconds of one way, low to high or back.
inline constexpr double kHighlightPulseSeconds = 1.4;

/// The pulse as a declarative animation: ease in and out, one way, repeated back and forth.
ui::Animation highlightPulseAnimation();
/// The pulse as a layer animation of opacity, for a view drawn by its layer (the canvas's fill).
ui::CABasicAnimation highlightPulseLayerAnimation();
/// Sets `opacity` to the low value at once, then animates it to the high one with the pulse.
void startHighlightPulse(const ui::State<double>& opacity);

} // namespace vx
