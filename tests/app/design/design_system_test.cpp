// The design system's styles and views: button styles follow the enabled and pressed states,
// the progress bar's fill and spoken value, emphasis runs per colour scheme, and the small views.
#include "app/design/button_styles.h"
#include "app/design/design_views.h"
#include "app/design/emphasis_text.h"
#include "app/design/palette.h"
#include "platform/concurrency/main_executor.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using ui::Animation;
using ui::AnyView;
using ui::Query;

class DesignSystemTest : public ::testing::Test {
protected:
    // The main executor is shared by the whole process, so work that a test leaves queued is run
    // here instead of during the next test.
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
};

// Looks at the first background child only. Null means either no background or one that isn't a
// plain fill, so callers assert on the result before reading its shape or colour.
const ui::FillImpl* backgroundFill(const ui::Node& node) {
    auto backgrounds = node.children(ui::NodeRole::background);
    return backgrounds.empty() ? nullptr : backgrounds[0]->primitive<ui::FillImpl>();
}

// ---------------------------------------------------------------------------------------------
// Button styles

enum class StyleKind { primary, secondary, pressable };

// An aggregate whose first initialiser is the `ui::View` base, which is why the tests write
// `StyledButton{{}, kind, disabled}`.
struct StyledButton : ui::View<StyledButton> {
    StyleKind kind = StyleKind::primary;
    bool disabled = false;
    AnyView body() const {
        auto button = ui::Button(ui::Text::verbatim("go"), [] {});
        AnyView styled = kind == StyleKind::primary ? button.buttonStyle(vx::VXPrimaryButtonStyle{})
                         : kind == StyleKind::secondary
                             ? button.buttonStyle(vx::VXSecondaryButtonStyle{})
                             : button.buttonStyle(vx::VXPressableStyle(0.9));
        // Disabling goes outside the styled button, so a style can only show it by reading the
        // enabled state that reaches it from around the button.
        return styled.disabled(disabled);
    }
};

// The styles decorate the button's label, so text colour, pill, hit area, opacity and frame are
// all read from the one node that holds "go". Only the primary style changes its pill when
// disabled; the secondary keeps its pill and fades instead.
TEST_F(DesignSystemTest, ButtonStylesDrawByEnabledState) {
    using namespace vx::colors;
    struct Case {
        StyleKind kind;
        bool disabled;
        const ui::Color& pill;
        const ui::Color& label;
        // Empty means that the label carries no opacity modifier at all, which differs from a
        // modifier of 1.0: the primary style expects the former, the enabled secondary style the
        // latter.
        std::optional<double> opacity;
    };
    const std::vector<Case> cases{
        {StyleKind::primary, false, vxAccentFill(), vxOnAccent(), std::nullopt},
        {StyleKind::primary, true, vxTrack(), vxTextTertiary(), std::nullopt},
        {StyleKind::secondary, false, vxControlFill(), vxTextPrimary(), 1.0},
        {StyleKind::secondary, true, vxControlFill(), vxTextTertiary(), 0.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind == StyleKind::primary ? "primary" : "secondary") +
                     (c.disabled ? " disabled" : " enabled"));
        ui::HeadlessHost host(AnyView(StyledButton{{}, c.kind, c.disabled}));
        const ui::Node& label = host.find(Query::verbatim("go"));
        ASSERT_NE(label.modifier<ui::ForegroundStyleModifier>(), nullptr);
        EXPECT_EQ(label.modifier<ui::ForegroundStyleModifier>()->style, ui::ShapeStyle(c.label));
        const ui::FillImpl* pill = backgroundFill(label);
        ASSERT_NE(pill, nullptr);
        EXPECT_EQ(pill->shape, ui::Capsule(ui::RoundedCornerStyle::continuous));
        EXPECT_EQ(pill->fill, ui::ShapeStyle(c.pill));
        ASSERT_NE(label.modifier<ui::ContentShapeModifier>(), nullptr)
            << "the pill is the hit area";
        const auto* opacity = label.modifier<ui::OpacityModifier>();
        // Maps a missing modifier to an empty optional, so that one comparison covers both
        // presence and value.
        EXPECT_EQ(opacity ? std::optional<double>(opacity->value) : std::nullopt, c.opacity);
        const auto* frame = label.modifier<ui::FrameModifier>();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->bounds.maxWidth, ui::infinity);
        // Both pills stretch to the offered width; only the minimum height tells them apart, 56
        // for primary and 44 for secondary.
        EXPECT_EQ(frame->bounds.minHeight, c.kind == StyleKind::primary ? 56 : 44);
        EXPECT_EQ(host.canTap(label), !c.disabled);
    }
}

