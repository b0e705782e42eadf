// The settings store the app's preferences live in: the platform's user defaults behind the
// interface every settings store reads and writes through.
#pragma once

#include "platform/foundation/user_defaults.h"
#include "services/user_defaults_protocol.h"

#include <memory>

namespace vx {

/// `UserDefaultsProtocol` over a `foundation::UserDefaults`: `set` is its set (nothing removes
/// the key) and the reads are its reads, with its conversions of values of another type.
///
/// THREAD-SAFETY: any thread, as the user defaults themselves.
class StandardUserDefaults final : public UserDefaultsProtocol {
public:
    /// Over the app's standard user defaults.
    StandardUserDefaults();
    /// Over `defaults` (a store of a test's own file, for instance).
    explicit StandardUserDefaults(std::shared_ptr<foundation::UserDefaults> defaults);

    /// Throws `foundation::PropertyListError`, storing nothing, for a value no property list can
    /// hold (a string that is not UTF-8).
    void set(const std::optional<foundation::PropertyListValue>& value,
             const std::string& key) override;
    double doubleValue(const std::string& key) override;
    std::int64_t integer(const std::string& key) override;
    bool boolValue(const std::string& key) override;
    std::optional<std::string> string(const std::string& key) override;

private:
    std::shared_ptr<foundation::UserDefaults> defaults_;
};

} // namespace vx
