#include "shell/home_view.h"

#include "app/design/button_styles.h"
#include "app/design/design_views.h"
#include "app/design/palette.h"

#include <memory>
#include <utility>

namespace vx {

namespace {

using PickerItem = ph::PhotosPickerItem;

/// Below system version 26 the picker's bottom accessory row is hidden; from 26 on the picker
/// keeps its platform default. The version is read each time the body is built.
struct PickerSearchVisibility {
    ui::AnyView body(const ui::AnyView& content) const {
        if (ui::Device::current().isSystemVersionAtLeast(HomeView::accessoriesKeptFromMajorVersion))
            return content;
        // The platform picker holds its accessory visibility in its configuration, so the
        // picker primitive is made again with the bottom edge's accessories hidden.
        const auto* picker = dynamic_cast<const ui::PhotosPickerImpl*>(content.impl().get());
        if (!picker)
            return content;
        auto hidden = std::make_shared<ui::PhotosPickerImpl>(*picker);
        hidden->configuration.hiddenAccessoryEdges = ui::Edge::bottom;
        ui::AnyView remade{std::shared_ptr<const ui::ViewImpl>(std::move(hidden))};
        for (const auto& modifier : content.modifiers())
            remade = remade.modified(modifier);
        return remade;
    }
};

ui::Shape cardShape() {
    ui::RectangleCornerRadii radii;
    radii.topLeading = 24;
    radii.topTrailing = 24;
    return ui::UnevenRoundedRectangle(radii, ui::RoundedCornerStyle::continuous);
}

ui::AnyView header(const std::function<void()>& settingsTapped) {
    auto gear = ui::Image::system("gearshape")
                    .font(ui::Font::system(18, ui::FontWeight::semibold))
                    .foregroundStyle(colors::vxTextPrimary())
                    .frame(44, 44)
                    .background(ui::Circle().fill(colors::vxControlFill()));
    auto settingsButton = ui::Button(gear, settingsTapped)
                              .buttonStyle(VXPressableStyle(0.97))
                              .accessibilityLabel(ui::Text("settings"));
    return ui::HStack({ui::AnyView(VXWordmark(30, 20)), ui::Spacer(), settingsButton},
                      ui::VerticalAlignment::center)
        .padding(ui::EdgeInsets{8, 24, 0, 16});
}

ui::AnyView titleBlock() {
    auto title = ui::Text("home_title")
                     .font(ui::Font::system(34, ui::FontWeight::heavy))
                     .tracking(-1)
                     .accessibilityAddTraits(ui::AccessibilityTraits::isHeader());
    auto subtitle =
        ui::Text("home_subtitle").font(ui::Font::body()).foregroundStyle(colors::vxTextSecondary());
    return ui::VStack({title, subtitle}, ui::HorizontalAlignment::leading, 6)
        .padding(ui::EdgeInsets{20, 24, 18, 24});
}

ui::AnyView pickerCard(const HomeView::Selection& selection, bool appeared) {
    const ui::Shape shape = cardShape();
    return ui::PhotosPicker<PickerItem>(selection, ui::Text("find_a_target_select_photo_action"))
        .matching(ui::PhotosPickerFilter::images)
        .preferredItemEncoding(ui::PhotosPickerItemEncoding::current)
        .photoLibrary("shared")
        .photosPickerStyle(ui::PhotosPickerStyle::inlineStyle)
        .photosPickerDisabledCapabilities(HomeView::disabledPickerCapabilities)
        .modifier(PickerSearchVisibility{})
        .clipShape(shape)
        // The shadow rises 1 point so the card's top edge shades the page above it.
        .background(shape.fill(colors::vxSurface()).shadow(colors::vxShadow(), 1, 0, -1))
        .ignoresSafeArea(ui::Edge::bottom)
        .opacity(appeared ? 1 : 0)
        .offset(0, appeared ? 0 : 24);
}

} // namespace

HomeView::HomeView(Selection selection, std::function<void()> settingsTapped)
    : selection(std::move(selection)), settingsTapped(std::move(settingsTapped)) {}

ui::AnyView HomeView::body() const {
    // A copy made here shares the state's storage with this place in the tree.
    auto appeared = pickerAppeared;
    return ui::VStack({header(settingsTapped), titleBlock(), pickerCard(selection, appeared.get())},
                      ui::HorizontalAlignment::leading, 0)
        .foregroundStyle(colors::vxTextPrimary())
        .background(ui::ShapeStyle(colors::vxBackground()), ui::Edges::all())
        .onAppear([appeared] {
            // Only the first appearance moves the card: later ones find it already true.
            ui::withAnimation(ui::Animation::spring(0.5, 0.85, 0), [&] { appeared.set(true); });
        });
}

} // namespace vx
