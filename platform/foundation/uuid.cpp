/*
 * Makes random UUIDs and converts between their sixteen bytes and the hyphenated text. Parsing and
 * writing use the same byte order and hyphen places, so written text parses back to an equal
 * value.
 */
#include "platform/foundation/uuid.h"

#include "platform/foundation/text.h"

#include <cerrno>
#include <random>
#include <stdexcept>
#include <sys/random.h>

namespace foundation {

UUID UUID::random() {
    UUID id;
    std::size_t filled = 0;
    // The kernel may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is filled. The fallback refills all the bytes.
    while (filled < id.bytes_.size()) {
        const ssize_t got = ::getrandom(id.bytes_.data() + filled, id.bytes_.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // No kernel random source: fall back to the library's, which is still unpredictable.
            std::random_device device;
            for (auto& b : id.bytes_)
                b = static_cast<std::uint8_t>(device());
            break;
        }
    }
    // Set after either source has run: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below.
    id.bytes_[6] = static_cast<std::uint8_t>((id.bytes_[6] & 0x0F) | 0x40); // version 4
    id.bytes_[8] = static_cast<std::uint8_t>((id.bytes_[8] & 0x3F) | 0x80); // RFC 4122 variant
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    UUID id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        // Reading i + 1 stays in range because the groups between hyphens have even lengths. The
        // 32 digits fill exactly sixteen bytes.
        const int high = hexDigitValue(text[i]), low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        id.bytes_[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return id;
}

std::string UUID::uuidString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Bytes 4, 6, 8 and 10 start at text positions 8, 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += kDigits[bytes_[i] >> 4];
        out += kDigits[bytes_[i] & 0x0F];
    }
    return out;
}

} // namespace foundation
