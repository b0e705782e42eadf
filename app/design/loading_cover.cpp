/*
 * Both stacks list their layers back to front, the veil before the spinner and the content before
 * the cover, so reordering the entries would put the wrong layer on top.
 */
#include "app/design/loading_cover.h"

#include "app/design/palette.h"

namespace vx {

ui::AnyView ProgressCoverView::body() const {
    return ui::ZStack({
        ui::Rectangle().fill(colors::vxBackground().opacity(0.6)),
        ui::ProgressView().scaleEffect(3).tint(colors::vxAccent()),
    });
}

ui::AnyView LoadingCoverViewModifier::body(ui::AnyView content) const {
    return ui::ZStack({std::move(content), ui::when(isLoading, ProgressCoverView{})});
}

ui::AnyView loadingCover(const ui::AnyView& content, bool isLoading) {
    return content.modifier(LoadingCoverViewModifier{isLoading});
}

} // namespace vx
