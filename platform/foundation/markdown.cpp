#include "platform/foundation/markdown.h"

#include "platform/foundation/character_set.h"
#include "platform/foundation/text.h"
#include "platform/foundation/unicode_internal.h"

#include <charconv>
#include <cstdint>
#include <list>

namespace foundation {

namespace {

struct Node {
    enum class Kind { text, emphasis, strong, code, link };
    Kind kind = Kind::text;
    std::string text; // text and code
    std::string url;  // link
    std::vector<Node> children;
};

// An entry of the working list: a finished node or a run of '*' or '_' still to be matched.
struct Item {
    bool isDelimiter = false;
    Node node;
    char character = 0;
    int count = 0;
    int originalCount = 0;
    bool canOpen = false;
    bool canClose = false;
};

// Labels nest links inside links; past this depth brackets are kept as text.
constexpr int kMaximumLabelDepth = 16;

bool isAsciiPunctuation(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool isPunctuation(char32_t c) {
    if (isAsciiPunctuation(c))
        return true;
    const auto category = generalCategory(c);
    return category >= GeneralCategory::connectorPunctuation &&
           category <= GeneralCategory::otherPunctuation;
}

bool isWhitespace(char32_t c) {
    return CharacterSet::whitespacesAndNewlines().contains(c);
}

char32_t scalarBefore(std::string_view s, std::size_t at) {
    if (at == 0)
        return U' ';
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80)
        --start;
    char32_t c = U' ';
    detail::decodeUtf8(s, start, c);
    return c;
}

char32_t scalarAt(std::string_view s, std::size_t at) {
    if (at >= s.size())
        return U' ';
    char32_t c = U' ';
    detail::decodeUtf8(s, at, c);
    return c;
}

class InlineParser {
public:
    InlineParser(std::string_view source, int depth) : s_(source), depth_(depth) {}

    std::vector<Node> parse() {
        std::size_t i = 0;
        while (i < s_.size()) {
            const char c = s_[i];
            if (c == '\\')
                i = escape(i);
            else if (c == '`')
                i = codeSpan(i);
            else if (c == '*' || c == '_')
                i = delimiterRun(i);
            else if (c == '[')
                i = link(i);
            else if (c == '<')
                i = autolink(i);
            else if (c == '&')
                i = entity(i);
            else
                pending_ += s_[i++];
        }
        flush();
        processEmphasis();
        std::vector<Node> nodes;
        for (auto& item : items_)
            nodes.push_back(toNode(std::move(item)));
        return nodes;
    }

private:
    void flush() {
        if (pending_.empty())
            return;
        Item item;
        item.node.text = std::move(pending_);
        items_.push_back(std::move(item));
        pending_.clear();
    }

    static Node toNode(Item&& item) {
        if (!item.isDelimiter)
            return std::move(item.node);
        Node text;
        text.text.assign(static_cast<std::size_t>(item.count), item.character);
        return text;
    }

    std::size_t escape(std::size_t i) {
        if (i + 1 < s_.size() && isAsciiPunctuation(static_cast<unsigned char>(s_[i + 1]))) {
            pending_ += s_[i + 1];
            return i + 2;
        }
        if (i + 1 < s_.size() && s_[i + 1] == '\n') {
            // A hard line break: the line break itself is kept, the backslash goes.
            pending_ += '\n';
            return i + 2;
        }
        pending_ += '\\';
        return i + 1;
    }

    static std::size_t runLength(std::string_view s, std::size_t i, char c) {
        std::size_t n = 0;
        while (i + n < s.size() && s[i + n] == c)
            ++n;
        return n;
    }

    // The end of the code span opening at `i`, or npos.
    std::size_t codeSpanEnd(std::size_t i, std::size_t* contentStart,
                            std::size_t* contentEnd) const {
        const std::size_t n = runLength(s_, i, '`');
        std::size_t at = i + n;
        while ((at = s_.find('`', at)) != std::string_view::npos) {
            const std::size_t m = runLength(s_, at, '`');
            if (m == n) {
                if (contentStart)
                    *contentStart = i + n;
                if (contentEnd)
                    *contentEnd = at;
                return at + m;
            }
            at += m;
        }
        return std::string_view::npos;
    }

    std::size_t codeSpan(std::size_t i) {
        std::size_t start, end;
        const std::size_t after = codeSpanEnd(i, &start, &end);
        if (after == std::string_view::npos) {
            const std::size_t n = runLength(s_, i, '`');
            pending_.append(n, '`');
            return i + n;
        }
        std::string content(s_.substr(start, end - start));
        // One space on each side is padding, unless the span is only spaces.
        if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
            content.find_first_not_of(' ') != std::string::npos)
            content = content.substr(1, content.size() - 2);
        flush();
        Item item;
        item.node.kind = Node::Kind::code;
        item.node.text = std::move(content);
        items_.push_back(std::move(item));
        return after;
    }

