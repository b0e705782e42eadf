// The settings store: a dictionary of property-list values kept in a property-list file, by
// default <data>/Library/Preferences/<bundle identifier>.plist.
#pragma once

#include "platform/foundation/property_list.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace foundation {

/// Key → property-list value settings, persisted on every change.
///
/// Reads convert a stored value of another type the way the platform does:
///
/// | read          | Boolean  | integer | real      | string                                   |
/// other |
/// |---------------|----------|---------|-----------|------------------------------------------|-------|
/// | `doubleValue` | 1 or 0   | value   | value     | its leading number, else 0               | 0
/// | | `integer`     | 1 or 0   | value   | truncated | its leading integer, else 0              |
/// 0     | | `boolValue`   | value    | ≠ 0     | ≠ 0       | "yes"/"true" (any case), or a number
/// ≠ 0 | false | | `string`      | "1"/"0"  | "42"    | "12.5"    | value | none  |
///
/// An absent key reads as 0, 0, false and nothing. Truncation clamps to the integer range.
///
/// Every `set` writes the whole file before it returns (a temporary file renamed into place, so
/// a reader never sees half a file); concurrent writers are coalesced, each return seeing its own
/// change on disk. A write that fails is reported on stderr and retried by the next change; the
/// store itself never fails. A file that cannot be parsed (or is not a dictionary) is moved aside
/// to "<file>.corrupt" and the store starts empty.
///
///     UserDefaults defaults(folder / "settings.plist");
///     defaults.set(true, "privacyModeEnabled");
///     defaults.boolValue("privacyModeEnabled");   // true, also for the next process
///     defaults.set(std::nullopt, "privacyModeEnabled"); // removed
///
/// THREAD-SAFETY: every method may be called from any thread; a read sees every set that
/// returned before it began. Two stores over one file do not see each other's changes.
class UserDefaults {
public:
    /// A store over `file`, read now when it exists. Its folder is made on the first write.
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    /// The app's store over `standardFilePath()`, made on first use.
    static UserDefaults& standard();
    /// <data>/Library/Preferences/<bundle identifier>.plist, from the folders and bundle of now.
    static std::filesystem::path standardFilePath();

    /// Stores `value` under `key`; nothing removes the key. Throws `PropertyListError` (storing
    /// nothing) when the value cannot go into a property list (see
    /// `PropertyListSerialization::isValid`).
    void set(std::optional<PropertyListValue> value, const std::string& key);
    /// Removes `key`.
    void removeObject(const std::string& key) { set(std::nullopt, key); }

    /// The value under `key`, unconverted.
    std::optional<PropertyListValue> object(const std::string& key) const;
    /// The value under `key` read as a double (table above).
    double doubleValue(const std::string& key) const;
    /// The value under `key` read as an integer (table above).
    std::int64_t integer(const std::string& key) const;
    /// The value under `key` read as a Boolean (table above).
    bool boolValue(const std::string& key) const;
    /// The value under `key` read as a string (table above).
    std::optional<std::string> string(const std::string& key) const;
    /// Every key and value.
    PropertyListValue::Dictionary dictionaryRepresentation() const;

    /// The file this store keeps.
    const std::filesystem::path& filePath() const { return file_; }

    /// The conversions of the table above, for one value (for adapters that hold their own).
    static double doubleFrom(const PropertyListValue& value);
    static std::int64_t integerFrom(const PropertyListValue& value);
    static bool boolFrom(const PropertyListValue& value);
    static std::optional<std::string> stringFrom(const PropertyListValue& value);

private:
    void load();
    void persist();

    const std::filesystem::path file_;
    mutable std::mutex valuesMutex_;
    PropertyListValue::Dictionary values_;
    std::uint64_t generation_ = 0;
    std::mutex fileMutex_; // held while writing; taken before valuesMutex_, never after
    std::uint64_t writtenGeneration_ = 0;
};

} // namespace foundation
