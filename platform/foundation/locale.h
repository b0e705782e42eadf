// Locales and time zones, named by identifier ("en_US", "de_DE", "en_US_POSIX"; "Asia/Kolkata",
// "GMT+05:30"), for the number and date formatters.
#pragma once

#include "platform/foundation/date.h"

#include <optional>
#include <string>

namespace foundation {

/// A locale identifier in ICU form.
class Locale {
public:
    /// The locale `identifier` names ("en_US", "de_DE", "en_US_POSIX").
    explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}
    /// The user's locale, from LC_ALL, then LC_NUMERIC, then LANG ("de_DE.UTF-8" → "de_DE");
    /// "C", "POSIX" or nothing set gives "en_US_POSIX".
    static Locale current();
    /// The fixed locale for machine-readable texts.
    static Locale posix() { return Locale("en_US_POSIX"); }

    /// The identifier.
    const std::string& identifier() const { return identifier_; }
    friend bool operator==(const Locale&, const Locale&) = default;

private:
    std::string identifier_;
};

/// A time zone: a region with its rules ("Europe/Berlin") or a fixed offset ("GMT+05:30").
class TimeZone {
public:
    /// The system's time zone (from TZ, else /etc/localtime), read anew on each call.
    static TimeZone current();
    /// Coordinated Universal Time.
    static TimeZone utc() { return TimeZone("UTC"); }
    /// The zone `identifier` names, or nothing when the identifier is unknown.
    static std::optional<TimeZone> named(const std::string& identifier);
    /// A zone with a fixed offset from GMT, in seconds (rounded to whole minutes).
    static TimeZone fixed(int secondsFromGMT);

    /// The identifier.
    const std::string& identifier() const { return identifier_; }
    /// The offset from GMT at `date`, in seconds (east positive).
    int secondsFromGMT(const Date& date = Date::now()) const;
    friend bool operator==(const TimeZone&, const TimeZone&) = default;

private:
    explicit TimeZone(std::string identifier) : identifier_(std::move(identifier)) {}
    std::string identifier_;
};

} // namespace foundation
