// The home screen: its header, title and picker card as laid out, the picker's configuration
// (with the bottom accessories hidden before system version 26), the card's entrance on the
// first appearance only, the settings button, and picks reaching the owner's binding.
#include "app/design/design_views.h"
#include "app/design/palette.h"
#include "platform/concurrency/main_executor.h"
#include "shell/home_view.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ui::AnyView;
using ui::Query;
using Item = ph::PhotosPickerItem;

class HomeViewTest : public ::testing::Test {
protected:
    // The system version belongs to the shared Device::current(), not to a host, so it is saved
    // here and put back in TearDown. Otherwise a test that ends at "26.0" would change which
    // picker accessories later tests see.
    void SetUp() override { previousVersion_ = ui::Device::current().systemVersion(); }
    void TearDown() override {
        ui::Device::current().setSystemVersion(previousVersion_);
        // Work still queued on the shared main executor runs now, while the fixture's members
        // still exist, and does not spill into the next test.
        concurrency::MainExecutor::shared().drain();
    }

    /// A home screen over a selection this fixture owns.
    AnyView makeHome() {
        // The closures hold copies of the shared pointers rather than `this`. The view and the
        // fixture therefore see the same selection and tap count, and neither value can vanish
        // while a closure still refers to it.
        auto picked = selection;
        auto taps = settingsTaps;
        return AnyView(vx::HomeView(
            vx::HomeView::Selection([picked] { return *picked; },
                                    [picked](std::optional<Item> item) { *picked = item; }),
            [taps] { ++*taps; }));
    }

    // The pointer itself is never null; "nothing picked" is the empty optional inside it, so tests
    // ask has_value() on the optional.
    std::shared_ptr<std::optional<Item>> selection = std::make_shared<std::optional<Item>>();
    std::shared_ptr<int> settingsTaps = std::make_shared<int>(0);

private:
    std::string previousVersion_;
};

const ui::Node& pickerOf(const ui::HeadlessHost& host) {
    return host.find(Query::kind("PhotosPicker"));
}

/// The node that carries the card's clip, background, entrance and safe-area modifiers.
const ui::Node& cardOf(const ui::HeadlessHost& host) {
    // The walk starts at the picker and goes up through its parents to the nearest node with a
    // clip shape. A new clip placed between the picker and the card would make this helper, and
    // the opacity and offset helpers built on it, read the wrong node.
    const ui::Node* node = &pickerOf(host);
    while (node && !node->modifier<ui::ClipShapeModifier>())
        node = node->parent();
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns a reference.
    EXPECT_NE(node, nullptr) << "no clipped card around the picker";
    // After a failed search the picker stands in for the card, which gives the caller a real node
    // to refer to instead of a null one.
    return node ? *node : pickerOf(host);
}

// The value read is the one the node was last given, not a point along a running animation. It is
// already 1 right after mounting, although the entrance spring has only just been recorded.
double cardOpacity(const ui::HeadlessHost& host) {
    return cardOf(host).modifier<ui::OpacityModifier>()->value;
}

double cardOffset(const ui::HeadlessHost& host) {
    return cardOf(host).modifier<ui::OffsetModifier>()->y;
}

