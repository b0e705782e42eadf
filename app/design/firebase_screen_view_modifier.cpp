#include "app/design/firebase_screen_view_modifier.h"

#include "app/services/analytics_clients.h"

namespace vx {

ui::AnyView FirebaseScreenViewModifier::body(ui::AnyView content) const {
    // The product service's own tracking first, then the backend's event; both on each
    // appearance, none on disappearance.
    return content.onAppear([name = screenName] { productAnalytics()->screen(name); })
        .onAppear([name = screenName] { backendAnalytics()->logScreenView(name); });
}

} // namespace vx
