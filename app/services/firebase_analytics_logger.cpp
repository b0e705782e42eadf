#include "app/services/firebase_analytics_logger.h"

#include "app/services/analytics_clients.h"
#include "platform/foundation/character_set.h"
#include "platform/foundation/text.h"

namespace vx {

namespace {
constexpr std::size_t kMaximumEventNameLength = 40;
}

std::string FirebaseAnalyticsLogger::cleanEventName(const std::string& name) {
    const auto& alphanumerics = foundation::CharacterSet::alphanumerics();
    std::string cleaned;
    std::size_t kept = 0;
    for (const std::string& character : foundation::graphemeClusters(name)) {
        if (character == "_" || foundation::consistsOf(character, alphanumerics)) {
            cleaned += character;
            ++kept;
        }
        if (kept == kMaximumEventNameLength) break;
    }
    return cleaned;
}

void FirebaseAnalyticsLogger::logEvent(const std::string& name,
                                       const std::optional<AnalyticsParameters>& parameters) {
    const std::string cleaned = cleanEventName(name);
    backendAnalytics()->logEvent(cleaned, parameters);
    productAnalytics()->capture(cleaned, parameters);
}

} // namespace vx
