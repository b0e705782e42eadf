// The number and date formatters, both on ICU; a fresh ICU formatter per call keeps the public
// types plain values that any thread may use.
#include "platform/foundation/date_formatter.h"
#include "platform/foundation/number_formatter.h"

#include <algorithm>
#include <memory>
#include <unicode/gregocal.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace foundation {

namespace {

std::unique_ptr<icu::NumberFormat> makeNumberFormat(const Locale& locale, bool grouping,
                                                    int minimumFractionDigits,
                                                    int maximumFractionDigits) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(
        icu::Locale(locale.identifier().c_str()), UNUM_DECIMAL, status));
    if (U_FAILURE(status) || !format)
        return nullptr;
    format->setGroupingUsed(grouping);
    format->setMaximumFractionDigits(maximumFractionDigits);
    format->setMinimumFractionDigits(minimumFractionDigits);
    // Ties go to the even neighbour: with no fraction digits 2.5 gives 2 and 3.5 gives 4.
    format->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
    return format;
}

std::string utf8Of(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::unique_ptr<icu::SimpleDateFormat>
makeDateFormat(const std::string& pattern, const Locale& locale, const TimeZone& timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.identifier().c_str());
    auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                          icuLocale, status);
    if (U_FAILURE(status))
        return nullptr;
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone.identifier())));
    // A Gregorian calendar is forced because a locale such as th_TH would otherwise count Buddhist
    // years. The constructor copies the zone, so the local one may be freed on return.
    auto calendar = std::make_unique<icu::GregorianCalendar>(*zone, icuLocale, status);
    if (U_FAILURE(status))
        return nullptr;
    format->adoptCalendar(calendar.release());
    // The lenient flag is kept in the calendar, so it is set after the new one is adopted. Strict
    // parsing refuses 31 February instead of rolling it into March.
    format->setLenient(false);
    return format;
}

} // namespace

// Resets grouping and both digit limits, so call it before the digit setters or their values are
// lost. In decimal style with an English locale 1234.5678 becomes 1,234.568.
void NumberFormatter::setNumberStyle(Style style) {
    style_ = style;
    grouping_ = style == Style::decimal;
    minimumFractionDigits_ = 0;
    maximumFractionDigits_ = style == Style::decimal ? 3 : 0;
}

// Raises the maximum when needed, so that the minimum never exceeds it: with limits 0 and 3,
// asking for 5 leaves 5 and 5.
void NumberFormatter::setMinimumFractionDigits(int digits) {
    minimumFractionDigits_ = std::clamp(digits, 0, 340);
    maximumFractionDigits_ = std::max(maximumFractionDigits_, minimumFractionDigits_);
}

// Lowers the minimum when needed: with limits 2 and 3, asking for 0 leaves 0 and 0.
void NumberFormatter::setMaximumFractionDigits(int digits) {
    maximumFractionDigits_ = std::clamp(digits, 0, 340);
    minimumFractionDigits_ = std::min(minimumFractionDigits_, maximumFractionDigits_);
}

std::optional<std::string> NumberFormatter::string(double value) const {
    auto format =
        makeNumberFormat(locale_, grouping_, minimumFractionDigits_, maximumFractionDigits_);
    if (!format)
        return std::nullopt;
    icu::UnicodeString out;
    format->format(value, out);
    return utf8Of(out);
}

std::optional<std::string> NumberFormatter::string(std::int64_t value) const {
    auto format =
        makeNumberFormat(locale_, grouping_, minimumFractionDigits_, maximumFractionDigits_);
    if (!format)
        return std::nullopt;
    icu::UnicodeString out;
    // The 64-bit overload keeps digits that a double would round away, as in 9007199254740993.
    format->format(static_cast<int64_t>(value), out);
    return utf8Of(out);
}

std::string DateFormatter::string(const Date& date) const {
    auto format = makeDateFormat(pattern_, locale_, timeZone_);
    if (!format)
        return {};
    icu::UnicodeString out;
    // ICU counts in milliseconds, so 1.5 seconds goes in as 1500.
    format->format(date.timeIntervalSince1970() * 1000.0, out);
    return utf8Of(out);
}

std::optional<Date> DateFormatter::date(std::string_view text) const {
    auto format = makeDateFormat(pattern_, locale_, timeZone_);
    // The cap of 1048576 bytes also keeps the cast to int32_t below from overflowing.
    if (!format || text.size() > (1u << 20))
        return std::nullopt;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    const UDate parsed = format->parse(input, position);
    // parse returns 0 on failure, which is also a valid time, so success is read from the
    // position. The input must be used up: with the pattern yyyy-MM-dd, 2024-05-01x stops at index
    // 10 of 11 and gives nothing.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length())
        return std::nullopt;
    return Date::since1970(parsed / 1000.0);
}

} // namespace foundation
