// Base64 with the standard alphabet and padding: the form the cloud function's request and reply
// carry images in, and the <data> of XML property lists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

/// `bytes` in base64: standard alphabet, padded with "=", no line breaks.
std::string base64Encoded(std::span<const std::uint8_t> bytes);

/// The bytes of strict base64 (standard alphabet, padded to a multiple of four, no whitespace or
/// other characters); nothing for anything else.
std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text);

/// Whether whitespace between the characters is allowed.
enum class Base64Whitespace { refused, ignored };

/// As the strict form, with whitespace (space, tab, CR, LF) between characters ignored when
/// asked: XML property lists wrap their data in lines.
std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text,
                                                       Base64Whitespace whitespace);

} // namespace foundation