// The primary and secondary styles bring their own pressed scale of 0.97, while the pressable
// style takes the 0.9 that `StyledButton` passes to it. The scale must return to exactly 1 on
// release, with the same 0.12-second curve as the press.
TEST_F(DesignSystemTest, PressingScalesWithAQuickEaseOutAndReleasingScalesBack) {
    struct Case {
        StyleKind kind;
        double pressedScale;
    };
    for (const Case& c : {Case{StyleKind::primary, 0.97}, Case{StyleKind::secondary, 0.97},
                          Case{StyleKind::pressable, 0.9}}) {
        // A scoped enum has no stream operator, so the trace shows its number: 0 for primary, 1
        // for secondary, 2 for pressable.
        SCOPED_TRACE(static_cast<int>(c.kind));
        ui::HeadlessHost host(AnyView(StyledButton{{}, c.kind, false}));
        // Finds the node anew for each check, so no reference is held across a press or release,
        // which changes the view.
        auto label = [&]() -> const ui::Node& { return host.find(Query::verbatim("go")); };
        EXPECT_EQ(label().modifier<ui::ScaleEffectModifier>()->x, 1);
        host.press(label());
        EXPECT_EQ(label().modifier<ui::ScaleEffectModifier>()->x, c.pressedScale);
        EXPECT_EQ(label().modifier<ui::ScaleEffectModifier>()->anchor, ui::UnitPoint::center());
        EXPECT_EQ(host.animationOf(label()), Animation::easeOut(0.12));
        host.release(label());
        EXPECT_EQ(label().modifier<ui::ScaleEffectModifier>()->x, 1);
        EXPECT_EQ(host.animationOf(label()), Animation::easeOut(0.12));
    }
}

TEST_F(DesignSystemTest, CardGroupBoxPutsAHeadlineOverTheContentOnACard) {
    ui::HeadlessHost host(ui::GroupBox(ui::Text::verbatim("title"), ui::Text::verbatim("content"))
                              .groupBoxStyle(vx::VXCardGroupBoxStyle{}));
    EXPECT_EQ(host.find(Query::verbatim("title")).modifier<ui::FontModifier>()->font,
              ui::Font::headline());
    // The card is the title's parent: the surface fill lies behind the container that holds the
    // headline, not behind the headline itself.
    const ui::Node* card = host.find(Query::verbatim("title")).parent();
    ASSERT_NE(card, nullptr);
    const ui::FillImpl* fill = backgroundFill(*card);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->shape, ui::RoundedRectangle(20, ui::RoundedCornerStyle::continuous));
    EXPECT_EQ(fill->fill, ui::ShapeStyle(vx::colors::vxSurface()));
}

// ---------------------------------------------------------------------------------------------
// VXProgressBar

const ui::Node* progressFill(const ui::HeadlessHost& host) {
    // Told apart by its accent colour, since the primitive's type alone would match any fill in
    // the bar. A bar that drew its fill in another colour would give null here.
    return host.findOptional(Query::where(
        [](const ui::Node& n) {
            auto f = n.primitive<ui::FillImpl>();
            return f && f->fill == ui::ShapeStyle(vx::colors::vxAccent());
        },
        "the progress fill"));
}

