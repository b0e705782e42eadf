// Inline Markdown, as a text view shows a localised string: emphasis, strong emphasis, code
// spans, links, backslash escapes and entities, with every space and line break kept as written
// and no block structure (a "# " stays two characters).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

/// A stretch of text with one set of inline attributes.
struct MarkdownRun {
    std::string text;
    /// Inside `*x*` or `_x_`.
    bool emphasized = false;
    /// Inside `**x**` or `__x__`.
    bool stronglyEmphasized = false;
    /// Inside a code span.
    bool code = false;
    /// The link target, inside `[label](target)` or `<scheme:target>`.
    std::optional<std::string> link;

    friend bool operator==(const MarkdownRun&, const MarkdownRun&) = default;
};

/// The text could not be parsed (it is not valid UTF-8).
class MarkdownError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Parses `markdown` into runs, in order; adjacent runs always differ in their attributes.
/// cmark, the CommonMark reference parser, reads the inlines (so `snake_case_name` stays plain);
/// raw HTML stays text, and an image reads as "!" and a link. Throws `MarkdownError` for text
/// that is not valid UTF-8.
std::vector<MarkdownRun> parseInlineMarkdown(std::string_view markdown);

/// One block of a Markdown document, with its inline Markdown for `parseInlineMarkdown` (or a
/// text view) to read.
struct MarkdownBlock {
    enum class Kind { heading, paragraph, listItem };
    Kind kind = Kind::paragraph;
    /// The heading's level (1 for "# "), or how deep a list item is nested (1 at the top).
    int level = 0;
    /// A list item's marker: "3." (or "3)") in an ordered list, "•" in a bullet list.
    std::string marker;
    /// The block's text as written, without its heading or list marker.
    std::string inlineSource;

    friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
};

/// Splits `markdown` into its headings, paragraphs and list items, in order, as cmark reads the
/// block structure. A code or HTML block becomes a paragraph of its lines; a rule is left out.
/// Throws `MarkdownError` for text that is not valid UTF-8.
std::vector<MarkdownBlock> parseMarkdownBlocks(std::string_view markdown);

/// The runs' texts joined: what the reader sees.
std::string plainText(const std::vector<MarkdownRun>& runs);

} // namespace foundation
