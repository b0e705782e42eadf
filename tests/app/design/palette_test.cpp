// The palette: both spellings reach one colour, dynamic colours resolve by style (unspecified as
// light), the card background and the navigation-bar appearance draw with the right colours.
#include "app/design/navigation_bar_appearance.h"
#include "app/design/palette.h"
#include "platform/concurrency/main_executor.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using ui::RGBA;
using ui::TraitCollection;
using ui::UserInterfaceStyle;

using Accessor = const ui::Color& (*)();

// One row per colour, holding its two accessors and their spellings. The accessors are plain
// function pointers returning references, so a test can compare the addresses behind them. The
// strings label failures, and vxName is also checked against the colour's own name().
struct Named {
    const char* vxName;
    Accessor vx;
    const char* paletteName;
    Accessor palette;
};

// Every colour by both names; vxControlFill's second name is the design-system one we gave it.
const std::vector<Named>& allColors() {
    using P = vx::Palette;
    namespace c = vx::colors;
    // Built once, on the first call, and shared by the tests that loop over it. A colour without a
    // row here is not covered by those loops, so a new palette entry needs its row.
    static const std::vector<Named> colors{
        {"vxBackground", c::vxBackground, "background", P::background},
        {"vxTextPrimary", c::vxTextPrimary, "ink", P::ink},
        {"vxTextBody", c::vxTextBody, "inkSecondary", P::inkSecondary},
        {"vxTextSecondary", c::vxTextSecondary, "inkMuted", P::inkMuted},
        {"vxTextTertiary", c::vxTextTertiary, "inkFaint", P::inkFaint},
        {"vxMuted", c::vxMuted, "quiet", P::quiet},
        {"vxSurface", c::vxSurface, "surface", P::surface},
        {"vxSurfaceRaised", c::vxSurfaceRaised, "surfaceRaised", P::surfaceRaised},
        {"vxShadow", c::vxShadow, "cardShadow", P::cardShadow},
        {"vxTrack", c::vxTrack, "tile", P::tile},
        {"vxSeparator", c::vxSeparator, "hairline", P::hairline},
        {"vxAccent", c::vxAccent, "accent", P::accent},
        {"vxAccentText", c::vxAccentText, "accentText", P::accentText},
        {"vxAccentFill", c::vxAccentFill, "star", P::star},
        {"vxOnAccent", c::vxOnAccent, "onStar", P::onStar},
        {"vxControlFill", c::vxControlFill, "controlFill", P::controlFill},
    };
    return colors;
}

// Resolves through the platform colour, the path that takes a UserInterfaceStyle and so can
// express unspecified. It needs a colour that has a platform form, because the optional is
// dereferenced without a check; the first test asserts that form for each row.
RGBA resolve(const ui::Color& color, UserInterfaceStyle style) {
    return color.platformColor()->resolvedColor(TraitCollection{style});
}

TEST(PaletteTest, BothNamesReachTheSameColour) {
    for (const auto& n : allColors()) {
        SCOPED_TRACE(n.vxName);
        // Compares addresses rather than values: two separate colours that happened to hold equal
        // components would still fail, so both spellings must return the very same object.
        EXPECT_EQ(&n.vx(), &n.palette()) << "Palette::" << n.paletteName;
        EXPECT_EQ(n.vx().name(), n.vxName);
        ASSERT_TRUE(n.vx().platformColor().has_value());
    }
}

TEST(PaletteTest, UnspecifiedStyleResolvesToTheLightValue) {
    for (const auto& n : allColors()) {
        SCOPED_TRACE(n.vxName);
        EXPECT_EQ(resolve(n.vx(), UserInterfaceStyle::unspecified),
                  resolve(n.vx(), UserInterfaceStyle::light));
        // Color::resolve takes a ColorScheme and is a second route to the same value. Both schemes
        // are compared with the platform route, so the two cannot drift apart.
        EXPECT_EQ(n.vx().resolve(ui::ColorScheme::light),
                  resolve(n.vx(), UserInterfaceStyle::light));
        EXPECT_EQ(n.vx().resolve(ui::ColorScheme::dark), resolve(n.vx(), UserInterfaceStyle::dark));
    }
}

