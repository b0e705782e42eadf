#include "tests/support/sample_photos.h"

#include <cstdlib>
#include <system_error>

namespace vx::testing {

std::optional<std::filesystem::path> samplePhoto(const std::string& name) {
    const char* dir = std::getenv("VX_SAMPLE_PHOTOS");
    if (dir == nullptr)
        return std::nullopt;
    std::filesystem::path path = std::filesystem::path(dir) / name;
    // A broken or looping link counts as absent, not as a failure of every test that asks.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    return path;
}

} // namespace vx::testing