TEST_F(HomeViewTest, HeaderAndTitleAreLaidOutWithTheirFontsAndPadding) {
    ui::HeadlessHost host(makeHome());
    const ui::Node& page = host.find(Query::kind("VStack"));
    EXPECT_EQ(page.primitive<ui::StackImpl>()->spacing, 0);
    EXPECT_EQ(page.primitive<ui::StackImpl>()->alignment.horizontal,
              ui::HorizontalAlignment::leading);
    EXPECT_EQ(page.modifier<ui::ForegroundStyleModifier>()->style,
              ui::ShapeStyle(vx::colors::vxTextPrimary()));
    const auto* background = page.modifier<ui::BackgroundStyleModifier>();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->style, ui::ShapeStyle(vx::colors::vxBackground()));
    EXPECT_EQ(background->ignoresSafeAreaEdges, ui::Edges::all());

    const ui::Node& wordmark = host.find(Query::type<vx::VXWordmark>());
    // The sizes are members of the wordmark view itself, not modifiers on its node, so the view
    // value has to be taken out of its CompositeImpl wrapper. The cast gives null if the node
    // wraps another type.
    const auto* mark = dynamic_cast<const ui::detail::CompositeImpl<vx::VXWordmark>*>(
        wordmark.view().impl().get());
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->value.iconSize, 30);
    EXPECT_EQ(mark->value.fontSize, 20);
    const ui::Node* header = wordmark.parent();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->kind(), "HStack");
    // An unset spacing is not the same as the page's explicit 0: nullopt leaves the gap to the
    // stack, while 0 would close it.
    EXPECT_EQ(header->primitive<ui::StackImpl>()->spacing, std::nullopt) << "default spacing";
    EXPECT_EQ(header->modifier<ui::PaddingModifier>()->insets, (ui::EdgeInsets{8, 24, 0, 16}));

    const ui::Node& gear = host.find(Query::systemImage("gearshape"));
    EXPECT_EQ(gear.modifier<ui::FontModifier>()->font,
              ui::Font::system(18, ui::FontWeight::semibold));
    EXPECT_EQ(gear.modifier<ui::ForegroundStyleModifier>()->style,
              ui::ShapeStyle(vx::colors::vxTextPrimary()));
    EXPECT_EQ(gear.modifier<ui::FrameModifier>()->bounds.width, 44);
    EXPECT_EQ(gear.modifier<ui::FrameModifier>()->bounds.height, 44);
    // Background children are kept under their own role, apart from the content, so the circle has
    // to be asked for by that role.
    const ui::FillImpl* circle =
        gear.children(ui::NodeRole::background)[0]->primitive<ui::FillImpl>();
    EXPECT_EQ(circle->shape, ui::Circle());
    EXPECT_EQ(circle->fill, ui::ShapeStyle(vx::colors::vxControlFill()));

    const ui::Node& title = host.find(Query::key("home_title"));
    EXPECT_EQ(title.modifier<ui::FontModifier>()->font,
              ui::Font::system(34, ui::FontWeight::heavy));
    EXPECT_EQ(title.modifier<ui::TrackingModifier>()->points, -1);
    EXPECT_EQ(title.modifier<ui::ForegroundStyleModifier>(), nullptr)
        << "the title takes the page's foreground";
    const ui::Node& subtitle = host.find(Query::key("home_subtitle"));
    EXPECT_EQ(subtitle.modifier<ui::FontModifier>()->font, ui::Font::body());
    EXPECT_EQ(subtitle.modifier<ui::ForegroundStyleModifier>()->style,
              ui::ShapeStyle(vx::colors::vxTextSecondary()));
    const ui::Node* titleBlock = title.parent();
    EXPECT_EQ(titleBlock->primitive<ui::StackImpl>()->spacing, 6);
    EXPECT_EQ(titleBlock->modifier<ui::PaddingModifier>()->insets,
              (ui::EdgeInsets{20, 24, 18, 24}));

    // Header, title block, card: top to bottom.
    auto parts = page.children(ui::NodeRole::content);
    // The count is asserted first because the three lines below index into the list. They compare
    // node addresses, so the last one also proves that the walk in cardOf ended at a direct child
    // of the page.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], header);
    EXPECT_EQ(parts[1], titleBlock);
    EXPECT_EQ(parts[2], &cardOf(host));
}

TEST_F(HomeViewTest, PickerOffersOnlyImagesInlineAndHidesItsAccessoriesBeforeVersion26) {
    struct Case {
        const char* version;
        ui::Edges hiddenAccessories;
    };
    // The middle cases sit on either side of the switch: 25.9 still hides the bottom edge and 26.0
    // hides nothing. The outer two, 17.5 and 27.1, show that the result holds further away.
    for (const Case& c : {Case{"17.5", ui::Edge::bottom}, Case{"25.9", ui::Edge::bottom},
                          Case{"26.0", ui::Edges::none()}, Case{"27.1", ui::Edges::none()}}) {
        SCOPED_TRACE(c.version);
        // The version has to be set before the host is made, because the picker's configuration is
        // worked out while the page is being built.
        ui::Device::current().setSystemVersion(c.version);
        ui::HeadlessHost host(makeHome());
        const auto* picker = pickerOf(host).primitive<ui::PhotosPickerImpl>();
        ASSERT_NE(picker, nullptr);
        // The configuration is compared as a whole. Fields not set here must keep their defaults,
        // so any further option given to the picker fails this test until it is added to the
        // expected value.
        ui::PhotosPickerConfiguration expected;
        expected.filter = ui::PhotosPickerFilter::images;
        expected.preferredItemEncoding = ui::PhotosPickerItemEncoding::current;
        expected.photoLibrary = "shared";
        expected.style = ui::PhotosPickerStyle::inlineStyle;
        expected.disabledCapabilities = 8;
        expected.hiddenAccessoryEdges = c.hiddenAccessories;
        EXPECT_EQ(picker->configuration, expected);
        EXPECT_EQ(picker->itemType, typeid(Item));
        EXPECT_TRUE(host.exists(Query::key("find_a_target_select_photo_action")))
            << "the picker's label";
    }
}

