// The example screen's before-and-after view: the after photo left of a vertical divider, the
// before photo right of it. On its first appearance the divider sweeps once on its own from the
// leading to the trailing edge; afterwards (and during the sweep) the user drags it anywhere. It
// plays a selection tick when a drag crosses the middle and the success pattern when the sweep
// ends, and at the end of every drag it hands its owner the largest reveal dragged to so far.
//
//     vx::AutoWipeBeforeAfterView("example1before", "example1after", {0.62, 0.5}, haptics,
//                                 [model](double reveal) { ... })
//
// THREAD-SAFETY: main thread only, like every view; its sweep task runs there too.
#pragma once

#include "app/services/haptics.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>
#include <string>

namespace vx {

/// A wiped pair of example photos with a draggable divider.
struct AutoWipeBeforeAfterView : ui::View<AutoWipeBeforeAfterView> {
    /// Made with the pair, the focus, the haptics player and the end-of-drag report (may be
    /// empty). The view fills the size its container offers.
    AutoWipeBeforeAfterView(std::string beforeImage, std::string afterImage, ui::UnitPoint focus,
                            std::shared_ptr<HapticsPlaying> haptics,
                            std::function<void(double)> onDrag);

    /// The before photo among the asset images.
    std::string beforeImage;
    /// The after photo among the asset images.
    std::string afterImage;
    /// Which part of the photos stays in view when they are cropped (through nine alignments).
    ui::UnitPoint focus;
    /// Plays the middle crossings and the end of the sweep.
    std::shared_ptr<HapticsPlaying> haptics;
    /// Called at the end of every drag with `maxDragReveal`.
    std::function<void(double)> onDrag;

    /// The fraction of the width that shows the after photo (0 to 1).
    ui::State<double> reveal{0};
    /// Set once the automatic sweep has been started.
    ui::State<bool> hasAutoRevealed{false};
    /// Whether the divider was right of the middle at the last check.
    ui::State<bool> wasPastMiddle{false};
    /// The largest reveal set by dragging since the view was made; never decreases.
    ui::State<double> maxDragReveal{0};

    /// How long the view waits before its sweep.
    static constexpr double sweepDelay = 0.9;
    /// The sweep's animation.
    static ui::Animation sweepAnimation();
    /// The alignment for `focus`: leading under 0.4, trailing over 0.6, centred between (each
    /// axis alike).
    static ui::Alignment focusAlignment(ui::UnitPoint focus);
    /// The reveal a touch at `x` of a `width`-wide view sets: x / width (x itself when the width
    /// is at most 1), held to 0...1; 0 when either is not a finite number.
    static double fraction(double x, double width);
    /// The handle's opacity for a reveal: shown between the edges, and at the edges once the
    /// sweep has started.
    static double handleOpacity(double reveal, bool hasAutoRevealed);

    ui::AnyView body() const;
};

} // namespace vx
