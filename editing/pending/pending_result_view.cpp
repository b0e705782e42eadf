/*
 * Draws the screen from one copy of the model's state: a header, the result image and a stack of
 * actions that differs before and after saving. The dialog, both alerts and the settings sheet are
 * then wrapped around that screen. Button presses go to the model, directly or as a main-thread
 * task, and the model's changed state brings the next build of the body. The discard confirmation
 * is the view's own state; the alerts and the sheet live in the model.
 */
#include "editing/pending/pending_result_view.h"

#include "app/design/button_styles.h"
#include "app/design/message_alert.h"
#include "app/design/palette.h"
#include "editing/widgets/permission_alert_views.h"
#include "editing/widgets/save_method_hint.h"
#include "platform/concurrency/task_handle.h"

#include <utility>

namespace vx {

namespace {

// Starts one of the model's operations as its own main-thread task.
template <typename Operation>
std::function<void()> starting(std::shared_ptr<PendingResultViewModel> model, Operation operation) {
    // Each press copies the shared model pointer into a new task, so presses aren't queued or
    // merged here; `save` itself turns away a press that comes while a save is running or done.
    return [model = std::move(model), operation] {
        concurrency::spawnOnMain(
            [model, operation]() -> concurrency::Task<void> { co_await operation(*model); });
    };
}

} // namespace

ui::AnyView PendingResultView::body() const {
    const std::shared_ptr<PendingResultViewModel>& model = viewModel.get();
    const PendingResultViewState s = model->state.value();

    ui::AnyView header =
        ui::AnyView(ui::VStack({ui::AnyView(ui::Text("pending_result_title"))
                                    .font(ui::Font::system(28, ui::FontWeight::heavy))
                                    .tracking(-0.5)
                                    .accessibilityAddTraits(ui::AccessibilityTraits::isHeader()),
                                ui::AnyView(ui::Text("pending_result_subtitle"))
                                    .font(ui::Font::body())
                                    .foregroundColor(colors::vxTextSecondary())},
                               ui::HorizontalAlignment::center, 6))
            .multilineTextAlignment(ui::TextAlignment::center);

    // `s.image` is null when the bitmap could not be rendered; the clear colour then holds the
    // image's place between header and actions.
    ui::AnyView image =
        s.image ? ui::AnyView(s.image->makeImage().resizable())
                      .aspectRatio(std::nullopt, ui::ContentMode::fit)
                      .clipShape(ui::RoundedRectangle(20, ui::RoundedCornerStyle::continuous))
                : ui::AnyView(ui::Color::clear());
    // Zero minimums let the image shrink on a small screen, and infinite maximums let it take the
    // room the header and the actions leave.
    image = image.frame(ui::FrameBounds{std::nullopt, std::nullopt, 0, std::nullopt, ui::infinity,
                                        0, std::nullopt, ui::infinity, ui::Alignment::center()});

    std::vector<ui::AnyView> actions;
    if (!s.isSaved) {
        ui::AnyView label = s.isSaving ? ui::AnyView(ui::ProgressView()).tint(colors::vxOnAccent())
                                       : ui::AnyView(ui::Text("save"));
        actions.push_back(ui::AnyView(ui::Button(label, starting(model,
                                                                 [](PendingResultViewModel& m) {
                                                                     return m.save();
                                                                 })))
                              .buttonStyle(VXPrimaryButtonStyle{})
                              .disabled(s.isSaving));
        // This stays enabled during a save: a method chosen then changes the hint, while the
        // running save keeps the method it was started with.
        actions.push_back(SaveMethodHint{{}, s.saveMethod, [model] { model->openSaveSettings(); }});
        auto confirms = confirmsDiscard;
        actions.push_back(ui::AnyView(ui::Button(ui::Text("pending_result_discard"),
                                                 [confirms] { confirms.set(true); }))
                              .font(ui::Font::subheadline())
                              .fontWeight(ui::FontWeight::semibold)
                              .foregroundColor(colors::vxTextSecondary())
                              .padding(ui::Edge::top, 4)
                              .disabled(s.isSaving));
    } else {
        actions.push_back(ui::AnyView(ui::Label("pending_result_saved", "checkmark.circle.fill"))
                              .font(ui::Font::subheadline())
                              .fontWeight(ui::FontWeight::semibold)
                              .foregroundColor(colors::vxAccentText()));
        actions.push_back(ui::AnyView(ui::Button(ui::Text("done"), [model] {
                              model->done();
                          })).buttonStyle(VXPrimaryButtonStyle{}));
    }
    // Tied to `isSaved`, so the swap to the saved actions animates and the change from label to
    // spinner doesn't.
    ui::AnyView actionStack = ui::AnyView(ui::VStack(actions, ui::HorizontalAlignment::center, 12))
                                  .animation(ui::Animation::easeInOut(0.2), s.isSaved);

    ui::AnyView screen =
        ui::AnyView(ui::VStack({header, image, actionStack}, ui::HorizontalAlignment::center, 20))
            .padding(ui::EdgeInsets{24, 24, 16, 24})
            .foregroundColor(colors::vxTextPrimary())
            .background(ui::AnyView(ui::Color(Palette::background())).ignoresSafeArea());

    // Discarding starts from the destructive button alone; cancel's action is empty because the
    // dialog ends through its binding.
    screen = screen.confirmationDialog(
        ui::Text("pending_result_discard_confirm"), confirmsDiscard.binding(),
        ui::Visibility::visible,
        ui::Group(
            {ui::Button("pending_result_discard", ui::ButtonRole::destructive,
                        starting(model, [](PendingResultViewModel& m) { return m.discard(); })),
             ui::Button("cancel", ui::ButtonRole::cancel, [] {})}));
    // The alerts end only when an action clears their state.
    screen = permissionAlert(
        screen, s.permissionAlert, [model] { return model->saveAsNewInstead(); },
        [model] { return model->goToSettings(); },
        [model] {
            // Dismissing without a choice clears the alert here; the other two actions clear it
            // inside the model.
            model->state.modify([](PendingResultViewState& st) { st.permissionAlert.reset(); });
        });
    // The constant binding ignores writes from the alert, so the OK action has to reset
    // `errorMessage` or the alert would stay. The `general_error` fallback merely fills the
    // argument while no alert is up.
    screen = messageAlert(screen, ui::Binding<bool>::constant(s.errorMessage.has_value()),
                          s.errorMessage.value_or("general_error"), "ok", [model] {
                              model->state.modify(
                                  [](PendingResultViewState& st) { st.errorMessage.reset(); });
                          });
    auto settings = makeSaveSettings;
    // The binding writes back to the model, so a sheet the user pulls down also clears `sheet`,
    // and a later `openSaveSettings` is a change again.
    screen = screen.sheet(
        ui::Binding<std::optional<PendingResultSheet>>(
            [model] { return model->sheet.value(); },
            [model](std::optional<PendingResultSheet> sheet) { model->sheet = sheet; }),
        [model, settings](PendingResultSheet) -> ui::AnyView {
            if (!settings)
                return ui::EmptyView();
            return settings([model] { model->sheet = std::nullopt; });
        });
    return screen.onAppear([model] { model->logShown(); });
}

} // namespace vx
