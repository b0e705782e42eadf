/*
 * Loads a small JSON file into memory and picks strings out of it. Each refusal is raised as a
 * JSONFileError, so callers have one type to catch.
 */
#include "platform/backend/net/json_file.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace net {

namespace {
constexpr std::uintmax_t maxFileBytes = 1 << 20;
}

nlohmann::json readJSONObjectFile(const std::filesystem::path& file) {
    std::error_code error;
    // The overload with an error code does not throw, so a missing file ends in the same exception
    // type as the other failures.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        throw JSONFileError("Cannot read " + file.string());
    if (size > maxFileBytes)
        throw JSONFileError(file.string() + " is too large");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw JSONFileError("Cannot read " + file.string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw JSONFileError("Cannot read " + file.string());
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // check catches together with arrays and plain values.
    nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        throw JSONFileError(file.string() + " does not hold a JSON object");
    }
    return root;
}

std::string stringEntry(const nlohmann::json& object, const char* key,
                        const std::filesystem::path& file) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_string()) {
        throw JSONFileError(file.string() + ": \"" + key + "\" must be a string");
    }
    return it->get<std::string>();
}

} // namespace net
