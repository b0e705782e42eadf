/*
 * Turns localisation keys into display text, with the key itself serving as the format by default.
 */
#include "platform/ui/environment.h"

namespace ui {

std::string localizeByKey(const std::string& key, const std::vector<FormatArgument>& arguments) {
    if (arguments.empty())
        return key;
    return foundation::formatString(key, arguments);
}

std::string EnvironmentValues::localized(const std::string& key,
                                         const std::vector<FormatArgument>& arguments) const {
    // Calling an empty std::function would throw, hence the fallback.
    return localizer ? localizer(key, arguments) : localizeByKey(key, arguments);
}

} // namespace ui
