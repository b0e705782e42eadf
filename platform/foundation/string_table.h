// The localised string table: key/value pairs read from a ".strings" file in the resources
// folder, looked up by key with the key itself as the fallback.
//
// File form, one entry per statement:
//
//     /* A comment. */
//     // Another comment.
//     "settings_version_format" = "Version %@";
//     "escapes" = "Line one\nLine \"two\" \U00E9";
//
// Keys and values are double-quoted (a bare word of letters, digits and "_.-$:/" is accepted
// too); escapes are \" \\ \' \n \t \r \0 and \uXXXX / \UXXXX (UTF-16 units; a surrogate pair
// makes one scalar). A statement `"key";` maps the key to itself. The file is UTF-8, with or
// without a byte-order mark. A later entry for the same key replaces an earlier one.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace foundation {

/// A string table could not be read; `what()` names the line.
class StringTableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An immutable key → text table.
///
/// THREAD-SAFETY: immutable after construction; any thread may read it.
class StringTable {
public:
    /// The empty table.
    StringTable() = default;
    /// Parses the text of a ".strings" file. Throws `StringTableError` on malformed text.
    static StringTable parse(std::string_view text);
    /// Reads and parses a file. Throws `StringTableError` when it cannot be read or parsed.
    static StringTable load(const std::filesystem::path& file);

    /// The text for `key`, or nothing.
    std::optional<std::string> lookup(std::string_view key) const;
    /// The text for `key`, or `key` itself when the table has none.
    std::string localizedString(std::string_view key) const;
    /// All entries.
    const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

private:
    std::map<std::string, std::string, std::less<>> entries_;
};

} // namespace foundation
