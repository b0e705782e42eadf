/*
 * Turns a function call into one HTTP POST carrying JSON, and its outcome into a value or a
 * FunctionsError. Both forms of HTTPSCallable::call go through callWith, which checks the settings
 * and names, builds the URL, sends the request and reads the reply. It works from its arguments
 * alone, so the blocking form can run it on the caller's thread and the completion form on a pool
 * thread with copied settings. Functions only makes callables; its instances belong to a
 * BackendApp.
 */
#include "platform/backend/functions.h"

#include "platform/backend/backend_app.h"
#include "platform/backend/net/http_client.h"
#include "platform/concurrency/worker_pool.h"

#include <array>
#include <utility>

namespace backend {

namespace {

struct StatusEntry {
    FunctionsErrorCode code;
    std::string_view name;
};

// Read in both directions: errorFromReply looks up a code by name, statusName a name by code. A
// new code needs a row here and a larger array size; without a row statusName answers "UNKNOWN".
// The names are literals, so the views handed out stay valid.
constexpr std::array<StatusEntry, 17> statusTable{{
    {FunctionsErrorCode::ok, "OK"},
    {FunctionsErrorCode::cancelled, "CANCELLED"},
    {FunctionsErrorCode::unknown, "UNKNOWN"},
    {FunctionsErrorCode::invalidArgument, "INVALID_ARGUMENT"},
    {FunctionsErrorCode::deadlineExceeded, "DEADLINE_EXCEEDED"},
    {FunctionsErrorCode::notFound, "NOT_FOUND"},
    {FunctionsErrorCode::alreadyExists, "ALREADY_EXISTS"},
    {FunctionsErrorCode::permissionDenied, "PERMISSION_DENIED"},
    {FunctionsErrorCode::resourceExhausted, "RESOURCE_EXHAUSTED"},
    {FunctionsErrorCode::failedPrecondition, "FAILED_PRECONDITION"},
    {FunctionsErrorCode::aborted, "ABORTED"},
    {FunctionsErrorCode::outOfRange, "OUT_OF_RANGE"},
    {FunctionsErrorCode::unimplemented, "UNIMPLEMENTED"},
    {FunctionsErrorCode::internal, "INTERNAL"},
    {FunctionsErrorCode::unavailable, "UNAVAILABLE"},
    {FunctionsErrorCode::dataLoss, "DATA_LOSS"},
    {FunctionsErrorCode::unauthenticated, "UNAUTHENTICATED"},
}};

// Used where the reply names no known status itself. Statuses without a case become unknown, 502
// for example, while 200 to 299 give ok, which errorFromReply must then replace.
FunctionsErrorCode codeForHTTPStatus(long status) {
    if (status >= 200 && status < 300)
        return FunctionsErrorCode::ok;
    switch (status) {
    case 400:
        return FunctionsErrorCode::invalidArgument;
    case 401:
        return FunctionsErrorCode::unauthenticated;
    case 403:
        return FunctionsErrorCode::permissionDenied;
    case 404:
        return FunctionsErrorCode::notFound;
    case 409:
        return FunctionsErrorCode::aborted;
    case 429:
        return FunctionsErrorCode::resourceExhausted;
    case 499:
        return FunctionsErrorCode::cancelled;
    case 500:
        return FunctionsErrorCode::internal;
    case 501:
        return FunctionsErrorCode::unimplemented;
    case 503:
        return FunctionsErrorCode::unavailable;
    case 504:
        return FunctionsErrorCode::deadlineExceeded;
    default:
        return FunctionsErrorCode::unknown;
    }
}

// The service's error object, read leniently: a missing or unknown status falls back to what the
// HTTP status says, a missing message to the status name.
FunctionsError errorFromReply(const nlohmann::json& error, long httpStatus) {
    // An error object can arrive with a 2xx status, and a FunctionsError must not carry ok, so
    // such a reply starts as internal. For HTTP 200 with {"status": "NOT_FOUND"} the code goes
    // from ok to internal to notFound, and the message becomes "NOT_FOUND".
    FunctionsErrorCode code = codeForHTTPStatus(httpStatus);
    if (code == FunctionsErrorCode::ok)
        code = FunctionsErrorCode::internal;
    std::string message;
    nlohmann::json details = nullptr;
    if (error.is_object()) {
        if (auto status = error.find("status"); status != error.end() && status->is_string()) {
            // A name missing from the table matches no row and leaves the code taken from the HTTP
            // status.
            for (const auto& entry : statusTable) {
                if (entry.name == status->get_ref<const std::string&>())
                    code = entry.code;
            }
        }
        if (auto text = error.find("message"); text != error.end() && text->is_string()) {
            message = text->get<std::string>();
        }
        if (auto found = error.find("details"); found != error.end())
            details = *found;
    }
    // Checked a second time because the service's own status may be "OK", which the table has just
    // turned into ok.
    if (code == FunctionsErrorCode::ok)
        code = FunctionsErrorCode::internal;
    if (message.empty())
        message = std::string(statusName(code));
    return FunctionsError(code, message, httpStatus, std::move(details));
}

// These errors keep the default HTTP status of 0. Kinds without a case count as unavailable.
FunctionsError errorFromTransport(const net::HttpError& error) {
    switch (error.kind()) {
    case net::HttpError::Kind::timedOut:
        return FunctionsError(FunctionsErrorCode::deadlineExceeded,
                              std::string("The function call timed out (") + error.what() + ")");
    case net::HttpError::Kind::tooLarge:
        return FunctionsError(FunctionsErrorCode::resourceExhausted,
                              std::string("The function's reply is too large (") + error.what() +
                                  ")");
    case net::HttpError::Kind::invalidURL:
        return FunctionsError(FunctionsErrorCode::invalidArgument,
                              std::string("The function URL is not valid (") + error.what() + ")");
    default:
        return FunctionsError(FunctionsErrorCode::unavailable,
                              std::string("Could not reach the backend (") + error.what() + ")");
    }
}

bool isName(const std::string& text) {
    // Names go into the URL as they are: no '.', '/', '%' or anything else that changes a path.
    return net::isSafePathComponent(text, 63) && text.find('.') == std::string::npos;
}

void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
    // The search resumes after the inserted text, so a value that itself contains the placeholder
    // is not expanded again and cannot loop forever. With "{region}" at position 8 and the value
    // "us-central1" (11 characters), it resumes at 19.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

std::string functionURL(const Options& options, const std::string& region,
                        const std::string& name) {
    std::string url = options.functionsURLTemplate;
    replaceAll(url, "{region}", region);
    replaceAll(url, "{project}", options.projectID);
    // A template without "{name}" gets the name as its last segment, with a slash added only if it
    // does not end in one: "/fn/{region}" with region "eu" and name "ping" gives "/fn/eu/ping".
    if (url.find("{name}") != std::string::npos) {
        replaceAll(url, "{name}", name);
    } else {
        if (url.empty() || url.back() != '/')
            url += '/';
        url += name;
    }
    return url;
}

nlohmann::json callWith(const std::shared_ptr<const Options>& options, const std::string& problem,
                        const std::string& region, const std::string& name,
                        std::chrono::milliseconds timeout, const nlohmann::json& data) {
    // The checks run before anything is sent, so a bad setup or name fails at once. Null options
    // mean the app is not configured, and problem says why if a load failed.
    if (!options) {
        throw FunctionsError(FunctionsErrorCode::failedPrecondition,
                             problem.empty() ? "The backend is not configured"
                                             : "The backend is not configured: " + problem);
    }
    if (options->functionsURLTemplate.empty()) {
        throw FunctionsError(FunctionsErrorCode::failedPrecondition,
                             "No functions endpoint is configured for the backend");
    }
    if (!isName(region)) {
        throw FunctionsError(FunctionsErrorCode::invalidArgument, "Invalid functions region");
    }
    if (!isName(name)) {
        throw FunctionsError(FunctionsErrorCode::invalidArgument, "Invalid function name");
    }
    // A project is required only when the template has a place for it.
    if (options->projectID.empty() &&
        options->functionsURLTemplate.find("{project}") != std::string::npos) {
        throw FunctionsError(FunctionsErrorCode::failedPrecondition,
                             "No project is configured for the backend");
    }

    net::HttpRequest request;
    request.method = "POST";
    request.url = functionURL(*options, region, name);
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (!options->apiKey.empty())
        request.headers.emplace_back("X-Api-Key", options->apiKey);
    try {
        // Wraps the value as {"data": …}. dump throws on text that is not valid UTF-8, which is
        // reported as the caller's invalid argument.
        request.body = nlohmann::json{{"data", data}}.dump();
    } catch (const nlohmann::json::exception&) {
        throw FunctionsError(FunctionsErrorCode::invalidArgument,
                             "The call's data cannot be sent as JSON (invalid UTF-8 text)");
    }
    request.connectTimeout = options->connectTimeout;
    // A zero or negative timeout selects the configured one.
    request.totalTimeout = timeout.count() > 0 ? timeout : options->functionsTimeout;
    request.maxResponseBytes = options->maxReplyBytes;

    net::HttpResponse response;
    try {
        response = net::perform(request);
    } catch (const net::HttpError& error) {
        throw errorFromTransport(error);
    }

    // Parsing without exceptions yields a discarded value for a body that is not JSON. A 502 with
    // an HTML page therefore gets as far as the status check and is reported by its HTTP status,
    // not as a parse failure.
    const nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
    const bool success = response.status >= 200 && response.status <= 299;
    if (reply.is_object()) {
        // Looked at before the HTTP status, because the error object says more than the status
        // does and may also come with a 2xx reply. An "error" of null counts as no error.
        if (auto error = reply.find("error"); error != reply.end() && !error->is_null()) {
            throw errorFromReply(*error, response.status);
        }
    }
    if (!success) {
        throw FunctionsError(codeForHTTPStatus(response.status),
                             "The function call failed with HTTP status " +
                                 std::to_string(response.status),
                             response.status);
    }
    // Only 2xx replies get this far, so a body of the wrong shape is reported as internal.
    if (reply.is_discarded() || !reply.is_object()) {
        throw FunctionsError(FunctionsErrorCode::internal,
                             "The function's reply is not a JSON object", response.status);
    }
    auto result = reply.find("result");
    // Only a missing key fails; "result": null is a valid answer and is returned as null.
    if (result == reply.end()) {
        throw FunctionsError(FunctionsErrorCode::internal, "The function's reply has no result",
                             response.status);
    }
    return *result;
}

} // namespace

std::string_view statusName(FunctionsErrorCode code) {
    for (const auto& entry : statusTable) {
        if (entry.code == code)
            return entry.name;
    }
    return "UNKNOWN";
}

// Copies of the exception share one details object instead of copying the JSON. The pointer is set
// even without details, to a null JSON value, so details() can dereference it unchecked.
FunctionsError::FunctionsError(FunctionsErrorCode code, const std::string& message, long httpStatus,
                               nlohmann::json details)
    : std::runtime_error(message), code_(code), httpStatus_(httpStatus),
      details_(std::make_shared<const nlohmann::json>(std::move(details))) {}

// Callable only on an rvalue, because it moves the data out: use std::move(result).get(), once.
nlohmann::json CallResult::get() && {
    if (error)
        std::rethrow_exception(error);
    return std::move(data);
}

// The settings are read at each call, so a callable made before the app was configured works
// afterwards.
nlohmann::json HTTPSCallable::call(const nlohmann::json& data) const {
    return callWith(app_->options(), app_->configurationProblem(), region_, name_, timeout_, data);
}

void HTTPSCallable::call(nlohmann::json data, std::function<void(CallResult)> completion) const {
    // The job takes its own copy of the settings, so it never touches the app.
    concurrency::WorkerPool::shared().post(
        [options = app_->options(), problem = app_->configurationProblem(), region = region_,
         name = name_, timeout = timeout_, data = std::move(data),
         completion = std::move(completion)]() mutable {
            // Only callWith is inside the try. An exception from completion is thus not caught
            // here as a call error, and completion is not run a second time.
            CallResult result;
            try {
                result.data = callWith(options, problem, region, name, timeout, data);
            } catch (...) {
                result.error = std::current_exception();
            }
            completion(std::move(result));
        });
}

Functions& Functions::functions(const std::string& region) {
    return BackendApp::defaultApp().functions(region);
}

Functions& Functions::functions(BackendApp& app, const std::string& region) {
    return app.functions(region);
}

// The name is not checked here; callWith rejects a bad one when the call is made. The callable
// points to the app, not to this instance.
HTTPSCallable Functions::httpsCallable(const std::string& name) const {
    return HTTPSCallable(app_, region_, name);
}

} // namespace backend
