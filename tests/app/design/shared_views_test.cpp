// The shared modifiers and small views: the message alert, the loading cover, the two text
// buttons, the Core Image view (and its one report per failed evaluation), the share sheet host,
// the scanning line; and the string-table entries these views use.
#include "app/design/activity_view_controller.h"
#include "app/design/buttons.h"
#include "app/design/ci_image_view.h"
#include "app/design/loading_cover.h"
#include "app/design/message_alert.h"
#include "app/design/palette.h"
#include "app/design/scanning_line_view.h"
#include "platform/concurrency/main_executor.h"
#include "platform/coreimage/failure_injection.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/string_format.h"
#include "tests/support/recording_analytics.h"

#include <any>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using ui::AnyView;
using ui::Query;
using vx::testing::RecordedCall;

// The views under test may queue work on the shared executor; draining it after each test keeps
// that work out of the next one.
class SharedViewsTest : public ::testing::Test {
protected:
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }
};

// The app's string table, as the screens show it.
ui::HostOptions withStringTable() {
    ui::HostOptions options;
    // Looks the key up first and then fills in the arguments, so the format placeholders are taken
    // from the table's text and not from the key.
    options.localizer = [](const std::string& key, const std::vector<ui::FormatArgument>& args) {
        return foundation::formatString(foundation::localized(key), args);
    };
    return options;
}

TEST_F(SharedViewsTest, EveryKeyTheseViewsUseHasAStringTableEntry) {
    // "%lld%%" is itself a key, written as a format: an integer followed by a literal percent
    // sign, so 40 reads as 40%. Failures name the missing key.
    for (const char* key : {"back", "close", "onb_progress_label", "%lld%%", "general_error", "ok"})
        EXPECT_TRUE(foundation::Bundle::main().strings().lookup(key).has_value()) << key;
}

// ---------------------------------------------------------------------------------------------
// Message alert

struct AlertScreen : ui::View<AlertScreen> {
    // Held through a shared pointer so that the test and the button's closure count in the same
    // integer, however often the view value is copied.
    std::shared_ptr<int> acknowledged;
    // Starts true, so the alert is up as soon as the host shows the screen. The alert gets a
    // binding to this state and can lower it itself.
    ui::State<bool> showing{true};
    AnyView body() const {
        auto a = acknowledged;
        return vx::messageAlert(ui::Text::verbatim("screen"), showing.binding(), "general_error",
                                "ok", [a] { ++*a; });
    }
};

TEST_F(SharedViewsTest, MessageAlertShowsTheLocalisedTextWithOneButtonThatAcknowledges) {
    auto acknowledged = std::make_shared<int>(0);
    ui::HeadlessHost host(AnyView(AlertScreen{{}, acknowledged}), withStringTable());
    ui::Node* alert = host.alert();
    ASSERT_NE(alert, nullptr);
    const auto* impl = alert->primitive<ui::AlertImpl>();
    ASSERT_NE(impl, nullptr);
    // The title must be stored as a key and turned into text later, with the alert's environment.
    // A title resolved too early would not equal this key content.
    EXPECT_EQ(impl->title, ui::TextContent::key("general_error"));
    EXPECT_FALSE(impl->message.has_value());
    EXPECT_EQ(impl->title.resolve(alert->environment()), foundation::localized("general_error"));
    // Guards the line above: if the lookup handed back the raw key on both sides, they would be
    // equal without anything being localised.
    EXPECT_NE(impl->title.resolve(alert->environment()), "general_error");

    // The search is limited to the alert's own subtree, so buttons elsewhere on the screen could
    // not change the count.
    auto buttons = host.findAll(Query::kind("Button"), *alert);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->primitive<ui::ButtonImpl>()->role, ui::ButtonRole::none);
    EXPECT_TRUE(host.exists(Query::key("ok")));

    // One tap has two effects: the acknowledge closure runs once, and the alert goes away although
    // that closure does not touch the binding.
    host.tap(Query::key("ok"));
    EXPECT_EQ(*acknowledged, 1);
    EXPECT_EQ(host.alert(), nullptr);
    EXPECT_TRUE(host.exists(Query::verbatim("screen")));
}

// ---------------------------------------------------------------------------------------------
// Loading cover

