// The erased photo as the share sheet gets it: the image itself, and a header with a title, the
// image as icon and a line naming the image's type and encoded size ("PNG File · 1.50 MB").
#pragma once

#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_image.h"
#include "platform/ui/uikit_controllers.h"

#include <any>
#include <optional>
#include <string>

namespace vx {

/// An activity item source over one bitmap. Hand it to the share sheet as a
/// `std::shared_ptr<ui::ActivityItemSource>`; its identity is the object's own, so it cannot be
/// copied.
///
///     auto item = std::make_shared<ShareableImage>(*bitmap, localized("share_message"));
///     ui::ActivityViewController sheet({message, std::shared_ptr<ui::ActivityItemSource>(item)});
///
/// THREAD-SAFETY: immutable; any thread may ask it anything. Each link-metadata request encodes
/// the image anew on the calling thread.
class ShareableImage final : public ui::ActivityItemSource {
public:
    /// The item for `image`, headed by `title`.
    ShareableImage(cg::CGImage image, std::string title)
        : image_(std::move(image)), title_(std::move(title)) {}
    ShareableImage(const ShareableImage&) = delete;
    ShareableImage& operator=(const ShareableImage&) = delete;

    /// The shared image.
    const cg::CGImage& image() const { return image_; }
    /// The header's title.
    const std::string& title() const { return title_; }

    /// The image (a `cg::CGImage`), standing in until the sheet asks for the item.
    std::any placeholderItem() const override { return image_; }
    /// The image (a `cg::CGImage`), whatever the activity.
    std::any item(const std::string& activityType) const override { return image_; }
    /// A header made afresh: `title`, the image as icon, and a file URL whose last path component
    /// is `descriptionLine()`, which the sheet shows under the title.
    std::optional<ui::LinkMetadata> linkMetadata() const override;

    /// The image as PNG; failing that as JPEG at quality 1.0; failing both, nothing.
    std::optional<ci::Bytes> encodedData() const;
    /// The type and size line of a fresh encoding of the image.
    std::string descriptionLine() const;

    /// "PNG File · 1.50 KB" for PNG data of 1,536 bytes; "JPG File · ..." for JPEG data;
    /// "UNKNOWN File · Unknown size" for no data. Sizes are "bytes" up to 1,023, "KB" up to
    /// 1,048,575 and "MB" beyond, with two decimals and a point whatever the locale.
    static std::string descriptionLine(const std::optional<ci::Bytes>& data);

private:
    const cg::CGImage image_;
    const std::string title_;
};

} // namespace vx