TEST(PaletteTest, AccentsAgreeInDarkAndDifferInLight) {
    using namespace vx::colors;
    const auto dark = UserInterfaceStyle::dark;
    const auto light = UserInterfaceStyle::light;
    // In dark the three accents share 255, 212, 59. In light they split: the accent becomes 168,
    // 138, 30, the text accent is darker still at 122, 99, 22, and the fill keeps its dark value.
    EXPECT_EQ(resolve(vxAccent(), dark), RGBA::bytes(255, 212, 59));
    EXPECT_EQ(resolve(vxAccentText(), dark), resolve(vxAccent(), dark));
    EXPECT_EQ(resolve(vxAccentFill(), dark), resolve(vxAccent(), dark));
    EXPECT_EQ(resolve(vxAccent(), light), RGBA::bytes(168, 138, 30));
    EXPECT_EQ(resolve(vxAccentText(), light), RGBA::bytes(122, 99, 22));
    EXPECT_EQ(resolve(vxAccentFill(), light), RGBA::bytes(255, 212, 59));
}

TEST(PaletteTest, FixedColoursHaveNoProviderAndOneValue) {
    for (Accessor fixed : {vx::colors::vxAccentFill, vx::colors::vxOnAccent}) {
        // Equal results in both styles would not be enough here, since a provider could return the
        // same value twice. isDynamic() tells a fixed colour from that case.
        EXPECT_FALSE(fixed().platformColor()->isDynamic());
        EXPECT_EQ(resolve(fixed(), UserInterfaceStyle::dark),
                  resolve(fixed(), UserInterfaceStyle::light));
    }
    // Dark alone is enough, because the loop above has already compared this colour's dark and
    // light values.
    EXPECT_EQ(resolve(vx::colors::vxOnAccent(), UserInterfaceStyle::dark), RGBA::bytes(17, 17, 20));
}

TEST(PaletteTest, ShadowVanishesInDarkAndSurfacesDifferOnlyThere) {
    using namespace vx::colors;
    EXPECT_EQ(resolve(vxShadow(), UserInterfaceStyle::light), RGBA::bytes(17, 17, 20, 0.08));
    // The extra parentheses keep the preprocessor from splitting the braced value at its commas,
    // which would hand EXPECT_EQ too many arguments.
    EXPECT_EQ(resolve(vxShadow(), UserInterfaceStyle::dark), (RGBA{0, 0, 0, 0}));
    // Both surfaces are opaque white in light, so nothing in the fill tells them apart there. In
    // dark the raised one is lighter, 31, 31, 36 against 23, 23, 27.
    EXPECT_EQ(resolve(vxSurface(), UserInterfaceStyle::light), (RGBA{1, 1, 1, 1}));
    EXPECT_EQ(resolve(vxSurfaceRaised(), UserInterfaceStyle::light), (RGBA{1, 1, 1, 1}));
    EXPECT_EQ(resolve(vxSurface(), UserInterfaceStyle::dark), RGBA::bytes(23, 23, 27));
    EXPECT_EQ(resolve(vxSurfaceRaised(), UserInterfaceStyle::dark), RGBA::bytes(31, 31, 36));
}

TEST(PaletteTest, DeclarativeAndPlatformFormsAgree) {
    struct Pair {
        const ui::Color& color;
        const ui::UIColor& platform;
    };
    // Covers the two colours that the navigation bar test also reads in platform form, under three
    // styles each, which makes six comparisons.
    for (const Pair& p : {Pair{vx::colors::vxBackground(), vx::uicolor::vxBackground()},
                          Pair{vx::colors::vxTextPrimary(), vx::uicolor::vxTextPrimary()}})
        for (auto style :
             {UserInterfaceStyle::unspecified, UserInterfaceStyle::light, UserInterfaceStyle::dark})
            EXPECT_EQ(resolve(p.color, style), p.platform.resolvedColor(TraitCollection{style}));
}

