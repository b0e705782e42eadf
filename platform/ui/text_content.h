// What a text shows: a localisation key (with format arguments), a verbatim string, or styled
// runs (an attributed string). Kept apart from the `Text` view so that modifiers such as
// accessibility labels and navigation titles can hold one.
#pragma once

#include "platform/ui/color.h"
#include "platform/ui/environment.h"

#include <optional>
#include <string>
#include <vector>

namespace ui {

/// A stretch of styled text.
struct TextRun {
    std::string text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    std::optional<std::string> link;
    std::optional<Color> foreground;
    std::optional<Color> background;
    /// Drawn with a single underline.
    bool underline = false;
    bool operator==(const TextRun&) const = default;
};

/// The content of a text.
struct TextContent {
    enum class Kind { key, verbatim, attributed };
    Kind kind = Kind::verbatim;
    /// The localisation key, or the verbatim string.
    std::string string;
    /// Arguments of a keyed format.
    std::vector<FormatArgument> arguments;
    /// Runs of an attributed text.
    std::vector<TextRun> runs;

    /// A localisation key (with format arguments).
    static TextContent key(std::string key, std::vector<FormatArgument> arguments = {});
    /// A string shown as written.
    static TextContent verbatim(std::string text);
    /// Styled runs.
    static TextContent attributed(std::vector<TextRun> runs);

    /// The localisation key, for keyed texts.
    std::optional<std::string> localizationKey() const;
    /// What the reader sees: the localised key, the verbatim string or the runs' texts joined.
    std::string resolve(const EnvironmentValues& environment) const;
    /// The runs shown: an attributed text's runs, else the resolved text parsed as inline
    /// Markdown for keys (as the platform renders keyed texts) or one plain run.
    std::vector<TextRun> resolvedRuns(const EnvironmentValues& environment) const;
    /// `key: "home_title"`, `verbatim: "Vestrix"`, `attributed: "a **b**"`.
    std::string describe() const;
    bool operator==(const TextContent& other) const { return describe() == other.describe(); }
};

} // namespace ui
