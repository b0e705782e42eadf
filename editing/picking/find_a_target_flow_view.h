// The photo-picking screen, root of the editing flow: it hosts a content view with a photo
// picker (the home screen), owns the picker's selection and turns every pick into one
// `photoPicked` action for its model, resetting the selection at once so the same photo can be
// picked again. While its model asks, it covers the content with a progress message, shows an
// error alert, or shows a cannot-access alert that leads to the app's page in the settings.
//
//     vx::FindATargetFlowView<>(
//         [model] { return model; },
//         [settingsTapped](vx::FindATargetFlowView<>::Selection selection) {
//             return ui::AnyView(vx::HomeView(selection, settingsTapped));
//         })
//
// THREAD-SAFETY: main thread only, like every view; the model's `send` is called there.
#pragma once

#include "app/design/message_alert.h"
#include "app/design/view_model.h"
#include "editing/picking/find_a_target_flow_view_state.h"
#include "editing/picking/picker_photo_selection.h"
#include "platform/photos/photos_picker_item.h"
#include "platform/ui/ui.h"

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vx {

/// Any model of the photo-picking screen.
using FindATargetFlowViewModel = ViewModel<FindATargetFlowViewState, FindATargetFlowViewAction>;

namespace picking_detail {

/// The full-screen progress message shown instead of the content while loading.
ui::AnyView loadingMessage();
/// Opens the app's page in the system settings when the system can open it; else nothing.
void openAppSettings();
/// Handles a change of the picker's selection: resets it and sends `photoPicked` for an item
/// with a library identifier.
void handlePick(const std::optional<ph::PhotosPickerItem>& picked,
                const ui::Binding<std::optional<ph::PhotosPickerItem>>& selection,
                FindATargetFlowViewModel& model);

} // namespace picking_detail

/// The photo-picking screen over a model `M` and a content view `Content`.
template <typename M = FindATargetFlowViewModel, typename Content = ui::AnyView>
requires std::derived_from<M, FindATargetFlowViewModel>
struct FindATargetFlowView : ui::View<FindATargetFlowView<M, Content>> {
    /// The picker's selection as the content sees it.
    using Selection = ui::Binding<std::optional<ph::PhotosPickerItem>>;
    /// Builds the content around the picker's selection.
    using ContentBuilder = std::function<Content(Selection)>;

    /// `makeViewModel` runs once, when the screen is first shown at its place.
    FindATargetFlowView(std::function<std::shared_ptr<M>()> makeViewModel, ContentBuilder content)
        : viewModel(std::move(makeViewModel)), content(std::move(content)) {}

    /// The model, made once and kept for the screen's life.
    ui::StateObject<M> viewModel;
    /// Builds the content with the binding of `photoSelection`.
    ContentBuilder content;
    /// The picker's selection; holds an item only until the pick is handled.
    ui::State<std::optional<ph::PhotosPickerItem>> photoSelection{std::nullopt};
    /// Whether the error alert is up.
    ui::State<bool> errorAlertPresented{false};
    /// Whether the cannot-access alert is up.
    ui::State<bool> cannotAccessImageAlertPresented{false};

    ui::AnyView body() const {
        const std::shared_ptr<M> model = viewModel.get();
        const FindATargetFlowViewState state = model->state();
        const Selection selection = photoSelection.binding();
        const ui::Binding<bool> errorPresented = errorAlertPresented.binding();
        const ui::Binding<bool> accessPresented = cannotAccessImageAlertPresented.binding();

        ui::AnyView shown =
            state.showLoading ? picking_detail::loadingMessage() : ui::AnyView(content(selection));
        ui::AnyView screen =
            ui::VStack({std::move(shown)})
                .onChange(photoSelection.get(),
                          [selection, model](const std::optional<ph::PhotosPickerItem>&,
                                             const std::optional<ph::PhotosPickerItem>& picked) {
                              picking_detail::handlePick(picked, selection, *model);
                          })
                .onChange(state.errorMessage,
                          [errorPresented](const std::optional<std::string>&,
                                           const std::optional<std::string>& message) {
                              if (message)
                                  errorPresented.set(true);
                          })
                .onChange(state.showCannotAccessImageMessage,
                          [accessPresented](const bool&, const bool& show) {
                              if (show && !accessPresented.get())
                                  accessPresented.set(true);
                          });
        screen =
            messageAlert(screen, errorPresented, state.errorMessage.value_or("general_error"), "ok",
                         [model] { model->send(FindATargetFlowViewAction::clearError()); });
        return screen.alert(
            ui::Text("cannot_access_image_alert_message"), accessPresented,
            ui::Group({
                ui::Button(
                    "cancel",
                    [model] { model->send(FindATargetFlowViewAction::clearAccessMessage()); }),
                ui::Button("cannot_access_image_alert_open_settings",
                           [model] {
                               model->send(FindATargetFlowViewAction::goToAccessSettings());
                               picking_detail::openAppSettings();
                           }),
            }));
    }
};

} // namespace vx
