/*
 * Builds the intent question from small parts: path helpers draw in an 84-point square,
 * `IntentIllustration` stacks their shapes into a picture, `IntentCard` sets that picture beside
 * two localised texts in a button, and `IntentView` lists one card per intent inside the scaffold.
 * Control comes back through closures: a tap reaches `selectIntent` on the flow model, and the
 * scaffold's first closure reaches `goBack`. The picture's `faded` flag is set when the picture
 * appears and starts the repeating fade.
 */
#include "onboarding/intent_question_view.h"

#include "app/design/button_styles.h"
#include "app/design/palette.h"
#include "onboarding/onboarding_scaffold.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vx {

namespace {

// Control points of a quarter ellipse drawn with one cubic curve.
constexpr double kKappa = 0.5522847498;

// A rectangle given by its top left corner and its size, in points of the picture, with y growing
// downwards.
struct Box {
    double x, y, width, height;
};

// The ellipse inscribed in `box`, as one closed subpath of `path`.
void addEllipse(ui::Path& path, Box box) {
    // For {49, 70, 26, 5} the radii are 13 and 2.5, the centre is (62, 72.5) and the control
    // points lie about 7.18 and 1.38 from the ends of the axes.
    const double rx = box.width / 2, ry = box.height / 2;
    const double cx = box.x + rx, cy = box.y + ry;
    const double kx = rx * kKappa, ky = ry * kKappa;
    // Starts at the right-hand end and runs through bottom, left and top. `addCurve` takes the end
    // point first, then the two control points; these lie on the tangents at the ends, so the
    // quarters join without a corner.
    path.move({cx + rx, cy});
    path.addCurve({cx, cy + ry}, {cx + rx, cy + ky}, {cx + kx, cy + ry});
    path.addCurve({cx - rx, cy}, {cx - kx, cy + ry}, {cx - rx, cy + ky});
    path.addCurve({cx, cy - ry}, {cx - rx, cy - ky}, {cx - kx, cy - ry});
    path.addCurve({cx + rx, cy}, {cx + kx, cy - ry}, {cx + rx, cy - ky});
    path.closeSubpath();
}

ui::AnyView inPicture(ui::AnyView shape) {
    // For shapes whose path is already in picture coordinates: the full-size frame leaves them
    // where they were drawn.
    return shape.frame(IntentIllustration::side, IntentIllustration::side,
                       ui::Alignment::topLeading());
}

// A shape laid out as `box` inside the picture.
ui::AnyView placed(ui::AnyView shape, Box box) {
    // The order matters: the shape first takes the box's size, is then shifted to its corner, and
    // last gets the whole picture as its frame. With the top left anchor, {51, 50, 22, 18} covers
    // x 51 to 73 and y 50 to 68.
    return shape.frame(box.width, box.height)
        .offset(box.x, box.y)
        .frame(IntentIllustration::side, IntentIllustration::side, ui::Alignment::topLeading());
}

// The dashed marker along `r` with its badge and cross.
ui::AnyView marker(Box r) {
    ui::StrokeStyle dashed;
    dashed.lineWidth = 2;
    // Butt caps keep the dashes as written: round caps on a 2-point line would add a point at each
    // end and shrink the 3-point gaps to 1.
    dashed.lineCap = ui::LineCap::butt;
    dashed.lineJoin = ui::LineJoin::miter;
    dashed.miterLimit = 10;
    dashed.dash = {4, 3};
    dashed.dashPhase = 0;
    // The badge sits over the top right corner of `r`: for {41, 19, 33, 61} that corner is (74,
    // 19) and the badge is {64, 12, 16, 16}, centred on (72, 20).
    const Box badge{r.x + r.width - 10, r.y - 7, 16, 16};
    const double cx = badge.x + badge.width / 2, cy = badge.y + badge.height / 2;
    ui::StrokeStyle cross;
    cross.lineWidth = 2;
    cross.lineCap = ui::LineCap::round;
    ui::Path strokes;
    // Each diagonal opens with its own `move`, so no line joins the end of the first to the start
    // of the second.
    strokes.move({cx - 3, cy - 3}).addLine({cx + 3, cy + 3});
    strokes.move({cx + 3, cy - 3}).addLine({cx - 3, cy + 3});
    return ui::ZStack({placed(ui::RoundedRectangle(7, ui::RoundedCornerStyle::continuous)
                                  .stroke(ui::ShapeStyle(Palette::accent()), dashed),
                              r),
                       placed(ui::Circle().fill(ui::ShapeStyle(Palette::star())), badge),
                       inPicture(strokes.shape().stroke(ui::ShapeStyle(Palette::onStar()), cross))},
                      ui::Alignment::topLeading());
}

// The thing to remove, in `Palette.quiet`.
ui::AnyView targets(UserIntent intent) {
    const ui::ShapeStyle quiet(Palette::quiet());
    // `objects` leaves the switch and is drawn below it, which also gives a value outside the
    // enumeration a picture.
    switch (intent) {
    case UserIntent::knownPeople:
        return inPicture(IntentIllustration::silhouette(1, 43, 24).fill(quiet));
    case UserIntent::unknownPeople:
        // At scale 0.5 each figure's box is 14 × 26, so the three cover x 46 to 74 and y 30 to 74.
        // That lies inside the marker `sceneOf` gives this intent, so the two sets of numbers must
        // change together.
        return ui::ZStack({inPicture(IntentIllustration::silhouette(0.5, 46, 30).fill(quiet)),
                           inPicture(IntentIllustration::silhouette(0.5, 60, 34).fill(quiet)),
                           inPicture(IntentIllustration::silhouette(0.5, 53, 48).fill(quiet))},
                          ui::Alignment::topLeading());
    case UserIntent::objects:
        break;
    }
    ui::StrokeStyle handleStroke;
    handleStroke.lineWidth = 2.5;
    handleStroke.lineCap = ui::LineCap::butt;
    handleStroke.lineJoin = ui::LineJoin::round;
    ui::Path handle;
    // Left open: it rises from the body's top edge at y 50 to y 46, runs 10 points across and
    // returns to the edge.
    handle.move({57, 50}).addLine({57, 46}).addLine({67, 46}).addLine({67, 50});
    ui::Path shadow;
    addEllipse(shadow, {49, 70, 26, 5});
    return ui::ZStack(
        {placed(ui::RoundedRectangle(3, ui::RoundedCornerStyle::continuous).fill(quiet),
                {51, 50, 22, 18}),
         inPicture(handle.shape().stroke(quiet, handleStroke)),
         inPicture(shadow.shape().fill(ui::ShapeStyle(Palette::quiet().opacity(0.6))))},
        ui::Alignment::topLeading());
}

// What differs between the pictures apart from the target: the arguments for the subject's
// `silhouette` and the marker's box.
struct Scene {
    double subjectScale, subjectX, subjectY;
    Box marker;
};

Scene sceneOf(UserIntent intent) {
    switch (intent) {
    case UserIntent::knownPeople:
        // The target drawn for this case fills x 43 to 71 and y 24 to 76; the marker spans x 41 to
        // 74 and y 19 to 80 around it.
        return {1, 14, 24, {41, 19, 33, 61}};
    case UserIntent::unknownPeople:
        return {1.15, 12, 22, {42, 27, 36, 51}};
    case UserIntent::objects:
        break;
    }
    // The marker spans x 44 to 78 and y 40 to 78, which takes in the handle at y 46 and the shadow
    // that ends at y 75.
    return {1, 12, 24, {44, 40, 34, 38}};
}

} // namespace

