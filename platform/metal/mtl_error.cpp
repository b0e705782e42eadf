/*
 * Turns error codes into fixed texts that need no freeing.
 */
#include "platform/metal/mtl_error.h"

namespace mtl {

std::string_view toString(MTLErrorCode code) {
    switch (code) {
    case MTLErrorCode::internal:
        return "internal";
    case MTLErrorCode::invalidArgument:
        return "invalidArgument";
    case MTLErrorCode::fileNotFound:
        return "fileNotFound";
    case MTLErrorCode::invalidFile:
        return "invalidFile";
    case MTLErrorCode::outOfMemory:
        return "outOfMemory";
    }
    // Reached only by a value outside the enum, which a cast can produce.
    return "unknown";
}

} // namespace mtl
