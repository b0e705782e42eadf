/*
 * Keeps settings in a dictionary in memory that is read from its file once, at construction, and
 * written back whole after each change. A change is made under the values lock and then saved
 * under the file lock, with two generation counters telling whether the file already holds it.
 * Typed reads copy the stored value out under the lock and convert the copy afterwards through
 * static functions that touch no shared state.
 */
#include "platform/foundation/user_defaults.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/internal/numeric.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

namespace foundation {

namespace fs = std::filesystem;

namespace {

// Used when the bundle has no identifier, so that settings still have a home.
constexpr const char* kFallbackBundleIdentifier = "app.vestrix.Vestrix";

std::string_view skipLeadingSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r' || text.front() == '\f' || text.front() == '\v'))
        text.remove_prefix(1);
    return text;
}

// Reads the longest number at the start and ignores what follows: "-12.5abc" gives -12.5. The sign
// is taken off by hand because std::from_chars does not accept a leading "+".
double leadingDouble(std::string_view text) {
    text = skipLeadingSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::invalid_argument)
        return 0;
    return negative ? -value : value;
}

// Stops at the first character that is not a digit, so "42abc" gives 42 and text without leading
// digits gives 0.
std::int64_t leadingInteger(std::string_view text) {
    text = skipLeadingSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Accumulated as a negative number so that the minimum fits; overflow clamps.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. Division rounds toward
        // zero, which makes the limit exact: after 922337203685477580 a digit 8 still fits and
        // gives the minimum, while a 9 clamps.
        if (value < (kMin + digit) / 10) {
            value = kMin;
            break;
        }
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart, so negating it would overflow;
    // "9223372036854775808" gives the maximum instead.
    return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

// The length test makes this a whole match, so "yes please" does not equal "yes".
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {
    load();
}

// The static is initialised once even if several threads arrive together. The path is worked out
// on that first call, so a later change of bundle or folders does not move the store.
UserDefaults& UserDefaults::standard() {
    // Never destroyed: worker threads may still read settings while static destructors run.
    static UserDefaults* defaults = new UserDefaults(standardFilePath());
    return *defaults;
}

fs::path UserDefaults::standardFilePath() {
    const std::string identifier =
        Bundle::main().bundleIdentifier().value_or(kFallbackBundleIdentifier);
    return FileManager::defaultManager().preferencesDirectory() / (identifier + ".plist");
}

// Takes no lock because it runs in the constructor, before another thread can hold the store. A
// missing file simply leaves the dictionary empty.
void UserDefaults::load() {
    const FileManager& files = FileManager::defaultManager();
    if (!files.fileExists(file_))
        return;
    Data bytes;
    // A file that cannot be read is left where it is; moving aside is for content that was read
    // but could not be used.
    try {
        bytes = files.contents(file_);
    } catch (const std::exception& error) {
        std::cerr << "vestrix: cannot read settings " << file_ << ": " << error.what() << "\n";
        return;
    }
    try {
        PropertyListValue value = PropertyListSerialization::propertyList(bytes);
        if (auto* dictionary = value.asDictionary()) {
            values_ = std::move(*dictionary);
            return;
        }
        std::cerr << "vestrix: settings " << file_ << " are not a dictionary\n";
    } catch (const PropertyListError& error) {
        std::cerr << "vestrix: settings " << file_ << " are corrupt: " << error.what() << "\n";
    }
    // Kept for inspection rather than overwritten by the next write.
    const fs::path aside = fs::path(file_.string() + ".corrupt");
    // Reached both for a parse error and for a root that is not a dictionary. On POSIX systems the
    // rename replaces an earlier ".corrupt" file.
    if (std::rename(file_.c_str(), aside.c_str()) != 0)
        std::cerr << "vestrix: cannot move " << file_ << " aside\n";
}

void UserDefaults::set(std::optional<PropertyListValue> value, const std::string& key) {
    // Both checks come before the lock and the change, so a refused call leaves memory and file
    // untouched.
    if (value && !PropertyListSerialization::isValid(*value, PropertyListFormat::binary))
        throw PropertyListError("value for \"" + key + "\" cannot be stored in a property list");
    // The key is wrapped as a string value to pass through the same check. This also applies when
    // removing.
    if (!PropertyListSerialization::isValid(PropertyListValue(key), PropertyListFormat::binary))
        throw PropertyListError("settings key is not valid UTF-8");
    {
        // The scope ends before persist, which takes this same non-recursive mutex again after the
        // file mutex; still holding it there would deadlock.
        std::lock_guard lock(valuesMutex_);
        if (value)
            values_.insert_or_assign(key, std::move(*value));
        else
            values_.erase(key);
        // Raised even when an erase finds no key or the value is unchanged, so such a call still
        // leads to a write.
        ++generation_;
    }
    persist();
}

// Suppose two threads raise the generation to 1 and 2 before either saves. The first to get the
// file lock copies the state at 2 and writes it; the second then finds 2 already written and
// returns, with its change on disk.
void UserDefaults::persist() {
    std::lock_guard fileLock(fileMutex_);
    PropertyListValue snapshot;
    std::uint64_t generation;
    {
        // Held just for the comparison and the copy, so readers do not wait for encoding or disk
        // work. The snapshot and its generation must be taken together, or the number could claim
        // a change the snapshot lacks.
        std::lock_guard lock(valuesMutex_);
        // Another writer already wrote a state that includes this change.
        if (writtenGeneration_ == generation_)
            return;
        snapshot = values_;
        generation = generation_;
    }
    try {
        const Data bytes = PropertyListSerialization::data(snapshot, PropertyListFormat::binary);
        const FileManager& files = FileManager::defaultManager();
        // A bare file name has an empty parent, and there is no folder to make.
        if (!file_.parent_path().empty())
            files.createDirectory(file_.parent_path(), true);
        files.writeData(bytes, file_, true);
        // Reached only if the write did not throw; otherwise the old number stays and the next
        // change writes the full state again. The number saved with the snapshot is used because
        // generation_ may have moved on during the write.
        writtenGeneration_ = generation;
    } catch (const std::exception& error) {
        std::cerr << "vestrix: cannot write settings " << file_ << ": " << error.what() << "\n";
    }
}

// Returns a copy, since a reference into the dictionary could be invalidated by another thread
// once the lock is released.
std::optional<PropertyListValue> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(valuesMutex_);
    if (auto it = values_.find(key); it != values_.end())
        return it->second;
    return std::nullopt;
}

