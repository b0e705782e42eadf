// One example photo of the onboarding (the before-and-after pairs the build makes from sample
// photos), filling a frame and cropped to keep one side in view. A build made without the sample
// photos has no such images: the frame then shows a plain tile that says so, never an empty hole.
//
//     vx::ExamplePhotoView("example1after", {342, 272}, ui::Alignment::trailing())
//
// THREAD-SAFETY: main thread only, like every view.
#pragma once

#include "platform/ui/ui.h"

#include <string>

namespace vx {

/// The asset image `name`, scaled to fill `size` and clipped to it, or the placeholder.
struct ExamplePhotoView : ui::View<ExamplePhotoView> {
    ExamplePhotoView(std::string name, ui::Size size, ui::Alignment alignment)
        : name(std::move(name)), size(size), alignment(alignment) {}

    /// The asset image's name.
    std::string name;
    /// The frame it fills, in points.
    ui::Size size;
    /// Which side stays in view when the photo is cropped to the frame.
    ui::Alignment alignment;

    /// True when the asset catalogue holds the image.
    static bool isAvailable(const std::string& name);

    ui::AnyView body() const;
};

} // namespace vx
