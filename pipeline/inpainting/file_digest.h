// The SHA-256 digest of a file, to check downloaded code before it is used.
#pragma once

#include <filesystem>
#include <string>

namespace vx {

/// The file's SHA-256 digest as 64 lower-case hexadecimal digits. Throws
/// std::filesystem::filesystem_error when the file cannot be read.
std::string sha256OfFile(const std::filesystem::path& file);

} // namespace vx
