/*
 * Converts parsed Markdown into attributed text, one output run for each parsed run in the same
 * order. The colour scheme is read on each evaluation, so the highlight is chosen anew every time.
 */
#include "app/design/emphasis_text.h"

#include "app/design/palette.h"
#include "platform/foundation/markdown.h"

#include <vector>

namespace vx {

ui::AnyView EmphasisText::body() const {
    const bool dark = ui::environment().colorScheme == ui::ColorScheme::dark;
    std::vector<foundation::MarkdownRun> parsed;
    try {
        parsed = foundation::parseInlineMarkdown(markdown);
    } catch (const foundation::MarkdownError&) {
        return ui::Text::verbatim(markdown);
    }
    std::vector<ui::TextRun> runs;
    runs.reserve(parsed.size());
    for (const auto& m : parsed) {
        ui::TextRun run;
        run.text = m.text;
        run.strong = m.stronglyEmphasized;
        run.emphasis = m.emphasized;
        run.code = m.code;
        run.link = m.link;
        // Sets one colour and leaves the other unset: outside the dark style, strong text keeps
        // the caller's foreground over the gold.
        if (m.stronglyEmphasized) {
            if (dark)
                run.foreground = colors::vxAccentFill();
            else
                run.background = colors::vxAccentFill().opacity(0.55);
        }
        runs.push_back(std::move(run));
    }
    return ui::Text::attributed(std::move(runs));
}

} // namespace vx