// One host lives through both versions. A version remembered from the first build would still hide
// the bottom edge in the second check, so the view must read it while building the picker.
TEST_F(HomeViewTest, VersionIsCheckedAgainEachTimeThePickerIsBuilt) {
    ui::Device::current().setSystemVersion("18.0");
    ui::HeadlessHost host(makeHome());
    EXPECT_EQ(pickerOf(host).primitive<ui::PhotosPickerImpl>()->configuration.hiddenAccessoryEdges,
              ui::Edges(ui::Edge::bottom));
    ui::Device::current().setSystemVersion("26.0");
    host.setColorScheme(ui::ColorScheme::dark); // any change that builds the page again
    EXPECT_EQ(pickerOf(host).primitive<ui::PhotosPickerImpl>()->configuration.hiddenAccessoryEdges,
              ui::Edges::none());
}

TEST_F(HomeViewTest, CardHasRoundedTopCornersSquareBottomAndRunsToTheScreenBottom) {
    ui::HeadlessHost host(makeHome());
    const ui::Node& card = cardOf(host);
    // Only the two top radii are set, and the bottom ones keep their default.
    ui::RectangleCornerRadii radii;
    radii.topLeading = 24;
    radii.topTrailing = 24;
    // The same shape value is compared with both the clip and the background fill, so changing the
    // corners in one place and not the other fails the test.
    const ui::Shape shape = ui::UnevenRoundedRectangle(radii, ui::RoundedCornerStyle::continuous);
    EXPECT_EQ(card.modifier<ui::ClipShapeModifier>()->shape, shape);
    EXPECT_EQ(card.modifier<ui::IgnoresSafeAreaModifier>()->edges, ui::Edges(ui::Edge::bottom));

    auto backgrounds = card.children(ui::NodeRole::background);
    ASSERT_EQ(backgrounds.size(), 1u);
    const ui::FillImpl* fill = backgrounds[0]->primitive<ui::FillImpl>();
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->shape, shape);
    EXPECT_EQ(fill->fill, ui::ShapeStyle(vx::colors::vxSurface()));
    // The shadow is looked up on the fill behind the card, not on the card node, which is the one
    // that carries the clip.
    const auto* shadow = backgrounds[0]->modifier<ui::ShadowModifier>();
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->color, vx::colors::vxShadow());
    EXPECT_EQ(shadow->radius, 1);
    EXPECT_EQ(shadow->x, 0);
    EXPECT_EQ(shadow->y, -1) << "cast upwards onto the page";
    EXPECT_EQ(card.modifier<ui::BackgroundModifier>()->alignment, ui::Alignment::center());
}

// Mounting the host already runs the first appearance, so the card is at its final values straight
// away. How it got there can only be read from the updates the host's graph recorded.
TEST_F(HomeViewTest, FirstAppearanceFadesAndRaisesTheCardWithASpring) {
    ui::HeadlessHost host(makeHome());
    EXPECT_EQ(cardOpacity(host), 1);
    EXPECT_EQ(cardOffset(host), 0);

    // The first evaluation drew the card hidden and 24 points low; the appearance changed it.
    const std::uint64_t cardId = cardOf(host).id();
    // The loops keep the last change recorded for the card's node. Other kinds of change, such as
    // the node's first insertion, are filtered out. If the card never changed, this stays empty
    // and the comparison with the spring fails.
    std::optional<ui::Animation> entrance;
    for (const auto& update : host.graph().updates())
        for (const auto& change : update.changes)
            if (change.nodeId == cardId && change.kind == ui::NodeChange::Kind::changed)
                entrance = change.animation;
    EXPECT_EQ(entrance, ui::Animation::spring(0.5, 0.85, 0));

    // The header and the title do not move.
    for (const char* key : {"home_title", "home_subtitle"})
        EXPECT_EQ(host.find(Query::key(key)).modifier<ui::OpacityModifier>(), nullptr) << key;
}

