/*
 * Maps one save outcome to the flags, alert and event of a screen, filling in the method parameter
 * first so that every kind of outcome carries it.
 */
#include "editing/widgets/save_outcome_report.h"

#include <cassert>

namespace vx {

AnalyticsParameters saveMethodParameters(SaveMethod method) {
    return {{"method", std::string(rawValue(method))}};
}

SaveOutcomeReport reportSaveOutcome(const SaveOutcome& outcome, SaveMethod method,
                                    std::string_view screen) {
    SaveOutcomeReport report;
    report.parameters = saveMethodParameters(method);
    // For the screen "photoResult" the prefix is "photoResult_s_", which makes a successful save
    // log "photoResult_s_saved".
    const std::string prefix = std::string(screen) + "_s_";
    switch (outcome.kind) {
    case SaveOutcome::Kind::saved:
        report.saved = true;
        report.event = prefix + "saved";
        break;
    case SaveOutcome::Kind::declined:
        report.event = prefix + "saveDeclined";
        break;
    case SaveOutcome::Kind::failed:
        report.showsSaveError = true;
        report.event = prefix + "saveError";
        break;
    case SaveOutcome::Kind::noPermission:
        assert(outcome.alert && "a refused save carries its alert");
        // Where asserts are compiled out, a missing alert becomes one for this method that offers
        // no new photo. The report therefore has an alert here, which the next line relies on when
        // it dereferences it.
        report.permissionAlert = outcome.alert.value_or(PermissionAlert{method, false});
        report.parameters["offers_save_as_new"] = report.permissionAlert->offersSaveAsNew;
        report.event = prefix + "noPermission";
        break;
    }
    return report;
}

} // namespace vx
