/*
 * Builds the backend settings from a JSON file. Options::load reads the root object, then takes
 * each key through a helper that checks it and reports a bad one through fail, naming the file and
 * key. The first problem ends the load, so no partly filled Options is returned.
 */
#include "platform/backend/options.h"

#include "platform/backend/net/http_client.h"
#include "platform/backend/net/json_file.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace backend {

namespace {

[[noreturn]] void fail(const std::filesystem::path& file, const char* key, const char* problem) {
    throw ConfigurationError("The backend configuration " + file.string() + ": \"" + key + "\" " +
                             problem);
}

// Returns nothing for an absent or null key, so that load keeps the default from the struct.
std::optional<std::chrono::milliseconds> milliseconds(const nlohmann::json& object, const char* key,
                                                      const std::filesystem::path& file) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    // The type test comes first because get would throw a JSON library exception on a string.
    // Fractions such as 1.5 are refused too, not rounded.
    if (!it->is_number_integer() || it->get<long long>() <= 0 ||
        it->get<long long>() > 86'400'000) {
        fail(file, key, "must be a whole number of milliseconds between 1 and 86400000");
    }
    return std::chrono::milliseconds(it->get<long long>());
}

std::string url(const nlohmann::json& object, const char* key, const std::filesystem::path& file) {
    std::string value = net::stringEntry(object, key, file);
    const std::string scheme = net::urlScheme(value);
    // An empty value passes, since it means the endpoint is not configured.
    if (!value.empty() && scheme != "https" && scheme != "http") {
        fail(file, key, "must be an http(s) URL");
    }
    return value;
}

// Accepts an empty string, so a missing project_id does not fail the load.
bool isProjectID(const std::string& id) {
    if (id.size() > 63)
        return false;
    for (char c : id) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

Options Options::load(const std::filesystem::path& file) {
    try {
        const nlohmann::json root = net::readJSONObjectFile(file);
        Options options;
        options.projectID = net::stringEntry(root, "project_id", file);
        if (!isProjectID(options.projectID)) {
            fail(file, "project_id", "may hold only letters, digits and '-'");
        }
        options.apiKey = net::stringEntry(root, "api_key", file);
        options.appID = net::stringEntry(root, "app_id", file);
        options.functionsURLTemplate = url(root, "functions_url_template", file);
        options.analyticsEndpoint = url(root, "analytics_endpoint", file);
        if (auto value = milliseconds(root, "connect_timeout_ms", file)) {
            options.connectTimeout = *value;
        }
        if (auto value = milliseconds(root, "functions_timeout_ms", file)) {
            options.functionsTimeout = *value;
        }
        if (auto value = milliseconds(root, "analytics_timeout_ms", file)) {
            options.analyticsTimeout = *value;
        }
        return options;
    } catch (const net::JSONFileError& error) {
        // Only file and string errors are translated here. A ConfigurationError thrown by fail is
        // not a JSONFileError and passes through unchanged.
        throw ConfigurationError(std::string("The backend configuration: ") + error.what());
    }
}

} // namespace backend