struct CoveredScreen : ui::View<CoveredScreen> {
    ui::State<bool> loading{true};
    ui::State<int> taps{0};
    AnyView body() const {
        auto content = ui::VStack({
            ui::Button(ui::Text::verbatim("taps " + std::to_string(taps.get())),
                       [t = taps] { t.set(t.get() + 1); }),
            ui::Button(ui::Text::verbatim("done"), [l = loading] { l.set(false); }),
        });
        return vx::loadingCover(content, loading.get());
    }
};

TEST_F(SharedViewsTest, LoadingCoverLeavesAtOnceAndTheContentKeepsItsPlace) {
    ui::HeadlessHost host(AnyView(CoveredScreen{}));
    ASSERT_TRUE(host.exists(Query::type<vx::ProgressCoverView>()));
    const ui::Node& spinner = host.find(Query::kind("ProgressView"));
    EXPECT_EQ(spinner.modifier<ui::ScaleEffectModifier>()->x, 3);
    EXPECT_EQ(spinner.modifier<ui::TintModifier>()->color, vx::colors::vxAccent());
    // The veil has no text or type name to search by, so it is found as the node that draws a
    // fill.
    const ui::Node& veil = host.find(Query::where(
        [](const ui::Node& n) { return n.primitive<ui::FillImpl>() != nullptr; }, "the veil"));
    EXPECT_EQ(veil.primitive<ui::FillImpl>()->fill,
              ui::ShapeStyle(vx::colors::vxBackground().opacity(0.6)));

    // Tapped while the cover is still up, so the count of 1 is state that exists before the cover
    // leaves and can be lost if the content is rebuilt.
    host.tap(Query::verbatim("taps 0"));
    // The node's id is kept for the last check. The same id after loading ends shows that the
    // content stayed in place and was not recreated when the cover around it went.
    const auto contentId = host.find(Query::verbatim("taps 1")).id();
    host.tap(Query::verbatim("done"));
    EXPECT_FALSE(host.exists(Query::type<vx::ProgressCoverView>()));
    // The cover must go in one step. An animated removal would leave an animation recorded here.
    EXPECT_EQ(host.lastAnimation(), std::nullopt);
    EXPECT_EQ(host.find(Query::verbatim("taps 1")).id(), contentId);
}

// ---------------------------------------------------------------------------------------------
// Text buttons

TEST_F(SharedViewsTest, ProminentButtonKeepsOneShrinkingLineAndBorderedButtonWraps) {
    // The two buttons add different amounts, 1 and 10, so the final 11 shows that each one fired
    // once. Two taps landing on the same button would give 2 or 20.
    auto taps = std::make_shared<int>(0);
    const std::string longText = "Save as a new photo and keep the original date";
    ui::HeadlessHost host(ui::VStack({
        vx::ProminentButton(longText, [taps] { ++*taps; }),
        vx::BorderedButton("Keep editing", [taps] { *taps += 10; }),
    }));
    const ui::Node& prominent = host.find(Query::verbatim(longText));
    // A long title is held to one line and may shrink to 80 percent of its size. The bordered
    // button below has no line limit and a scale of 1, so its title wraps at full size.
    EXPECT_EQ(prominent.environment().lineLimit, std::optional<int>(1));
    EXPECT_EQ(prominent.environment().minimumScaleFactor, 0.8);
    const ui::Node& bordered = host.find(Query::verbatim("Keep editing"));
    EXPECT_EQ(bordered.environment().lineLimit, std::nullopt);
    EXPECT_EQ(bordered.environment().minimumScaleFactor, 1);

    host.tap(prominent);
    host.tap(Query::verbatim("Keep editing"));
    EXPECT_EQ(*taps, 11);
}

TEST_F(SharedViewsTest, ProminentButtonFollowsTheEnabledStateAroundIt) {
    // Disabled from outside, on the view that wraps the button. The button has to read the state
    // from its environment, both to refuse the tap and to change its fill to vxTrack.
    ui::HeadlessHost host(AnyView(vx::ProminentButton("Save", [] {})).disabled(true));
    const ui::Node& label = host.find(Query::verbatim("Save"));
    EXPECT_FALSE(host.canTap(label));
    EXPECT_EQ(label.children(ui::NodeRole::background)[0]->primitive<ui::FillImpl>()->fill,
              ui::ShapeStyle(vx::colors::vxTrack()));
}

