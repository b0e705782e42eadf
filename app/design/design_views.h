// The design system's small views: an icon tile, a row of stars, the round back and close
// buttons, a progress bar and the wordmark. They draw only with palette colours, the system font
// and symbols, and (the wordmark) the app icon; their only inputs are their fields and, through
// the environment, the colour scheme and the enabled flag.
//
//     vx::VXIconTile("lock.shield", 34)
//     vx::VXBackButton([model] { model->back(); })
//     vx::VXProgressBar(0.5)
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/ui.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vx {

/// A system symbol in `vxAccent` on a raised, rounded tile of `size` × `size` points; hidden
/// from accessibility.
struct VXIconTile : ui::View<VXIconTile> {
    VXIconTile(std::string systemName, double size)
        : systemName(std::move(systemName)), size(size) {}
    /// The system symbol.
    std::string systemName;
    /// The side of the square tile, in points.
    double size;
    ui::AnyView body() const;
};

/// Five "star.fill" symbols in `vxAccent`, 2 points apart.
struct VXStars : ui::View<VXStars> {
    explicit VXStars(double size) : size(size) {}
    /// The point size of each star.
    double size;
    ui::AnyView body() const;
};

/// The round back button: "chevron.left" on a `vxControlFill` circle, 44 × 44, read as "back".
struct VXBackButton : ui::View<VXBackButton> {
    explicit VXBackButton(std::function<void()> action) : action(std::move(action)) {}
    /// Run when tapped.
    std::function<void()> action;
    ui::AnyView body() const;
};

/// The round close button: "xmark" in `vxTextSecondary` on a `vxControlFill` circle, 44 × 44,
/// read as "close".
struct VXCloseButton : ui::View<VXCloseButton> {
    explicit VXCloseButton(std::function<void()> action) : action(std::move(action)) {}
    /// Run when tapped.
    std::function<void()> action;
    ui::AnyView body() const;
};

/// A 4-point bar filled to `progress` (clamped to 0…1), sliding over 0.35 s when it changes; read
/// by accessibility as "onb_progress_label" with the whole percentage, not clamped ("150%").
/// A progress that is not a finite number is shown and read as 0.
struct VXProgressBar : ui::View<VXProgressBar> {
    explicit VXProgressBar(double progress) : progress(progress) {}
    /// The completed fraction, meant to lie between 0 and 1.
    double progress;
    ui::AnyView body() const;

    /// The fraction the fill shows: `progress` clamped to 0…1, 0 when not finite.
    static double filledFraction(double progress);
    /// The percentage read out: the integer part of `progress` × 100, 0 when not finite, held at
    /// the limits of the integer type when beyond them.
    static std::int64_t percentage(double progress);
};

/// The app icon and the product name "Vestrix", read by accessibility as the name alone.
struct VXWordmark : ui::View<VXWordmark> {
    VXWordmark(double iconSize, double fontSize) : iconSize(iconSize), fontSize(fontSize) {}
    /// The side of the icon, in points.
    double iconSize;
    /// The point size of the name.
    double fontSize;
    ui::AnyView body() const;
};

} // namespace vx