// The editing flow pushes its steps over the home screen and pops back to it.
struct Flow : ui::View<Flow> {
    AnyView home;
    // Each evaluation of body stores a fresh closure behind this pointer. The test holds the same
    // pointer and can push a step from outside the view, but only after body has run at least
    // once.
    std::shared_ptr<std::function<void()>> push;
    // The path holds one int per pushed step. Setting it to {1} shows one destination, and an
    // empty path shows the home screen.
    ui::State<std::vector<int>> path;
    AnyView body() const {
        *push = [path = path] { path.set({1}); };
        return ui::NavigationStack(path.binding(), home.navigationDestination<int>([](int) {
            return ui::Text::verbatim("editing step");
        }));
    }
};

TEST_F(HomeViewTest, ComingBackFromTheEditingFlowShowsTheCardAtOnce) {
    auto push = std::make_shared<std::function<void()>>();
    // The first empty braces initialise the View base class, and the last ones leave the
    // navigation path empty.
    ui::HeadlessHost host(AnyView(Flow{{}, makeHome(), push, {}}));
    const std::uint64_t cardId = cardOf(host).id();
    (*push)();
    host.update();
    ASSERT_TRUE(host.exists(Query::verbatim("editing step")));

    host.goBack();
    host.drain();
    ASSERT_FALSE(host.exists(Query::verbatim("editing step")));
    EXPECT_EQ(cardOf(host).id(), cardId) << "the same home screen, not a new one";
    EXPECT_EQ(cardOpacity(host), 1);
    EXPECT_EQ(cardOffset(host), 0);
    // Opacity and offset hold their final values even while an entrance is under way, so those two
    // checks alone would also pass for a card that is animating in again. Only the missing
    // animation tells the two apart.
    EXPECT_EQ(host.animationOf(cardOf(host)), std::nullopt) << "nothing moves";
}

TEST_F(HomeViewTest, SettingsButtonRunsItsActionOnceAndScalesWhilePressed) {
    ui::HeadlessHost host(makeHome());
    // The gear is looked up again at each use, since pressing and releasing update the tree and a
    // reference kept from before could be out of date.
    auto gear = [&]() -> const ui::Node& { return host.find(Query::systemImage("gearshape")); };
    host.press(gear());
    EXPECT_EQ(gear().modifier<ui::ScaleEffectModifier>()->x, 0.97);
    EXPECT_EQ(*settingsTaps, 0) << "pressing alone does not tap";
    host.release(gear());
    EXPECT_EQ(gear().modifier<ui::ScaleEffectModifier>()->x, 1);

    host.tap(Query::label("settings"));
    // The total is 1 after a press, a release and a tap, so the press and release driven by hand
    // added nothing to the count.
    EXPECT_EQ(*settingsTaps, 1);
    // The settings button must leave the rest of the screen alone: nothing is picked and the card
    // stays visible.
    EXPECT_FALSE(selection->has_value());
    EXPECT_EQ(cardOpacity(host), 1);
}

TEST_F(HomeViewTest, PickedItemGoesToTheOwnersBinding) {
    ui::HeadlessHost host(makeHome());
    // The host hands the item to the picker's binding, whose setter is the closure from makeHome
    // that writes into the fixture's selection.
    host.pick(pickerOf(host), Item::fromData({1, 2, 3}, "photo-1"));
    ASSERT_TRUE(selection->has_value());
    EXPECT_EQ((*selection)->itemIdentifier(), "photo-1");
}

TEST_F(HomeViewTest, VoiceOverReadsTheProductNameTheSettingsButtonAndTheTitleAsHeader) {
    ui::HeadlessHost host(makeHome());
    // The list is kept in a local because find returns pointers into it. Fetching it inside the
    // lambda would leave those pointers dangling.
    auto elements = host.accessibilityElements();
    auto find = [&](const std::string& label) -> const ui::AccessibilityElement* {
        for (const auto& e : elements)
            if (e.label == label)
                return &e;
        return nullptr;
    };
    ASSERT_NE(find("Vestrix"), nullptr);
    // These hosts are given no localizer, so the labels read out are the plain keys, such as
    // "settings" and "home_title".
    ASSERT_NE(find("settings"), nullptr);
    EXPECT_TRUE(find("settings")->traits.contains(ui::AccessibilityTraits::isButton()));
    ASSERT_NE(find("home_title"), nullptr);
    EXPECT_TRUE(find("home_title")->traits.contains(ui::AccessibilityTraits::isHeader()));
}

} // namespace
