// Reading the clients' small JSON configuration files.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace net {

/// The configuration file could not be used; the message names the file, never its values.
class JSONFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The JSON object held by `file` (at most 1 MiB). Throws JSONFileError when the file is missing,
/// unreadable, too large, not JSON or not an object.
nlohmann::json readJSONObjectFile(const std::filesystem::path& file);

/// The string at `key` of `object`, empty when absent or null; throws JSONFileError naming the
/// file and the key when it holds anything else.
std::string stringEntry(const nlohmann::json& object, const char* key,
                        const std::filesystem::path& file);

} // namespace net