ui::Animation IntentIllustration::fadeAnimation() {
    // Reversing on each repeat brings the target back as gradually as it went, 1.6 seconds each
    // way. The delay is applied to the already repeating animation, so it holds back the start and
    // not each round.
    return ui::Animation::easeInOut(1.6).repeatForever(true).delay(0.6);
}

ui::Shape IntentIllustration::silhouette(double scale, double x, double y) {
    // Scales before moving: with scale 0.5 and origin (46, 30), the figure's corner (28, 52) lands
    // on (60, 56).
    auto at = [&](double px, double py) { return ui::Point{px * scale + x, py * scale + y}; };
    ui::Path path;
    // The head: the ellipse in (6, 1, 16, 16) of the figure's own 28 × 52 box.
    addEllipse(path, {6 * scale + x, 1 * scale + y, 16 * scale, 16 * scale});
    // The shoulders and body.
    path.move(at(0, 52))
        .addLine(at(0, 36))
        .addCurve(at(14, 21), at(0, 26), at(6, 21))
        .addCurve(at(28, 36), at(22, 21), at(28, 26))
        .addLine(at(28, 52))
        .closeSubpath();
    // Head and body are two subpaths of one shape, so a single fill paints both. The head ends at
    // 17 and the shoulders begin at 21, which leaves a gap of 4 units before scaling.
    return path.shape();
}

ui::AnyView IntentIllustration::body() const {
    const Scene scene = sceneOf(intent);
    const auto tile = ui::RoundedRectangle(16, ui::RoundedCornerStyle::continuous);
    // The closure below takes this copy of the state handle instead of `this`, so it does not
    // depend on the view value still existing when it runs.
    const auto fading = faded;
    const bool reduceMotion = ui::environment().reduceMotion;
    // Painted back to front: tile, subject, target, marker. The opacity applies to the target
    // alone, so the marker stays fully visible while the target fades.
    return ui::ZStack(
               {
                   inPicture(tile.fill(ui::ShapeStyle(Palette::tile()))),
                   inPicture(silhouette(scene.subjectScale, scene.subjectX, scene.subjectY)
                                 .fill(ui::ShapeStyle(Palette::inkMuted()))),
                   targets(intent).opacity(faded.get() ? fadedOpacity : 1),
                   marker(scene.marker),
               },
               ui::Alignment::topLeading())
        .frame(side, side, ui::Alignment::topLeading())
        .clipShape(tile)
        .accessibilityHidden(true)
        .onAppear([fading, reduceMotion] {
            // With Reduce Motion the picture stays still, the target fully shown.
            if (reduceMotion)
                return;
            // Setting the flag inside `withAnimation` turns the change of opacity from 1 to 0.15
            // into the repeating fade; a plain set would jump there and stay.
            ui::withAnimation(fadeAnimation(), [&] { fading.set(true); });
        });
}

