/*
 * Turns the list of stage titles into one row of text, choosing each title's weight and shade by
 * comparing its position with the current index.
 */
#include "editing/widgets/flow_stage_indicator_view.h"

#include "platform/foundation/bundle.h"

#include <numeric>

namespace vx {

std::vector<std::string> FlowStageIndicatorView::standardStages() {
    return {foundation::localized("stage_select_photo"),
            foundation::localized("stage_select_people"), foundation::localized("stage_drawing"),
            foundation::localized("stage_finished")};
}

ui::AnyView FlowStageIndicatorView::body() const {
    // The row iterates over positions, not titles, so the position is each entry's identity and
    // two stages with the same title stay separate.
    std::vector<int> indices(stages.size());
    std::iota(indices.begin(), indices.end(), 0);
    // The row builder captures copies, so it does not depend on this view value still existing
    // when it runs.
    const auto titles = stages;
    const int current = currentIndex;
    auto row = ui::ForEach(
        indices, [](int index) { return index; },
        [titles, current](int index) {
            // With four stages and a current index of 1, title 0 is secondary, 1 primary, 2 and 3
            // tertiary. An index of 4 leaves no primary title and makes all four secondary.
            const auto level = index == current  ? ui::HierarchicalShapeStyle::primary
                               : index < current ? ui::HierarchicalShapeStyle::secondary
                                                 : ui::HierarchicalShapeStyle::tertiary;
            auto title = ui::Text::verbatim(titles[static_cast<std::size_t>(index)])
                             .fontWeight(index == current ? ui::FontWeight::semibold
                                                          : ui::FontWeight::regular)
                             .foregroundStyle(level);
            // A chevron belongs to the title after it, so four titles get three chevrons and none
            // trails the last.
            if (index == 0)
                return ui::Group({title});
            return ui::Group({ui::Image::system("chevron.right")
                                  .foregroundStyle(ui::HierarchicalShapeStyle::tertiary),
                              title});
        });
    return ui::HStack({row}, ui::VerticalAlignment::center, 4)
        .font(ui::Font::caption2())
        .lineLimit(1)
        .minimumScaleFactor(0.6)
        .accessibilityElement(ui::AccessibilityChildBehavior::combine);
}

} // namespace vx
