/*
 * Turns a captured exception into short text for an event parameter.
 */
#include "services/analytics_parameters.h"

#include "platform/foundation/text.h"

namespace vx {

std::string errorParameterValue(const std::exception_ptr& error) {
    constexpr std::size_t kLength = 100;
    std::string description;
    try {
        // An exception_ptr gives access to its exception by rethrowing, so error must not be null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        description = e.what();
    } catch (...) {
        description = "Unknown error";
    }
    return foundation::graphemePrefix(description, kLength);
}

} // namespace vx
