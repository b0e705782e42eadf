// The records client's error: what went wrong with a container, a lookup or an asset download.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ck {

/// The kinds of failure a fetch can meet.
enum class ErrorCode {
    badContainer,          ///< no endpoint is configured for the container
    invalidArguments,      ///< the record name cannot be used
    networkUnavailable,    ///< the server could not be reached
    networkFailure,        ///< the exchange broke off or timed out
    serverRejectedRequest, ///< the server answered with an error
    unknownItem,           ///< no such record
    serverResponseBad,     ///< the reply is not what a lookup answers
    limitExceeded,         ///< the reply or an asset is larger than allowed
    assetFileNotFound,     ///< an asset's file could not be fetched
    internalError,         ///< the local file system failed
};

/// The name of a code ("unknownItem").
std::string_view toString(ErrorCode code);

/// A failed fetch; `what()` describes it and never holds the API token.
class Error : public std::runtime_error {
public:
    Error(ErrorCode code, const std::string& message, long httpStatus = 0)
        : std::runtime_error(message), code_(code), httpStatus_(httpStatus) {}
    /// The failure's kind.
    ErrorCode code() const { return code_; }
    /// The HTTP status of the reply at fault, or 0.
    long httpStatus() const { return httpStatus_; }

private:
    ErrorCode code_;
    long httpStatus_;
};

} // namespace ck
