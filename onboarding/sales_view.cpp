/*
 * Builds the screen for one intent, and the sheet of reasons above it, from fixed tables of
 * localisation keys, asset names and symbols. The drawing code copies the flow model handle and
 * the state handles into its closures, and taps and drags go back to the model with the intent.
 * Two states link the screen and its sheet: whether the sheet is up, and how it was last closed.
 * The link writes the method before it opens the sheet, a button in the sheet overwrites it before
 * closing, and the dismissal handler reads whatever was written last.
 */
#include "onboarding/sales_view.h"

#include "app/design/button_styles.h"
#include "app/design/design_views.h"
#include "app/design/palette.h"
#include "onboarding/before_after_wipe_view.h"
#include "onboarding/onboarding_scaffold.h"

#include <cstddef>
#include <utility>

namespace vx {

namespace {

// Shared by two intents' points and one of the reasons, so moving things has the same symbol
// wherever it is mentioned.
constexpr const char* kMovePoint = "arrow.up.and.down.and.arrow.left.and.right";

// The device's haptics, held without ownership: the shared instance lives for the process.
std::shared_ptr<HapticsPlaying> deviceHaptics() {
    // The aliasing constructor pairs an empty owner with the address: the pointer is not null, yet
    // there is no count and no deleter. A shared_ptr made from the bare address would delete the
    // shared instance when its last copy went.
    return std::shared_ptr<HapticsPlaying>(std::shared_ptr<void>(), &UIKitHaptics::shared());
}

} // namespace

// The braces fill the fields in their declared order. The first four are all strings, so swapping
// two of them still compiles and shows the wrong key or photo. A new intent needs its own case, or
// it gets the objects content.
SalesContent SalesContent::make(UserIntent intent) {
    switch (intent) {
    case UserIntent::knownPeople:
        return {"onb_sales_known_eyebrow",
                "onb_sales_known_title",
                "example2before",
                "example2after",
                {0.5, 0.5},
                {{"wand.and.stars", "onb_sales_known_point_1"},
                 {kMovePoint, "onb_sales_known_point_2"},
                 {"sparkles", "onb_sales_natural"}}};
    case UserIntent::unknownPeople:
        // This pair is cropped around a point right of the middle, 0.62 of the width, where the
        // other two pairs use the exact centre.
        return {"onb_sales_background_eyebrow",
                "onb_sales_background_title",
                "example1before",
                "example1after",
                {0.62, 0.5},
                {{"hand.tap", "onb_sales_background_point_1"},
                 {"eraser", "onb_sales_background_point_2"},
                 {"photo", "onb_sales_background_point_3"}}};
    case UserIntent::objects:
        // Leaves the switch for the return below, which also serves a value that matches no
        // enumerator, so each path returns a full content.
        break;
    }
    return {"onb_sales_objects_eyebrow",
            "onb_sales_objects_title",
            "example_hols_before",
            "example_hols_after",
            {0.5, 0.5},
            {{"pencil.tip", "onb_sales_objects_point_1"},
             {kMovePoint, "onb_sales_objects_point_2"},
             {"sparkles", "onb_sales_natural"}}};
}

// The table is built on the first call, and later calls return the same vector. Title keys must
// stay distinct, because the sheet uses them as the identity of its rows.
const std::vector<MoreReasonsSheet::Reason>& MoreReasonsSheet::allReasons() {
    static const std::vector<Reason> reasons = {
        {"sparkles", "onb_reason_results_title", "onb_reason_results_body"},
        {"checkmark.shield", "onb_reason_privacy_title", "onb_reason_privacy_body"},
        {"hand.tap", "onb_reason_tap_title", "onb_reason_tap_body"},
        {kMovePoint, "onb_reason_move_title", "onb_reason_move_body"},
        {"square.stack", "onb_reason_save_title", "onb_reason_save_body"},
        {"eraser", "onb_reason_objects_title", "onb_reason_objects_body"},
        {"photo", "onb_reason_quality_title", "onb_reason_quality_body"},
    };
    return reasons;
}

// Both buttons end in the same callback and differ only in the name they pass. A swipe does not
// come through here, which is why the opener has to set a method beforehand.
ui::AnyView MoreReasonsSheet::body() const {
    // The button handlers hold their own copy of the callback, not a reference to this view.
    const auto closing = close;
    ui::AnyView heading =
        ui::HStack(
            {ui::VStack({ui::Text("onb_reasons_title")
                             .font(ui::Font::system(ui::TextStyle::title2, ui::FontWeight::heavy))
                             .accessibilityAddTraits(ui::AccessibilityTraits::isHeader()),
                         ui::Text("onb_reasons_subtitle")
                             .font(ui::Font::subheadline())
                             .foregroundStyle(ui::ShapeStyle(Palette::inkMuted()))},
                        ui::HorizontalAlignment::leading, 4),
             ui::Spacer(0), ui::AnyView(VXCloseButton([closing] { closing("close_button"); }))},
            ui::VerticalAlignment::top, 12)
            .padding(ui::EdgeInsets{28, 24, 0, 24});

    std::vector<ui::AnyView> rows;
    // The position only sets the entry delay: 0.1 for the first row and 0.05 more for each next
    // one, so the seventh starts at 0.1 + 6 * 0.05 = 0.4.
    for (std::size_t position = 0; position < reasons.size(); ++position) {
        const Reason& reason = reasons[position];
        // Decoration only: hidden from accessibility, so the combined row is read as its title and
        // body.
        ui::AnyView symbol =
            ui::Image::system(reason.systemImage)
                .font(ui::Font::system(18, ui::FontWeight::semibold))
                .foregroundStyle(ui::ShapeStyle(Palette::accent()))
                .frame(42, 42)
                .background(ui::RoundedRectangle(12, ui::RoundedCornerStyle::continuous)
                                .fill(ui::ShapeStyle(Palette::tile())))
                .accessibilityHidden(true);
        // The body text keeps the offered width but takes the height it needs, so a long
        // translation wraps instead of being cut off.
        ui::AnyView texts =
            ui::VStack({ui::Text(reason.titleKey)
                            .font(ui::Font::system(ui::TextStyle::body, ui::FontWeight::bold)),
                        ui::Text(reason.bodyKey)
                            .font(ui::Font::subheadline())
                            .foregroundStyle(ui::ShapeStyle(Palette::inkMuted()))
                            .fixedSize(false, true)},
                       ui::HorizontalAlignment::leading, 3);
        rows.push_back(
            ui::HStack({std::move(symbol), std::move(texts)}, ui::VerticalAlignment::top, 14)
                .accessibilityElement(ui::AccessibilityChildBehavior::combine)
                .modifier(FadeUpOnAppear(static_cast<double>(position) * 0.05 + 0.1))
                .id(reason.titleKey));
    }
    ui::AnyView list =
        ui::ScrollView(ui::VStack(std::move(rows), ui::HorizontalAlignment::leading, 18)
                           .padding(ui::EdgeInsets{22, 24, 22, 24}),
                       ui::Axes(ui::Axis::vertical), true);

    ui::AnyView gotIt = ui::Button(ui::Text("onb_got_it"), [closing] { closing("got_it"); })
                            .buttonStyle(VXPrimaryButtonStyle{})
                            .padding(ui::EdgeInsets{0, 24, 16, 24});

    // Only the list is inside the scroll view, so the heading and the button stay in place while
    // the reasons move. The stack adds no spacing because each part brings its own padding.
    return ui::VStack({std::move(heading), std::move(list), std::move(gotIt)},
                      ui::HorizontalAlignment::center, 0)
        .foregroundStyle(ui::ShapeStyle(Palette::ink()));
}

// Each parameter has the name of the member it fills. Code added to the body would see the
// parameters, and `model` and `closeMethod` have been moved from by then.
SalesView::SalesView(UserIntent intent, std::shared_ptr<OnboardingFlowModel> model,
                     bool showMoreReasons, std::string closeMethod)
    : intent(intent), model(std::move(model)), showMoreReasons(showMoreReasons),
      closeMethod(std::move(closeMethod)) {}

ui::AnyView SalesView::body() const {
    auto flow = model.get();
    const UserIntent shownIntent = intent;
    const auto sheetShown = showMoreReasons;
    const auto method = closeMethod;
    // Reports nothing itself. The dismissal handler below makes the one report, so a close by
    // button and a close by swipe each count once.
    auto close = [method, sheetShown](const std::string& how) {
        // The method is set before the sheet goes, so the dismissal reports it.
        method.set(how);
        sheetShown.set(false);
    };

    return ui::AnyView(OnboardingScaffold(
                           progress, [flow] { flow->goBack(OnboardingScreen::sales); }, true,
                           [this] { return content(); },
                           [flow, shownIntent] {
                               return ui::Button(ui::Text("continue"),
                                                 [flow, shownIntent] {
                                                     flow->continueFromSales(shownIntent);
                                                 })
                                   .buttonStyle(VXPrimaryButtonStyle{});
                           }))
        .onAppear([flow, shownIntent] {
            // Cleared on each appearance, so a value left from an earlier visit to this screen
            // does not carry over.
            flow->openedMoreReasons = false;
            flow->dependencies.analytics->logScreenView(
                OnboardingScreen::sales, {{"intent", std::string(rawValue(shownIntent))}});
        })
        .sheet(
            sheetShown.binding(),
            // Every way the sheet goes reports one close, with the method set last.
            [flow, shownIntent, method] { flow->closeMoreReasons(shownIntent, method.get()); },
            [close] {
                // Each sheet gets its own copy of the shared reasons table.
                return ui::AnyView(MoreReasonsSheet(close, MoreReasonsSheet::allReasons()))
                    .presentationDetents({ui::PresentationDetent::large()})
                    .attribute("presentationDragIndicator", "visible")
                    .attribute("presentationCornerRadius", "28")
                    .background(ui::ShapeStyle(Palette::surface()), ui::Edges::all());
            });
}

// Draws the part between the top bar and Continue. The example is looked up anew on each pass,
// which is cheap and keeps it in step with the intent.
ui::AnyView SalesView::content() const {
    auto flow = model.get();
    const UserIntent shownIntent = intent;
    const SalesContent shown = SalesContent::make(intent);
    const auto sheetShown = showMoreReasons;
    const auto method = closeMethod;

    ui::AnyView heading =
        ui::VStack({ui::Text(shown.eyebrowKey)
                        .font(ui::Font::system(ui::TextStyle::footnote, ui::FontWeight::bold))
                        .tracking(1)
                        .textCase(ui::TextCase::uppercase)
                        .foregroundStyle(ui::ShapeStyle(Palette::accentText())),
                    ui::Text(shown.titleKey)
                        .font(ui::Font::system(32, ui::FontWeight::heavy))
                        .tracking(-0.9)
                        .fixedSize(false, true)
                        .accessibilityAddTraits(ui::AccessibilityTraits::isHeader())},
                   ui::HorizontalAlignment::leading, 8);

    // The height is fixed while the width takes what is offered, so the crop varies with the
    // device and the focus point decides what stays in view. The drag callback adds the screen and
    // the intent to the reveal before passing it on.
    ui::AnyView wipe =
        ui::AnyView(AutoWipeBeforeAfterView(
                        shown.beforeImage, shown.afterImage, shown.focus, deviceHaptics(),
                        [flow, shownIntent](double largestReveal) {
                            flow->beforeAfterDragged(shownIntent, OnboardingScreen::sales,
                                                     largestReveal);
                        }))
            .frame(ui::FrameBounds{.height = wipeHeight, .maxWidth = ui::infinity});

    std::vector<ui::AnyView> rows;
    // Three points enter at 0.1, 0.18 and 0.26. The position can serve as identity here because
    // the points of an intent are fixed and never reordered.
    for (std::size_t position = 0; position < shown.points.size(); ++position) {
        const SalesContent::Point& point = shown.points[position];
        rows.push_back(
            ui::HStack({ui::AnyView(VXIconTile(point.systemImage, 40)),
                        ui::Text(point.textKey)
                            .font(ui::Font::system(ui::TextStyle::body, ui::FontWeight::semibold))
                            .fixedSize(false, true)},
                       ui::VerticalAlignment::center, 14)
                .modifier(FadeUpOnAppear(static_cast<double>(position) * 0.08 + 0.1))
                .id(position));
    }
    ui::AnyView points = ui::VStack(std::move(rows), ui::HorizontalAlignment::leading, 14);

    // The frame gives the small text a height of at least 44 points to tap. Writing the method on
    // each opening matters for the second one: after a close by "got_it", a later swipe would
    // otherwise be reported as "got_it" again.
    ui::AnyView link =
        ui::Button(ui::HStack({ui::Text("onb_more_reasons_link"),
                               ui::Image::system("chevron.right")
                                   .font(ui::Font::system(13, ui::FontWeight::bold))},
                              ui::VerticalAlignment::center, 6)
                       .font(ui::Font::system(ui::TextStyle::subheadline, ui::FontWeight::semibold))
                       .foregroundStyle(ui::ShapeStyle(Palette::accentText()))
                       .frame(ui::FrameBounds{.minHeight = 44}),
                   [flow, shownIntent, sheetShown, method] {
                       // Each opening starts from "swipe": only the sheet's buttons say otherwise.
                       method.set("swipe");
                       // The model hears of the opening before the sheet state changes, so the
                       // opening is reported ahead of any close.
                       flow->openMoreReasons(shownIntent);
                       sheetShown.set(true);
                   })
            .buttonStyle(VXPressableStyle(kPressedScale))
            .padding(ui::Edges(ui::Edge::bottom), 28);

    return ui::VStack({std::move(heading), std::move(wipe), std::move(points), std::move(link)},
                      ui::HorizontalAlignment::leading, 20);
}

} // namespace vx
