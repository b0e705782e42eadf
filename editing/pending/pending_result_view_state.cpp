/*
 * Prints the screen's state on one line, with "none" for an absent image, alert or error, and
 * gives each sheet its raw name.
 */
#include "editing/pending/pending_result_view_state.h"

namespace vx {

std::ostream& operator<<(std::ostream& out, const PendingResultViewState& state) {
    out << "{image=" << (state.image ? "set" : "none") << " saveMethod=" << state.saveMethod
        << " isSaving=" << state.isSaving << " isSaved=" << state.isSaved
        << " errorMessage=" << state.errorMessage.value_or("none") << " permissionAlert=";
    if (state.permissionAlert)
        out << *state.permissionAlert;
    else
        out << "none";
    return out << "}";
}

std::string_view rawValue(PendingResultSheet sheet) {
    switch (sheet) {
    case PendingResultSheet::saveSettings:
        return "saveSettings";
    }
    // Reached only by a value outside the enum; the switch already handles its one enumerator.
    return "saveSettings";
}

} // namespace vx
