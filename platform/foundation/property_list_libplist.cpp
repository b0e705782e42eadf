// The one file that sees libplist: our values to its trees and back, and its readers and writers.
#include "platform/foundation/internal/property_list.h"
#include "platform/foundation/internal/unicode.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <plist/plist.h>

namespace foundation::detail {

namespace {

using Array = PropertyListValue::Array;
using Dictionary = PropertyListValue::Dictionary;

// Our strings are UTF-8 without NUL: libplist 2.2 keeps strings and keys as C strings.
bool isStoredText(std::string_view text) {
    // A NUL is valid UTF-8 in itself, so it needs its own test.
    return text.find('\0') == std::string_view::npos && isValidUtf8(text);
}

// Builds the tree by recursion. Dates enter it only as their index in `dates`, appended in the
// order the walk meets them, so the list must stay with the tree for a writer to resolve them.
PlistTree build(const PropertyListValue& value, std::vector<Date>& dates) {
    switch (value.type()) {
    case PropertyListValue::Type::boolean:
        return PlistTree(plist_new_bool(*value.asBoolean() ? 1 : 0));
    case PropertyListValue::Type::integer:
        // Written as 8 bytes when negative, as the binary form wants for signed values.
        return PlistTree(plist_new_uint(static_cast<std::uint64_t>(*value.asInteger())));
    case PropertyListValue::Type::real:
        return PlistTree(plist_new_real(*value.asReal()));
    case PropertyListValue::Type::string:
        return PlistTree(plist_new_string(value.asString()->c_str()));
    case PropertyListValue::Type::date: {
        // Tested before the index is narrowed and the date stored, so a refused date leaves the
        // list as it was.
        if (dates.size() >= kMaximumDatePlaceholders)
            failPropertyList("too many dates in one property list");
        const auto index = static_cast<std::int32_t>(dates.size());
        dates.push_back(*value.asDate());
        // The index goes in as the seconds, with no microseconds: starting from an empty list, the
        // third date is written as 2 seconds and stands for dates[2].
        return PlistTree(plist_new_date(index, 0));
    }
    case PropertyListValue::Type::data: {
        const Data& data = *value.asData();
        // data() may be null for an empty value, so a real address is passed along with length 0.
        static const char kNothing = 0;
        return PlistTree(plist_new_data(
            data.empty() ? &kNothing : reinterpret_cast<const char*>(data.data()), data.size()));
    }
    case PropertyListValue::Type::array: {
        PlistTree array(plist_new_array());
        for (const auto& element : *value.asArray()) {
            // The child is complete before release() passes it to the parent, which then frees it
            // with itself. If build throws here, `array` still frees the elements gathered so far.
            PlistTree child = build(element, dates);
            plist_array_append_item(array.get(), child.release());
        }
        return array;
    }
    case PropertyListValue::Type::dictionary: {
        PlistTree dictionary(plist_new_dict());
        for (const auto& [key, element] : *value.asDictionary()) {
            PlistTree child = build(element, dates);
            plist_dict_set_item(dictionary.get(), key.c_str(), child.release());
        }
        return dictionary;
    }
    }
    // The switch has no default, so a type that matches no case ends up here.
    failPropertyList("unknown value");
}

// A null pointer gives an empty string whatever the length. Otherwise all `length` bytes are
// copied before the check, so a NUL among them is found instead of cutting the text short.
std::string storedText(const char* text, std::uint64_t length) {
    std::string out(text ? text : "", text ? length : 0);
    if (!isStoredText(out))
        failPropertyList("string is not valid UTF-8 or holds a NUL character");
    return out;
}

// Copies values out of nodes that the tree still owns. The root counts as depth 1 and the test
// comes before the node is read, so kMaximumDepth levels pass and the recursion stays bounded.
PropertyListValue convert(plist_t node, const std::vector<Date>& dates, int depth) {
    if (depth > PropertyListSerialization::kMaximumDepth)
        failPropertyList("nesting too deep");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Undoes the cast in build: -1 went in as 18446744073709551615 and comes back as -1.
        return static_cast<std::int64_t>(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return storedText(text, length);
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // The seconds are an index here, not a time. The sign is tested before the cast, since -1
        // would become a huge std::size_t. With three dates in the list only 0, 1 and 2 pass; with
        // none, no date does.
        if (seconds < 0 || microseconds != 0 || static_cast<std::size_t>(seconds) >= dates.size())
            failPropertyList("date without its exact value");
        return dates[static_cast<std::size_t>(seconds)];
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        // Returns before any arithmetic on a pointer that may be null.
        if (!bytes || length == 0)
            return Data{};
        const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
        return Data(begin, begin + length);
    }
    case PLIST_ARRAY: {
        Array array;
        const std::uint32_t count = plist_array_get_size(node);
        array.reserve(count);
        for (std::uint32_t k = 0; k < count; ++k)
            array.push_back(convert(plist_array_get_item(node, k), dates, depth + 1));
        return array;
    }
    case PLIST_DICT: {
        Dictionary dictionary;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        // The iterator is ours to free, also when a key or a nested value throws.
        const std::unique_ptr<void, void (*)(void*)> iteratorOwner(iterator, std::free);
        for (;;) {
            char* key = nullptr;
            plist_t element = nullptr;
            plist_dict_next_item(node, iterator, &key, &element);
            // Each key arrives as a heap copy. It gets its owner before the end test, so leaving
            // the loop or throwing frees it too.
            const std::unique_ptr<char, void (*)(void*)> keyOwner(key, std::free);
            if (!element)
                break;
            std::string text = storedText(key, key ? std::strlen(key) : 0);
            // If a key comes twice, the later value replaces the earlier one.
            dictionary.insert_or_assign(std::move(text), convert(element, dates, depth + 1));
        }
        return dictionary;
    }
    default:
        failPropertyList("unsupported object in property list");
    }
}

} // namespace

