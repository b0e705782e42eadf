// What a result screen makes of one save: the parameters of its events, and from its outcome
// what its state shows next and the event it logs. The photo-result and the pending-result
// screens save the same way and tell of it the same way, each under its own event prefix.
//
//     const vx::SaveOutcomeReport report = vx::reportSaveOutcome(outcome, method, "photoResult");
//     if (report.saved) { /* mark the screen saved, drop the pending copy */ }
//     log(report.event, report.parameters);
//
// THREAD-SAFETY: plain values.
#pragma once

#include "pipeline/photos/result_saver.h"
#include "pipeline/photos/save_method.h"
#include "services/analytics_parameters.h"

#include <optional>
#include <string>
#include <string_view>

namespace vx {

/// One save's outcome as a screen shows and logs it.
struct SaveOutcomeReport {
    /// The photo is in the library: the screen marks itself saved and drops the pending copy.
    bool saved = false;
    /// The save failed while access was still granted: the screen shows the save error.
    bool showsSaveError = false;
    /// Access was refused: the alert the screen shows.
    std::optional<PermissionAlert> permissionAlert;
    /// `<screen>_s_saved`, `_s_saveDeclined`, `_s_saveError` or `_s_noPermission`.
    std::string event;
    /// The method's raw value, and for a refusal whether the alert offers a new photo instead.
    AnalyticsParameters parameters;
};

/// The parameters of a save's events: the method's raw value under "method".
AnalyticsParameters saveMethodParameters(SaveMethod method);

/// The report of `outcome`, a save by `method` on the screen whose events start with `screen`.
SaveOutcomeReport reportSaveOutcome(const SaveOutcome& outcome, SaveMethod method,
                                    std::string_view screen);

} // namespace vx
