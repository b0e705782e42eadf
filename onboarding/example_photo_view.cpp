/*
 * Draws one named picture at a fixed size: the body asks the asset catalogue first, then builds
 * either the cropped photo or a captioned tile. Both branches end in the same frame and clip, so
 * the layout around the view does not depend on the outcome.
 */
#include "onboarding/example_photo_view.h"

#include "app/design/palette.h"

namespace vx {

bool ExamplePhotoView::isAvailable(const std::string& name) {
    return ui::AssetCatalog::shared().hasImage(name);
}

ui::AnyView ExamplePhotoView::body() const {
    if (isAvailable(name))
        return ui::Image::named(name)
            .resizable()
            .scaledToFill()
            .frame(size.width, size.height, alignment)
            .clipped();
    // The stack paints in list order, so the tile has to come first or it would cover the symbol
    // and text.
    return ui::ZStack({
                          ui::AnyView(Palette::tile()),
                          ui::VStack({ui::Image::system("photo").font(
                                          ui::Font::system(28, ui::FontWeight::semibold)),
                                      ui::Text("onb_example_unavailable")
                                          .font(ui::Font::footnote())
                                          .multilineTextAlignment(ui::TextAlignment::center)},
                                     ui::HorizontalAlignment::center, 8)
                              .foregroundStyle(ui::ShapeStyle(Palette::inkMuted()))
                              .padding(16),
                      })
        .frame(size.width, size.height)
        .clipped();
}

} // namespace vx