// ---------------------------------------------------------------------------------------------
// CIImageView

struct ReEvaluated : ui::View<ReEvaluated> {
    ci::CIImage image;
    // Used as the identity of the image view, so each tap on "again" replaces that view with a new
    // one and its image is evaluated once more.
    ui::State<int> turn{0};
    AnyView body() const {
        return ui::VStack({
            vx::CIImageView(image).id(turn.get()),
            ui::Button(ui::Text::verbatim("again"), [t = turn] { t.set(t.get() + 1); }),
        });
    }
};

TEST_F(SharedViewsTest, ImageThatCannotBeRenderedShowsNothingAndReportsOncePerEvaluation) {
    // A constant colour has no edges, so its extent is infinite and there is no bitmap size to
    // render until it is cropped.
    const auto red = ci::CIImage::constantColor(ci::CIColor(1, 0, 0));
    struct Case {
        const char* name;
        ci::CIImage image;
        bool failRender;
    };
    // The first two images fail by themselves, one with no bounds and one with nothing in it. The
    // third is a valid 4 by 3 image and fails only through the injected render failure.
    const std::vector<Case> cases{
        {"infinite extent", red, false},
        {"empty image", ci::CIImage::empty(), false},
        {"failed render", red.cropped(cg::CGRect(0, 0, 4, 3)), true},
    };
    const RecordedCall report{
        "product.captureException", "Could not convert CIImage to CGImage",
        vx::AnalyticsParameters{{"message", "Could not convert CIImage to CGImage"}}, std::nullopt};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New recording clients for each case, created before the host, so that the report from
        // the first evaluation is caught and reports from other cases are not counted.
        vx::testing::RecordingAnalyticsClients clients;
        // Empty unless the case asks for a failure. It is declared outside the if so that it lasts
        // to the end of the iteration, because the second evaluation after the tap has to fail as
        // well.
        std::optional<ci::testing::ScopedFailure> failure;
        if (c.failRender)
            failure.emplace(ci::testing::kRenderFailure);

        ui::HeadlessHost host(AnyView(ReEvaluated{{}, c.image}));
        // The view itself stays in the tree and just has no image inside, so a failed render shows
        // up as a blank and not as a missing view.
        EXPECT_TRUE(host.exists(Query::type<vx::CIImageView>()));
        EXPECT_FALSE(host.exists(Query::kind("Image")));
        EXPECT_EQ(clients.calls(), std::vector<RecordedCall>{report});

        host.tap(Query::verbatim("again"));
        // The same image fails again under a new identity and adds a second, equal report. Reports
        // therefore follow evaluations; they are not merged per image.
        EXPECT_EQ(clients.calls(), (std::vector<RecordedCall>{report, report}));
    }
}

TEST_F(SharedViewsTest, RenderableImageIsShownAsAStretchableUprightBitmap) {
    vx::testing::RecordingAnalyticsClients clients;
    // The crop gives the endless colour a finite 4 by 3 extent, and those are the bitmap's width
    // and height checked below.
    const auto image =
        ci::CIImage::constantColor(ci::CIColor(0, 0, 1)).cropped(cg::CGRect(0, 0, 4, 3));
    ui::HeadlessHost host{AnyView(vx::CIImageView(image))};
    const ui::Node& shown = host.find(Query::kind("Image"));
    const ui::ImageData& data = shown.primitive<ui::ImageImpl>()->data;
    EXPECT_EQ(data.source, ui::ImageData::Source::bitmap);
    EXPECT_EQ(data.scale, 1);
    EXPECT_EQ(data.orientation, ui::ImageOrientation::up);
    EXPECT_TRUE(data.resizable);
    EXPECT_EQ(data.resizingMode, ui::ResizingMode::stretch);
    EXPECT_EQ(data.capInsets, ui::EdgeInsets{});
    EXPECT_EQ(data.label, ui::TextContent::verbatim(""));
    // static_pointer_cast makes no run-time check, so this relies on the image data holding a
    // CGImage, as the bitmap source above indicates.
    auto bitmap = std::static_pointer_cast<const cg::CGImage>(data.bitmap);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width(), 4u);
    EXPECT_EQ(bitmap->height(), 3u);
    // A successful render must report nothing; the clients were created before the host so that a
    // stray report would be seen.
    EXPECT_TRUE(clients.calls().empty());
}

