// The app's one error type: an English message for developers, reported to the product-analytics
// service the moment it is made, so every internal failure leaves a record even when a caller
// later swallows it. The report goes through a hook the app installs with its analytics clients,
// so this library stays below the app.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vx {

/// An internal failure with a developer-facing message (never a localisation key; screens never
/// show it).
///
/// THREAD-SAFETY: `make` and `report` may be called from any thread; the value is immutable.
class GeneralError : public std::exception {
public:
    /// Makes the error and reports it once as a captured exception with {"message": message}.
    /// Making is the only way to create one: the same message made twice is reported twice.
    [[nodiscard]] static GeneralError make(std::string message);

    /// Makes and reports an error that has no caller to reach: the report is all that is left of
    /// it.
    static void report(std::string message);

    /// The message given to `make`.
    const std::string& message() const { return message_; }
    /// The error's description: the message itself.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    explicit GeneralError(std::string message) : message_(std::move(message)) {}
    std::string message_;
};

/// Receives every error as it is made.
using GeneralErrorReporter = std::function<void(const GeneralError&)>;

/// Replaces the process-wide reporter; an empty one drops the reports (the default). Errors being
/// made meanwhile go to the reporter they started with.
void installGeneralErrorReporter(GeneralErrorReporter reporter);

} // namespace vx
