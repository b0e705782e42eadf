// Marks a view as a named screen for both analytics services: every time the view appears, the
// product-analytics service records a screen view of that name, and the backend's app analytics
// logs "screen_view" with {"screen_name": name}. The backend event does not go through the
// event logger: the name is sent as written, spaces included ("Confirm erase").
//
//     ui::AnyView(EraseScreen{...}).modifier(vx::FirebaseScreenViewModifier{"Confirm erase"});
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/ui.h"

#include <string>

namespace vx {

/// The screen-view records of one named screen.
struct FirebaseScreenViewModifier {
    /// The screen's name, sent unaltered.
    std::string screenName;

    ui::AnyView body(ui::AnyView content) const;
};

} // namespace vx