// ---------------------------------------------------------------------------------------------
// ActivityViewController and ScanningLineView

TEST_F(SharedViewsTest, ShareSheetIsMadeOnceWithItsItems) {
    struct Sharing : ui::View<Sharing> {
        // Part of the shared item's text, so an update after the tap offers "photo 1". A
        // controller that took updates would stop showing "photo 0".
        ui::State<int> turn{0};
        AnyView body() const {
            return ui::VStack({
                vx::ActivityViewController(
                    {std::any(std::string("photo ") + std::to_string(turn.get()))}),
                ui::Button(ui::Text::verbatim("again"), [t = turn] { t.set(t.get() + 1); }),
            });
        }
    };
    ui::HeadlessHost host(AnyView(Sharing{}));
    // Looks the controller up again on each call, so the comparison after the tap uses what the
    // tree holds then and not a remembered node.
    auto find = [&] {
        return ui::representedObject<ui::ActivityViewController>(
            host.find(Query::kind("ActivityViewController")));
    };
    auto controller = find();
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(controller->activityItems().size(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(controller->activityItems()[0]), "photo 0");
    EXPECT_TRUE(controller->applicationActivities().empty());

    host.tap(Query::verbatim("again"));
    // Compares pointers: the update must keep the same controller object, and the next line shows
    // that its items were not swapped either.
    EXPECT_EQ(find(), controller) << "later updates change nothing";
    EXPECT_EQ(std::any_cast<std::string>(find()->activityItems()[0]), "photo 0");
}

TEST_F(SharedViewsTest, ScanningLineStartsItsEndlessSweepWhenItAppears) {
    ui::HostOptions options;
    // Deliberately different from the 200 by 300 frame around the line, so a line measured against
    // the screen would give 390 or 600 and fail the checks below.
    options.screenSize = {390, 600};
    ui::HeadlessHost host(AnyView(vx::ScanningLineView{}).frame(200, 300), options);
    // Searches on each call and returns a reference to the current node, so no check works on a
    // node from an earlier state of the tree.
    auto line = [&]() -> const ui::Node& {
        return host.find(Query::where(
            [](const ui::Node& n) { return n.primitive<ui::FillImpl>() != nullptr; }, "the line"));
    };
    const auto* frame = line().modifier<ui::FrameModifier>();
    EXPECT_EQ(frame->bounds.width, 200);
    EXPECT_EQ(frame->bounds.height, 3);
    // std::get throws if the fill holds something other than a linear gradient, so a plain colour
    // fails the test here.
    const auto& gradient =
        std::get<ui::LinearGradient>(line().primitive<ui::FillImpl>()->fill->value());
    EXPECT_EQ(gradient, ui::LinearGradient::colors(
                            {ui::Color::clear(), vx::colors::vxAccentFill(), ui::Color::clear()},
                            ui::UnitPoint::leading(), ui::UnitPoint::trailing()));

    // Shown at the top first, then moved down by the area's height as it appeared, under the
    // endless ease-in-out that carries it back up.
    EXPECT_FALSE(vx::ScanningLineView{}.atBottom.get());
    // 300 is the height of the surrounding frame. The offset already has its end value, since the
    // host holds the target of the animated change and not a point along the way.
    EXPECT_EQ(line().modifier<ui::OffsetModifier>()->y, 300);
    const auto& change = line().lastChange();
    ASSERT_TRUE(change.has_value());
    // The move has to be recorded as a change to an existing node. A line inserted at the bottom
    // would have no starting position to sweep from.
    EXPECT_EQ(change->kind, ui::NodeChange::Kind::changed);
    // The true makes the repeat reverse, so the line travels back up instead of jumping to the top
    // after each 1.6 second pass.
    EXPECT_EQ(change->animation, ui::Animation::easeInOut(1.6).repeatForever(true));
}

} // namespace
