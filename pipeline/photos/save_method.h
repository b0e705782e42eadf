// How results are saved to the photo library: as a new photo dated now, as a new photo keeping
// the original's capture dates, or as an edit of the original.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string_view>

namespace vx {

/// The user's choice of how a result is saved.
enum class SaveMethod {
    newPhotoToday,        ///< "new_today": a new photo dated at the moment of saving.
    newPhotoOriginalDate, ///< "new_original_date": a new photo keeping the original's dates.
    editOriginal,         ///< "edit_original": an edit of the original that the library can revert.
};

/// Every method, in the order above.
inline constexpr std::array<SaveMethod, 3> allSaveMethods = {
    SaveMethod::newPhotoToday, SaveMethod::newPhotoOriginalDate, SaveMethod::editOriginal};

/// The method's stored value ("new_today", "new_original_date", "edit_original").
std::string_view rawValue(SaveMethod method);
/// The method stored as `value`, or nothing for any other string.
std::optional<SaveMethod> saveMethodFromRawValue(std::string_view value);

/// Prints the raw value (test failures).
std::ostream& operator<<(std::ostream& out, SaveMethod method);

} // namespace vx
