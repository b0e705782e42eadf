// What the system knows of an app from its bundle before the app's own code runs: the images of
// its asset catalogue and the records containers it may use. On this machine the app's process
// entry registers them from the bundle's resources, once, before the app starts.
//
//     vx::registerSystemResources(foundation::Bundle::main());
//
// THREAD-SAFETY: call once at start-up, before any other thread uses the catalogue or a
// container.
#pragma once

#include "platform/foundation/bundle.h"

namespace vx {

/// Registers the images in the bundle's "Images" folder with the asset catalogue and the
/// records containers of its "CloudKitContainers.json". A missing folder registers no image; a
/// missing or unreadable containers file leaves every container unconfigured with the reason,
/// which each fetch then reports.
void registerSystemResources(const foundation::Bundle& bundle);

} // namespace vx
