// The pending-result screen: a result erased in an earlier run and never saved, offered again
// with save (by the current method), a change of method, and discard after a confirmation;
// "done" once saved. It owns its model for as long as it is presented and hands every action to
// it.
//
//     vx::PendingResultView{[model] { return model; },
//                           [](std::function<void()> close) { return settings(close); }}
//
// THREAD-SAFETY: main thread only; the model's operations run in main-thread tasks.
#pragma once

#include "editing/pending/pending_result_view_model.h"
#include "platform/ui/ui.h"

#include <functional>
#include <memory>

namespace vx {

/// The pending-result screen's view.
struct PendingResultView : ui::View<PendingResultView> {
    /// Builds the saving settings' content; its argument closes the sheet.
    using SaveSettingsFactory = std::function<ui::AnyView(std::function<void()> close)>;

    /// `makeModel` runs once, the first time the screen is shown.
    PendingResultView(std::function<std::shared_ptr<PendingResultViewModel>()> makeModel,
                      SaveSettingsFactory makeSaveSettings)
        : viewModel(std::move(makeModel)), makeSaveSettings(std::move(makeSaveSettings)) {}

    /// The screen's model, kept while the screen is presented.
    ui::StateObject<PendingResultViewModel> viewModel;
    SaveSettingsFactory makeSaveSettings;
    /// The discard confirmation is up.
    ui::State<bool> confirmsDiscard{false};

    ui::AnyView body() const;
};

} // namespace vx
