/*
 * Builds image views from an asset name, a symbol name or an opaque bitmap handle, and describes
 * them as text. The factories fill a fresh `ImageData` and wrap it in an `ImageImpl`; the
 * modifiers copy an existing image's data, change the copy and wrap that, so an image already
 * handed out stays as it was.
 */
#include "platform/ui/image.h"

namespace ui {

std::string ImageImpl::attributes() const {
    std::string s;
    switch (data.source) {
    case ImageData::Source::asset:
        s = "asset: \"" + data.name + "\"";
        break;
    case ImageData::Source::system:
        s = "systemName: \"" + data.name + "\"";
        break;
    case ImageData::Source::bitmap:
        s = std::string("bitmap: ") + (data.bitmap ? "yes" : "none") +
            ", scale: " + formatNumber(data.scale);
        // The orientation is written as its enum position, so `right` gives "orientation: 3";
        // reordering the enumerators would change this text.
        if (data.orientation != ImageOrientation::up)
            s += ", orientation: " + std::to_string(static_cast<int>(data.orientation));
        if (data.label)
            s += ", label: " + data.label->describe();
        break;
    }
    if (data.resizable)
        s += data.resizingMode == ResizingMode::tile ? ", resizable(tile)" : ", resizable";
    if (data.renderingMode)
        s += data.renderingMode == ImageRenderingMode::original ? ", renderingMode(original)"
                                                                : ", renderingMode(template)";
    return s;
}

Image::Image(ImageData data) : AnyView(std::make_shared<ImageImpl>(std::move(data))) {}

Image Image::named(std::string name) {
    ImageData d;
    d.source = ImageData::Source::asset;
    d.name = std::move(name);
    return Image(std::move(d));
}

Image Image::system(std::string name) {
    ImageData d;
    d.source = ImageData::Source::system;
    d.name = std::move(name);
    return Image(std::move(d));
}

// Leaves `bitmapType` at `void`; the template overload in the header calls this one and then
// records the real type.
Image Image::bitmap(std::shared_ptr<const void> bitmap, double scale, ImageOrientation orientation,
                    std::optional<TextContent> label) {
    ImageData d;
    d.source = ImageData::Source::bitmap;
    d.bitmap = std::move(bitmap);
    d.scale = scale;
    d.orientation = orientation;
    d.label = std::move(label);
    return Image(std::move(d));
}

Image Image::resizable(ResizingMode mode, EdgeInsets capInsets) const {
    ImageData d = data();
    d.resizable = true;
    d.resizingMode = mode;
    d.capInsets = capInsets;
    return Image(std::move(d));
}

Image Image::renderingMode(ImageRenderingMode mode) const {
    ImageData d = data();
    d.renderingMode = mode;
    return Image(std::move(d));
}

// The cast is unchecked: it relies on the private constructor, which puts an `ImageImpl` behind
// the view.
const ImageData& Image::data() const {
    return static_cast<const ImageImpl&>(*impl()).data;
}

} // namespace ui
