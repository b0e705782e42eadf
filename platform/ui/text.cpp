/*
 * Builds text content in three forms and turns it into what a reader sees. A Text wraps a
 * TextContent in a TextImpl; resolve gives the content as one string and resolvedRuns as styled
 * runs. Keyed content goes through the environment's lookup and then the inline Markdown parser,
 * falling back to the localised string when parsing fails, while verbatim and attributed content
 * needs neither.
 */
#include "platform/ui/text.h"

#include "platform/foundation/markdown.h"
#include "platform/ui/graph.h"
#include "platform/ui/image.h"

#include <variant>

namespace ui {

namespace {
TextRun plainRun(std::string text) {
    TextRun r;
    r.text = std::move(text);
    return r;
}

// Strings are quoted and numbers are not, so the text "3" and the integer 3 describe differently
// and contents holding them compare unequal.
std::string describeArgument(const FormatArgument& a) {
    struct Visitor {
        std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return formatNumber(d); }
    };
    return std::visit(Visitor{}, a.value());
}
} // namespace

TextContent TextContent::key(std::string key, std::vector<FormatArgument> arguments) {
    TextContent c;
    c.kind = Kind::key;
    c.string = std::move(key);
    c.arguments = std::move(arguments);
    return c;
}

TextContent TextContent::verbatim(std::string text) {
    TextContent c;
    c.kind = Kind::verbatim;
    c.string = std::move(text);
    return c;
}

TextContent TextContent::attributed(std::vector<TextRun> runs) {
    TextContent c;
    c.kind = Kind::attributed;
    c.runs = std::move(runs);
    return c;
}

std::optional<std::string> TextContent::localizationKey() const {
    if (kind == Kind::key)
        return string;
    return std::nullopt;
}

std::string TextContent::resolve(const EnvironmentValues& environment) const {
    switch (kind) {
    case Kind::key: {
        std::string localized = environment.localized(string, arguments);
        // Keyed texts render their inline Markdown; the reader sees the text without the marks.
        try {
            return foundation::plainText(foundation::parseInlineMarkdown(localized));
        } catch (const foundation::MarkdownError&) {
            // Text whose Markdown does not parse is shown with its marks rather than dropped.
            return localized;
        }
    }
    case Kind::verbatim:
        return string;
    case Kind::attributed: {
        std::string s;
        for (const auto& r : runs)
            s += r.text;
        return s;
    }
    }
    return {};
}

std::vector<TextRun> TextContent::resolvedRuns(const EnvironmentValues& environment) const {
    if (kind == Kind::attributed)
        return runs;
    if (kind == Kind::verbatim)
        return {plainRun(string)};
    // Only the keyed kind reaches this point; its styles come from Markdown, so foreground,
    // background and underline keep their defaults.
    std::string localized = environment.localized(string, arguments);
    try {
        // Filled inside the try block, so a parse failure yields one plain run and never a
        // half-filled list.
        std::vector<TextRun> result;
        for (const auto& m : foundation::parseInlineMarkdown(localized)) {
            TextRun r;
            r.text = m.text;
            r.strong = m.stronglyEmphasized;
            r.emphasis = m.emphasized;
            r.code = m.code;
            r.link = m.link;
            result.push_back(std::move(r));
        }
        return result;
    } catch (const foundation::MarkdownError&) {
        return {plainRun(localized)};
    }
}

// TextContent's operator== compares these strings, so the format matters beyond display. The key
// greeting with the arguments "Ann" and 3 gives key: "greeting", arguments: ["Ann", 3]; a plain
// run a followed by a strong run b gives attributed: ["a", "b" strong].
std::string TextContent::describe() const {
    switch (kind) {
    case Kind::key: {
        std::string s = "key: \"" + string + "\"";
        if (!arguments.empty()) {
            s += ", arguments: [";
            for (std::size_t i = 0; i < arguments.size(); ++i)
                s += (i ? ", " : "") + describeArgument(arguments[i]);
            s += "]";
        }
        return s;
    }
    case Kind::verbatim:
        return "verbatim: \"" + string + "\"";
    case Kind::attributed: {
        std::string s = "attributed: [";
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const auto& r = runs[i];
            s += (i ? ", " : "") + std::string("\"") + r.text + "\"";
            if (r.strong)
                s += " strong";
            if (r.emphasis)
                s += " emphasis";
            if (r.code)
                s += " code";
            if (r.link)
                s += " link " + *r.link;
            if (r.foreground)
                s += " foreground " + r.foreground->describe();
            if (r.background)
                s += " background " + r.background->describe();
        }
        return s + "]";
    }
    }
    return {};
}

// Goes through std::string to reach the constructor with the default empty argument list, so a
// literal is a key and not verbatim text.
Text::Text(const char* key) : Text(std::string(key)) {}
Text::Text(std::string key, std::vector<FormatArgument> arguments)
    : Text(TextContent::key(std::move(key), std::move(arguments))) {}
Text::Text(TextContent content) : AnyView(std::make_shared<TextImpl>(std::move(content))) {}
Text Text::verbatim(std::string text) {
    return Text(TextContent::verbatim(std::move(text)));
}
Text Text::attributed(std::vector<TextRun> runs) {
    return Text(TextContent::attributed(std::move(runs)));
}
const TextContent& Text::content() const {
    // The cast is unchecked; it holds because the constructors above all end in the one that
    // stores a TextImpl.
    return static_cast<const TextImpl&>(*impl()).content;
}

TextContent textContentOf(const Text& text) {
    return text.content();
}

void LabelImpl::expand(ExpandContext& context) const {
    // The icon takes the label role and the title the content role, which is easy to read the
    // wrong way round.
    context.child(NodeRole::label, 0, icon);
    context.child(NodeRole::content, 0, title);
}

AnyView Label(const Text& title, std::string systemImage) {
    return AnyView(std::make_shared<LabelImpl>(title, Image::system(std::move(systemImage))));
}

AnyView Label(AnyView title, AnyView icon) {
    return AnyView(std::make_shared<LabelImpl>(std::move(title), std::move(icon)));
}

} // namespace ui
