/*
 * Forwards permission states to the analytics setter; the sink owns the setter and captures
 * nothing of the manager, so only the stored cancellable ties the two lifetimes.
 */
#include "shell/user_property_manager.h"

#include <string>

namespace vx {

UserPropertyManager::UserPropertyManager(std::shared_ptr<UserPropertySetter> setter,
                                         const PhotoPermissionStatePublishing& permissions) {
    permissions.photoPermissionsPublisher()
        .sink([setter = std::move(setter)](PhotoPermissionsState state) {
            setter->setStringProperty(std::string(rawValue(state)), kPhotoPermissionsProperty);
        })
        .store(cancellables);
}

} // namespace vx
