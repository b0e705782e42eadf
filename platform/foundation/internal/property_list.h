// What the property-list readers and writers of this folder share: the text forms of dates and
// numbers, validity of text, and the bridge to libplist, which parses and writes both file forms.
// libplist's own header stays in property_list_libplist.cpp; here its trees are opaque handles.
#pragma once

#include "platform/foundation/property_list.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foundation::detail {

[[noreturn]] inline void failPropertyList(const std::string& message) {
    throw PropertyListError(message);
}

// ---------------------------------------------------------------------------------------------
// Text forms.

/// "yyyy-MM-ddTHH:mm:ssZ" for a date in years 1 to 9999 (whole seconds, rounded down).
std::string isoDate(const Date& date);
/// A date of the form above, with an optional fraction of a second; nothing when malformed.
std::optional<Date> parseIsoDate(std::string_view text);
/// Whether an XML date can carry `date` (years 1 to 9999).
bool isWritableXmlDate(const Date& date);
/// A real as the shortest text that reads back to the same value; "nan", "+infinity", "-infinity".
std::string realText(double value);
/// `text` without leading and trailing XML whitespace.
std::string_view trimmedAscii(std::string_view text);
/// Whether XML 1.0 can hold the scalar.
bool isXmlCharacter(char32_t c);

// ---------------------------------------------------------------------------------------------
// The four halves. Each reader checks its input against our rules before libplist sees it.

Data writeXmlPropertyList(const PropertyListValue& value);
Data writeBinaryPropertyList(const PropertyListValue& value);
PropertyListValue readXmlPropertyList(std::string_view text);
PropertyListValue readBinaryPropertyList(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------------------------
// The libplist bridge.
//
// libplist 2.2 carries a date as whole seconds and microseconds in 32-bit fields, which neither
// form's precision nor range fits. Dates therefore cross the bridge as placeholders: the date
// with index k in a side table travels as k seconds after the reference date, and the writers
// and readers put the exact value back in the file bytes or in the value.

/// A libplist tree, freed with it.
class PlistTree {
public:
    PlistTree() = default;
    explicit PlistTree(void* node) : node_(node) {}
    PlistTree(PlistTree&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    PlistTree& operator=(PlistTree&& other) noexcept;
    PlistTree(const PlistTree&) = delete;
    PlistTree& operator=(const PlistTree&) = delete;
    ~PlistTree();

    /// The root node (libplist's `plist_t`), nullptr when parsing failed.
    void* get() const { return node_; }
    /// Hands the node over to the caller (to be attached to a parent).
    void* release() {
        void* node = node_;
        node_ = nullptr;
        return node;
    }

private:
    void* node_ = nullptr;
};

/// The largest date index a placeholder can carry.
inline constexpr std::size_t kMaximumDatePlaceholders = 0x7FFFFFFF;

/// `value` as a libplist tree, each date replaced by its index in `dates` (appended to).
PlistTree toPlistTree(const PropertyListValue& value, std::vector<Date>& dates);
/// The tree back as a value: each date placeholder k becomes `dates[k]`; strings and keys must be
/// valid UTF-8 without NUL, and a kind of ours only (no UIDs). Throws `PropertyListError`.
PropertyListValue fromPlistTree(const PlistTree& tree, const std::vector<Date>& dates);

/// libplist's binary and XML writers.
Data plistToBinary(const PlistTree& tree);
std::string plistToXml(const PlistTree& tree);
/// libplist's readers; the tree is empty when libplist refuses the input.
PlistTree plistFromBinary(std::span<const std::uint8_t> bytes);
PlistTree plistFromXml(std::string_view text);

} // namespace foundation::detail
