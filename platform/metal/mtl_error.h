// The compute layer's error: a failed command buffer, library or texture load, with a code that
// says which kind of failure it was.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace mtl {

/// The kinds of failure.
enum class MTLErrorCode {
    internal,        ///< a kernel or filter failed while the command buffer ran
    invalidArgument, ///< a binding, size or descriptor that cannot be used
    fileNotFound,    ///< a library or texture file that is not there
    invalidFile,     ///< a library file that cannot be read as one
    outOfMemory,     ///< memory for a resource could not be had
};

/// The name of a code ("invalidArgument").
std::string_view toString(MTLErrorCode code);

/// A failure of the compute layer; `what()` says what went wrong.
class MTLError : public std::runtime_error {
public:
    MTLError(MTLErrorCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    /// The kind of failure.
    MTLErrorCode code() const { return code_; }

private:
    MTLErrorCode code_;
};

} // namespace mtl
