/*
 * Turns bytes into base64 text and back. Encoding packs three bytes into a 24-bit number and cuts
 * it into four 6-bit indices into the alphabet; decoding reverses this through a table derived
 * from the same alphabet at compile time, so the two directions cannot drift apart. Malformed text
 * yields nothing instead of partial bytes. The overload with a whitespace choice filters the text
 * at most and leaves all checking to the strict decoder.
 */
#include "platform/foundation/base64.h"

#include <array>

namespace foundation {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kInvalid = -1;

// The table has an entry for all 256 byte values, so a lookup needs no range check. Bytes outside
// the alphabet, "=" included, stay at kInvalid.
constexpr std::array<std::int8_t, 256> makeDecodingTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table)
        entry = kInvalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr std::array<std::int8_t, 256> kDecodingTable = makeDecodingTable();

} // namespace

std::string base64Encoded(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero. The single byte 0x4D gives n = 0x4D0000, indices 19
        // and 16, and so "TQ==".
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2)
            n |= std::uint32_t{bytes[i + 1]} << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text) {
    // This also guarantees that a non-empty text has the second-to-last character read below.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        ++padding;
        if (text[text.size() - 2] == '=')
            ++padding;
    }

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t padded = last ? padding : 0;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            std::int8_t value = 0;
            if (k >= 4 - padded) {
                // Only the trailing "=" counted above are allowed, and nothing after them.
                if (c != '=')
                    return std::nullopt;
            } else {
                // An "=" that is not part of the counted padding ends up here and is refused,
                // since the table marks it invalid.
                value = kDecodingTable[static_cast<unsigned char>(c)];
                if (value == kInvalid)
                    return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(value);
        }
        // The casts keep the low 8 bits. "TQ==" has padded = 2, so just the top byte, 0x4D, is
        // written.
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padded < 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padded < 1)
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text,
                                                       Base64Whitespace whitespace) {
    if (whitespace == Base64Whitespace::refused)
        return base64Decoded(text);
    // Whitespace has to go before the strict decoder tests the length, or line breaks would upset
    // the multiple of four.
    std::string compact;
    compact.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            compact += c;
    return base64Decoded(compact);
}

} // namespace foundation
