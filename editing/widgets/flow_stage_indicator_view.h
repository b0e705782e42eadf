// The small row of stage titles on the editing flow's screens (photo, people, drawing, finished)
// that tells the user where they are in one erase, with the current stage emphasised.
//
//     FlowStageIndicatorView{FlowStageIndicatorView::standardStages(), 1}   // people selection
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/ui.h"

#include <string>
#include <vector>

namespace vx {

/// The stage titles in order, each after a chevron but the first; the title at `currentIndex` is
/// primary and semibold, earlier ones secondary, later ones tertiary.
struct FlowStageIndicatorView : ui::View<FlowStageIndicatorView> {
    /// The stage titles, already localised, in order.
    std::vector<std::string> stages;
    /// The index of the current stage in `stages`; an index past the end marks every stage passed.
    int currentIndex = 0;

    /// The four standard stage titles, looked up afresh in the main string table.
    static std::vector<std::string> standardStages();

    ui::AnyView body() const;
};

} // namespace vx
