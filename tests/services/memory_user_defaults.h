// User defaults in memory, for the tests of the stores built on them.
#pragma once

#include "services/user_defaults_protocol.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vx::testing {

/// Settings in memory, with the conversions the stores rely on (a double read of a stored double).
class MemoryUserDefaults final : public UserDefaultsProtocol {
public:
    void set(const std::optional<foundation::PropertyListValue>& value,
             const std::string& key) override {
        if (value)
            values[key] = *value;
        else
            values.erase(key);
    }
    double doubleValue(const std::string& key) override {
        auto it = values.find(key);
        if (it == values.end())
            return 0;
        if (auto* d = it->second.asReal())
            return *d;
        if (auto* i = it->second.asInteger())
            return double(*i);
        return 0;
    }
    std::int64_t integer(const std::string& key) override { return std::int64_t(doubleValue(key)); }
    bool boolValue(const std::string& key) override {
        auto it = values.find(key);
        if (it == values.end())
            return false;
        if (auto* b = it->second.asBoolean())
            return *b;
        return doubleValue(key) != 0;
    }
    std::optional<std::string> string(const std::string& key) override {
        auto it = values.find(key);
        if (it == values.end() || !it->second.asString())
            return std::nullopt;
        return *it->second.asString();
    }
    std::map<std::string, foundation::PropertyListValue> values;
};

} // namespace vx::testing
