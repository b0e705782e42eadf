#include "platform/foundation/markdown.h"

#include "platform/foundation/internal/unicode.h"

#include <algorithm>
#include <array>
#include <cmark.h>
#include <cstdlib>
#include <memory>

namespace foundation {

namespace {

// cmark parses documents: a line break ends a paragraph or starts a heading, list or quote, and
// the spaces around line breaks are dropped. Strings are shown inline with every space and line
// break as written, so the characters that carry block structure go to cmark as placeholders it
// reads as plain Unicode spaces (which flank emphasis as a line break does), and come back after
// parsing. The placeholders are chosen among characters the text does not contain.
enum Placeholder : std::size_t {
    kEdge,          // before and after the text: no block syntax starts, no space is trimmed
    kLineFeed,      // '\n'
    kReturn,        // '\r'
    kHardLineBreak, // an unescaped backslash right before '\n'
    kNull,          // U+0000, which cmark would replace
    kPlaceholderCount
};

// Unicode space separators, which cmark takes for whitespace inside a line and never for
// indentation or line ends.
constexpr std::array<char32_t, 15> kSpaceCandidates = {0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009,
                                                       0x200A, 0x202F, 0x205F, 0x3000, 0x1680};
// Private-use scalars are neither space nor punctuation, as U+0000 is neither.
constexpr char32_t kFirstPrivateUse = 0xE000;
constexpr char32_t kLastPrivateUse = 0xF8FF;

struct Placeholders {
    std::array<std::string, kPlaceholderCount> text;
};

// Throws when the text holds every candidate; no real string comes near.
Placeholders choosePlaceholders(std::string_view markdown) {
    const auto absent = [&](char32_t c) {
        std::string encoded;
        detail::appendUtf8(encoded, c);
        return markdown.find(encoded) == std::string_view::npos ? encoded : std::string();
    };
    Placeholders chosen;
    std::size_t next = 0;
    for (std::size_t slot = kEdge; slot < kNull; ++slot) {
        while (next < kSpaceCandidates.size() && chosen.text[slot].empty())
            chosen.text[slot] = absent(kSpaceCandidates[next++]);
        if (chosen.text[slot].empty())
            throw MarkdownError("Markdown text holds too many kinds of space to be parsed");
    }
    for (char32_t c = kFirstPrivateUse; c <= kLastPrivateUse && chosen.text[kNull].empty(); ++c)
        chosen.text[kNull] = absent(c);
    if (chosen.text[kNull].empty())
        throw MarkdownError("Markdown text holds too many private-use characters to be parsed");
    return chosen;
}

std::string encode(std::string_view markdown, const Placeholders& placeholders) {
    std::string out = placeholders.text[kEdge];
    out.reserve(markdown.size() + 16);
    for (std::size_t i = 0; i < markdown.size(); ++i) {
        const char c = markdown[i];
        if (c == '\\' && i + 1 < markdown.size() && markdown[i + 1] == '\n') {
            out += placeholders.text[kHardLineBreak];
            ++i;
        } else if (c == '\\' && i + 1 < markdown.size() && markdown[i + 1] == '\\') {
            // An escaped backslash starts no line break.
            out += "\\\\";
            ++i;
        } else if (c == '\n') {
            out += placeholders.text[kLineFeed];
        } else if (c == '\r') {
            out += placeholders.text[kReturn];
        } else if (c == '\0') {
            out += placeholders.text[kNull];
        } else {
            out += c;
        }
    }
    out += placeholders.text[kEdge];
    return out;
}

// Restores what the placeholders stand for. A hard line break keeps its line break in text and
// its backslash too in code, where backslashes are literal.
std::string decode(std::string_view text, const Placeholders& placeholders, bool literal) {
    static constexpr std::array<std::string_view, kPlaceholderCount> kText = {
        "", "\n", "\r", "\n", std::string_view("\0", 1)};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        // Every placeholder starts with a byte of 0xE1 or more, which plain ASCII never is.
        if (static_cast<unsigned char>(text[i]) >= 0xE1) {
            for (std::size_t slot = 0; slot < kPlaceholderCount; ++slot) {
                const std::string& p = placeholders.text[slot];
                if (text.compare(i, p.size(), p) == 0) {
                    out += (slot == kHardLineBreak && literal) ? std::string_view("\\\n")
                                                               : kText[slot];
                    i += p.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IteratorDeleter {
    void operator()(cmark_iter* iterator) const { cmark_iter_free(iterator); }
};

class RunBuilder {
public:
    void append(std::string text, bool code) {
        if (text.empty())
            return;
        MarkdownRun run{std::move(text), emphasis_ > 0, strong_ > 0, code,
                        links_.empty() ? std::nullopt : std::optional(links_.back())};
        if (!runs_.empty()) {
            MarkdownRun& last = runs_.back();
            if (last.emphasized == run.emphasized &&
                last.stronglyEmphasized == run.stronglyEmphasized && last.code == run.code &&
                last.link == run.link) {
                last.text += run.text;
                return;
            }
        }
        runs_.push_back(std::move(run));
    }

    int emphasis_ = 0;
    int strong_ = 0;
    std::vector<std::string> links_;
    std::vector<MarkdownRun> runs_;
};

const char* literalOf(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal ? literal : "";
}

} // namespace

std::vector<MarkdownRun> parseInlineMarkdown(std::string_view markdown) {
    if (!detail::isValidUtf8(markdown))
        throw MarkdownError("Markdown text is not valid UTF-8");
    const Placeholders placeholders = choosePlaceholders(markdown);
    const std::string source = encode(markdown, placeholders);
    std::unique_ptr<cmark_node, NodeDeleter> document(
        cmark_parse_document(source.data(), source.size(), CMARK_OPT_DEFAULT));
    if (!document)
        throw MarkdownError("Markdown text could not be parsed");
    std::unique_ptr<cmark_iter, IteratorDeleter> iterator(cmark_iter_new(document.get()));

    RunBuilder builder;
    cmark_event_type event;
    while ((event = cmark_iter_next(iterator.get())) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(iterator.get());
        const int step = event == CMARK_EVENT_ENTER ? 1 : -1;
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
            // Raw HTML is not interpreted: it reads as written.
            builder.append(decode(literalOf(node), placeholders, false), false);
            break;
        case CMARK_NODE_CODE:
            builder.append(decode(literalOf(node), placeholders, true), true);
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            builder.append("\n", false);
            break;
        case CMARK_NODE_EMPH:
            builder.emphasis_ += step;
            break;
        case CMARK_NODE_STRONG:
            builder.strong_ += step;
            break;
        case CMARK_NODE_IMAGE:
        case CMARK_NODE_LINK:
            if (event == CMARK_EVENT_ENTER) {
                // An image inline is its "!" and a link to the picture, with the alt text as label.
                if (cmark_node_get_type(node) == CMARK_NODE_IMAGE)
                    builder.append("!", false);
                const char* url = cmark_node_get_url(node);
                builder.links_.push_back(decode(url ? url : "", placeholders, true));
            } else {
                builder.links_.pop_back();
            }
            break;
        default:
            // Blocks: the placeholders keep the text to one paragraph.
            break;
        }
    }
    return std::move(builder.runs_);
}

namespace {

// The source from (line, column) to (endLine, endColumn), 1-based and inclusive as cmark counts
// them; continuation lines lose their indentation, which only nesting gave them.
std::string sourceRange(const std::vector<std::string_view>& lines, int line, int column,
                        int endLine, int endColumn) {
    std::string text;
    for (int at = std::max(line, 1); at <= endLine && at <= static_cast<int>(lines.size()); ++at) {
        std::string_view row = lines[static_cast<std::size_t>(at - 1)];
        if (at == endLine)
            row = row.substr(
                0, std::min(row.size(), static_cast<std::size_t>(std::max(endColumn, 0))));
        if (at == line)
            row.remove_prefix(
                std::min(row.size(), static_cast<std::size_t>(std::max(column - 1, 0))));
        else
            row.remove_prefix(std::min(row.size(), row.find_first_not_of(" \t")));
        if (at != line)
            text += '\n';
        text += row;
    }
    return text;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// An ATX heading's line without its opening and optional closing run of "#".
std::string atxHeadingText(std::string_view line) {
    line.remove_prefix(std::min(line.size(), line.find_first_not_of('#')));
    std::string text = trimmed(line);
    const auto closing = text.find_last_not_of('#');
    if (closing == std::string::npos)
        return {};
    if (closing + 1 < text.size() && (text[closing] == ' ' || text[closing] == '\t'))
        text = trimmed(std::string_view(text).substr(0, closing));
    return text;
}

} // namespace

std::vector<MarkdownBlock> parseMarkdownBlocks(std::string_view markdown) {
    if (!detail::isValidUtf8(markdown))
        throw MarkdownError("Markdown text is not valid UTF-8");
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= markdown.size();) {
        std::size_t end = markdown.find('\n', start);
        if (end == std::string_view::npos)
            end = markdown.size();
        std::string_view row = markdown.substr(start, end - start);
        if (!row.empty() && row.back() == '\r')
            row.remove_suffix(1);
        lines.push_back(row);
        start = end + 1;
    }
    std::unique_ptr<cmark_node, NodeDeleter> document(
        cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT));
    if (!document)
        throw MarkdownError("Markdown text could not be parsed");
    std::unique_ptr<cmark_iter, IteratorDeleter> iterator(cmark_iter_new(document.get()));

    std::vector<MarkdownBlock> blocks;
    int listDepth = 0;
    cmark_event_type event;
    while ((event = cmark_iter_next(iterator.get())) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(iterator.get());
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_LIST) {
            listDepth += event == CMARK_EVENT_ENTER ? 1 : -1;
            continue;
        }
        if (event != CMARK_EVENT_ENTER)
            continue;
        const int line = cmark_node_get_start_line(node);
        const int column = cmark_node_get_start_column(node);
        const int endLine = cmark_node_get_end_line(node);
        const int endColumn = cmark_node_get_end_column(node);
        switch (type) {
        case CMARK_NODE_HEADING: {
            MarkdownBlock block{MarkdownBlock::Kind::heading, cmark_node_get_heading_level(node)};
            const std::string first = sourceRange(lines, line, column, line, endColumn);
            if (trimmed(first).rfind('#', 0) == 0)
                block.inlineSource = atxHeadingText(trimmed(first));
            else if (endLine > line) // Setext: its text lines, without the underline.
                block.inlineSource = sourceRange(
                    lines, line, column, endLine - 1,
                    static_cast<int>(lines[static_cast<std::size_t>(endLine - 2)].size()));
            blocks.push_back(std::move(block));
            break;
        }
        case CMARK_NODE_CODE_BLOCK: {
            std::string code = literalOf(node);
            while (!code.empty() && code.back() == '\n')
                code.pop_back();
            blocks.push_back({MarkdownBlock::Kind::paragraph, 0, {}, std::move(code)});
            break;
        }
        case CMARK_NODE_PARAGRAPH:
        case CMARK_NODE_HTML_BLOCK: {
            MarkdownBlock block{MarkdownBlock::Kind::paragraph};
            cmark_node* parent = cmark_node_parent(node);
            // An item's first paragraph carries its marker; later ones are paragraphs of their own.
            if (parent && cmark_node_get_type(parent) == CMARK_NODE_ITEM &&
                cmark_node_first_child(parent) == node) {
                cmark_node* list = cmark_node_parent(parent);
                block.kind = MarkdownBlock::Kind::listItem;
                block.level = listDepth;
                if (cmark_node_get_list_type(list) == CMARK_ORDERED_LIST) {
                    int number = cmark_node_get_list_start(list);
                    for (cmark_node* item = cmark_node_first_child(list); item && item != parent;
                         item = cmark_node_next(item))
                        ++number;
                    block.marker =
                        std::to_string(number) +
                        (cmark_node_get_list_delim(list) == CMARK_PAREN_DELIM ? ")" : ".");
                } else {
                    block.marker = "\u2022";
                }
            }
            block.inlineSource = sourceRange(lines, line, column, endLine, endColumn);
            blocks.push_back(std::move(block));
            break;
        }
        default:
            break;
        }
    }
    return blocks;
}

std::string plainText(const std::vector<MarkdownRun>& runs) {
    std::string text;
    for (const auto& run : runs)
        text += run.text;
    return text;
}

} // namespace foundation
