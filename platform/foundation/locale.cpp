/*
 * Finds the host's locale and time zone, and turns zone names or offsets into ICU zone
 * identifiers. The offset lookup rebuilds the ICU zone from the stored identifier on each call. A
 * host setting that is absent or unknown falls back to posix or utc, while an unknown zone name
 * gives nothing.
 */
#include "platform/foundation/locale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace foundation {

namespace {

std::string utf8Of(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

Locale Locale::current() {
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        std::string identifier(value);
        // "de_DE.UTF-8@euro" → "de_DE": the encoding and modifier say nothing ICU needs.
        identifier = identifier.substr(0, identifier.find_first_of(".@"));
        // The first variable that is set and not empty decides, so LC_ALL=C gives posix even when
        // LANG names a locale.
        if (identifier.empty() || identifier == "C" || identifier == "POSIX")
            return posix();
        return Locale(identifier);
    }
    return posix();
}

TimeZone TimeZone::current() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone)
        return utc();
    icu::UnicodeString id;
    zone->getID(id);
    std::string identifier = utf8Of(id);
    if (identifier.empty() || id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID))
        return utc();
    return TimeZone(identifier);
}

std::optional<TimeZone> TimeZone::named(const std::string& identifier) {
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
    icu::UnicodeString id;
    // createTimeZone answers an unknown name with the Etc/Unknown zone rather than null, so the id
    // is compared.
    if (!zone || zone->getID(id) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID))
        return std::nullopt;
    return TimeZone(utf8Of(id));
}

TimeZone TimeZone::fixed(int secondsFromGMT) {
    // Rounds to whole minutes, halves away from zero: -19800 gives -330 and so GMT-05:30, while 29
    // gives plain GMT.
    const long minutes = std::lround(secondsFromGMT / 60.0);
    if (minutes == 0)
        return TimeZone("GMT");
    const long magnitude = std::labs(minutes);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "GMT%c%02ld:%02ld", minutes < 0 ? '-' : '+',
                  std::min(magnitude / 60, 23L), magnitude % 60);
    return TimeZone(buffer);
}

int TimeZone::secondsFromGMT(const Date& date) const {
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier_)));
    if (!zone)
        return 0;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(date.timeIntervalSince1970() * 1000.0, false, raw, dst, status);
    // Both offsets are in milliseconds: 3600000 raw plus 3600000 daylight saving gives 7200.
    return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
}

} // namespace foundation
