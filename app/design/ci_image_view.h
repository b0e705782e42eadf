// Shows a Core Image image: each evaluation renders the image's whole extent through a new
// context and shows the bitmap, resizable by stretching, at scale 1 and upright (the caller sets
// frame and aspect ratio). An image that cannot be rendered (infinite or empty extent, a failed
// render) is reported as a `GeneralError` and leaves the view empty; the next evaluation tries
// again, and reports again.
//
// The image primitive's bitmap handle is a `cg::CGImage`.
//
// THREAD-SAFETY: main thread only; renders on the main thread on every evaluation and keeps no
// bitmap between evaluations.
#pragma once

#include "platform/coreimage/ci_image.h"
#include "platform/ui/ui.h"

namespace vx {

/// A view of a `ci::CIImage`.
struct CIImageView : ui::View<CIImageView> {
    explicit CIImageView(ci::CIImage ciImage) : ciImage(std::move(ciImage)) {}
    /// The image shown.
    ci::CIImage ciImage;
    ui::AnyView body() const;
};

} // namespace vx
