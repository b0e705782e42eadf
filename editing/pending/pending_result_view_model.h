// The model behind the pending-result screen: a result erased in an earlier run but never saved,
// offered again at launch. It shows the kept image, saves it by the current save method, offers
// the same recovery as the result screen, and removes the stored copy after a save or on discard.
#pragma once

#include "app/design/view_model.h"
#include "editing/pending/pending_result_view_state.h"
#include "pipeline/photos/result_saver.h"
#include "pipeline/photos/save_method_store.h"
#include "pipeline/photos/settings_opener.h"
#include "pipeline/storage/pending_result.h"
#include "platform/combine/combine.h"
#include "platform/concurrency/task.h"
#include "services/analytics_event_logging.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx {

/// The pending-result screen's model. It publishes one `PendingResultViewState` in `state` and
/// the sheet to show in `sheet`; the view renders them and calls one operation per user action.
/// None of the operations fails. The model never decides when the screen closes: it calls
/// `close` from `done` and `discard`.
///
///     auto model = PendingResultViewModel::make(std::move(dependencies));
///     model->logShown();
///     concurrency::spawnOnMain([model] { return model->save(); });
///
/// THREAD-SAFETY: main thread only. Every operation begins there and resumes there after each
/// wait; a running operation holds the model until it ends.
class PendingResultViewModel final : public ViewStateStore<PendingResultViewState>,
                                     public std::enable_shared_from_this<PendingResultViewModel> {
    struct PassKey {};

public:
    /// The collaborators, set at creation.
    struct Dependencies {
        /// The kept result.
        PendingResult pending;
        /// The store that holds it.
        std::shared_ptr<PendingResultStoring> pendingResults;
        /// Writes the result to the photo library.
        ImageCreatingAndEditing imageSaver;
        /// The photo library's authorisation status.
        std::shared_ptr<PhotoLibraryPermissionChecking> permissions;
        /// The current save method and its stream.
        std::shared_ptr<SaveMethodFetching> saveMethodStore;
        /// Opens the app's page in the system Settings.
        std::shared_ptr<SettingsOpening> settingsOpener;
        /// Where the model's events go.
        std::shared_ptr<AnalyticsEventLogging> analytics;
        /// Ends the screen.
        std::function<void()> close;
    };

    /// A model over `dependencies`, already following the save-method stream. Every pointer
    /// must be set.
    static std::shared_ptr<PendingResultViewModel> make(Dependencies dependencies);

    /// Use `make`: the observation needs the model's own shared pointer.
    PendingResultViewModel(PassKey, Dependencies dependencies);
    ~PendingResultViewModel() override;

    /// The current state (a copy of `state`).
    PendingResultViewState viewState() const override { return state.value(); }

    /// Everything the screen draws. The screen clears `errorMessage` and `permissionAlert`
    /// directly when the user dismisses their alerts.
    combine::Published<PendingResultViewState> state;
    /// The sheet shown; the screen sets it to nothing when the sheet closes.
    combine::Published<std::optional<PendingResultSheet>> sheet;

    /// The collaborators given at creation.
    const Dependencies& dependencies() const { return dependencies_; }

    /// Logs that the screen was shown, with the result's age in whole minutes.
    void logShown();
    /// Saves by the method stored now; does nothing while a save runs or once saved.
    concurrency::Task<void> save();
    /// The permission alert's save-as-new button: a new photo keeping the original's dates.
    concurrency::Task<void> saveAsNewInstead();
    /// The permission alert's open-settings button.
    concurrency::Task<void> goToSettings();
    /// Follows the save hint's link to the saving settings.
    void openSaveSettings();
    /// Removes the kept result, then closes.
    concurrency::Task<void> discard();
    /// Closes.
    void done();

private:
    void subscribe();
    void followSaveMethod(SaveMethod method);
    concurrency::Task<void> saveImage(SaveMethod method);
    void log(const std::string& name,
             const std::optional<AnalyticsParameters>& parameters = std::nullopt) const;

    const Dependencies dependencies_;
    ResultSaver saver_;
    std::vector<combine::AnyCancellable> cancellables_;
};

} // namespace vx
