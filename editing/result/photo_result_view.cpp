/*
 * Draws the result screen from one state snapshot and turns its controls into calls of the actions
 * it was given. The body stacks the photo layers, a bottom panel that swaps between buttons and
 * removal progress, and the navigation bar, then wraps them in sheets, alerts and a loading cover
 * driven by the snapshot. What the view keeps for itself is the timed look at the original and the
 * pulse under the removal preview. Its closures capture copies of actions and state handles,
 * because they run after the body has returned.
 */
#include "editing/result/photo_result_view.h"

#include "app/design/activity_view_controller.h"
#include "app/design/buttons.h"
#include "app/design/loading_cover.h"
#include "app/design/message_alert.h"
#include "app/design/palette.h"
#include "app/design/scanning_line_view.h"
#include "editing/widgets/flow_stage_indicator_view.h"
#include "editing/widgets/permission_alert_views.h"
#include "editing/widgets/save_method_hint.h"
#include "pipeline/segmentation/overlay_highlight_generator.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/sleep.h"
#include "platform/foundation/bundle.h"

#include <chrono>
#include <utility>

namespace vx {

namespace {

constexpr double kCornerRadius = 20;
constexpr double kBeforeFadeSeconds = 0.4;
constexpr double kRemovingFadeSeconds = 0.5;

// Starts an action as its own main-thread task; nobody waits for it or keeps it.
std::function<void()> starting(PhotoResultView::AsyncAction action) {
    return [action = std::move(action)] {
        // An action left unset makes its control do nothing instead of calling an empty function.
        if (!action)
            return;
        concurrency::spawnOnMain([action]() -> concurrency::Task<void> { co_await action(); });
    };
}

// The synchronous counterpart of `starting`: an empty `std::function` throws when called, so the
// wrapper tests it at the time of the call.
std::function<void()> calling(std::function<void()> action) {
    return [action = std::move(action)] {
        if (action)
            action();
    };
}

// `photo` must not be null; callers test the state's pointer first.
ui::AnyView fittedPhoto(const std::shared_ptr<const ViewImageReference>& photo) {
    return ui::AnyView(photo->makeImage().resizable())
        .aspectRatio(std::nullopt, ui::ContentMode::fit)
        .clipShape(ui::RoundedRectangle(kCornerRadius, ui::RoundedCornerStyle::continuous));
}

} // namespace

// Shows the original at once and leaves hiding it to a timer task, whose handle is kept in
// `peekTask`.
void PhotoResultView::showBefore() const {
    if (viewBefore)
        viewBefore();
    ui::withAnimation(ui::Animation::easeInOut(kBeforeFadeSeconds),
                      [&] { showingBefore.set(true); });
    // The earlier timer has to end before a new one starts, or it would cut the new look short.
    // With looks begun at 0 s and 2 s, the first timer would hide the original at 3 s; cancelled,
    // it leaves the second to run until 5 s.
    if (const auto& running = peekTask.get())
        running->cancel();
    // The task outlives this call, so it works on copies of the state handle and the clock
    // pointer, not on `this`.
    auto showing = showingBefore;
    concurrency::Clock* waitClock = clock;
    auto handle = concurrency::spawnOnMain([showing, waitClock]() -> concurrency::Task<void> {
        concurrency::Clock& c = waitClock ? *waitClock : concurrency::MonotonicClock::shared();
        try {
            co_await concurrency::sleep(c, std::chrono::duration_cast<concurrency::Clock::Duration>(
                                               std::chrono::duration<double>(peekSeconds)));
        } catch (const concurrency::CancellationError&) {
        }
        // A cancelled look leaves the screen to the look that replaced it, or to nobody.
        if (concurrency::isCancelled())
            co_return;
        ui::withAnimation(ui::Animation::easeInOut(kBeforeFadeSeconds),
                          [&] { showing.set(false); });
    });
    // Kept so that the next look, or the screen's disappearance, can cancel it.
    peekTask.set(std::move(handle));
}

ui::AnyView PhotoResultView::body() const {
    const auto& s = state;
    // A preview in the state is what marks a removal as running here; it switches the panel,
    // blocks retry and adds the preview layer.
    const bool removing = s.loadingPhoto != nullptr;
    const auto corners = ui::RoundedRectangle(kCornerRadius, ui::RoundedCornerStyle::continuous);

    // The image area: the original, the result over it, the removal preview over both.
    ui::AnyView lower = ui::Color::clear();
    if (s.beforePhoto) {
        // Until there is a result, the top layer is the original again, so fading it changes
        // nothing visible. With a result, the top layer's opacity goes to 0 during a look and
        // uncovers the original, which stays opaque below.
        const auto& over = s.afterPhoto ? s.afterPhoto : s.beforePhoto;
        lower = ui::ZStack(
            {fittedPhoto(s.beforePhoto),
             fittedPhoto(over)
                 .opacity(showingBefore.get() ? 0 : 1)
                 .animation(ui::Animation::easeInOut(kBeforeFadeSeconds), showingBefore.get())});
    }
    std::vector<ui::AnyView> imageLayers{lower};
    if (removing) {
        // The preview has a hole where the mask is. Behind it lies the highlight colour at the
        // pulsing opacity, and behind that the palette's background, which separates the hole from
        // the photo layers underneath. Since the layer exists only during a removal, it fades in
        // and out as a whole, and its `onAppear` starts the pulse anew for each removal.
        ui::AnyView preview =
            ui::AnyView(s.loadingPhoto->makeImage().resizable())
                .aspectRatio(std::nullopt, ui::ContentMode::fit)
                .background(ui::AnyView(ui::Color(highlightColour()))
                                .opacity(highlightOpacity.get())
                                .background(ui::ShapeStyle(Palette::background())))
                .clipShape(corners)
                .overlay(ui::AnyView(ScanningLineView{}).allowsHitTesting(false))
                .transition(ui::Transition::opacity())
                .onAppear([opacity = highlightOpacity] { startHighlightPulse(opacity); });
        imageLayers.push_back(preview);
    }
    // The frame may shrink to nothing and grow without limit, so the photo takes the space that
    // the stage indicator and the fixed-height panel leave.
    ui::AnyView imageArea =
        ui::AnyView(ui::ZStack(imageLayers, ui::Alignment::center()))
            .frame(ui::FrameBounds{std::nullopt, std::nullopt, 0, std::nullopt, ui::infinity, 0,
                                   std::nullopt, ui::infinity, ui::Alignment::center()})
            .animation(ui::Animation::easeInOut(kRemovingFadeSeconds), removing);

    // The bottom panel: the actions, or the removal's title while it runs.
    const PhotoResultView self = *this;
    // Three titles of varying translated length share one row: they shrink to as little as 70% of
    // their size rather than wrap.
    auto oneLine = [](ui::AnyView button) { return button.lineLimit(1).minimumScaleFactor(0.7); };
    // The view-before button stays disabled during a look; the timer enables it again by clearing
    // `showingBefore`.
    ui::AnyView row = ui::HStack(
        {oneLine(BorderedButton(foundation::localized("edit_erased_image"), starting(edit))),
         oneLine(ui::AnyView(BorderedButton(foundation::localized("view_before"),
                                            [self] { self.showBefore(); }))
                     .disabled(showingBefore.get())),
         oneLine(BorderedButton(foundation::localized("share"), starting(share)))},
        ui::VerticalAlignment::center, 8);
    // Disabled once the result is saved; the model clears `isSaved` when another erase starts,
    // which makes the button usable again.
    ui::AnyView saveButton =
        ui::AnyView(
            ProminentButton(foundation::localized(s.isSaved ? "saved" : "save"), starting(save)))
            .disabled(s.isSaved);
    ui::AnyView saving =
        ui::VStack({saveButton, SaveMethodHint{{}, s.saveMethod, calling(openSaveSettings)}},
                   ui::HorizontalAlignment::center, 8);
    // The buttons stay in the tree while invisible, so hit testing must be switched off too, or
    // they would still take taps during a removal.
    ui::AnyView actions =
        ui::AnyView(ui::VStack({row, saving}, ui::HorizontalAlignment::center, 16))
            .opacity(removing ? 0 : 1)
            .allowsHitTesting(!removing);
    ui::AnyView removal =
        ui::AnyView(
            ui::VStack(
                {ui::Spacer(0),
                 ui::AnyView(ui::Text("removing_selection_title")).font(ui::Font::headline()),
                 ui::AnyView(ui::Text("removing_selection_subtitle"))
                     .font(ui::Font::caption())
                     .foregroundStyle(ui::ShapeStyle(ui::HierarchicalShapeStyle::secondary)),
                 ui::AnyView(ui::ProgressView()).progressViewStyle(ui::ProgressViewStyle::circular),
                 ui::Spacer(0)},
                ui::HorizontalAlignment::center, 8))
            .multilineTextAlignment(ui::TextAlignment::center)
            .opacity(removing ? 1 : 0)
            .allowsHitTesting(removing);
    // Both contents share one fixed height, so swapping them never resizes the image area above.
    ui::AnyView panel = ui::AnyView(ui::ZStack({actions, removal}, ui::Alignment::center()))
                            .frame(std::nullopt, 156)
                            .animation(ui::Animation::easeInOut(kRemovingFadeSeconds), removing);

    ui::AnyView column =
        ui::AnyView(
            ui::VStack({FlowStageIndicatorView{{}, FlowStageIndicatorView::standardStages(), 3},
                        imageArea, panel},
                       ui::HorizontalAlignment::center, 16))
            .padding(ui::EdgeInsets{4, 16, 16, 16})
            .background(ui::AnyView(ui::Color(Palette::background())).ignoresSafeArea());

    // The navigation bar: its own close and retry stand in for the stack's back control.
    ui::AnyView closeButton = ui::Button(ui::Text("close"), starting(close));
    // Blocked during a removal, while close stays available.
    ui::AnyView retryButton =
        ui::AnyView(ui::Button(ui::HStack({ui::Image::system("arrow.clockwise"), ui::Text("retry")},
                                          ui::VerticalAlignment::center, 4),
                               calling(retry)))
            .disabled(removing);
    ui::AnyView screen =
        column.navigationTitle(ui::Text("erase_view_title"))
            .navigationBarTitleDisplayMode(ui::TitleDisplayMode::inlineTitle)
            .navigationBarBackButtonHidden(true)
            .toolbar({ui::ToolbarItem(ui::ToolbarItemPlacement::topBarLeading, closeButton),
                      ui::ToolbarItem(ui::ToolbarItemPlacement::topBarTrailing, retryButton)});

    // What is presented over the screen follows the state alone.
    auto dismissShare = calling(dismissShareItem);
    // The binding stores nothing: its getter returns this snapshot's item, and its setter only
    // forwards a dismissal. The model has to clear the item for later snapshots to agree.
    screen = screen.sheet(
        ui::Binding<std::optional<PhotoResultViewState::ShareItem>>(
            [item = s.shareItem] { return item; },
            [dismissShare](std::optional<PhotoResultViewState::ShareItem> item) {
                if (!item)
                    dismissShare();
            }),
        [](const PhotoResultViewState::ShareItem& item) {
            return ui::AnyView(ActivityViewController({std::any(item.message), item.content}));
        });
    auto dismissEditorAction = calling(dismissEditor);
    auto editorFactory = makeEditor;
    auto adjustAction = adjust;
    const bool editing = s.editorImage.has_value();
    screen =
        screen.sheet(ui::Binding<bool>([editing] { return editing; },
                                       [dismissEditorAction](bool shown) {
                                           if (!shown)
                                               dismissEditorAction();
                                       }),
                     [editorFactory, adjustAction, image = s.editorImage]() -> ui::AnyView {
                         // The builder can meet a missing factory or image, and then shows an
                         // empty view.
                         if (!editorFactory || !image)
                             return ui::EmptyView();
                         // Finishing only hands over the image and mask; the sheet closes when the
                         // model's `adjust` clears `editorImage`.
                         return editorFactory(*image, [adjustAction](ci::CIImage i, ci::CIImage m) {
                             if (adjustAction)
                                 adjustAction(std::move(i), std::move(m));
                         });
                     });
    // A constant binding cannot be written by the alert, so the alert goes only when the state
    // loses its message. The fallback key merely fills the argument while no alert is up.
    screen = messageAlert(screen, ui::Binding<bool>::constant(s.errorMessage.has_value()),
                          s.errorMessage.value_or("general_error"), "ok", calling(dismissError));
    screen = permissionAlert(screen, s.permissionAlert, saveAsNewInstead, goToSettings,
                             calling(dismissPermissionAlert));
    screen = loadingCover(screen, s.isGeneralLoading);

    // The review prompt: once per change to true, the platform's prompt first.
    auto askForReview = ui::environment().requestReview;
    auto reviewed = reviewRequested;
    auto loadAction = load;
    auto peek = peekTask;
    return screen
        .onChange(s.shouldRequestReview,
                  [askForReview, reviewed](bool, bool now) {
                      // The flag's return to false is a change too and must not prompt.
                      if (!now)
                          return;
                      if (askForReview)
                          askForReview();
                      // Reported even when the environment offers no prompt.
                      if (reviewed)
                          reviewed();
                  })
        .task(
            [loadAction] {
                // The handle goes back to the modifier, unlike in `starting`, which drops it.
                return concurrency::spawnOnMain([loadAction]() -> concurrency::Task<void> {
                    if (loadAction)
                        co_await loadAction();
                });
            },
            ui::TaskPriority::userInitiated)
        .onDisappear([peek] {
            // The cancelled timer then ends without touching `showingBefore`.
            if (const auto& running = peek.get())
                running->cancel();
        });
}

} // namespace vx
