/*
 * Reads the model download's settings from a JSON file and refuses them unless each entry is
 * usable. The bundle overload only finds the file and hands it to the path overload, which checks
 * size, syntax, entries and digest in that order. The first problem met is thrown, so a returned
 * value has passed every check.
 */
#include "pipeline/inpainting/model_download_settings.h"

#include "platform/foundation/bundle.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vx {

namespace {

// Settings files are a few hundred bytes; anything much larger is not one.
constexpr std::uintmax_t kMaxSettingsBytes = 64 * 1024;

} // namespace

bool ModelDownloadSettings::isValidDigest(const std::string& digest) {
    return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

ModelDownloadSettings ModelDownloadSettings::load(const std::filesystem::path& file) {
    // Builds the exception without throwing it, so each call site shows its own throw and each
    // message names the file.
    auto fail = [&](const std::string& problem) {
        return std::runtime_error("The model download settings " + file.string() + ": " + problem);
    };
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        throw fail("cannot be read (" + error.message() + ")");
    // The size is tested before parsing, so an oversized file is never read into memory.
    if (size > kMaxSettingsBytes)
        throw fail("too large");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw fail("cannot be opened");
    // With exceptions switched off, malformed JSON comes back as a discarded value and is reported
    // through fail like the other problems.
    const nlohmann::json root = nlohmann::json::parse(in, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        throw fail("not a JSON object");

    auto text = [&](const char* key) {
        auto it = root.find(key);
        if (it == root.end() || !it->is_string() || it->get<std::string>().empty())
            throw fail(std::string("\"") + key + "\" must be a non-empty string");
        return it->get<std::string>();
    };
    ModelDownloadSettings settings;
    settings.containerIdentifier = text("container_identifier");
    settings.recordName = text("record_name");
    settings.sha256 = text("sha256");
    // Lower-casing must precede the check, since isValidDigest refuses A to F. The unsigned char
    // parameter keeps negative values away from tolower, where they would be undefined behaviour.
    std::transform(settings.sha256.begin(), settings.sha256.end(), settings.sha256.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!isValidDigest(settings.sha256))
        throw fail("\"sha256\" must be 64 hexadecimal digits");
    return settings;
}

ModelDownloadSettings ModelDownloadSettings::load(const foundation::Bundle& bundle) {
    const auto file = bundle.path("ModelDownload", "json");
    if (!file)
        throw std::runtime_error("The resources at " + bundle.resourcePath().string() +
                                 " hold no ModelDownload.json");
    return load(*file);
}

} // namespace vx