const char* IntentCard::titleKey(UserIntent intent) {
    // `objects` reaches the last return, which also serves a value outside the enumeration, so the
    // result is never null.
    switch (intent) {
    case UserIntent::knownPeople:
        return "onb_intent_known_title";
    case UserIntent::unknownPeople:
        return "onb_intent_background_title";
    case UserIntent::objects:
        break;
    }
    return "onb_intent_objects_title";
}

const char* IntentCard::bodyKey(UserIntent intent) {
    switch (intent) {
    case UserIntent::knownPeople:
        return "onb_intent_known_body";
    case UserIntent::unknownPeople:
        return "onb_intent_background_body";
    case UserIntent::objects:
        break;
    }
    return "onb_intent_objects_body";
}

ui::AnyView IntentCard::body() const {
    const auto card = ui::RoundedRectangle(22, ui::RoundedCornerStyle::continuous);
    const auto& environment = ui::environment();
    // Plain strings: the card texts are not read as Markdown.
    ui::AnyView texts = ui::VStack({ui::Text::verbatim(environment.localized(titleKey(intent)))
                                        .font(ui::Font::headline())
                                        .foregroundStyle(ui::ShapeStyle(Palette::ink())),
                                    ui::Text::verbatim(environment.localized(bodyKey(intent)))
                                        .font(ui::Font::subheadline())
                                        .foregroundStyle(ui::ShapeStyle(Palette::inkMuted()))
                                        .fixedSize(false, true)},
                                   ui::HorizontalAlignment::leading, 4)
                            .multilineTextAlignment(ui::TextAlignment::leading);
    // The spacer pushes the chevron to the trailing edge, and `contentShape` makes the gap it
    // leaves part of the tap area.
    ui::AnyView label =
        ui::HStack({ui::AnyView(IntentIllustration(intent)), std::move(texts), ui::Spacer(4),
                    ui::Image::system("chevron.right")
                        .font(ui::Font::system(15, ui::FontWeight::bold))
                        .foregroundStyle(ui::ShapeStyle(Palette::inkFaint()))},
                   ui::VerticalAlignment::center, 16)
            .padding(ui::EdgeInsets{12, 12, 12, 16})
            .background(ui::AnyView(card.fill(ui::ShapeStyle(Palette::surface())))
                            .shadow(Palette::cardShadow(), 1, 0, 1))
            .contentShape(card);
    return ui::Button(std::move(label), action).buttonStyle(VXPressableStyle(kPressedScale));
}

ui::AnyView IntentView::body() const {
    auto flow = model.get();
    const auto& environment = ui::environment();

    std::vector<ui::AnyView> cards;
    // The offset both picks the intent and staggers the entrance: the cards start after 0.05, 0.11
    // and 0.17 seconds. The raw value as identifier ties a card to its answer rather than to its
    // position.
    for (std::size_t offset = 0; offset < allUserIntents.size(); ++offset) {
        const UserIntent intent = allUserIntents[offset];
        cards.push_back(
            ui::AnyView(IntentCard(intent, [flow, intent] { flow->selectIntent(intent); }))
                .modifier(FadeUpOnAppear(cardEntryDelay(offset)))
                .id(std::string(rawValue(intent))));
    }
    ui::AnyView content = ui::VStack(
        {ui::AnyView(OnboardingQuestionHeader(environment.localized("onb_intent_title"),
                                              environment.localized("onb_intent_subtitle"))),
         ui::VStack(std::move(cards), ui::HorizontalAlignment::center, 12)},
        ui::HorizontalAlignment::leading, 24);

    ui::AnyView footer =
        ui::HStack({ui::Image::system("checkmark.shield"), ui::Text("onb_private_footer")},
                   ui::VerticalAlignment::center, 8)
            .font(ui::Font::subheadline())
            .foregroundStyle(ui::ShapeStyle(Palette::inkMuted()))
            .frame(ui::FrameBounds{.maxWidth = ui::infinity, .alignment = ui::Alignment::center()})
            .padding(ui::Edges::vertical(), 8)
            .accessibilityElement(ui::AccessibilityChildBehavior::combine);

    // The content and footer builders refer to locals of this function, so they are valid only
    // until it returns. The back and appearance closures can run later and therefore hold their
    // own copy of `flow`.
    return ui::AnyView(OnboardingScaffold(
                           progress, [flow] { flow->goBack(OnboardingScreen::intent); }, true,
                           [&content] { return content; }, [&footer] { return footer; }))
        .onAppear(
            [flow] { flow->dependencies.analytics->logScreenView(OnboardingScreen::intent); });
}

} // namespace vx
