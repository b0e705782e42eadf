#include "tests/support/sample_photos.h"

#include <cstdlib>

namespace vx::testing {

std::optional<std::filesystem::path> samplePhoto(const std::string& name) {
    const char* dir = std::getenv("VX_SAMPLE_PHOTOS");
    if (dir == nullptr) return std::nullopt;
    std::filesystem::path path = std::filesystem::path(dir) / name;
    // A folder that cannot be read (a broken link, say) counts as absent: the test skips.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
}

} // namespace vx::testing
