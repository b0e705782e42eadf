// The launch screen: its layers keep their sizes and gaps on every screen, the product name is
// never translated and is the one thing read out, and the spinner fades in only once the
// launch has taken 0.4 seconds (or its task was cut short).
#include "platform/concurrency/clock.h"
#include "platform/concurrency/main_executor.h"
#include "shell/launch_loading_view.h"
#include "tests/support/manual_clock.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ui::AnyView;
using ui::Query;

class LaunchLoadingViewTest : public ::testing::Test {
protected:
    // Tasks of a screen that has already gone may still be queued on the shared executor. They are
    // run before the clock they could refer to is destroyed.
    void TearDown() override { concurrency::MainExecutor::shared().drain(); }

    // Views receive this clock as a raw pointer. As a fixture member it outlives the hosts, which
    // are locals of the test bodies. Its time moves only when a test calls advance.
    concurrency::ManualClock clock;
};

// A node without a position is reported with its description, and the zero point returned instead
// avoids reading through a null pointer.
ui::Point positionOf(const ui::Node& node) {
    const auto* position = node.modifier<ui::PositionModifier>();
    EXPECT_NE(position, nullptr) << node.describe();
    return position ? ui::Point{position->x, position->y} : ui::Point{};
}

double spinnerOpacity(const ui::HeadlessHost& host) {
    const auto* opacity = host.find(Query::kind("ProgressView")).modifier<ui::OpacityModifier>();
    EXPECT_NE(opacity, nullptr);
    // No test expects -1, so a spinner without an opacity modifier also fails the comparison in
    // the caller and cannot pass for a hidden one at 0.
    return opacity ? opacity->value : -1;
}

// Every position is an offset from the centre of the screen. On 390 x 844 the centre is (195,
// 422), which puts the icon at y = 386, the name at 478 and the spinner at 524.
TEST_F(LaunchLoadingViewTest, LayersKeepTheirSizesAndGapsOnEveryScreen) {
    const ui::Color text = ui::Color::named("LaunchText");
    for (const ui::Size screen : {ui::Size{390, 844}, ui::Size{320, 568}, ui::Size{1024, 1366}}) {
        SCOPED_TRACE(std::to_string(screen.width) + "x" + std::to_string(screen.height));
        ui::HostOptions options;
        options.screenSize = screen;
        ui::HeadlessHost host(AnyView(vx::LaunchLoadingView(false, &clock)), options);
        const double midX = screen.width / 2, midY = screen.height / 2;

        // The offsets are measured from the middle of the whole screen. A reader that kept to the
        // safe area would measure a smaller space, and its middle could differ from midY.
        const auto* safeArea =
            host.find(Query::kind("GeometryReader")).modifier<ui::IgnoresSafeAreaModifier>();
        ASSERT_NE(safeArea, nullptr);
        EXPECT_EQ(safeArea->edges, ui::Edges::all()) << "status bar and home indicator included";
        const ui::Node& background = host.find(Query::where(
            [](const ui::Node& n) {
                // Nodes that are not fills give null here, so the pointer is tested before the
                // colour is compared.
                auto fill = n.primitive<ui::FillImpl>();
                return fill && fill->fill == ui::ShapeStyle(ui::Color::named("LaunchBackground"));
            },
            "the launch background"));
        EXPECT_EQ(background.modifier<ui::PositionModifier>(), nullptr) << "it fills the screen";

        const ui::Node& icon = host.find(Query::asset("launch_icon"));
        const auto& iconData = icon.primitive<ui::ImageImpl>()->data;
        EXPECT_TRUE(iconData.resizable);
        EXPECT_EQ(iconData.resizingMode, ui::ResizingMode::stretch);
        EXPECT_EQ(icon.modifier<ui::FrameModifier>()->bounds.width, 112);
        EXPECT_EQ(icon.modifier<ui::FrameModifier>()->bounds.height, 112);
        EXPECT_EQ(positionOf(icon), (ui::Point{midX, midY - 36}));

        const ui::Node& name = host.find(Query::verbatim("Vestrix"));
        EXPECT_EQ(name.modifier<ui::FontModifier>()->font,
                  ui::Font::system(30, ui::FontWeight::heavy));
        // The environment is read instead of a modifier, because the style may be set on a node
        // further up and only inherited by the name.
        EXPECT_EQ(name.environment().foregroundStyle, ui::ShapeStyle(text));
        EXPECT_EQ(name.modifier<ui::FrameModifier>()->bounds.height, 36);
        EXPECT_EQ(name.modifier<ui::FrameModifier>()->bounds.width, std::nullopt)
            << "as wide as the text";
        EXPECT_EQ(positionOf(name), (ui::Point{midX, midY + 56}));

        const ui::Node& spinner = host.find(Query::kind("ProgressView"));
        EXPECT_EQ(spinner.primitive<ui::ProgressViewImpl>()->value, std::nullopt)
            << "indeterminate";
        EXPECT_EQ(spinner.environment().tint, text);
        EXPECT_EQ(positionOf(spinner), (ui::Point{midX, midY + 102}));
        // The centres are 92 and 46 points apart whatever the screen.
        EXPECT_EQ(positionOf(name).y - positionOf(icon).y, 92);
        // The gaps follow from the offsets: 56 - (-36) = 92 from icon to name, and 102 - 56 = 46
        // from name to spinner.
        EXPECT_EQ(positionOf(spinner).y - positionOf(name).y, 46);
    }
}

