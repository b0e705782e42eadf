// Points in time as the rest of the app counts them: seconds since the reference date
// (1 January 2001, 00:00:00 UTC), which is also what property lists store.
#pragma once

#include <chrono>
#include <compare>

namespace foundation {

/// Seconds between 1 January 1970 and the reference date, 1 January 2001 (both UTC).
inline constexpr double kTimeIntervalBetween1970AndReferenceDate = 978307200.0;

/// An absolute point in time with sub-second precision, independent of any calendar or time zone.
class Date {
public:
    /// The reference date itself.
    constexpr Date() = default;

    /// The current date and time from the system clock.
    static Date now();
    /// The date `seconds` after the reference date.
    static constexpr Date sinceReferenceDate(double seconds) { return Date(seconds); }
    /// The date `seconds` after 1 January 1970.
    static constexpr Date since1970(double seconds) {
        return Date(seconds - kTimeIntervalBetween1970AndReferenceDate);
    }
    /// The date of a system-clock time point.
    static Date fromTimePoint(std::chrono::system_clock::time_point time);

    /// Seconds since the reference date.
    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    /// Seconds since 1 January 1970.
    constexpr double timeIntervalSince1970() const {
        return seconds_ + kTimeIntervalBetween1970AndReferenceDate;
    }
    /// This date minus `other`, in seconds.
    constexpr double timeIntervalSince(const Date& other) const {
        return seconds_ - other.seconds_;
    }
    /// The date `seconds` later (earlier when negative).
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }
    /// This date as a system-clock time point (microsecond precision).
    std::chrono::system_clock::time_point timePoint() const;

    constexpr auto operator<=>(const Date&) const = default;

private:
    constexpr explicit Date(double seconds) : seconds_(seconds) {}
    double seconds_ = 0;
};

} // namespace foundation
