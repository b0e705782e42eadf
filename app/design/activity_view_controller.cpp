/*
 * Copies the items into the factory closure, so the sheet can be made without the view value.
 */
#include "app/design/activity_view_controller.h"

#include <memory>

namespace vx {

ui::AnyView ActivityViewController::body() const {
    auto items = activityItems;
    return ui::Representable<ui::ActivityViewController>("ActivityViewController", [items] {
        return std::make_shared<ui::ActivityViewController>(items);
    });
}

} // namespace vx