TEST_F(LaunchLoadingViewTest, ThePublicNameIsNeverTranslatedAndIsTheOnlyElementReadOut) {
    ui::HostOptions options;
    // This localizer marks every key it is given, so a name sent through translation would come
    // out as "translated Vestrix".
    options.localizer = [](const std::string& key, const std::vector<ui::FormatArgument>&) {
        return "translated " + key;
    };
    ui::HeadlessHost host(AnyView(vx::LaunchLoadingView(false, &clock)), options);
    EXPECT_EQ(host.text(host.find(Query::verbatim("Vestrix"))), "Vestrix");
    auto elements = host.accessibilityElements();
    // One element in total means that neither the icon nor the spinner is read out. The assertion
    // also guards the index below.
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].label, "Vestrix");
}

TEST_F(LaunchLoadingViewTest, SpinnerFadesInOnlyOnceTheLaunchTakesLongerThanTheDelay) {
    ui::HeadlessHost host(AnyView(vx::LaunchLoadingView(false, &clock)));
    // Draining lets the view's task start and register its sleep before the clock moves. Time
    // advanced earlier would not count towards the delay.
    host.drain();
    EXPECT_EQ(spinnerOpacity(host), 0);
    ASSERT_EQ(clock.pendingCount(), 1u) << "the delay sleeps on the given clock";

    clock.advance(399ms);
    host.drain();
    EXPECT_EQ(spinnerOpacity(host), 0) << "still inside the first 0.4 seconds";

    // This brings the total to 399 + 1 = 400 ms, so the two checks pin the change to the exact end
    // of the delay.
    clock.advance(1ms);
    host.drain();
    EXPECT_EQ(spinnerOpacity(host), 0.7) << "shown, and never fully opaque";
    EXPECT_EQ(host.animationOf(host.find(Query::kind("ProgressView"))), ui::Animation::easeIn(0.3));

    clock.advance(10s);
    host.drain();
    EXPECT_EQ(spinnerOpacity(host), 0.7) << "it never goes back";
    // No sleep is pending after the fade, so the task waits once and does not repeat.
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// The main view lays the launch screen over its content and removes it when the launch ends.
struct Launching : ui::View<Launching> {
    concurrency::Clock* clock;
    ui::State<bool> isLaunching{true};
    AnyView body() const {
        // The button captures a copy of the state, and a copy refers to the same stored value.
        // Setting it to false therefore takes the launch screen out of the tree.
        return ui::ZStack({
            ui::Button(ui::Text::verbatim("end launch"), [l = isLaunching] { l.set(false); }),
            ui::when(
                isLaunching.get(),
                AnyView(vx::LaunchLoadingView(false, clock)).transition(ui::Transition::opacity())),
        });
    }
};

TEST_F(LaunchLoadingViewTest, RemovingTheScreenEndsItsDelayAtOnceWithoutLeavingAWake) {
    ui::HeadlessHost host(AnyView(Launching{{}, &clock}));
    host.drain();
    // Without a sleep pending at this point, the zero expected after the removal would prove
    // nothing.
    ASSERT_EQ(clock.pendingCount(), 1u);

    host.tap(Query::verbatim("end launch"));
    host.drain();
    EXPECT_FALSE(host.exists(Query::kind("ProgressView")));
    EXPECT_EQ(clock.pendingCount(), 0u) << "the cancelled sleep gave its wake back";
    // One second is well past the 0.4 s delay, so a wake left behind would fire now and show up in
    // the number of jobs that drain reports.
    clock.advance(1s);
    EXPECT_EQ(host.drain(), 0u) << "nothing is left to run for the removed screen";
}

} // namespace
