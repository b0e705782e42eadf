/*
 * Fills in one appearance value and gives it to the shared proxy for three bar states. The colours
 * resolve by style when drawn, so one call serves light and dark.
 */
#include "app/design/navigation_bar_appearance.h"

#include "app/design/palette.h"
#include "platform/ui/uikit_controllers.h"

namespace vx {

void configureNavigationBarAppearance() {
    ui::NavigationBarAppearance appearance;
    // Comes before the colours, since configuring sets a background and shadow of its own.
    appearance.configureWithOpaqueBackground();
    appearance.backgroundColor = uicolor::vxBackground();
    appearance.shadowColor = ui::UIColor::clear();
    const std::map<std::string, ui::UIColor> titleAttributes{
        {"foregroundColor", uicolor::vxTextPrimary()}};
    appearance.titleTextAttributes = titleAttributes;
    appearance.largeTitleTextAttributes = titleAttributes;

    auto& proxy = ui::NavigationBarAppearanceProxy::shared();
    proxy.setStandardAppearance(appearance);
    proxy.setScrollEdgeAppearance(appearance);
    proxy.setCompactAppearance(appearance);
}

} // namespace vx
