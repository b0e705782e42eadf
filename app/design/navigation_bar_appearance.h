// The app-wide navigation-bar look: opaque `vxBackground`, no hairline, `vxTextPrimary` titles,
// the same whether or not content is scrolled under the bar.
#pragma once

namespace vx {

/// Sets one appearance as the standard, scroll-edge and compact appearance of every navigation
/// bar. Run once at start, before the first window exists.
void configureNavigationBarAppearance();

} // namespace vx