// Width and spoken value treat out-of-range progress differently. The width clamps to 0...1 before
// scaling, so 0.25 gives 0.25 * 390 = 97.5 and 1.5 gives 390, while the spoken value keeps -20%
// and 150%. NaN and both infinities count as zero in each. A finite value too large for a 64-bit
// integer, such as 1e300, is spoken as the largest one instead of overflowing.
TEST_F(DesignSystemTest, ProgressBarClampsItsFillAndReadsTheUnclampedPercentage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double progress;
        double fillWidth;
        std::string spoken;
    };
    // The host offers 390 points of width.
    const std::vector<Case> cases{
        {-0.2, 0, "-20%"},
        {0.25, 97.5, "25%"},
        {1.5, 390, "150%"},
        {nan, 0, "0%"},
        {inf, 0, "0%"},
        {-inf, 0, "0%"},
        {1e300, 390, "9223372036854775807%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        ui::HeadlessHost host(AnyView(vx::VXProgressBar(c.progress)));
        const ui::Node* fill = progressFill(host);
        ASSERT_NE(fill, nullptr);
        const auto* frame = fill->modifier<ui::FrameModifier>();
        ASSERT_NE(frame, nullptr);
        EXPECT_DOUBLE_EQ(*frame->bounds.width, c.fillWidth);
        EXPECT_EQ(*frame->bounds.height, 4);

        auto elements = host.accessibilityElements();
        ASSERT_EQ(elements.size(), 1u) << "one element, its children ignored";
        EXPECT_EQ(elements[0].label, "onb_progress_label");
        EXPECT_EQ(elements[0].value, c.spoken);
    }
}

TEST_F(DesignSystemTest, ProgressBarSlidesItsFillWhenProgressChanges) {
    // Holds the progress in state, so the bar is rebuilt with a new value inside one living host;
    // two separate hosts would have no change to animate.
    struct Stepper : ui::View<Stepper> {
        ui::State<double> progress{0.25};
        AnyView body() const {
            return ui::VStack({
                vx::VXProgressBar(progress.get()),
                ui::Button(ui::Text::verbatim("next"), [p = progress] { p.set(0.5); }),
            });
        }
    };
    ui::HeadlessHost host(AnyView(Stepper{}));
    host.tap(Query::verbatim("next"));
    const ui::Node* fill = progressFill(host);
    ASSERT_NE(fill, nullptr);
    // Half of the 390 points offered, up from 97.5 at the first progress of 0.25.
    EXPECT_EQ(*fill->modifier<ui::FrameModifier>()->bounds.width, 195);
    EXPECT_EQ(host.animationOf(*fill), Animation::easeInOut(0.35));
}

// ---------------------------------------------------------------------------------------------
// EmphasisText

ui::TextRun plain(std::string text) {
    // Everything but the text stays at its default, so comparing a shown run with this one also
    // proves that it has no emphasis and no colours.
    ui::TextRun run;
    run.text = std::move(text);
    return run;
}

// Returns a copy, so the runs read in light can still be compared after the host has redrawn in
// dark.
std::vector<ui::TextRun> shownRuns(const ui::HeadlessHost& host) {
    const ui::Node& text = host.find(Query::kind("Text"));
    return text.primitive<ui::TextImpl>()->content.runs;
}

// The markup splits into four runs: "Remove ", "anyone", " from " and "anything". Only the last is
// strong, and only it takes colour: a gold background at 0.55 opacity in light, a gold foreground
// with no background in dark. Each scheme must also leave the other's attribute unset.
TEST_F(DesignSystemTest, StrongRunsAreHighlightedInLightAndGoldInDark) {
    ui::HeadlessHost host(AnyView(vx::EmphasisText("Remove *anyone* from **anything**")));
    const auto gold = vx::colors::vxAccentFill();

    auto light = shownRuns(host);
    // Fatal on a mismatch, because the checks below index up to run 3.
    ASSERT_EQ(light.size(), 4u);
    EXPECT_EQ(light[0], plain("Remove "));
    EXPECT_TRUE(light[1].emphasis);
    EXPECT_FALSE(light[1].background || light[1].foreground) << "plain emphasis is left alone";
    EXPECT_EQ(light[2], plain(" from "));
    EXPECT_EQ(light[3].text, "anything");
    EXPECT_EQ(light[3].background, gold.opacity(0.55));
    EXPECT_EQ(light[3].foreground, std::nullopt);

    // Switches the scheme on the same host, so the text has to restyle itself after it was first
    // shown.
    host.setColorScheme(ui::ColorScheme::dark);
    auto dark = shownRuns(host);
    ASSERT_EQ(dark.size(), 4u);
    EXPECT_EQ(dark[0], light[0]);
    EXPECT_EQ(dark[1], light[1]);
    EXPECT_EQ(dark[3].foreground, gold);
    EXPECT_EQ(dark[3].background, std::nullopt);
}

