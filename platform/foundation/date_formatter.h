// Date texts in a fixed pattern, locale and time zone, such as "yyyy:MM:dd HH:mm:ss" (EXIF date
// texts) and "xxx" (offsets written "+05:30", "+00:00", never "Z"). Patterns are Unicode
// (ICU) date patterns; the calendar is always Gregorian and digits follow the locale.
#pragma once

#include "platform/foundation/date.h"
#include "platform/foundation/locale.h"

#include <optional>
#include <string>
#include <string_view>

namespace foundation {

/// Formats and parses dates with one pattern.
///
/// THREAD-SAFETY: a value type; `string` and `date` are const and may be called from any thread.
class DateFormatter {
public:
    /// A formatter for the current locale and time zone with an empty pattern.
    DateFormatter() : locale_(Locale::current()), timeZone_(TimeZone::current()) {}
    /// A formatter with everything given.
    DateFormatter(std::string pattern, Locale locale, TimeZone timeZone)
        : pattern_(std::move(pattern)), locale_(std::move(locale)), timeZone_(std::move(timeZone)) {
    }

    /// The pattern, for example "yyyy:MM:dd HH:mm:ss.SSS".
    void setDateFormat(std::string pattern) { pattern_ = std::move(pattern); }
    /// The locale of month names and digits.
    void setLocale(Locale locale) { locale_ = std::move(locale); }
    /// The time zone the text is written in.
    void setTimeZone(TimeZone timeZone) { timeZone_ = std::move(timeZone); }
    /// The current pattern, locale and time zone.
    const std::string& dateFormat() const { return pattern_; }
    const Locale& locale() const { return locale_; }
    const TimeZone& timeZone() const { return timeZone_; }

    /// The text of `date`; empty when the pattern is invalid.
    std::string string(const Date& date) const;
    /// The date a whole text stands for, or nothing when it does not match the pattern.
    std::optional<Date> date(std::string_view text) const;

private:
    std::string pattern_;
    Locale locale_;
    TimeZone timeZone_;
};

} // namespace foundation
