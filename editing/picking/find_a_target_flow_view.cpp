/*
 * Helpers for the photo-picking flow: a full-size progress screen, a jump to the app's settings
 * page, and the step that turns a picked item into an action for the flow's model.
 */
#include "editing/picking/find_a_target_flow_view.h"

#include "app/design/palette.h"
#include "platform/foundation/url.h"

namespace vx::picking_detail {

ui::AnyView loadingMessage() {
    ui::FrameBounds fill;
    fill.maxWidth = ui::infinity;
    fill.maxHeight = ui::infinity;
    return ui::ProgressView(ui::Text("face_search_progress_message"))
        .tint(colors::vxAccent())
        .frame(fill)
        .background(colors::vxBackground(), ui::Edges::all());
}

void openAppSettings() {
    const auto url = foundation::URL::parse(ui::Application::openSettingsURLString);
    if (!url)
        return;
    auto& application = ui::Application::shared();
    if (application.canOpenURL(url->absoluteString()))
        application.open(url->absoluteString());
}

void handlePick(const std::optional<ph::PhotosPickerItem>& picked,
                const ui::Binding<std::optional<ph::PhotosPickerItem>>& selection,
                FindATargetFlowViewModel& model) {
    // Clearing the selection below can bring a second call with nothing picked, which ends here.
    if (!picked)
        return;
    // Reset first, whatever follows, so the picker is ready for the next pick (even of the
    // same photo).
    const ph::PhotosPickerItem item = *picked;
    // The item was copied first because `picked` may refer to the very value this clears.
    selection.set(std::nullopt);
    auto photoSelection = PickerPhotoSelection::make(item);
    if (!photoSelection)
        return;
    model.send(FindATargetFlowViewAction::photoPicked(std::move(photoSelection)));
}

} // namespace vx::picking_detail
