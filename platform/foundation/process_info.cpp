/*
 * Reads the environment and the operating system's identity afresh on each call, caching nothing.
 * System text comes from an os-release file, scanned once per key, or from `uname`, whose
 * fixed-size fields pass through the bounded decoder. The version and description lookups try
 * os-release first and fall back to `uname` when it gives an empty value; if `uname` fails as
 * well, they return "unknown".
 */
#include "platform/foundation/process_info.h"

#include "platform/foundation/text.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/utsname.h>

extern char** environ;

namespace foundation {

std::optional<std::string> ProcessInfo::environmentValue(const std::string& name) {
    // A variable set to nothing yields an empty string, not nullopt.
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    return std::nullopt;
}

std::map<std::string, std::string> ProcessInfo::environment() {
    std::map<std::string, std::string> variables;
    // `environ` itself can be null, for example after `clearenv`, so the pointer is tested before
    // it is dereferenced.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        // Splits at the first '=', so "A=b=c" gives "A" and "b=c"; for a repeated name `emplace`
        // keeps the earliest entry.
        variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

std::string decodeFixedTextField(const char* bytes, std::size_t capacity) {
    const void* nul = std::memchr(bytes, '\0', capacity);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : capacity;
    return sanitizedUtf8(std::string_view(bytes, length));
}

std::string ProcessInfo::machineIdentifier() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return "unknown";
    return decodeFixedTextField(names.machine, sizeof names.machine);
}

std::string ProcessInfo::systemName() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return "unknown";
    return decodeFixedTextField(names.sysname, sizeof names.sysname);
}

namespace {

// The os-release value under `key`, its shell quotes taken off; empty when absent or unreadable.
std::string osReleaseValue(const std::string& path, const std::string& key) {
    std::ifstream release(path);
    std::string line;
    // With the '=' included and the match anchored at the line start, "NAME" matches neither
    // "PRETTY_NAME=" nor "NAME_X=".
    const std::string prefix = key + "=";
    while (std::getline(release, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string value = line.substr(prefix.size());
        // The size test keeps a lone quote from counting as both opening and closing; backslash
        // escapes inside the quotes stay as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // The first matching line wins, even when its value is empty, which callers treat like an
        // absent key.
        return sanitizedUtf8(value);
    }
    return {};
}

} // namespace

std::string ProcessInfo::systemVersion() {
    if (std::string value = osReleaseValue("/etc/os-release", "VERSION_ID"); !value.empty())
        return value;
    struct utsname names {};
    if (::uname(&names) != 0)
        return "unknown";
    return decodeFixedTextField(names.release, sizeof names.release);
}

std::string ProcessInfo::systemDescription(const std::string& osReleasePath) {
    if (std::string pretty = osReleaseValue(osReleasePath, "PRETTY_NAME"); !pretty.empty())
        return pretty;
    std::string name = osReleaseValue(osReleasePath, "NAME");
    if (!name.empty()) {
        if (std::string version = osReleaseValue(osReleasePath, "VERSION_ID"); !version.empty())
            name += " " + version;
        return name;
    }
    struct utsname names {};
    if (::uname(&names) != 0)
        return "unknown";
    return decodeFixedTextField(names.sysname, sizeof names.sysname) + " " +
           decodeFixedTextField(names.release, sizeof names.release);
}

} // namespace foundation