TEST_F(DesignSystemTest, EmphasisTextThatCannotBeParsedIsShownAsWritten) {
    // The byte 0xFF never occurs in valid UTF-8, so parsing fails. The whole string is then
    // expected verbatim, with its asterisks still in place and no run made strong.
    const std::string broken = "bad \xff **bytes**";
    ui::HeadlessHost host{AnyView(vx::EmphasisText(broken))};
    const ui::Node& text = host.find(Query::kind("Text"));
    EXPECT_EQ(text.primitive<ui::TextImpl>()->content, ui::TextContent::verbatim(broken));
}

// ---------------------------------------------------------------------------------------------
// Small views

TEST_F(DesignSystemTest, IconTileScalesItsSymbolAndCornersWithItsSize) {
    ui::HeadlessHost host(AnyView(vx::VXIconTile("lock.shield", 34)));
    const ui::Node& symbol = host.find(Query::systemImage("lock.shield"));
    const auto font = symbol.modifier<ui::FontModifier>()->font;
    // Both sizes follow from the tile's 34 points: the symbol is 0.45 of it, 15.3, and the corner
    // radius below is 0.3 of it, 10.2.
    EXPECT_DOUBLE_EQ(*font.size, 15.3);
    EXPECT_EQ(font.weight, ui::FontWeight::semibold);
    const ui::FillImpl* tile = backgroundFill(symbol);
    ASSERT_NE(tile, nullptr);
    EXPECT_DOUBLE_EQ(tile->shape->cornerRadius(), 10.2);
    EXPECT_EQ(tile->fill, ui::ShapeStyle(vx::colors::vxSurfaceRaised()));
    // The tile is decoration: a screen reader gets no element for it.
    EXPECT_TRUE(host.accessibilityElements().empty());
}

TEST_F(DesignSystemTest, RoundButtonsRunTheirActionAndReadTheirLabel) {
    struct Case {
        // A plain function pointer is enough, since the lambdas in the table capture nothing; it
        // lets two different view types share one loop.
        AnyView (*make)(std::function<void()>);
        const char* label;
        const char* symbol;
    };
    const std::vector<Case> cases{
        {[](std::function<void()> a) { return AnyView(vx::VXBackButton(std::move(a))); }, "back",
         "chevron.left"},
        {[](std::function<void()> a) { return AnyView(vx::VXCloseButton(std::move(a))); }, "close",
         "xmark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto taps = std::make_shared<int>(0);
        ui::HeadlessHost host(c.make([taps] { ++*taps; }));
        EXPECT_TRUE(host.exists(Query::systemImage(c.symbol)));
        // Tapping through the accessibility label checks that the label and the action belong to
        // the same button.
        host.tap(Query::label(c.label));
        EXPECT_EQ(*taps, 1);
        const ui::Node& button = host.find(Query::label(c.label));
        // The label must be a localisation key, not verbatim text, or it would stay untranslated.
        EXPECT_EQ(button.modifier<ui::AccessibilityLabelModifier>()->label,
                  ui::TextContent::key(c.label));
    }
}

TEST_F(DesignSystemTest, WordmarkReadsAsTheProductNameAlone) {
    ui::HeadlessHost host(AnyView(vx::VXWordmark(40, 28)));
    EXPECT_TRUE(host.exists(Query::asset("icon")));
    auto elements = host.accessibilityElements();
    // The icon and the name must merge into a single element, so the picture isn't announced
    // separately.
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].label, "Vestrix");
}

TEST_F(DesignSystemTest, StarsAreFiveAccentSymbols) {
    ui::HeadlessHost host(AnyView(vx::VXStars(13)));
    EXPECT_EQ(host.findAll(Query::systemImage("star.fill")).size(), 5u);
    // Reads the colour that reaches the star through its environment, so the check holds whether
    // it is set on the star or on a container around it.
    EXPECT_EQ(host.find(Query::systemImage("star.fill")).environment().foregroundStyle,
              ui::ShapeStyle(vx::colors::vxAccent()));
}

} // namespace
