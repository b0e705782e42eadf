// Hosts the system share sheet with the items to share. The sheet is made once, when the view is
// first shown; later evaluations change nothing.
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/ui.h"

#include <any>
#include <vector>

namespace vx {

/// The share sheet over `activityItems`, with no application-defined activities.
struct ActivityViewController : ui::View<ActivityViewController> {
    explicit ActivityViewController(std::vector<std::any> activityItems)
        : activityItems(std::move(activityItems)) {}
    /// Values of any kind (an image to share, an `ui::ActivityItemSource`...).
    std::vector<std::any> activityItems;
    ui::AnyView body() const;
};

} // namespace vx
