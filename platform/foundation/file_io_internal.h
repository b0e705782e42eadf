// Low-level file writes shared by the foundation sources; not part of the public layer.
#pragma once

#include <cstdint>
#include <span>

namespace foundation::internal {

/// Writes the whole buffer to the open file `fd`, again after an interrupted or partial write;
/// false with errno set (EIO when the system writes nothing and reports no error).
bool writeAll(int fd, std::span<const std::uint8_t> data);

} // namespace foundation::internal
