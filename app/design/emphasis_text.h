// Text from inline Markdown whose strong runs (between double asterisks) are picked out in the
// accent gold: drawn in `vxAccentFill` in the dark style, and on a `vxAccentFill` highlight at
// opacity 0.55 otherwise. Font, alignment, tracking and line limits come from the caller's
// modifiers. Text that cannot be parsed is shown as written.
//
//     vx::EmphasisText(foundation::localized("onb_welcome_title")).font(ui::Font::system(42))
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/ui.h"

#include <string>

namespace vx {

/// Markdown text with highlighted strong emphasis.
struct EmphasisText : ui::View<EmphasisText> {
    explicit EmphasisText(std::string markdown) : markdown(std::move(markdown)) {}
    /// The text, already looked up in the string table by the caller.
    std::string markdown;
    /// Reads the colour scheme from the environment.
    ui::AnyView body() const;
};

} // namespace vx
