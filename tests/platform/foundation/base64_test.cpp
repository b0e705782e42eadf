/*
 * Checks Base64 in both directions against fixed pairs, then the refusals: strict decoding yields
 * an empty optional for malformed text, and whitespace is skipped only on request.
 */
#include "platform/foundation/base64.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    // Lengths 0 to 6 cover each padding form. Bytes fb ff split into the six-bit values 62, 63 and
    // 60, giving "+/8" plus one pad.
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {
        {bytesOf(""), ""},
        {bytesOf("f"), "Zg=="},
        {bytesOf("fo"), "Zm8="},
        {bytesOf("foo"), "Zm9v"},
        {bytesOf("foob"), "Zm9vYg=="},
        {bytesOf("fooba"), "Zm9vYmE="},
        {bytesOf("foobar"), "Zm9vYmFy"},
        {{0xfb, 0xff}, "+/8="},
        {{0x00, 0x10, 0x83}, "ABCD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(foundation::base64Encoded(c.bytes), c.text);
        EXPECT_EQ(foundation::base64Decoded(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, RefusesAnythingButStrictPaddedText) {
    for (const char* text : {"Zg", "Zg=", "Zm9", "Z===", "Zm=v", "=Zm9", "Zm9v====", "Zm9v\n",
                             "Zm 9v", "Zm9v\r\nYmFy", "Zm-_", "Zg==Zg==", "Zm9vYg=a"})
        EXPECT_FALSE(foundation::base64Decoded(text).has_value()) << text;
}

TEST(Base64, IgnoresWhitespaceBetweenCharactersOnlyWhenAsked) {
    using foundation::Base64Whitespace;
    EXPECT_EQ(foundation::base64Decoded("\n\tZm9v\r\n YmFy\n", Base64Whitespace::ignored),
              bytesOf("foobar"));
    EXPECT_FALSE(foundation::base64Decoded("Zm9v YmFy", Base64Whitespace::refused).has_value());
    // Skipping whitespace relaxes nothing else: a short final group, a foreign character or data
    // after padding still fails.
    for (const char* text : {"Zm9", "Zm 9v-", "Zg== Zg==", "!!!!"})
        EXPECT_FALSE(foundation::base64Decoded(text, Base64Whitespace::ignored).has_value())
            << text;
}

} // namespace
