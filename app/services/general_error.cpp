/*
 * Builds an error and reports it to product analytics before handing it back.
 */
#include "app/services/general_error.h"

#include "app/services/analytics_clients.h"

namespace vx {

GeneralError GeneralError::make(std::string message) {
    GeneralError error(std::move(message));
    // Reads error.message_, since the parameter was moved from above.
    productAnalytics()->captureException(error, {{"message", error.message_}});
    return error;
}

} // namespace vx
