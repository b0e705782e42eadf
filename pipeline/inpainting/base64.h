// Base64 with the standard alphabet and padding, no line breaks: the form the cloud function's
// request and reply carry images in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

/// `bytes` in base64: standard alphabet, padded with "=", no line breaks.
std::string base64Encoded(std::span<const std::uint8_t> bytes);

/// The bytes of strict base64 (standard alphabet, padded to a multiple of four, no whitespace or
/// other characters); nothing for anything else.
std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text);

} // namespace vx