TEST(PaletteTest, CardBackgroundIsAShadowedSurfaceBehindTheUnpaddedView) {
    ui::HeadlessHost host(vx::vxCardBackground(ui::Text::verbatim("card"), 20));
    const ui::Node& card = host.find(ui::Query::verbatim("card"));
    // The card's own node must carry neither padding nor a clip. The helper adds a background
    // child and leaves the spacing inside the card to its caller.
    EXPECT_EQ(card.modifier<ui::PaddingModifier>(), nullptr);
    EXPECT_EQ(card.modifier<ui::ClipShapeModifier>(), nullptr);
    auto backgrounds = card.children(ui::NodeRole::background);
    ASSERT_EQ(backgrounds.size(), 1u);
    const auto* fill = backgrounds[0]->primitive<ui::FillImpl>();
    ASSERT_NE(fill, nullptr);
    // The radius is the 20 passed to vxCardBackground above, so this also shows that the argument
    // reaches the shape.
    EXPECT_EQ(fill->shape, ui::RoundedRectangle(20, ui::RoundedCornerStyle::continuous));
    EXPECT_EQ(fill->fill, ui::ShapeStyle(vx::colors::vxSurface()));
    const auto* shadow = backgrounds[0]->modifier<ui::ShadowModifier>();
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->color, vx::colors::vxShadow());
    EXPECT_EQ(shadow->radius, 1);
    EXPECT_EQ(shadow->x, 0);
    EXPECT_EQ(shadow->y, 1);
    // This suite has no fixture to drain the shared executor after a test, so work queued by the
    // host is run here, while the host still exists.
    concurrency::MainExecutor::shared().drain();
}

TEST(PaletteTest, NavigationBarAppearanceIsTheSameOpaqueLookEverywhere) {
    auto& proxy = ui::NavigationBarAppearanceProxy::shared();
    // The proxy is shared by the whole process. Without this reset, appearances set earlier could
    // satisfy the checks below even if the configure call set nothing.
    proxy.reset();
    vx::configureNavigationBarAppearance();
    const std::vector<std::optional<ui::NavigationBarAppearance>> appearances{
        proxy.standardAppearance(), proxy.scrollEdgeAppearance(), proxy.compactAppearance()};
    for (const auto& a : appearances) {
        ASSERT_TRUE(a.has_value());
        EXPECT_TRUE(a->opaqueBackground);
        // Both colours are dereferenced in the loop below, so a missing one has to end the test
        // here.
        ASSERT_TRUE(a->backgroundColor && a->shadowColor);
        for (auto style : {UserInterfaceStyle::light, UserInterfaceStyle::dark}) {
            const TraitCollection traits{style};
            EXPECT_EQ(a->backgroundColor->resolvedColor(traits),
                      vx::uicolor::vxBackground().resolvedColor(traits));
            // Looks at alpha alone, so a shadow colour of any hue passes as long as it is fully
            // transparent in both styles.
            EXPECT_EQ(a->shadowColor->resolvedColor(traits).alpha, 0) << "no hairline";
            for (const auto* attributes : {&a->titleTextAttributes, &a->largeTitleTextAttributes}) {
                // Exactly one attribute is allowed in each title style. Adding a font or another
                // key to either one fails here, even when the foreground colour is right.
                ASSERT_EQ(attributes->size(), 1u);
                EXPECT_EQ(attributes->at("foregroundColor").resolvedColor(traits),
                          vx::uicolor::vxTextPrimary().resolvedColor(traits));
            }
        }
    }
    // Leaves the shared proxy unconfigured for tests that run later in the same process.
    proxy.reset();
}

} // namespace
