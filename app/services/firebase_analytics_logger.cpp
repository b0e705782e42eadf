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
    std::size_t kept = 0; // user-perceived characters of `cleaned`
    std::string last;     // the last of them
    for (const std::string& character : foundation::graphemeClusters(name)) {
        if (character == "_" || foundation::consistsOf(character, alphanumerics)) {
            cleaned += character;
            // Once a dropped character is gone, a kept mark or jamo can join the character before
            // it; the limit counts the characters of the result, so that one is not counted twice.
            if (!last.empty() && foundation::graphemeCount(last + character) == 1) {
                last += character;
            } else {
                last = character;
                ++kept;
            }
        }
        if (kept == kMaximumEventNameLength)
            break;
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
