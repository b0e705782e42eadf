// The result screen: the photo while the marked area is removed (the cut-out preview over a
// pulsing red, the scanning line), then the result over the original, with edit, a three-second
// look at the original, share and save. It draws one state snapshot and sends every control to
// the action it is given; the model publishes the state and does the work.
//
//     vx::PhotoResultView view;
//     view.state = model->viewState();
//     view.save = [model] { return model->save(); };   // and so on, one action per field
//
// THREAD-SAFETY: main thread only; the tasks it starts run there.
#pragma once

#include "editing/result/photo_result_view_state.h"
#include "editing/widgets/highlight_pulse.h"
#include "platform/concurrency/clock.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_image.h"
#include "platform/ui/ui.h"

#include <functional>
#include <optional>

namespace vx {

/// The result screen's view.
struct PhotoResultView : ui::View<PhotoResultView> {
    using AsyncAction = std::function<concurrency::Task<void>()>;
    using AdjustAction = std::function<void(ci::CIImage image, ci::CIImage mask)>;
    /// Builds the editor over an image; its completion receives the image to erase and the mask.
    using EditorFactory = std::function<ui::AnyView(ci::CIImage image, AdjustAction onFinish)>;

    PhotoResultViewState state;
    AsyncAction load;
    AsyncAction edit;
    AsyncAction save;
    AsyncAction share;
    std::function<void()> viewBefore;
    std::function<void()> openSaveSettings;
    AsyncAction saveAsNewInstead;
    std::function<void()> dismissPermissionAlert;
    std::function<void()> dismissError;
    std::function<void()> dismissShareItem;
    AdjustAction adjust;
    std::function<void()> dismissEditor;
    AsyncAction goToSettings;
    std::function<void()> reviewRequested;
    AsyncAction close;
    std::function<void()> retry;
    EditorFactory makeEditor;
    /// Times the look at the original (the monotonic clock unless a test gives its own).
    concurrency::Clock* clock = nullptr;

    /// The original is shown instead of the result.
    ui::State<bool> showingBefore{false};
    /// The running timer of the look at the original.
    ui::State<std::optional<concurrency::TaskHandle<void>>> peekTask{std::nullopt};
    /// The opacity of the red under the removal preview: it pulses (highlight_pulse.h) from
    /// each appearance of the preview.
    ui::State<double> highlightOpacity{kHighlightPulseLowOpacity};

    /// How long one look at the original lasts, in seconds.
    static constexpr double peekSeconds = 3.0;

    /// The press of the view-before control: the original for three seconds.
    void showBefore() const;

    ui::AnyView body() const;
};

} // namespace vx
