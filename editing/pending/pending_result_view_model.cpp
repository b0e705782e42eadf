/*
 * Runs the saving or discarding of one pending result and publishes how it goes. `save` and
 * `saveAsNewInstead` both end in `saveImage`, which turns the saver's outcome into a saved flag,
 * an error message or a permission alert, removes the stored result after a success and logs the
 * outcome. `discard` removes it without saving. A subscription keeps the shown save method in step
 * with the settings, though `save` reads the setting itself. The public coroutines hold a shared
 * pointer to the model, so it outlives the screen while they wait.
 */
#include "editing/pending/pending_result_view_model.h"

#include "editing/widgets/save_outcome_report.h"
#include "platform/coreimage/ci_context.h"
#include "platform/foundation/date.h"
#include "services/general_error.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

namespace vx {

namespace {

// Null on failure, which costs the preview alone: saving works from `pending.image`, not from this
// bitmap.
std::shared_ptr<const ViewImageReference> renderViewImage(const ci::CIImage& image) {
    auto bitmap = ci::CIContext().createCGImage(image, image.extent());
    if (!bitmap) {
        GeneralError::report("Could not convert CIImage to CGImage");
        return nullptr;
    }
    return std::make_shared<CoreGraphicsViewImageReference>(std::move(*bitmap));
}

PendingResultViewState initialState(const PendingResult& pending, SaveMethod saveMethod) {
    PendingResultViewState state;
    state.image = renderViewImage(pending.image);
    state.saveMethod = saveMethod;
    return state;
}

} // namespace

std::shared_ptr<PendingResultViewModel> PendingResultViewModel::make(Dependencies dependencies) {
    auto model = std::make_shared<PendingResultViewModel>(PassKey{}, std::move(dependencies));
    // `subscribe` needs `weak_from_this`, which is empty until a shared pointer owns the model, so
    // it can't run in the constructor.
    model->subscribe();
    return model;
}

// `state` reads the parameter before `dependencies_` moves from it, and `saver_` reads the member
// afterwards. Members initialise in their declared order, so the class must keep declaring them in
// this sequence.
PendingResultViewModel::PendingResultViewModel(PassKey, Dependencies dependencies)
    : state(*this, initialState(dependencies.pending, dependencies.saveMethodStore->saveMethod())),
      sheet(*this, std::nullopt), dependencies_(std::move(dependencies)),
      saver_(dependencies_.imageSaver.creating, dependencies_.imageSaver.editing,
             dependencies_.permissions) {
    assert(dependencies_.pendingResults && dependencies_.imageSaver.creating &&
           dependencies_.imageSaver.editing && dependencies_.permissions &&
           dependencies_.saveMethodStore && dependencies_.settingsOpener &&
           dependencies_.analytics && "the pending-result screen needs every collaborator");
}

PendingResultViewModel::~PendingResultViewModel() {
    // End the observation before the state it writes goes.
    cancellables_.clear();
}

void PendingResultViewModel::subscribe() {
    cancellables_.push_back(
        dependencies_.saveMethodStore->saveMethodPublisher().removeDuplicates().sinkWeak(
            weak_from_this(), [](PendingResultViewModel& model, SaveMethod method) {
                model.followSaveMethod(method);
            }));
}

void PendingResultViewModel::followSaveMethod(SaveMethod method) {
    state.modify([method](PendingResultViewState& s) { s.saveMethod = method; });
}

void PendingResultViewModel::log(const std::string& name,
                                 const std::optional<AnalyticsParameters>& parameters) const {
    dependencies_.analytics->logEvent(name, parameters);
}

void PendingResultViewModel::logShown() {
    const double seconds =
        foundation::Date::now().timeIntervalSince(dependencies_.pending.createdAt);
    // Truncates toward zero: an age of 150 seconds gives 2 minutes, and a creation date 90 seconds
    // ahead of the clock gives -1.
    const auto minutes = static_cast<std::int64_t>(std::trunc(seconds / 60.0));
    log("pendingResult_s_shown", AnalyticsParameters{{"age_minutes", minutes}});
}

concurrency::Task<void> PendingResultViewModel::save() {
    auto self = shared_from_this();
    {
        const auto current = state.value();
        if (current.isSaving || current.isSaved)
            co_return;
    }
    // Read now rather than from the state: the setting is the truth at the moment of saving.
    const SaveMethod method = dependencies_.saveMethodStore->saveMethod();
    log("pendingResult_a_save", saveMethodParameters(method));
    co_await saveImage(method);
}

// Takes no shared pointer of its own, so a caller must hold the model until this ends, as both
// callers do. The method is fixed for this attempt, whatever the setting becomes meanwhile.
concurrency::Task<void> PendingResultViewModel::saveImage(SaveMethod method) {
    state.modify([](PendingResultViewState& s) { s.isSaving = true; });
    const PendingResult& pending = dependencies_.pending;
    const SaveOutcome outcome =
        co_await saver_.save(pending.image, pending.metadata, pending.photoId, method);
    state.modify([](PendingResultViewState& s) { s.isSaving = false; });

    const SaveOutcomeReport report = reportSaveOutcome(outcome, method, "pendingResult");
    if (report.saved) {
        // Set before the removal is awaited, so the screen can show the saved actions without
        // waiting for it. A failed or refused save skips the removal, and the result stays stored
        // for another try.
        state.modify([](PendingResultViewState& s) { s.isSaved = true; });
        co_await dependencies_.pendingResults->removePending();
    } else if (report.showsSaveError) {
        state.modify(
            [](PendingResultViewState& s) { s.errorMessage = "save_changes_as_new_error"; });
    } else if (report.permissionAlert) {
        state.modify(
            [&](PendingResultViewState& s) { s.permissionAlert = report.permissionAlert; });
    }
    log(report.event, report.parameters);
}

concurrency::Task<void> PendingResultViewModel::saveAsNewInstead() {
    auto self = shared_from_this();
    state.modify([](PendingResultViewState& s) { s.permissionAlert.reset(); });
    log("pendingResult_a_saveAsNewInstead");
    // Applies to this one save; the stored setting isn't changed here.
    co_await saveImage(SaveMethod::newPhotoOriginalDate);
}

concurrency::Task<void> PendingResultViewModel::goToSettings() {
    auto self = shared_from_this();
    log("pendingResult_a_photoPermissions");
    state.modify([](PendingResultViewState& s) { s.permissionAlert.reset(); });
    dependencies_.settingsOpener->openSettings();
    // Nothing is awaited here; `co_return` makes the function a coroutine, so it can return a
    // `Task`.
    co_return;
}

void PendingResultViewModel::openSaveSettings() {
    log("pendingResult_a_saveSettings");
    sheet = PendingResultSheet::saveSettings;
}

concurrency::Task<void> PendingResultViewModel::discard() {
    auto self = shared_from_this();
    log("pendingResult_a_discard");
    // The removal is awaited first, so `close` isn't called while the stored result is still being
    // removed.
    co_await dependencies_.pendingResults->removePending();
    if (dependencies_.close)
        dependencies_.close();
}

void PendingResultViewModel::done() {
    log("pendingResult_a_done");
    if (dependencies_.close)
        dependencies_.close();
}

} // namespace vx
