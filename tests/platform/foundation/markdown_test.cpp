/*
 * Markdown text is parsed in two ways and compared with the expected structure: inline text into
 * styled runs, and whole documents into headings, paragraphs and list items. The inline cases form
 * a parameterised suite whose expected runs are built by small helper functions. Separate tests
 * cover input that must throw, deep nesting and joining runs into plain text. Block parsing leaves
 * inline syntax untouched in inlineSource, so the two parsers can be checked apart from each
 * other.
 */
#include "platform/foundation/markdown.h"

#include <gtest/gtest.h>

namespace foundation {

// Found by GoogleTest through argument-dependent lookup, so it lives beside MarkdownRun.
void PrintTo(const MarkdownRun& run, std::ostream* out) {
    *out << "{\"" << run.text << "\"" << (run.emphasized ? " em" : "")
         << (run.stronglyEmphasized ? " strong" : "") << (run.code ? " code" : "")
         << (run.link ? " link=" + *run.link : "") << "}";
}

// The kind appears as its enum number, so a failure message has to be read against the order of
// MarkdownBlock::Kind.
void PrintTo(const MarkdownBlock& block, std::ostream* out) {
    *out << "{kind " << static_cast<int>(block.kind) << " level " << block.level << " \""
         << block.marker << "\" \"" << block.inlineSource << "\"}";
}

namespace {

// Builds any combination of styles, and the helpers below cover the common single ones. The values
// fill MarkdownRun by position, so reordering its fields would quietly swap the flags.
MarkdownRun run(std::string text, bool emphasized, bool strong, bool code = false,
                std::optional<std::string> link = std::nullopt) {
    return MarkdownRun{std::move(text), emphasized, strong, code, std::move(link)};
}
MarkdownRun plain(std::string text) {
    return run(std::move(text), false, false);
}
MarkdownRun strong(std::string text) {
    return run(std::move(text), false, true);
}
MarkdownRun emphasis(std::string text) {
    return run(std::move(text), true, false);
}
MarkdownRun code(std::string text) {
    return run(std::move(text), false, false, true);
}
MarkdownRun link(std::string text, std::string url) {
    return run(std::move(text), false, false, false, std::move(url));
}

// The name becomes part of the GoogleTest name, so it must be unique in the suite and hold only
// letters, digits and underscores.
struct MarkdownCase {
    const char* name;
    std::string markdown;
    std::vector<MarkdownRun> runs;
};

class InlineMarkdown : public ::testing::TestWithParam<MarkdownCase> {};

// The whole list is compared, so where a run begins and ends matters as well as its style:
// "snake_case_name" must come back as one run, not three.
TEST_P(InlineMarkdown, ParsesIntoRuns) {
    EXPECT_EQ(parseInlineMarkdown(GetParam().markdown), GetParam().runs);
}

// Some rows need working out. In "*foo**bar**baz*" the single star cannot pair with the double
// one, since 1 + 2 is a multiple of three and the double one could open or close, so "bar" nests
// as strong inside emphasis. "&#x41;" and "&#66;" are A and B, while "&copy" without its semicolon
// stays text. A backslash before a line break vanishes outside code but stays inside it. The row
// with a NUL passes the length 5, or the string would end after "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, InlineMarkdown,
    ::testing::Values(
        MarkdownCase{"plain", "Remove anything", {plain("Remove anything")}},
        MarkdownCase{"empty", "", {}},
        MarkdownCase{"strongLastWord", "Erase **anything**", {plain("Erase "), strong("anything")}},
        MarkdownCase{"strongUnderscores", "__Clean__ photos", {strong("Clean"), plain(" photos")}},
        MarkdownCase{"emphasisAndStrong",
                     "*one* and **two**",
                     {emphasis("one"), plain(" and "), strong("two")}},
        MarkdownCase{"both", "***both***", {run("both", true, true)}},
        MarkdownCase{"strongInsideEmphasis",
                     "*a **b** c*",
                     {emphasis("a "), run("b", true, true), emphasis(" c")}},
        MarkdownCase{"intrawordUnderscoreIsText", "snake_case_name", {plain("snake_case_name")}},
        MarkdownCase{
            "intrawordStar", "un**believ**able", {plain("un"), strong("believ"), plain("able")}},
        MarkdownCase{"spacedStarsAreText", "a ** b ** c", {plain("a ** b ** c")}},
        MarkdownCase{"unclosed", "**unclosed", {plain("**unclosed")}},
        MarkdownCase{"whitespaceKept",
                     "line one\n  **two**  \n\nend",
                     {plain("line one\n  "), strong("two"), plain("  \n\nend")}},
        MarkdownCase{"escapes", "\\*not\\* \\\\ \\q", {plain("*not* \\ \\q")}},
        MarkdownCase{"codeSpan", "run `**x**` now", {plain("run "), code("**x**"), plain(" now")}},
        MarkdownCase{"codeSpanPadding", "`` a`b ``", {code("a`b")}},
        MarkdownCase{"unmatchedBacktick", "a ` b", {plain("a ` b")}},
        MarkdownCase{"link",
                     "[tabler/tabler-icons](https://example.com/LICENSE)",
                     {link("tabler/tabler-icons", "https://example.com/LICENSE")}},
        MarkdownCase{"headingIsNotBlockSyntax",
                     "# [a/b](u)\nMIT",
                     {plain("# "), link("a/b", "u"), plain("\nMIT")}},
        MarkdownCase{"strongInsideLink",
                     "[**bold** label](u \"title\")",
                     {run("bold", false, true, false, "u"), link(" label", "u")}},
        MarkdownCase{"bracketsWithoutTarget", "[not a link] (x)", {plain("[not a link] (x)")}},
        MarkdownCase{"autolink",
                     "see <https://example.com/a>",
                     {plain("see "), link("https://example.com/a", "https://example.com/a")}},
        MarkdownCase{"angleTextIsText", "a <b> c", {plain("a <b> c")}},
        MarkdownCase{"entities", "&amp; &lt;&#x41;&#66;&copy", {plain("& <AB&copy")}},
        MarkdownCase{"ruleOfThree",
                     "*foo**bar**baz*",
                     {emphasis("foo"), run("bar", true, true), emphasis("baz")}},
        MarkdownCase{"punctuationFlanking", "**\"quoted\"**!", {strong("\"quoted\""), plain("!")}},
        // Block syntax and the spaces around line breaks are kept as written.
        MarkdownCase{"blockSyntaxIsText",
                     "- one\n> two\n1. three\n    four\n---\n```",
                     {plain("- one\n> two\n1. three\n    four\n---\n```")}},
        MarkdownCase{
            "leadingAndTrailingSpaces", "  **a**  ", {plain("  "), strong("a"), plain("  ")}},
        MarkdownCase{"emphasisAcrossLines",
                     "**a**\n_b_\r\n*c\nd*",
                     {strong("a"), plain("\n"), emphasis("b"), plain("\r\n"), emphasis("c\nd")}},
        MarkdownCase{"hardLineBreak",
                     "a\\\nb `c\\\nd` e\\\\\nf",
                     {plain("a\nb "), code("c\\\nd"), plain(" e\\\nf")}},
        MarkdownCase{"codeSpanKeepsLineBreaks", "`a\nb`", {code("a\nb")}},
        MarkdownCase{"definitionIsText", "[a]: u\n[a]", {plain("[a]: u\n[a]")}},
        MarkdownCase{"unicodeSpacesKept",
                     "\u2000**a**\u2001\u3000\n\u205F",
                     {plain("\u2000"), strong("a"), plain("\u2001\u3000\n\u205F")}},
        MarkdownCase{
            "nullKept", std::string("a\0*b*", 5), {plain(std::string("a\0", 2)), emphasis("b")}},
        MarkdownCase{"image", "![alt](p.png)", {plain("!"), link("alt", "p.png")}},
        MarkdownCase{"namedEntities", "&copy; &hellip;", {plain("\u00A9 \u2026")}},
        MarkdownCase{
            "emailAutolink", "<me@example.com>", {link("me@example.com", "mailto:me@example.com")}},
        MarkdownCase{"inlineHtmlIsText", "<b>bold</b>", {plain("<b>bold</b>")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InlineMarkdownErrors, InvalidUtf8IsAnError) {
    // C3 must be followed by a continuation byte, and '(' is not one. The parser throws and does
    // not drop or replace the byte.
    EXPECT_THROW(parseInlineMarkdown("bad \xC3( text"), MarkdownError);
}

TEST(InlineMarkdownErrors, TextHoldingEveryKindOfSpaceIsAnError) {
    // Line breaks reach the parser as spaces the text does not hold; one holding all of them
    // cannot be read as written.
    std::string text = "**a**\n";
    // These are fifteen different spaces, each three bytes long in UTF-8. The resize below relies
    // on that: cutting 4 * 3 bytes removes exactly the last four, U+202F, U+205F, U+3000 and
    // U+1680, and never half a character.
    for (const char* space :
         {"\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
          "\u2009", "\u200A", "\u202F", "\u205F", "\u3000", "\u1680"})
        text += space;
    EXPECT_THROW(parseInlineMarkdown(text), MarkdownError);
    text.resize(text.size() - 4 * 3); // four kinds left, one per placeholder
    // Parsing works again once those four are free, and the first run is the strong "a" from the
    // start of the text.
    EXPECT_EQ(parseInlineMarkdown(text).front(), strong("a"));
}

// 2000 opening brackets around one "x" are each closed with a link target. The test asks only that
// the parser returns and yields something; how the nested links are split into runs is left open.
TEST(InlineMarkdownErrors, DeeplyNestedBracketsDoNotRecurseWithoutBound) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "[";
    text += "x";
    for (int i = 0; i < 2000; ++i)
        text += "](u)";
    const auto runs = parseInlineMarkdown(text);
    EXPECT_FALSE(runs.empty());
}

TEST(InlineMarkdown, PlainTextJoinsTheRuns) {
    // Styles and link targets are both dropped: the "(u)" leaves no trace, while the spaces
    // between the runs stay.
    EXPECT_EQ(plainText(parseInlineMarkdown("Erase **any** *thing* [here](u)")),
              "Erase any thing here");
}

// Each expected block gives kind, level, marker and inline source. The level is the heading's
// depth or the list's nesting, starting at 1, and 0 for paragraphs. A list marker keeps the
// written number and its delimiter, such as "4)", while bullets become U+2022. A wrapped item
// keeps its line break but loses the indentation. Fenced code turns into a paragraph without its
// fences, and a rule gives no block at all. In "Sub\n---" the dashes make a level 2 heading, not a
// rule.
TEST(MarkdownBlocks, SplitsHeadingsParagraphsAndListItems) {
    using Kind = MarkdownBlock::Kind;
    struct Case {
        const char* name;
        const char* markdown;
        std::vector<MarkdownBlock> expected;
    };
    const Case cases[] = {
        {"heading with a link, then two paragraphs",
         "# [a/b](https://x.example/L)\n\nMIT License\n\nline one\nline *two*",
         {{Kind::heading, 1, "", "[a/b](https://x.example/L)"},
          {Kind::paragraph, 0, "", "MIT License"},
          {Kind::paragraph, 0, "", "line one\nline *two*"}}},
        {"closing hashes and a setext heading",
         "## Title ##\n\nSub\n---",
         {{Kind::heading, 2, "", "Title"}, {Kind::heading, 2, "", "Sub"}}},
        {"ordered list starting at 3, with a wrapped item",
         "3. first\n4) no\n\n3. x\n4. second\n   goes on",
         {{Kind::listItem, 1, "3.", "first"},
          {Kind::listItem, 1, "4)", "no"},
          {Kind::listItem, 1, "3.", "x"},
          {Kind::listItem, 1, "4.", "second\ngoes on"}}},
        {"nested bullets",
         "- a\n  - b",
         {{Kind::listItem, 1, "\u2022", "a"}, {Kind::listItem, 2, "\u2022", "b"}}},
        {"code block and rule",
         "```\n# not a heading\n```\n\n***",
         {{Kind::paragraph, 0, "", "# not a heading"}}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseMarkdownBlocks(c.markdown), c.expected) << c.name;
    // FF is never valid in UTF-8, so the block parser refuses the text with the same error type as
    // the inline one.
    EXPECT_THROW(parseMarkdownBlocks("a\xFF"), MarkdownError);
}

} // namespace
} // namespace foundation
