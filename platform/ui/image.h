// Images: from the asset catalogue by name, a system symbol, or a bitmap. A bitmap is an opaque
// shared handle (the image layer's bitmap type lives above this layer), shown with a scale, an
// orientation and an accessibility label.
#pragma once

#include "platform/ui/text_content.h"
#include "platform/ui/view.h"

#include <memory>
#include <optional>
#include <string>
#include <typeindex>

namespace ui {

/// Orientation of a bitmap.
enum class ImageOrientation {
    up,
    down,
    left,
    right,
    upMirrored,
    downMirrored,
    leftMirrored,
    rightMirrored
};
/// How a resizable image fills its frame.
enum class ResizingMode { stretch, tile };
/// Whether a symbol keeps its colours or takes the foreground.
enum class ImageRenderingMode { original, templateMode };

/// What an image shows and how.
struct ImageData {
    enum class Source { asset, system, bitmap };
    Source source = Source::asset;
    /// The asset or symbol name.
    std::string name;
    /// The bitmap handle (source bitmap).
    std::shared_ptr<const void> bitmap;
    /// The type behind the handle, so a host that knows the image layer can draw it.
    std::type_index bitmapType = typeid(void);
    double scale = 1;
    ImageOrientation orientation = ImageOrientation::up;
    /// The accessibility label given with a bitmap.
    std::optional<TextContent> label;
    bool decorative = false;
    bool resizable = false;
    ResizingMode resizingMode = ResizingMode::stretch;
    EdgeInsets capInsets;
    std::optional<ImageRenderingMode> renderingMode;
};

/// The primitive behind `Image`.
struct ImageImpl final : ViewImpl {
    explicit ImageImpl(ImageData d) : data(std::move(d)) {}
    ImageData data;
    std::string kind() const override { return "Image"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext&) const override {}
};

/// An image view.
class Image : public AnyView {
public:
    /// The asset-catalogue image `name`.
    static Image named(std::string name);
    /// The system symbol `name` ("gearshape").
    static Image system(std::string name);
    /// A bitmap at `scale` with `orientation`, read by accessibility as `label`.
    static Image bitmap(std::shared_ptr<const void> bitmap, double scale = 1,
                        ImageOrientation orientation = ImageOrientation::up,
                        std::optional<TextContent> label = {});
    /// The same, remembering the bitmap's type for hosts.
    template <typename T>
    static Image bitmap(std::shared_ptr<const T> bitmap, double scale = 1,
                        ImageOrientation orientation = ImageOrientation::up,
                        std::optional<TextContent> label = {}) {
        Image image = Image::bitmap(std::static_pointer_cast<const void>(std::move(bitmap)), scale,
                                    orientation, std::move(label));
        ImageData d = image.data();
        d.bitmapType = typeid(T);
        return Image(std::move(d));
    }
    /// This image, resizable (no cap insets by default).
    Image resizable(ResizingMode mode = ResizingMode::stretch, EdgeInsets capInsets = {}) const;
    Image renderingMode(ImageRenderingMode mode) const;
    /// What it shows.
    const ImageData& data() const;

private:
    explicit Image(ImageData data);
};

} // namespace ui
