// What the process knows about itself and its machine: environment variables, the machine
// identifier from `uname`, and the system's version.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace foundation {

/// THREAD-SAFETY: every function may be called from any thread, as long as no thread changes the
/// environment at the same time.
struct ProcessInfo {
    /// The value of the environment variable `name`, or nothing when it is not set.
    static std::optional<std::string> environmentValue(const std::string& name);
    /// All environment variables.
    static std::map<std::string, std::string> environment();
    /// The machine field of `uname` ("x86_64", "aarch64"), as UTF-8.
    static std::string machineIdentifier();
    /// The system's name from `uname` ("Linux").
    static std::string systemName();
    /// The system's version: VERSION_ID of /etc/os-release ("12"), else the kernel release.
    static std::string systemVersion();
    /// The system as people name it, for text shown to them and never compared: PRETTY_NAME of
    /// `osReleasePath` ("Debian GNU/Linux 12 (bookworm)"), else its NAME and VERSION_ID, else
    /// the system name and kernel release from `uname` ("Linux 6.1.0").
    static std::string systemDescription(const std::string& osReleasePath = "/etc/os-release");
};

/// A fixed-size text field of a system structure: its bytes up to the first NUL, or all
/// `capacity` bytes when there is none, decoded as UTF-8 with invalid sequences replaced by
/// U+FFFD. Never reads past `capacity`.
std::string decodeFixedTextField(const char* bytes, std::size_t capacity);

} // namespace foundation
