/*
 * Encodes the held image through pngData on every loadData call, caching nothing, and copies the
 * bitmap into a new shared handle for each view image.
 */
#include "pipeline/photos/image_references.h"

#include "pipeline/photos/core_image_helpers.h"

#include <memory>

namespace vx {

concurrency::Task<ci::Bytes> CoreImageReference::loadData() {
    co_return pngData(image);
}

concurrency::Task<ci::CIImage> CoreImageReference::loadImage() {
    co_return image;
}

ui::Image CoreGraphicsViewImageReference::makeImage() const {
    return ui::Image::bitmap(std::make_shared<const cg::CGImage>(image), 1.0,
                             ui::ImageOrientation::up, ui::TextContent::verbatim(""));
}

} // namespace vx
