// UTF-8 decoding and encoding shared by the property-list, text and URL code of this folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace foundation::detail {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/// Decodes the scalar at `text[i]`, advancing `i`. Returns false (advancing past one byte) for an
/// invalid, overlong, surrogate or truncated sequence.
inline bool decodeUtf8(std::string_view text, std::size_t& i, char32_t& scalar) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        scalar = b0;
        ++i;
        return true;
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return false;
    }
    if (text.size() - i < length) {
        ++i;
        return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return false;
    }
    scalar = value;
    i += length;
    return true;
}

/// Appends the UTF-8 form of a valid scalar.
inline void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

/// True when every byte sequence of `text` is well-formed UTF-8.
inline bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    char32_t c;
    while (i < text.size())
        if (!decodeUtf8(text, i, c))
            return false;
    return true;
}

} // namespace foundation::detail
