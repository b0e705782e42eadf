#include "tests/support/sample_photos.h"

#include <cstdlib>

namespace vx::testing {

std::optional<std::filesystem::path> samplePhoto(const std::string& name) {
    const char* dir = std::getenv("VX_SAMPLE_PHOTOS");
    if (dir == nullptr) return std::nullopt;
    std::filesystem::path path = std::filesystem::path(dir) / name;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return path;
}

} // namespace vx::testing
