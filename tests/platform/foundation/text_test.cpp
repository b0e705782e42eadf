/*
 * These tests feed UTF-8 strings and single code points to the text functions and compare the
 * results with tables worked out by hand. They go from splitting text into user-perceived
 * characters, through the category of a scalar, to sets of scalars, and then to the trimming and
 * replacing that take such a set. The byte constants at the top are shared between the tests, so a
 * change to one moves several expectations. Malformed bytes are tried both in the splitting and in
 * the UTF-8 tests, where U+FFFD stands in for them.
 */
#include "platform/foundation/text.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

// Spelled out as bytes so the tests do not depend on how an editor normalises accents.
const std::string kCombiningE = "e\xCC\x81";                        // e + U+0301
const std::string kFrenchFlag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"; // U+1F1EB U+1F1F7
// Three emoji, U+1F468, U+1F469 and U+1F467, held together by two U+200D joiners: 4 + 3 + 4 + 3 +
// 4 = 18 bytes that must count as one character.
const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kThumbsUpMedium = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // U+1F44D U+1F3FD
const std::string kHeartEmoji = "\xE2\x9D\xA4\xEF\xB8\x8F";             // U+2764 U+FE0F

TEST(Graphemes, UserPerceivedCharactersStayWhole) {
    struct Case {
        std::string text;
        std::vector<std::string> clusters;
    };
    // Two flags in a row are four regional indicators, which pair off from the left into two
    // clusters. CR LF is one cluster, while the LF after it stands alone. The literal with the
    // invalid byte is split because a hex escape takes as many hex digits as follow, and b is one.
    const Case cases[] = {
        {"", {}},
        {"ab", {"a", "b"}},
        {"caf" + kCombiningE + "!", {"c", "a", "f", kCombiningE, "!"}},
        {kFrenchFlag + kFrenchFlag, {kFrenchFlag, kFrenchFlag}},
        {kFamily + "x", {kFamily, "x"}},
        {kThumbsUpMedium, {kThumbsUpMedium}},
        {"\r\n\n", {"\r\n", "\n"}},
        {"a\xFF"
         "b",
         {"a", "\xEF\xBF\xBD", "b"}}, // an invalid byte becomes U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeClusters(c.text), c.clusters) << c.text;
        // The count is checked against the same list, so counting and splitting cannot drift
        // apart.
        EXPECT_EQ(graphemeCount(c.text), c.clusters.size()) << c.text;
    }
}

TEST(Graphemes, PrefixCutsBetweenCharactersNeverInside) {
    // Six characters: a, b, the accented e, the family, c and d. A prefix of 3 is therefore 5
    // bytes long, and a length past the end gives the whole text.
    const std::string text = "ab" + kCombiningE + kFamily + "cd";
    EXPECT_EQ(graphemePrefix(text, 0), "");
    EXPECT_EQ(graphemePrefix(text, 3), "ab" + kCombiningE);
    EXPECT_EQ(graphemePrefix(text, 4), "ab" + kCombiningE + kFamily);
    EXPECT_EQ(graphemePrefix(text, 100), text);
    const std::string fifty(50, 'x');
    EXPECT_EQ(graphemePrefix(fifty, 36), std::string(36, 'x'));
}

TEST(GeneralCategories, ClassifyScalars) {
    struct Case {
        char32_t scalar;
        GeneralCategory category;
        // Whether the category counts as alphanumeric: in this table letters, marks and numbers
        // do, including the fraction U+00BD and the Roman numeral U+2167, while punctuation,
        // separators, symbols and the rest do not.
        bool alphanumeric;
    };
    const Case cases[] = {
        {U'a', GeneralCategory::lowercaseLetter, true},
        {U'Z', GeneralCategory::uppercaseLetter, true},
        {U'\u00E9', GeneralCategory::lowercaseLetter, true},
        {U'\u4E2D', GeneralCategory::otherLetter, true},
        {U'\u0301', GeneralCategory::nonspacingMark, true},
        {U'7', GeneralCategory::decimalNumber, true},
        {U'\u00BD', GeneralCategory::otherNumber, true},
        {U'\u2167', GeneralCategory::letterNumber, true},
        {U'_', GeneralCategory::connectorPunctuation, false},
        {U'-', GeneralCategory::dashPunctuation, false},
        {U'.', GeneralCategory::otherPunctuation, false},
        {U' ', GeneralCategory::spaceSeparator, false},
        {U'\u2028', GeneralCategory::lineSeparator, false},
        {U'\n', GeneralCategory::control, false},
        {U'\u200D', GeneralCategory::format, false},
        {U'\U0001F600', GeneralCategory::otherSymbol, false},
        {U'\U0001F1EB', GeneralCategory::otherSymbol, false},
        {U'\U0001F3FD', GeneralCategory::modifierSymbol, false},
        {U'$', GeneralCategory::currencySymbol, false},
        {U'+', GeneralCategory::mathSymbol, false},
        {U'\uE000', GeneralCategory::privateUse, false},
    };
    for (const auto& c : cases) {
        // The cast makes a failure print the code point as a hex number; from C++20 on, a narrow
        // stream does not accept a char32_t.
        EXPECT_EQ(generalCategory(c.scalar), c.category)
            << std::hex << static_cast<std::uint32_t>(c.scalar);
        EXPECT_EQ(isAlphanumericCategory(generalCategory(c.scalar)), c.alphanumeric);
        // The ready-made set must give the same answer as the category rule, so the two are
        // compared with one expected value.
        EXPECT_EQ(CharacterSet::alphanumerics().contains(c.scalar), c.alphanumeric)
            << std::hex << static_cast<std::uint32_t>(c.scalar);
    }
}