    std::size_t delimiterRun(std::size_t i) {
        const char c = s_[i];
        const std::size_t n = runLength(s_, i, c);
        const char32_t before = scalarBefore(s_, i);
        const char32_t after = scalarAt(s_, i + n);
        const bool left = !isWhitespace(after) &&
                          (!isPunctuation(after) || isWhitespace(before) || isPunctuation(before));
        const bool right = !isWhitespace(before) &&
                           (!isPunctuation(before) || isWhitespace(after) || isPunctuation(after));
        flush();
        Item item;
        item.isDelimiter = true;
        item.character = c;
        item.count = item.originalCount = static_cast<int>(n);
        if (c == '*') {
            item.canOpen = left;
            item.canClose = right;
        } else {
            item.canOpen = left && (!right || isPunctuation(before));
            item.canClose = right && (!left || isPunctuation(after));
        }
        items_.push_back(std::move(item));
        return i + n;
    }

    // `[label](destination "title")`; anything else leaves the '[' as text.
    std::size_t link(std::size_t i) {
        if (depth_ >= kMaximumLabelDepth) {
            pending_ += '[';
            return i + 1;
        }
        int nesting = 0;
        std::size_t close = std::string_view::npos;
        for (std::size_t k = i; k < s_.size(); ++k) {
            const char c = s_[k];
            if (c == '\\') {
                ++k;
            } else if (c == '`') {
                const std::size_t end = codeSpanEnd(k, nullptr, nullptr);
                if (end != std::string_view::npos)
                    k = end - 1;
                else
                    k += runLength(s_, k, '`') - 1;
            } else if (c == '[') {
                ++nesting;
            } else if (c == ']' && --nesting == 0) {
                close = k;
                break;
            }
        }
        if (close == std::string_view::npos || close + 1 >= s_.size() || s_[close + 1] != '(') {
            pending_ += '[';
            return i + 1;
        }
        std::size_t at = close + 2;
        const auto skipSpaces = [&] {
            while (at < s_.size() && (s_[at] == ' ' || s_[at] == '\t' || s_[at] == '\n'))
                ++at;
        };
        skipSpaces();
        std::string destination;
        if (at < s_.size() && s_[at] == '<') {
            const std::size_t end = s_.find_first_of(">\n", at + 1);
            if (end == std::string_view::npos || s_[end] != '>') {
                pending_ += '[';
                return i + 1;
            }
            destination = std::string(s_.substr(at + 1, end - at - 1));
            at = end + 1;
        } else {
            int parens = 0;
            while (at < s_.size()) {
                const char c = s_[at];
                if (c == ' ' || c == '\t' || c == '\n' || static_cast<unsigned char>(c) < 0x20)
                    break;
                if (c == '\\' && at + 1 < s_.size() &&
                    isAsciiPunctuation(static_cast<unsigned char>(s_[at + 1]))) {
                    destination += s_[at + 1];
                    at += 2;
                    continue;
                }
                if (c == '(')
                    ++parens;
                if (c == ')' && parens-- == 0)
                    break;
                destination += c;
                ++at;
            }
        }
        skipSpaces();
        if (at < s_.size() && (s_[at] == '"' || s_[at] == '\'' || s_[at] == '(')) {
            const char endQuote = s_[at] == '(' ? ')' : s_[at];
            const std::size_t end = s_.find(endQuote, at + 1);
            if (end == std::string_view::npos) {
                pending_ += '[';
                return i + 1;
            }
            at = end + 1;
            skipSpaces();
        }
        if (at >= s_.size() || s_[at] != ')') {
            pending_ += '[';
            return i + 1;
        }
        flush();
        Item item;
        item.node.kind = Node::Kind::link;
        item.node.url = std::move(destination);
        item.node.children = InlineParser(s_.substr(i + 1, close - i - 1), depth_ + 1).parse();
        items_.push_back(std::move(item));
        return at + 1;
    }

    // `<scheme:rest>` with no spaces or angle brackets inside.
    std::size_t autolink(std::size_t i) {
        std::size_t at = i + 1;
        const auto isAlpha = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        };
        std::size_t schemeLength = 0;
        while (at < s_.size() &&
               (isAlpha(s_[at]) ||
                (schemeLength > 0 && ((s_[at] >= '0' && s_[at] <= '9') || s_[at] == '+' ||
                                      s_[at] == '.' || s_[at] == '-')))) {
            ++at;
            ++schemeLength;
        }
        if (schemeLength < 2 || schemeLength > 32 || at >= s_.size() || s_[at] != ':') {
            pending_ += '<';
            return i + 1;
        }
        while (at < s_.size() && s_[at] != '>' && s_[at] != '<' &&
               static_cast<unsigned char>(s_[at]) > 0x20)
            ++at;
        if (at >= s_.size() || s_[at] != '>') {
            pending_ += '<';
            return i + 1;
        }
        flush();
        Item item;
        item.node.kind = Node::Kind::link;
        item.node.url = std::string(s_.substr(i + 1, at - i - 1));
        Node label;
        label.text = item.node.url;
        item.node.children.push_back(std::move(label));
        items_.push_back(std::move(item));
        return at + 1;
    }