double UserDefaults::doubleValue(const std::string& key) const {
    const auto value = object(key);
    return value ? doubleFrom(*value) : 0.0;
}

std::int64_t UserDefaults::integer(const std::string& key) const {
    const auto value = object(key);
    return value ? integerFrom(*value) : 0;
}

bool UserDefaults::boolValue(const std::string& key) const {
    const auto value = object(key);
    return value ? boolFrom(*value) : false;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    const auto value = object(key);
    return value ? stringFrom(*value) : std::nullopt;
}

PropertyListValue::Dictionary UserDefaults::dictionaryRepresentation() const {
    // One lock over the whole copy gives the state at a single moment, not a mix of two changes.
    std::lock_guard lock(valuesMutex_);
    return values_;
}

double UserDefaults::doubleFrom(const PropertyListValue& value) {
    if (const auto* b = value.asBoolean())
        return *b ? 1.0 : 0.0;
    // Integers beyond 2^53 in magnitude may be rounded to the nearest double.
    if (const auto* i = value.asInteger())
        return static_cast<double>(*i);
    if (const auto* r = value.asReal())
        return *r;
    if (const auto* s = value.asString())
        return leadingDouble(*s);
    return 0.0;
}

std::int64_t UserDefaults::integerFrom(const PropertyListValue& value) {
    if (const auto* b = value.asBoolean())
        return *b ? 1 : 0;
    if (const auto* i = value.asInteger())
        return *i;
    // A plain cast of a double outside the integer range is undefined behaviour, so the conversion
    // goes through the saturating helper.
    if (const auto* r = value.asReal())
        return internal::saturatingTruncate(*r);
    if (const auto* s = value.asString())
        return leadingInteger(*s);
    return 0;
}

bool UserDefaults::boolFrom(const PropertyListValue& value) {
    if (const auto* b = value.asBoolean())
        return *b;
    if (const auto* i = value.asInteger())
        return *i != 0;
    // NaN compares unequal to zero and would read as true without its own test.
    if (const auto* r = value.asReal())
        return !std::isnan(*r) && *r != 0.0;
    if (const auto* s = value.asString()) {
        // Spaces are skipped before the words are compared, so " TRUE" is true. Other text goes by
        // its leading integer: "12abc" is true, while "no" has no digits and is false.
        const std::string_view text = skipLeadingSpace(*s);
        if (equalsIgnoringAsciiCase(text, "yes") || equalsIgnoringAsciiCase(text, "true"))
            return true;
        return leadingInteger(text) != 0;
    }
    return false;
}

std::optional<std::string> UserDefaults::stringFrom(const PropertyListValue& value) {
    if (const auto* s = value.asString())
        return *s;
    if (const auto* b = value.asBoolean())
        return *b ? "1" : "0";
    if (const auto* i = value.asInteger())
        return std::to_string(*i);
    if (const auto* r = value.asReal()) {
        if (std::isnan(*r))
            return "nan";
        if (std::isinf(*r))
            return *r > 0 ? "inf" : "-inf";
        char buffer[64];
        // Writes the shortest text that reads back as the same double, so 42.0 becomes "42". That
        // fits well within 64 characters, and no terminator is added, so the end comes from
        // result.ptr.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *r);
        return std::string(buffer, result.ptr);
    }
    return std::nullopt;
}

} // namespace foundation
