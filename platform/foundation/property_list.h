// Property lists: the value tree the settings file, the bundle's information dictionary and the
// kept result's manifest are made of, and its two file forms (XML and binary "bplist00").
#pragma once

#include "platform/foundation/date.h"

#include <cassert>
#include <cstdint>
#include <map>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace foundation {

/// Raw bytes.
using Data = std::vector<std::uint8_t>;

/// One property-list value: Boolean, integer, floating point, string (UTF-8), date, data, array
/// or dictionary with string keys. A value type: copies are deep and independent.
///
/// Typed reads return a pointer to the held value, or nullptr when the value is of another type:
///
///     if (const auto* dict = value.asDictionary())
///         if (auto it = dict->find("version"); it != dict->end() && it->second.asInteger())
///             ...
class PropertyListValue {
public:
    using Array = std::vector<PropertyListValue>;
    using Dictionary = std::map<std::string, PropertyListValue>;
    using Storage =
        std::variant<bool, std::int64_t, double, std::string, Date, Data, Array, Dictionary>;

    /// The kinds of value, in the order of `Storage`.
    enum class Type { boolean, integer, real, string, date, data, array, dictionary };

    /// An empty dictionary.
    PropertyListValue() : storage_(Dictionary{}) {}
    /// Each constructor below holds its argument as the matching kind.
    PropertyListValue(bool value) : storage_(value) {}
    /// Any integer type other than bool is held as a 64-bit signed integer.
    template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                               !std::is_same_v<I, char>,
                                           int> = 0>
    PropertyListValue(I value) : storage_(static_cast<std::int64_t>(value)) {
        if constexpr (std::is_unsigned_v<I> && sizeof(I) >= 8)
            assert(value <= static_cast<std::uint64_t>(INT64_MAX) &&
                   "integer too large for a property list");
    }
    PropertyListValue(double value) : storage_(value) {}
    PropertyListValue(float value) : storage_(static_cast<double>(value)) {}
    PropertyListValue(std::string value) : storage_(std::move(value)) {}
    PropertyListValue(std::string_view value) : storage_(std::string(value)) {}
    /// Needed so that string literals do not decay to bool.
    PropertyListValue(const char* value) : storage_(std::string(value)) {}
    PropertyListValue(Date value) : storage_(value) {}
    PropertyListValue(Data value) : storage_(std::move(value)) {}
    PropertyListValue(Array value) : storage_(std::move(value)) {}
    PropertyListValue(Dictionary value) : storage_(std::move(value)) {}

    /// The kind of the held value.
    Type type() const { return static_cast<Type>(storage_.index()); }
    /// The underlying variant, for visiting.
    const Storage& storage() const { return storage_; }

    /// The held value when it is of that kind, else nullptr.
    const bool* asBoolean() const { return std::get_if<bool>(&storage_); }
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&storage_); }
    const double* asReal() const { return std::get_if<double>(&storage_); }
    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    const Date* asDate() const { return std::get_if<Date>(&storage_); }
    const Data* asData() const { return std::get_if<Data>(&storage_); }
    const Array* asArray() const { return std::get_if<Array>(&storage_); }
    Array* asArray() { return std::get_if<Array>(&storage_); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&storage_); }
    Dictionary* asDictionary() { return std::get_if<Dictionary>(&storage_); }

    /// Structural equality; a real never equals an integer of the same amount.
    friend bool operator==(const PropertyListValue& a, const PropertyListValue& b) {
        return a.storage_ == b.storage_;
    }

private:
    Storage storage_;
};

/// A readable one-line rendering of a value, for logs and test failures.
std::ostream& operator<<(std::ostream& out, const PropertyListValue& value);

/// The two file forms of a property list.
enum class PropertyListFormat { xml, binary };

/// A property list could not be read or written; `what()` says why.
class PropertyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Reading and writing property lists. libplist parses and writes both forms; our own checks
/// run in front of it, so that what it would take leniently or expand without bound is refused.
///
/// Readers treat their input as untrusted: every offset, count and size is checked against the
/// input, nesting is limited, reference cycles and exponential fan-out are refused, the text of
/// numbers, dates and data must be well formed, and any of it is a `PropertyListError`, never
/// `std::bad_alloc`. No entity is defined by or fetched for an XML document. XML dates carry
/// whole seconds from year 1 to 9999 (the form's own precision; fractions are read, and dropped
/// on writing); binary dates keep their full double value. Strings and keys hold no NUL.
///
/// THREAD-SAFETY: all functions are pure and may be called from any thread.
struct PropertyListSerialization {
    /// Deepest nesting of arrays and dictionaries accepted by readers and writers.
    static constexpr int kMaximumDepth = 512;

    /// `value` in the given form. Throws `PropertyListError` when the value cannot be written in
    /// that form (see `isValid`).
    static Data data(const PropertyListValue& value, PropertyListFormat format);
    /// Parses `bytes` in either form (detected from the content) and, when `format` is given,
    /// reports which one it was. Throws `PropertyListError` on anything malformed.
    static PropertyListValue propertyList(std::span<const std::uint8_t> bytes,
                                          PropertyListFormat* format = nullptr);
    /// Parses a property list held in a string (typically XML).
    static PropertyListValue propertyList(std::string_view text,
                                          PropertyListFormat* format = nullptr);
    /// True when `value` can be written in `format`: every string and key is valid UTF-8 without
    /// NUL, nesting stays within `kMaximumDepth`, and for XML no string holds a control character
    /// XML 1.0 cannot represent and every date lies in years 1 to 9999.
    static bool isValid(const PropertyListValue& value, PropertyListFormat format);
};

} // namespace foundation
