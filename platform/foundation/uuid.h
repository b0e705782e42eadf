// Random (version 4) UUIDs, written in upper case as the platform writes them:
// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

/// A 128-bit universally unique identifier.
///
/// THREAD-SAFETY: a value type; `random` may be called from any thread.
class UUID {
public:
    /// The nil UUID (all zero).
    constexpr UUID() = default;
    /// A new random UUID from the system's cryptographic random source.
    static UUID random();
    /// The UUID a 36-character text stands for (either case), or nothing.
    static std::optional<UUID> parse(std::string_view text);

    /// The 36-character upper-case text.
    std::string uuidString() const;
    /// The sixteen bytes.
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace foundation

template <>
struct std::hash<foundation::UUID> {
    std::size_t operator()(const foundation::UUID& id) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : id.bytes())
            h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
