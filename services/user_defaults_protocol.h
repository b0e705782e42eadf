// The key-value settings store every preference is read and written through.
#pragma once

#include "platform/foundation/property_list.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vx {

/// Keys are strings; values are property-list values (Boolean, integer, double, string, date).
/// Reads never fail: a missing key gives 0, 0, false or nothing, and a stored value of another
/// type is converted as the platform's user defaults convert it.
///
/// THREAD-SAFETY: implementations may be used from any thread.
class UserDefaultsProtocol {
public:
    virtual ~UserDefaultsProtocol() = default;
    /// Stores `value` under `key`; nothing removes the key.
    virtual void set(const std::optional<foundation::PropertyListValue>& value,
                     const std::string& key) = 0;
    /// The double under `key`; 0 when absent.
    virtual double doubleValue(const std::string& key) = 0;
    /// The integer under `key`; 0 when absent.
    virtual std::int64_t integer(const std::string& key) = 0;
    /// The Boolean under `key`; false when absent.
    virtual bool boolValue(const std::string& key) = 0;
    /// The string under `key`; nothing when absent.
    virtual std::optional<std::string> string(const std::string& key) = 0;
};

} // namespace vx
