#include "platform/ui/browser/internal/page_message.h"

namespace ui::browser {

std::optional<nlohmann::json> parsePageMessage(std::string_view text, std::string& error,
                                               std::size_t maximumDepth) {
    // The nesting is measured before anything is built. Outside strings every bracket is
    // structure, so for text that parses this is the depth the parser would reach.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumDepth) {
                error = "the message nests deeper than " + std::to_string(maximumDepth) + " levels";
                return std::nullopt;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        error = "the message is not JSON";
        return std::nullopt;
    }
    return parsed;
}

} // namespace ui::browser
