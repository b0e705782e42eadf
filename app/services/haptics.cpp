/*
 * Makes the shared haptics player on first use and does not delete it.
 */
#include "app/services/haptics.h"

namespace vx {

UIKitHaptics& UIKitHaptics::shared() {
    static UIKitHaptics* instance = new UIKitHaptics();
    return *instance;
}

} // namespace vx
