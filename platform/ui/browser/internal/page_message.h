// Messages from the page: JSON, parsed only when its nesting stays within a bound, so that no
// message can make a parse, a copy or a walk over it recurse deeper than that.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ui::browser {

/// The page's messages are flat objects and arrays of numbers; anything nested deeper than this
/// is not one of them.
constexpr std::size_t kMaximumMessageDepth = 8;
/// Inputs are small; anything bigger is not one of ours.
constexpr std::size_t kMaximumMessageBytes = 64 * 1024;

/// `text` as JSON, or nothing with `error` saying why: it nests objects and arrays deeper than
/// `maximumDepth`, or it does not parse.
std::optional<nlohmann::json> parsePageMessage(std::string_view text, std::string& error,
                                               std::size_t maximumDepth = kMaximumMessageDepth);

} // namespace ui::browser
