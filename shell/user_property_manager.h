// Keeps the analytics user property "photo_permissions" equal to the current photo-library
// permission state for as long as the manager lives.
#pragma once

#include "app/services/user_property_setter.h"
#include "pipeline/photos/photo_permission_state.h"
#include "platform/combine/any_cancellable.h"

#include <memory>
#include <vector>

namespace vx {

/// Subscribes to the permission stream when made and sets "photo_permissions" to the raw value
/// of every state it receives: the current one at once, then one per change, repeats included.
/// Dropping the manager ends the subscription; the property keeps the last value sent.
///
/// THREAD-SAFETY: made on the main thread; values are set on whatever thread the stream delivers
/// them (the photo library's change-report thread), without a lock.
class UserPropertyManager {
public:
    /// The property's name.
    static constexpr const char* kPhotoPermissionsProperty = "photo_permissions";

    /// Subscribes at once; the subscription holds `setter` strongly.
    UserPropertyManager(std::shared_ptr<UserPropertySetter> setter,
                        const PhotoPermissionStatePublishing& permissions);

private:
    std::vector<combine::AnyCancellable> cancellables;
};

} // namespace vx
