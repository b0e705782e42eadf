// Low-level file writes shared by the foundation sources; not part of the public layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace foundation::internal {

/// Writes the whole buffer to the open file `fd`, again after an interrupted or partial write;
/// false with errno set (EIO when the system writes nothing and reports no error).
bool writeAll(int fd, std::span<const std::uint8_t> data);

/// Throws the filesystem error of `error` (an errno value) on `path`.
[[noreturn]] inline void fail(const std::string& what, const std::filesystem::path& path,
                              int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

/// Throws the filesystem error of `error` (an errno value) on a move from `from` to `to`.
[[noreturn]] inline void fail(const std::string& what, const std::filesystem::path& from,
                              const std::filesystem::path& to, int error) {
    throw std::filesystem::filesystem_error(what, from, to,
                                            std::error_code(error, std::generic_category()));
}

} // namespace foundation::internal
