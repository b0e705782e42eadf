/*
 * Turns the chosen drawing tool into a canvas tool and builds the controls around the canvas: the
 * tool bar, the overlay for choosing segments and the overlay for dragging one. The views are
 * given the current choice and report presses through callbacks, so a button looks selected only
 * once the new value is passed in. Those callbacks are tested before they are called, and an empty
 * one leaves its control without effect. Only the moving overlay works with state of its own, the
 * drag offset and the border's animation flag. Its layout is computed apart from the view, from
 * plain rectangles and sizes.
 */
#include "editing/maskeditor/editor_tools.h"

#include "app/design/buttons.h"
#include "app/design/ci_image_view.h"
#include "app/design/palette.h"
#include "pipeline/segmentation/overlay_highlight_generator.h"
#include "platform/foundation/bundle.h"

#include <cmath>

namespace vx {

namespace {

ui::UIColor withAlpha(const ui::UIColor& colour, double alpha) {
    // A dynamic colour has no fixed components until it is resolved. Light is used because the
    // canvas is fixed to the light style. The given alpha replaces the colour's own and is not
    // multiplied with it.
    ui::RGBA rgba = colour.resolvedColor(ui::TraitCollection::of(ui::ColorScheme::light));
    rgba.alpha = alpha;
    return ui::UIColor(rgba);
}

ui::Color label() {
    return ui::Color(ui::UIColor::label(), "label");
}

ui::AnyView closeButton(std::function<void()> action) {
    return ui::Button(ui::AnyView(ui::Image::system("xmark.circle.fill")).font(ui::Font::title()),
                      std::move(action));
}

// The white disc behind the overlay's two round buttons, inset 4 points.
ui::AnyView roundButton(const char* symbol, ui::Color circle, std::function<void()> action) {
    ui::AnyView mark =
        ui::AnyView(ui::Image::system(symbol))
            .font(ui::Font::title())
            .foregroundStyle(ui::ShapeStyle(circle))
            .background(ui::AnyView(ui::Circle().fill(ui::Color::white())).padding(4));
    return ui::Button(mark, std::move(action));
}

} // namespace

pk::PKTool makeCanvasTool(const DrawingTool& tool) {
    switch (tool.kind()) {
    case DrawingTool::Kind::tap:
        // A lasso lays down no ink, so touches made in tap mode add no strokes to the drawing.
        return pk::PKLassoTool{};
    case DrawingTool::Kind::erase:
        // Erasing is itself an ink stroke, teal and 30 wide, and not a PencilKit eraser: it adds
        // to the drawing instead of removing strokes from it.
        return pk::PKInkingTool(pk::PKInk::InkType::pen, withAlpha(ui::UIColor::systemTeal(), 0.7),
                                30);
    case DrawingTool::Kind::draw:
        break;
    }
    const double width = tool.strokeWidth().value_or(0);
    // A pen cannot be wider than its valid range, so larger widths switch to the marker. If the
    // maximum were 25, a width of 20 or 25 would give a pen and 40 a marker.
    const auto ink = width > pk::PKInkingTool::validWidthRange(pk::PKInk::InkType::pen).maximum
                         ? pk::PKInk::InkType::marker
                         : pk::PKInk::InkType::pen;
    return pk::PKInkingTool(ink, withAlpha(highlightColour(), 0.55), width);
}

ui::AnyView ToolSelectionView::body() const {
    // Selection is decided by comparing whole tools, so a draw button is told apart from the other
    // draw buttons by its width.
    const bool selected = tool == selectedTool;
    auto select = onSelected;
    auto own = tool;
    ui::AnyView content = makeContentView ? makeContentView() : ui::AnyView(ui::EmptyView());
    // The padding comes before the background so that the background, and the pressable area with
    // it, covers the 16 points around the content too.
    content = content.padding(16);
    // The label colour changes with the colour scheme. Forcing light on the content keeps it dark
    // against the selected background, even when the app is in dark mode.
    if (selected)
        content = content
                      .environment(
                          [](ui::EnvironmentValues& e) { e.colorScheme = ui::ColorScheme::light; },
                          "colorScheme: light")
                      .background(ui::RoundedRectangle(12, ui::RoundedCornerStyle::continuous)
                                      .fill(ui::ShapeStyle(Palette::star())));
    else
        content = content.background(ui::Color::clear());
    // The button holds its own copies of the callback and the tool, so a press reports the tool it
    // was built for.
    ui::AnyView button = ui::Button(content, [select, own] {
        if (select)
            select(own);
    });
    if (plainStyle)
        button = button.buttonStyle(ui::PlainButtonStyle{});
    return selected ? button.accessibilityAddTraits(ui::AccessibilityTraits::isSelected()) : button;
}

ui::AnyView DrawToolSelectionView::body() const {
    // The dot is drawn at half the stroke width: a width of 30 shows a 15 point dot. The spoken
    // label gives the full width, rounded to a whole number.
    const double diameter = width * 0.5;
    // Named by its width: the dot alone says nothing to a reader.
    return ui::AnyView(ToolSelectionView{{},
                                         DrawingTool::draw(width),
                                         selectedTool,
                                         onSelected,
                                         [diameter] {
                                             return ui::AnyView(
                                                        ui::Circle().fill(ui::ShapeStyle(label())))
                                                 .frame(diameter, diameter);
                                         }})
        .accessibilityLabel(ui::Text("draw_tool_width", {int(std::lround(width))}));
}

ui::AnyView DrawingToolBar::body() const {
    auto change = changeDrawingTool;
    ui::AnyView tapTool = ToolSelectionView{
        {},
        DrawingTool::tap(),
        selectedTool,
        change,
        [] {
            return ui::VStack({ui::AnyView(ui::Image::system("hand.tap.fill"))
                                   .foregroundStyle(ui::ShapeStyle(label()))
                                   .padding(16)
                                   .frame(ui::FrameBounds{.maxWidth = 40}),
                               ui::AnyView(ui::Text("tap"))
                                   .font(ui::Font::caption())
                                   .foregroundStyle(ui::HierarchicalShapeStyle::primary)},
                              ui::HorizontalAlignment::center, 0);
        },
        true};
    // A rectangle takes all the space it is offered, so both limits are needed to keep it a thin
    // line, 1 by 20 points.
    ui::AnyView divider =
        ui::Rectangle()
            .fill(ui::ShapeStyle(ui::Color(ui::UIColor::separator(), "separator")))
            .frame(ui::FrameBounds{.maxWidth = 1, .maxHeight = 20});
    // The draw buttons follow the order of kDrawToolWidths and the eraser comes last. A width
    // added to that list gets its button without a change here.
    std::vector<ui::AnyView> tools;
    for (double width : kDrawToolWidths)
        tools.push_back(DrawToolSelectionView{{}, width, selectedTool, change});
    tools.push_back(ToolSelectionView{{}, DrawingTool::erase(), selectedTool, change, [] {
                                          return ui::AnyView(
                                                     ui::Image::system("eraser.line.dashed"))
                                              .foregroundStyle(ui::ShapeStyle(label()))
                                              .frame(ui::FrameBounds{.maxWidth = 40});
                                      }});
    ui::AnyView drawGroup = ui::VStack({ui::HStack(tools, ui::VerticalAlignment::center),
                                        ui::AnyView(ui::Text("draw")).font(ui::Font::caption())},
                                       ui::HorizontalAlignment::center, 0);
    return ui::HStack({tapTool, divider, drawGroup}, ui::VerticalAlignment::center);
}

ui::AnyView SelectionButton::body() const {
    auto change = changeSelection;
    // Only the id is captured, so a press names the segment and leaves it to the receiver to
    // decide whether that selects or deselects it.
    const int id = selection.id;
    // With no ratio given, the image keeps its own: a 1000 by 500 preview is shown at no more than
    // 250 by 125.
    ui::AnyView preview = ui::AnyView(CIImageView(selection.image))
                              .aspectRatio(std::nullopt, ui::ContentMode::fit)
                              .frame(ui::FrameBounds{.maxWidth = 250, .maxHeight = 250});
    if (selection.isSelected)
        preview = preview.overlay(ui::RoundedRectangle(12, ui::RoundedCornerStyle::continuous)
                                      .stroke(ui::ShapeStyle(ui::Color::accentColor()), 3));
    ui::AnyView button = ui::Button(preview, [change, id] {
        if (change)
            change(id);
    });
    return selection.isSelected
               ? button.accessibilityAddTraits(ui::AccessibilityTraits::isSelected())
               : button;
}

ui::AnyView SelectionOverlayView::body() const {
    // The division rounds down, so the bottom row takes the odd one: five segments split into two
    // and three, and a single one leaves the top row empty.
    const std::size_t firstRow = selections.size() / 2;
    std::vector<ui::AnyView> top, bottom;
    // The spoken position counts from 1 and runs on across the rows. With five segments the bottom
    // row starts at "3 of 5" in its arguments, 3 and 5.
    for (std::size_t i = 0; i < selections.size(); ++i)
        (i < firstRow ? top : bottom)
            .push_back(ui::AnyView(SelectionButton{{}, selections[i], changeSelection})
                           // The previews alone say nothing to a reader.
                           .accessibilityLabel(ui::Text("tap_segment_candidate",
                                                        {int(i) + 1, int(selections.size())})));
    ui::AnyView grid = ui::Grid({ui::GridRow(top), ui::GridRow(bottom)});
    auto move = moveSelection;
    auto erase = deleteSelection;
    ui::AnyView actions = ui::HStack({BorderedButton(foundation::localized("move"),
                                                     [move] {
                                                         if (move)
                                                             move();
                                                     }),
                                      ProminentButton(foundation::localized("erase"), [erase] {
                                          if (erase)
                                              erase();
                                      })});
    auto close = closeSelection;
    ui::AnyView card =
        ui::AnyView(ui::GroupBox(ui::AnyView(ui::VStack({grid, actions})).padding(16))).padding(16);
    // The overlay is added after the card's outer padding, so the close button lines up with the
    // padded edge and sits out over the card's corner.
    card = card.overlay(closeButton([close] {
                            if (close)
                                close();
                        }),
                        ui::Alignment::topTrailing());
    // The content shape makes the full rectangle respond to taps. A tap beside the card does the
    // same as the close button; the card comes later in the stack and so lies in front.
    ui::AnyView scrim =
        ui::AnyView(ui::Rectangle().fill(ui::ShapeStyle(Palette::background().opacity(0.6))))
            .contentShape(ui::Rectangle())
            .onTapGesture([close] {
                if (close)
                    close();
            });
    return ui::ZStack({scrim, card});
}

MovingOverlayLayout MovingOverlayLayout::make(const cg::CGRect& imageExtent, const cg::CGSize& area,
                                              const std::optional<cg::CGRect>& bounds) {
    // Example: an image of 2000 by 1000 in an area of 400 by 400 has ratio 2, wider than the
    // area's 1, so it is fitted to 400 by 200 with a scale of 5 image units per point. Bounds of
    // (0.25, 0.5) with size 0.5 by 0.25 become a segment at (100, 100) of 200 by 50.
    MovingOverlayLayout layout;
    const double a = imageExtent.height() > 0 ? imageExtent.width() / imageExtent.height() : 0;
    const double w = area.width, h = area.height;
    // An image without height or an area without size skips the fit, which avoids a division by
    // zero. The scale is then 1 unless the fitted width is positive.
    if (a > 0 && w > 0 && h > 0)
        layout.fitted = w / h >= a ? cg::CGSize{a * h, h} : cg::CGSize{w, w / a};
    layout.scale = layout.fitted.width > 0 ? imageExtent.width() / layout.fitted.width : 1;
    // The bounds are fractions of the image, measured from the same corner as the layout. When
    // none are given, the segment is the whole image.
    const cg::CGRect b = bounds.value_or(cg::CGRect(0, 0, 1, 1));
    layout.segment = cg::CGRect(b.minX() * layout.fitted.width, b.minY() * layout.fitted.height,
                                b.width() * layout.fitted.width, b.height() * layout.fitted.height);
    // Both buttons start 14 points up and to the left of their corner, so they overlap it. For the
    // segment at (100, 100), 200 wide, cancel starts at (86, 86) and confirm at (286, 86).
    layout.cancelOrigin = {layout.segment.minX() - 14, layout.segment.minY() - 14};
    layout.confirmOrigin = {layout.segment.maxX() - 14, layout.segment.minY() - 14};
    return layout;
}

ui::AnyView MovingOverlayView::body() const {
    auto segmentImage = image;
    auto segmentBounds = bounds;
    auto cancelAction = cancel;
    auto confirmAction = confirm;
    auto offset = dragOffset;
    auto animating = isAnimatingBorder;
    // The layout is worked out again whenever the available size changes, so the segment frame,
    // the buttons and the scale always belong to the same fit.
    return ui::GeometryReader([=](const ui::GeometryProxy& proxy) {
               const auto layout = MovingOverlayLayout::make(
                   segmentImage.extent(), {proxy.size.width, proxy.size.height}, segmentBounds);
               const ui::Size drag = offset.get();
               // position() sets a view's centre, so half the fitted size puts the photo's
               // top-left corner at the origin. The segment rectangle counts from there, and the
               // border would miss the segment if the photo were centred in the area.
               ui::AnyView photo = ui::AnyView(CIImageView(segmentImage))
                                       .aspectRatio(std::nullopt, ui::ContentMode::fit)
                                       .frame(layout.fitted.width, layout.fitted.height)
                                       .position(layout.fitted.width / 2, layout.fitted.height / 2);
               // One dash and one gap take 8 + 6 = 14 points, exactly the distance the phase
               // travels. The pattern looks the same at phase 0 and 14, so the repeat shows no
               // jump.
               ui::AnyView border =
                   ui::AnyView(
                       ui::RoundedRectangle(6, ui::RoundedCornerStyle::continuous)
                           .stroke(ui::ShapeStyle(ui::Color::accentColor()),
                                   ui::StrokeStyle{2, {8, 6}, animating.get() ? 14.0 : 0.0}))
                       .frame(layout.segment.width(), layout.segment.height())
                       .position(layout.segment.midX(), layout.segment.midY());
               const double scale = layout.scale;
               ui::AnyView cancelButton =
                   ui::AnyView(roundButton("xmark.circle.fill", ui::Color::red(),
                                           [cancelAction] {
                                               if (cancelAction)
                                                   cancelAction();
                                           }))
                       .accessibilityLabel(ui::Text("cancel"))
                       .offset(layout.cancelOrigin.x, layout.cancelOrigin.y);
               ui::AnyView confirmButton =
                   ui::AnyView(roundButton("checkmark.circle.fill",
                                           ui::Color(ui::UIColor::systemGreen(), "green"),
                                           [confirmAction, offset, scale] {
                                               // The offset is read at the moment of the press, not
                                               // when the button was built. Multiplying by the
                                               // scale turns points into image units: at scale 5, a
                                               // drag of 30 by 10 is confirmed as 150 by 50. One
                                               // factor serves both axes because the fit keeps the
                                               // image's ratio.
                                               const ui::Size d = offset.get();
                                               if (confirmAction)
                                                   confirmAction(d.width * scale, d.height * scale);
                                           }))
                       .accessibilityLabel(ui::Text("confirm"))
                       .offset(layout.confirmOrigin.x, layout.confirmOrigin.y);
               // The offset is applied to the whole stack, so photo, border and buttons move
               // together. A drag starts only after 10 points of movement, which leaves a slightly
               // unsteady press on a button as a press.
               return ui::AnyView(ui::ZStack({photo, border, cancelButton, confirmButton},
                                             ui::Alignment::topLeading()))
                   .offset(drag.width, drag.height)
                   .gesture(ui::DragGesture(10).onChanged([offset](const ui::DragValue& value) {
                       offset.set(ui::Size{value.translation.x, value.translation.y});
                   }));
           })
        .onAppear([animating] {
            // Linear timing without reversal makes the dashes run at an even speed in one
            // direction, one full pattern every 0.6 seconds. The flag is set on appearance because
            // the animation needs a change from 0 to 14 to act on.
            ui::withAnimation(ui::Animation::linear(0.6).repeatForever(false),
                              [&] { animating.set(true); });
        });
}

} // namespace vx
