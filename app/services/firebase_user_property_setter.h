// The production user-property setter: the product-analytics service first, then the backend's
// app analytics, with the name and value exactly as given.
#pragma once

#include "app/services/user_property_setter.h"

namespace vx {

/// Stateless: the composition root makes one and hands it to whoever sets properties. Names and
/// values are not cleaned or shortened; callers that need short values cut them themselves.
///
/// THREAD-SAFETY: callable from any thread; holds no state.
class FirebaseUserPropertySetter final : public UserPropertySetter {
public:
    /// Sets the person property {name: value} on the product side, then the backend's user
    /// property `name` to `value`.
    void setStringProperty(const std::string& value, const std::string& name) override;
};

} // namespace vx
