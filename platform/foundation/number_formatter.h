// Locale-aware number texts ("4.7", "2,500,000" in English; "4,7", "2.500.000" in German).
#pragma once

#include "platform/foundation/locale.h"

#include <cstdint>
#include <optional>
#include <string>

namespace foundation {

/// Formats numbers for display in a locale.
///
/// THREAD-SAFETY: a value type; `string` is const and may be called from any thread.
class NumberFormatter {
public:
    /// How a number is written.
    enum class Style {
        /// Digits only: no grouping, no fraction digits (until set).
        none,
        /// The locale's decimal form: grouping separators, up to three fraction digits.
        decimal,
    };

    /// A formatter in the `none` style for `locale`.
    explicit NumberFormatter(Locale locale = Locale::current()) : locale_(std::move(locale)) {}

    /// Chooses the style, resetting grouping and fraction digits to the style's own.
    void setNumberStyle(Style style);
    /// The fewest fraction digits written (zeros are added).
    void setMinimumFractionDigits(int digits);
    /// The most fraction digits written (the number is rounded half-even).
    void setMaximumFractionDigits(int digits);
    /// Whether thousands are grouped.
    void setUsesGroupingSeparator(bool uses) { grouping_ = uses; }
    /// The locale.
    void setLocale(Locale locale) { locale_ = std::move(locale); }

    /// The text for `value`, or nothing when the locale's formatter cannot be made.
    std::optional<std::string> string(double value) const;
    /// The text for an integer.
    std::optional<std::string> string(std::int64_t value) const;

private:
    Locale locale_;
    Style style_ = Style::none;
    bool grouping_ = false;
    int minimumFractionDigits_ = 0;
    int maximumFractionDigits_ = 0;
};

} // namespace foundation