TEST(GeneralCategories, WholeCharactersOfLettersAndMarksAreAlphanumericEmojiAndFlagsAreNot) {
    const auto& set = CharacterSet::alphanumerics();
    // Both scalars, the letter and the combining mark, have to be in the set; one scalar outside
    // it makes the answer false.
    EXPECT_TRUE(consistsOf(kCombiningE, set));
    EXPECT_TRUE(consistsOf("\xC3\xA9"
                           "9",
                           set));
    EXPECT_FALSE(consistsOf(kFrenchFlag, set));
    EXPECT_FALSE(consistsOf(kThumbsUpMedium, set));
    EXPECT_FALSE(consistsOf(kHeartEmoji, set))
        << "the variation selector is a mark, the heart is not";
    EXPECT_FALSE(consistsOf(kFamily, set));
    EXPECT_FALSE(consistsOf("_", set));
}

TEST(CharacterSets, NewlinesAndWhitespace) {
    // Seven scalars end a line. Tab and the no-break space are blank but do not, which keeps them
    // out of this set.
    for (char32_t c : {U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u2028', U'\u2029'})
        EXPECT_TRUE(CharacterSet::newlines().contains(c))
            << std::hex << static_cast<std::uint32_t>(c);
    for (char32_t c : {U'\t', U' ', U'a', U'\u00A0'})
        EXPECT_FALSE(CharacterSet::newlines().contains(c));
    for (char32_t c : {U'\t', U' ', U'\u00A0', U'\u3000', U'\n', U'\u2029'})
        EXPECT_TRUE(CharacterSet::whitespacesAndNewlines().contains(c));
    // Tab and line feed tell the two whitespace sets apart: whitespaces holds only the first of
    // them, whitespacesAndNewlines holds both.
    EXPECT_TRUE(CharacterSet::whitespaces().contains(U'\t'));
    EXPECT_FALSE(CharacterSet::whitespaces().contains(U'\n'));
    EXPECT_FALSE(CharacterSet::whitespacesAndNewlines().contains(U'\u200B'))
        << "zero width space is a format character";
}

TEST(CharacterSets, AlgebraKeepsRangesExact) {
    const CharacterSet digits = CharacterSet::range('0', '9');
    const CharacterSet noFive = digits.removing("5");
    EXPECT_TRUE(noFive.contains('4'));
    EXPECT_FALSE(noFive.contains('5'));
    EXPECT_TRUE(noFive.contains('6'));
    // Taking 5 out of 0 to 9 leaves two runs, 0 to 4 and 6 to 9.
    EXPECT_EQ(noFive.ranges().size(), 2u);
    // Putting 5 back closes the gap, and the result must equal the single run it came from.
    EXPECT_EQ(noFive.inserting("5"), digits);
    EXPECT_EQ(digits.inverted().inverted(), digits);
    EXPECT_FALSE(digits.inverted().contains('0'));
    // The complement reaches from 0 up to 0x10FFFF, the last code point, so both extremes are
    // tried.
    EXPECT_TRUE(digits.inverted().contains(0x10FFFF));
    EXPECT_TRUE(CharacterSet().inverted().contains(0));
    // The order of the listed characters does not matter, and neighbours equal the range that
    // covers them, both ends included.
    EXPECT_EQ(CharacterSet::characters("cab"), CharacterSet::range('a', 'c'));
}

TEST(Trimming, RemovesOnlyTheEnds) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Text made only of blanks trims to nothing, and blanks between words stay. In the last case
    // the trailing space goes but the combining mark before it remains.
    const Case cases[] = {
        {"  two words \n", "two words"},
        {"\t\r\n", ""},
        {"", ""},
        {"inner  space", "inner  space"},
        {"\xE2\x80\xA8"
         "a\xC2\x85",
         "a"}, // U+2028 and U+0085 are newlines
        {"\xC2\xA0"
         "a\xE3\x80\x80",
         "a"}, // no-break and ideographic spaces
        {" " + kCombiningE + " ", kCombiningE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimmingCharacters(c.text, CharacterSet::whitespacesAndNewlines()), c.expected);
}

TEST(Replacing, EachNewlineScalarBecomesOneSpace) {
    // Each scalar is replaced by itself, so CR LF turns into two spaces, and the tab stays because
    // it is no newline. The literal is broken before "eight" since e would extend the hex escape.
    const std::string text = "one\r\ntwo\nthree\vfour\ffive\xC2\x85six\xE2\x80\xA8seven\xE2\x80\xA9"
                             "eight\ttab";
    EXPECT_EQ(replacingCharacters(text, CharacterSet::newlines(), " "),
              "one  two three four five six seven eight\ttab");
}

TEST(Utf8, RepairAndScalars) {
    EXPECT_TRUE(isValidUtf8("plain \xC3\xA9"));
    // In order: a lead byte with nothing after it, an overlong form of the slash, the surrogate
    // U+D800, U+110000, which is one past the last code point, and a byte that UTF-8 does not use.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
        EXPECT_TRUE(isValidUtf8(sanitizedUtf8(bad)));
    }
    // The lead byte is replaced alone; the b after it is no continuation byte and must survive.
    EXPECT_EQ(sanitizedUtf8("a\xC3"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(unicodeScalars(kCombiningE), (std::vector<char32_t>{U'e', U'\u0301'}));
    // A surrogate has no UTF-8 form, so it is written as U+FFFD.
    EXPECT_EQ(utf8({U'e', U'\u0301', 0xD800}), kCombiningE + "\xEF\xBF\xBD");
}

} // namespace
} // namespace foundation
