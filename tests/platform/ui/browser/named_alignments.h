// The nine alignments by the names the page's tests look them up by.
#pragma once

#include "platform/ui/ui.h"

#include <array>
#include <utility>

namespace browser_fixtures {

inline std::array<std::pair<const char*, ui::Alignment>, 9> namedAlignments() {
    return {{
        {"topLeading", ui::Alignment::topLeading()},
        {"top", ui::Alignment::top()},
        {"topTrailing", ui::Alignment::topTrailing()},
        {"leading", ui::Alignment::leading()},
        {"center", ui::Alignment::center()},
        {"trailing", ui::Alignment::trailing()},
        {"bottomLeading", ui::Alignment::bottomLeading()},
        {"bottom", ui::Alignment::bottom()},
        {"bottomTrailing", ui::Alignment::bottomTrailing()},
    }};
}

} // namespace browser_fixtures
