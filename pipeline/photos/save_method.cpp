/*
 * Maps save methods to their stored strings and back; parsing compares against rawValue, so one
 * set of strings serves both directions.
 */
#include "pipeline/photos/save_method.h"

namespace vx {

std::string_view rawValue(SaveMethod method) {
    switch (method) {
    case SaveMethod::newPhotoToday:
        return "new_today";
    case SaveMethod::newPhotoOriginalDate:
        return "new_original_date";
    case SaveMethod::editOriginal:
        return "edit_original";
    }
    // Reached only by a value outside the enumerators, which then reads as newPhotoToday.
    return "new_today";
}

std::optional<SaveMethod> saveMethodFromRawValue(std::string_view value) {
    for (SaveMethod method : allSaveMethods)
        if (rawValue(method) == value)
            return method;
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, SaveMethod method) {
    return out << rawValue(method);
}

} // namespace vx
