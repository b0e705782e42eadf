// Callable functions of the backend service: a function is called by name in a region with a
// JSON value and answers with one. Blocking and completion-callback forms.
//
// On the wire: POST to the function's URL (the app's functions URL template with the region and
// project filled in, the name as the last path segment) with the body {"data": <value>} and the
// headers "Content-Type: application/json" and, when a key is configured, "X-Api-Key". The reply
// {"result": <value>} gives the value; a reply holding "error" ({"message", "status", "details"})
// or a non-2xx status is the call's error.
//
//     auto& functions = backend::Functions::functions("us-central1");
//     backend::HTTPSCallable callable = functions.httpsCallable("removeWithMask");
//     nlohmann::json reply = callable.call({{"baseImageB64", base}, {"maskImageB64", mask}});
#pragma once

#include "platform/backend/options.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace backend {

class BackendApp;

/// What kind of failure a call met; the service's own status names, plus the client's.
enum class FunctionsErrorCode {
    ok,
    cancelled,
    unknown,
    invalidArgument,
    deadlineExceeded,
    notFound,
    alreadyExists,
    permissionDenied,
    resourceExhausted,
    failedPrecondition,
    aborted,
    outOfRange,
    unimplemented,
    internal,
    unavailable,
    dataLoss,
    unauthenticated,
};

/// The status name of a code as the service spells it ("INVALID_ARGUMENT").
std::string_view statusName(FunctionsErrorCode code);

/// A failed call. `what()` is the service's message, or the client's own description of a
/// transport failure; it never holds the API key.
class FunctionsError : public std::runtime_error {
public:
    FunctionsError(FunctionsErrorCode code, const std::string& message, long httpStatus = 0,
                   nlohmann::json details = nullptr);
    /// The failure's kind.
    FunctionsErrorCode code() const { return code_; }
    /// The reply's HTTP status, or 0 when there was no reply.
    long httpStatus() const { return httpStatus_; }
    /// The "details" of the service's error object, or null.
    const nlohmann::json& details() const { return *details_; }

private:
    FunctionsErrorCode code_;
    long httpStatus_;
    std::shared_ptr<const nlohmann::json> details_;
};

/// The outcome of a call made with a completion: the reply's data, or the error.
struct CallResult {
    /// The reply's "result" value (null on error).
    nlohmann::json data;
    /// The call's error (a FunctionsError), or null on success.
    std::exception_ptr error;
    /// The data, or rethrows the error.
    nlohmann::json get() &&;
};

/// One function of one `Functions` instance. Cheap to copy.
///
/// THREAD-SAFETY: calls may be made from any thread, several at once. The blocking `call` runs on
/// the calling thread; the completion of the other runs once on the shared worker pool.
class HTTPSCallable {
public:
    /// Calls the function with `data` and returns its reply's data; throws FunctionsError.
    /// Blocks for at most the connection and call time-outs.
    nlohmann::json call(const nlohmann::json& data) const;
    /// Starts the call on the shared worker pool and returns at once; `completion` runs exactly
    /// once, on a pool thread, with the data or the error. It must not throw.
    void call(nlohmann::json data, std::function<void(CallResult)> completion) const;

    /// Time allowed for the call; zero (the default) uses the configuration's functions time-out.
    void setTimeoutInterval(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    /// See setTimeoutInterval.
    std::chrono::milliseconds timeoutInterval() const { return timeout_; }
    /// The function's name.
    const std::string& name() const { return name_; }

private:
    friend class Functions;
    HTTPSCallable(const BackendApp& app, std::string region, std::string name)
        : app_(&app), region_(std::move(region)), name_(std::move(name)) {}

    const BackendApp* app_;
    std::string region_;
    std::string name_;
    std::chrono::milliseconds timeout_{0};
};

/// The callable functions of one app in one region. Instances are made by `functions` once per
/// app and region and live as long as their app (the default app's, for the process).
///
/// THREAD-SAFETY: `functions` may be called from any thread; when two threads ask for the same
/// region at once, both get the one instance. The instance is immutable.
class Functions {
public:
    /// The default app's instance for `region`, made on first use.
    static Functions& functions(const std::string& region);
    /// `app`'s instance for `region`, made on first use.
    static Functions& functions(BackendApp& app, const std::string& region);

    /// The function called `name` (letters, digits, '-' and '_'; other names fail when called).
    HTTPSCallable httpsCallable(const std::string& name) const;
    /// The region this instance calls.
    const std::string& region() const { return region_; }

private:
    friend class BackendApp;
    Functions(const BackendApp& app, std::string region) : app_(app), region_(std::move(region)) {}

    const BackendApp& app_;
    std::string region_;
};

} // namespace backend
