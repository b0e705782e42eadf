/*
 * Forwards one user property, unchanged, to two analytics clients in turn.
 */
#include "app/services/firebase_user_property_setter.h"

#include "app/services/analytics_clients.h"

namespace vx {

void FirebaseUserPropertySetter::setStringProperty(const std::string& value,
                                                   const std::string& name) {
    productAnalytics()->setPersonProperties({{name, value}});
    // Value comes first here, unlike the name-to-value pair above.
    backendAnalytics()->setUserProperty(value, name);
}

} // namespace vx