    std::size_t entity(std::size_t i) {
        const std::size_t end = s_.find(';', i);
        if (end == std::string_view::npos || end - i > 10) {
            pending_ += '&';
            return i + 1;
        }
        const std::string_view name = s_.substr(i + 1, end - i - 1);
        char32_t scalar = 0;
        if (name == "amp")
            scalar = '&';
        else if (name == "lt")
            scalar = '<';
        else if (name == "gt")
            scalar = '>';
        else if (name == "quot")
            scalar = '"';
        else if (name == "apos")
            scalar = '\'';
        else if (name == "nbsp")
            scalar = 0xA0;
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t value = 0;
            const auto result =
                std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
            if (!digits.empty() && result.ec == std::errc() &&
                result.ptr == digits.data() + digits.size())
                scalar = (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                             ? detail::kReplacementCharacter
                             : value;
        }
        if (scalar == 0) {
            pending_ += '&';
            return i + 1;
        }
        detail::appendUtf8(pending_, scalar);
        return end + 1;
    }

    // CommonMark's "process emphasis": each closer, left to right, takes the nearest opener of
    // its kind, respecting the rule of three, and wraps what lies between.
    void processEmphasis() {
        for (auto closer = items_.begin(); closer != items_.end();) {
            if (!closer->isDelimiter || !closer->canClose) {
                ++closer;
                continue;
            }
            auto opener = items_.end();
            for (auto it = closer; it != items_.begin();) {
                --it;
                if (!it->isDelimiter || !it->canOpen || it->character != closer->character)
                    continue;
                const bool oddMatch = (closer->canOpen || it->canClose) &&
                                      closer->originalCount % 3 != 0 &&
                                      (it->originalCount + closer->originalCount) % 3 == 0;
                if (oddMatch)
                    continue;
                opener = it;
                break;
            }
            if (opener == items_.end()) {
                // Unmatched: it stays in the list, as a possible opener when it can open.
                ++closer;
                continue;
            }
            const int use = (opener->count >= 2 && closer->count >= 2) ? 2 : 1;
            Node wrapper;
            wrapper.kind = use == 2 ? Node::Kind::strong : Node::Kind::emphasis;
            auto inside = std::next(opener);
            while (inside != closer) {
                wrapper.children.push_back(toNode(std::move(*inside)));
                inside = items_.erase(inside);
            }
            Item wrapped;
            wrapped.node = std::move(wrapper);
            items_.insert(closer, std::move(wrapped));
            opener->count -= use;
            closer->count -= use;
            if (opener->count == 0)
                items_.erase(opener);
            if (closer->count == 0)
                closer = items_.erase(closer);
        }
    }

    std::string_view s_;
    int depth_;
    std::string pending_;
    std::list<Item> items_;
};

struct Style {
    bool emphasized = false;
    bool strong = false;
    bool code = false;
    std::optional<std::string> link;
};

void flatten(const std::vector<Node>& nodes, const Style& style, std::vector<MarkdownRun>& runs) {
    for (const Node& node : nodes) {
        Style inner = style;
        switch (node.kind) {
        case Node::Kind::emphasis:
            inner.emphasized = true;
            break;
        case Node::Kind::strong:
            inner.strong = true;
            break;
        case Node::Kind::link:
            inner.link = node.url;
            break;
        case Node::Kind::code:
            inner.code = true;
            [[fallthrough]];
        case Node::Kind::text: {
            if (node.text.empty())
                break;
            MarkdownRun run{node.text, inner.emphasized, inner.strong, inner.code, inner.link};
            if (!runs.empty()) {
                MarkdownRun& last = runs.back();
                if (last.emphasized == run.emphasized &&
                    last.stronglyEmphasized == run.stronglyEmphasized && last.code == run.code &&
                    last.link == run.link) {
                    last.text += run.text;
                    break;
                }
            }
            runs.push_back(std::move(run));
            break;
        }
        }
        if (node.kind != Node::Kind::text && node.kind != Node::Kind::code)
            flatten(node.children, inner, runs);
    }
}

} // namespace

std::vector<MarkdownRun> parseInlineMarkdown(std::string_view markdown) {
    if (!detail::isValidUtf8(markdown))
        throw MarkdownError("Markdown text is not valid UTF-8");
    std::vector<MarkdownRun> runs;
    flatten(InlineParser(markdown, 0).parse(), Style{}, runs);
    return runs;
}

std::string plainText(const std::vector<MarkdownRun>& runs) {
    std::string text;
    for (const auto& run : runs)
        text += run.text;
    return text;
}

} // namespace foundation