PlistTree& PlistTree::operator=(PlistTree&& other) noexcept {
    // Without this test, self-assignment would free the node and then keep a pointer to it.
    if (this != &other) {
        if (node_)
            plist_free(node_);
        node_ = other.release();
    }
    return *this;
}

PlistTree::~PlistTree() {
    if (node_)
        plist_free(node_);
}

// Numbering starts at dates.size(), so new dates follow any already in the list; the writers start
// with an empty one.
PlistTree toPlistTree(const PropertyListValue& value, std::vector<Date>& dates) {
    return build(value, dates);
}

// `dates` must be the list that the placeholders in this tree were numbered from, as any other
// would yield wrong dates or a failure.
PropertyListValue fromPlistTree(const PlistTree& tree, const std::vector<Date>& dates) {
    if (!tree.get())
        failPropertyList("empty property list");
    return convert(tree.get(), dates, 1);
}

Data plistToBinary(const PlistTree& tree) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    // Success is judged by the output pointer, which stays null if nothing was written.
    plist_to_bin(tree.get(), &bytes, &length);
    if (!bytes)
        failPropertyList("property list could not be written");
    const std::unique_ptr<char, void (*)(char*)> owner(bytes, plist_to_bin_free);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
    return Data(begin, begin + length);
}

std::string plistToXml(const PlistTree& tree) {
    char* text = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(tree.get(), &text, &length);
    if (!text)
        failPropertyList("property list could not be written");
    const std::unique_ptr<char, void (*)(char*)> owner(text, plist_to_xml_free);
    return std::string(text, length);
}

PlistTree plistFromBinary(std::span<const std::uint8_t> bytes) {
    // The length is passed on as 32 bits; unchecked, 4294967306 bytes would be read as 10.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        failPropertyList("property list too large");
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::uint32_t>(bytes.size()), &node);
    // If parsing gave no node, the tree is empty rather than an error; the caller must test get()
    // or leave the refusal to fromPlistTree.
    return PlistTree(node);
}

PlistTree plistFromXml(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        failPropertyList("property list too large");
    plist_t node = nullptr;
    // The length goes along, so the text needs no terminating NUL.
    plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &node);
    return PlistTree(node);
}

} // namespace foundation::detail
