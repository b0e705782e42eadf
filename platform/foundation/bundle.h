// The app bundle: the resources folder (information dictionary, string table, models, images)
// and what is read from it.
//
// The main bundle's folder is $VESTRIX_RESOURCES when set; else the repository's resources/
// folder the build was made from, when it exists; else "resources" beside the executable.
#pragma once

#include "platform/foundation/property_list.h"
#include "platform/foundation/string_format.h"
#include "platform/foundation/string_table.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

/// A folder of resources. Info.plist and Localizable.strings are read on first use; a missing or
/// malformed one reads as absent (no information dictionary; every key its own text), with one
/// line on stderr for a malformed file, so that a broken resource never stops the app.
///
/// THREAD-SAFETY: every method may be called from any thread.
class Bundle {
public:
    /// A bundle over `resourcesDirectory`.
    explicit Bundle(std::filesystem::path resourcesDirectory);
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    /// The app's bundle, made on first use over `defaultResourcesDirectory()`.
    static Bundle& main();
    /// The folder the main bundle uses (see the top of this file).
    static std::filesystem::path defaultResourcesDirectory();

    /// The resources folder.
    const std::filesystem::path& resourcePath() const { return resources_; }
    /// The path of resource `name` with `extension` ("Info", "plist"; an empty extension means the
    /// name alone), optionally in a sub-folder, or nothing when no such file or folder exists or
    /// the name would leave the resources folder.
    std::optional<std::filesystem::path> path(std::string_view name, std::string_view extension,
                                              std::string_view subdirectory = {}) const;

    /// The information dictionary from Info.plist, or nullptr when there is none.
    const PropertyListValue::Dictionary* infoDictionary() const;
    /// The value under `key` in the information dictionary, or nullptr.
    const PropertyListValue* object(std::string_view key) const;
    /// The string under "CFBundleIdentifier", or nothing.
    std::optional<std::string> bundleIdentifier() const;

    /// The main string table (Localizable.strings).
    const StringTable& strings() const;
    /// The text for `key` in the string table, or `key` itself.
    std::string localizedString(std::string_view key) const {
        return strings().localizedString(key);
    }

private:
    std::filesystem::path resources_;
    mutable std::once_flag infoOnce_;
    mutable std::optional<PropertyListValue::Dictionary> info_;
    mutable std::once_flag stringsOnce_;
    mutable StringTable strings_;
};

/// The text for `key` in the main bundle's string table, or `key` itself.
std::string localized(std::string_view key);

/// The main bundle's text for `key`, filled with `arguments` by `format`.
template <typename... Arguments>
std::string localizedFormat(std::string_view key, const Arguments&... arguments) {
    return format(localized(key), arguments...);
}

} // namespace foundation
