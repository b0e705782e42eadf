#include "editing/widgets/highlight_pulse.h"

#include <limits>

namespace vx {

ui::Animation highlightPulseAnimation() {
    return ui::Animation::easeInOut(kHighlightPulseSeconds).repeatForever(true);
}

ui::CABasicAnimation highlightPulseLayerAnimation() {
    return {"opacity",
            kHighlightPulseLowOpacity,
            kHighlightPulseHighOpacity,
            kHighlightPulseSeconds,
            true,
            std::numeric_limits<double>::infinity(),
            ui::CAMediaTimingFunctionName::easeInEaseOut};
}

void startHighlightPulse(const ui::State<double>& opacity) {
    // The rest is set without animation, whatever the caller's transaction says, so that the
    // pulse always starts from the low value.
    ui::Transaction still;
    still.disablesAnimations = true;
    ui::withTransaction(still, [&] { opacity.set(kHighlightPulseLowOpacity); });
    ui::withAnimation(highlightPulseAnimation(), [&] { opacity.set(kHighlightPulseHighOpacity); });
}

} // namespace vx
