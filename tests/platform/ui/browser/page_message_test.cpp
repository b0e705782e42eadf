// Messages from the page are refused, with a reason, when they nest deeper than the bound or do
// not parse; the refusal comes before anything is built, so that even megabytes of nesting cost
// no recursion (the address sanitizer's smaller stacks overflowed at 30 KB of it).
#include "platform/ui/browser/internal/page_message.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

struct Case {
    const char* name;
    std::string text;
    // Empty when the message is accepted.
    std::string refusal;
};

TEST(PageMessage, NestingAndSyntaxDecideWhatIsAccepted) {
    const std::string tooDeep = "the message nests deeper than 8 levels";
    const Case cases[] = {
        {"a tap", R"({"type":"tap","id":12,"x":3.5,"y":4})", ""},
        {"an array of numbers in a field", R"({"modified":[1,2,3]})", ""},
        {"arrays at the bound", nested(8, "[", "]"), ""},
        {"objects and arrays at the bound", nested(4, R"({"a":[)", "]}"), ""},
        {"one level past the bound", nested(9, "[", "]"), tooDeep},
        {"objects past the bound", nested(9, R"({"a":)", "}"), tooDeep},
        {"30 KB of nested objects", nested(30 * 1024 / 5, R"({"a":)", "}"), tooDeep},
        {"a megabyte of open brackets", std::string(1 << 20, '['), tooDeep},
        {"brackets inside a string", R"({"text":"[[[[[[[[[[{{{{{{{{{{"})", ""},
        {"an escaped quote before brackets in a string", R"({"text":"\"[[[[[[[[[[\\"})", ""},
        {"broken JSON", R"({"type":)", "the message is not JSON"},
        {"closing brackets only", "]]]]]]]]]]]]", "the message is not JSON"},
        {"nothing", "", "the message is not JSON"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto parsed = ui::browser::parsePageMessage(c.text, error);
        if (c.refusal.empty()) {
            ASSERT_TRUE(parsed.has_value()) << c.name << ": " << error;
            EXPECT_EQ(*parsed, nlohmann::json::parse(c.text)) << c.name;
        } else {
            EXPECT_FALSE(parsed.has_value()) << c.name;
            EXPECT_EQ(error, c.refusal) << c.name;
        }
    }
}

} // namespace
