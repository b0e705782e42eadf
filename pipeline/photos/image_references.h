// How screens hold images: a selection that can be loaded as an image (`LoadableImage`,
// `PhotoSelection`), an image that can be had as encoded bytes or as an image
// (`ImageReference`, `CoreImageReference`), and a bitmap a view can draw (`ViewImageReference`,
// `CoreGraphicsViewImageReference`).
#pragma once

#include "platform/concurrency/task.h"
#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_image.h"
#include "platform/ui/image.h"

#include <string>

namespace vx {

/// Something that can be loaded as an image.
class LoadableImage {
public:
    virtual ~LoadableImage() = default;
    /// Loads the image; may fail.
    virtual concurrency::Task<ci::CIImage> load() = 0;
};

/// A picked photo: loadable, and known by its photo-library local identifier.
class PhotoSelection : public LoadableImage {
public:
    /// The photo-library local identifier of the picked photo.
    virtual std::string itemIdentifier() const = 0;
};

/// An image that can be had as encoded bytes or as an image.
class ImageReference {
public:
    virtual ~ImageReference() = default;
    /// The image's encoded bytes; may fail.
    virtual concurrency::Task<ci::Bytes> loadData() = 0;
    /// The image; may fail.
    virtual concurrency::Task<ci::CIImage> loadImage() = 0;
};

/// An image held in memory (the people step's overlay of the chosen people).
///
/// THREAD-SAFETY: immutable; use from any thread.
class CoreImageReference final : public ImageReference {
public:
    explicit CoreImageReference(ci::CIImage image) : image(std::move(image)) {}

    /// The PNG bytes of `image` (8-bit RGBA, sRGB); fails with the `GeneralError` "Failed to
    /// create PNG data from CIImage" when they cannot be made.
    concurrency::Task<ci::Bytes> loadData() override;
    /// `image` itself; never fails.
    concurrency::Task<ci::CIImage> loadImage() override;

    /// The image held.
    const ci::CIImage image;
};

/// A bitmap a screen can draw.
class ViewImageReference {
public:
    virtual ~ViewImageReference() = default;
    /// A view image of the bitmap.
    virtual ui::Image makeImage() const = 0;
};

/// A bitmap wrapped for the result, pending-result and people-selection screens.
struct CoreGraphicsViewImageReference final : ViewImageReference {
    explicit CoreGraphicsViewImageReference(cg::CGImage image) : image(std::move(image)) {}

    /// The bitmap at scale 1.0, orientation up, with an empty text label. The view image holds a
    /// `cg::CGImage` as its bitmap handle.
    ui::Image makeImage() const override;

    /// The bitmap.
    cg::CGImage image;
};

} // namespace vx
