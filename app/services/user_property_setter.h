// User properties: named string values attached to the user on both analytics services, so that
// later events can be segmented by them.
#pragma once

#include <string>

namespace vx {

/// Sets one user property.
///
/// THREAD-SAFETY: implementations accept calls from any thread.
class UserPropertySetter {
public:
    virtual ~UserPropertySetter() = default;
    /// Sets the property `name` to `value`; never fails.
    virtual void setStringProperty(const std::string& value, const std::string& name) = 0;
};

} // namespace vx
