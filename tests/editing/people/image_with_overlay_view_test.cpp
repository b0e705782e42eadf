// The photo with a highlighted mask: no highlight without an overlay, the loading cover while a
// highlight is made, only the newest overlay's highlight shown, removal at once, failures removing
// the highlight, the pulse, and taps normalised to the displayed photo and passing the highlight.
#include "app/design/loading_cover.h"
#include "editing/people/image_with_overlay_view.h"
#include "platform/concurrency/clock.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/sleep.h"
#include "platform/coreimage/image_error.h"
#include "tests/support/manual_clock.h"
#include "tests/support/wait_until.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using ui::Query;

// An opaque white strip one pixel high with 4 bytes a pixel, so width 5 needs a row of 20 bytes.
// The width is the bitmap's identity in these tests: layers are looked up by it.
cg::CGImage bitmapOfWidth(std::size_t width) {
    return *cg::CGImage::create(width, 1, 8, 32, width * 4, cg::CGColorSpace::sRGB(),
                                cg::CGBitmapInfo{}, std::vector<std::uint8_t>(width * 4, 255));
}

// A constant colour has no bounds of its own; the crop gives it the extent whose width the
// generator reads back. Width 0 gives the empty mask used for the failure case.
ci::CIImage maskOfWidth(double width) {
    return ci::CIImage::constantColor(ci::CIColor(1, 1, 1, 1)).cropped(cg::CGRect(0, 0, width, 4));
}

// Fill bitmaps are as wide as the mask; borders one wider, so each layer can be told apart.
class FakeGenerator final : public vx::OverlayHighlightGenerating {
public:
    // With a clock, each generation waits one second of manual time; with null it runs straight
    // through.
    explicit FakeGenerator(concurrency::ManualClock* clock = nullptr) : clock_(clock) {}

    concurrency::Task<vx::RenderedOverlayHighlight> generate(ci::CIImage mask, cg::CGColor colour,
                                                             double largestSide) override {
        // Counted before the wait, while `finished` is counted after it, so a generation cancelled
        // during its wait shows up as called but not finished.
        ++calls;
        lastLargestSide = largestSide;
        lastColour = colour;
        if (clock_)
            co_await concurrency::sleep(*clock_, std::chrono::seconds(1));
        // Comes before the check for an empty mask, so a generation that throws still counts as
        // finished.
        ++finished;
        const auto width = static_cast<std::size_t>(mask.extent().size.width);
        if (width == 0)
            throw std::runtime_error("Cannot generate a highlight from an empty mask");
        // The border comes first and the fill second: a mask 4 wide gives a border of 5 and a fill
        // of 4.
        co_return vx::RenderedOverlayHighlight{bitmapOfWidth(width + 1), bitmapOfWidth(width)};
    }

    // Atomic because a generation may run on a worker thread while the test reads the counters.
    std::atomic<int> calls{0};
    std::atomic<int> finished{0};
    std::atomic<double> lastLargestSide{0};
    cg::CGColor lastColour;

private:
    concurrency::ManualClock* clock_;
};

class FailingReference final : public vx::ImageReference {
public:
    concurrency::Task<ci::Bytes> loadData() override {
        throw std::runtime_error("no data");
        // Not reached, but the co_return makes the function a coroutine, so the exception travels
        // through the task to whoever awaits it.
        co_return ci::Bytes();
    }
    concurrency::Task<ci::CIImage> loadImage() override {
        throw std::runtime_error("Could not load");
        co_return ci::CIImage();
    }
};

// Lets the test hand the view a new overlay, as the people screen does on a change of choice.
struct Controls {
    // Filled in by Holder::body(), so it can be used once the view has been mounted.
    ui::Binding<std::shared_ptr<vx::ImageReference>> overlay;
    // Like the generator, this is read when the body is built, so tests set both before mount().
    std::function<void(ui::Point)> onTap;
    std::shared_ptr<FakeGenerator> generator;
};

// Parent view that owns the overlay as state. Setting the binding it publishes and then updating
// the host gives the view under test a new overlay while keeping it mounted, which a second
// mount() would not do.
struct Holder {
    Holder(std::shared_ptr<Controls> c, std::shared_ptr<vx::ImageReference> initial)
        : controls(std::move(c)), overlay(std::move(initial)) {}
    std::shared_ptr<Controls> controls;
    ui::State<std::shared_ptr<vx::ImageReference>> overlay;
    ui::AnyView body() const {
        controls->overlay = overlay.binding();
        // Width 10 keeps the photo apart from the highlight layers in use here, which are 4 and 5,
        // or 7 and 8.
        auto photo = std::make_shared<vx::CoreGraphicsViewImageReference>(bitmapOfWidth(10));
        return vx::ImageWithOverlayView<ui::AnyView>(
            photo, overlay.get(), vx::highlightCGColour(), controls->onTap,
            [] { return ui::Text::verbatim("corner label"); }, controls->generator);
    }
};

class ImageWithOverlayViewTest : public ::testing::Test {
protected:
    // The view goes before the drain, so leftover main-thread work runs with no host on screen.
    void TearDown() override {
        host.reset();
        concurrency::MainExecutor::shared().drain();
    }

    void mount(std::shared_ptr<vx::ImageReference> overlay, ui::HostOptions options = {}) {
        // The old host is gone before the new one is built, so two mounts in one test never
        // overlap.
        host.reset();
        host = std::make_unique<ui::HeadlessHost>(ui::AnyView(Holder(controls, std::move(overlay))),
                                                  options);
        host->drain();
    }

    // Work hops to the worker pool; drains the main executor until `done` holds.
    void settle(const std::function<bool()>& done) {
        vx::testing::waitUntil(done, [this] { host->drain(); });
        host->drain();
        // Checked again after the last drain, so a condition that held just for a moment fails. A
        // fatal assertion in a helper ends the helper and not the calling test.
        ASSERT_TRUE(done());
    }

    // Finds an image layer by the width of its bitmap and gives null when there is none. Tests
    // look a layer up again after an update instead of keeping the old pointer.
    const ui::Node* layerOfWidth(std::size_t width) const {
        return host->findOptional(Query::where(
            [width](const ui::Node& node) {
                const auto* image = node.primitive<ui::ImageImpl>();
                // An image node may carry no bitmap, so this is settled before the type-erased
                // pointer is cast and read.
                if (!image || !image->data.bitmap)
                    return false;
                return static_cast<const cg::CGImage*>(image->data.bitmap.get())->width() == width;
            },
            "bitmap of a width"));
    }
    bool covered() const { return host->exists(Query::type<vx::ProgressCoverView>()); }
    bool generatorIdle() const { return !covered(); }

    // Each call makes a new reference object, even for the same width. The view goes by the object
    // and not by the mask's content, so two calls with 4 count as two overlays.
    static std::shared_ptr<vx::ImageReference> reference(double width) {
        return std::make_shared<vx::CoreImageReference>(maskOfWidth(width));
    }

    // Runs once per test and starts with a generator that does not wait. Tests that need to stop
    // in the middle replace it before mounting.
    std::shared_ptr<Controls> controls = [] {
        auto c = std::make_shared<Controls>();
        c->generator = std::make_shared<FakeGenerator>();
        return c;
    }();
    std::unique_ptr<ui::HeadlessHost> host;
};

TEST_F(ImageWithOverlayViewTest, WithoutOverlayThereIsNoHighlightAndNoLoadingCover) {
    mount(nullptr);
    EXPECT_NE(layerOfWidth(10), nullptr);
    EXPECT_FALSE(covered());
    // The photo is the single image, so not even an empty highlight layer is left in the tree.
    EXPECT_EQ(host->findAll(Query::kind("Image")).size(), 1u);
    EXPECT_EQ(controls->generator->calls.load(), 0);
    EXPECT_TRUE(host->exists(Query::verbatim("corner label")));
}

TEST_F(ImageWithOverlayViewTest, AnOverlayIsHighlightedAtTheLargestSideInTheColourGiven) {
    mount(reference(4));
    // Waits for the layer as well as the cover's absence, because the cover alone could be missing
    // before the work has begun.
    settle([&] { return layerOfWidth(4) && !covered(); });
    const ui::Node* fill = layerOfWidth(4);
    const ui::Node* border = layerOfWidth(5);
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(controls->generator->lastLargestSide.load(), 1024);
    EXPECT_EQ(controls->generator->lastColour.red(), vx::highlightCGColour().red());
    // Neither layer takes taps; the fill pulses up to full opacity.
    ASSERT_NE(fill->modifier<ui::AllowsHitTestingModifier>(), nullptr);
    EXPECT_FALSE(fill->modifier<ui::AllowsHitTestingModifier>()->enabled);
    ASSERT_NE(border->modifier<ui::AllowsHitTestingModifier>(), nullptr);
    EXPECT_FALSE(border->modifier<ui::AllowsHitTestingModifier>()->enabled);
    ASSERT_NE(fill->modifier<ui::OpacityModifier>(), nullptr);
    EXPECT_DOUBLE_EQ(fill->modifier<ui::OpacityModifier>()->value, 1.0);
    EXPECT_EQ(border->modifier<ui::OpacityModifier>(), nullptr);
}

TEST_F(ImageWithOverlayViewTest, ThePulseIsAnEndlessReversingEaseInOut) {
    const ui::Animation pulse = vx::highlightPulseAnimation();
    EXPECT_EQ(pulse.curve, ui::AnimationCurve::easeInOut);
    EXPECT_DOUBLE_EQ(pulse.duration, 1.4);
    EXPECT_TRUE(pulse.repeatsForever);
    EXPECT_TRUE(pulse.autoreverses);
}

TEST_F(ImageWithOverlayViewTest, TheLoadingCoverShowsWhileAHighlightIsMade) {
    concurrency::ManualClock clock;
    controls->generator = std::make_shared<FakeGenerator>(&clock);
    mount(reference(4));
    // One pending sleep means the generator has reached its wait. Manual time stands still, so the
    // cover must be up until the clock is advanced.
    settle([&] { return clock.pendingCount() == 1; });
    EXPECT_TRUE(covered());
    clock.advance(std::chrono::seconds(1));
    settle([&] { return !covered(); });
    EXPECT_NE(layerOfWidth(4), nullptr);
}

TEST_F(ImageWithOverlayViewTest, ANewOverlayCancelsTheRunningGenerationAndOnlyItsResultShows) {
    concurrency::ManualClock clock;
    controls->generator = std::make_shared<FakeGenerator>(&clock);
    mount(reference(4));
    settle([&] { return clock.pendingCount() == 1; });
    controls->overlay.set(reference(7));
    host->update();
    // Both halves are needed: two calls show that the new generation has started, and a single
    // pending sleep shows that the first one's wait is gone.
    settle([&] { return controls->generator->calls.load() == 2 && clock.pendingCount() == 1; });
    // Five seconds would cover both waits, so a first generation still alive would finish here and
    // raise the count checked below.
    clock.advance(std::chrono::seconds(5));
    settle([&] { return layerOfWidth(7) != nullptr && !covered(); });
    EXPECT_EQ(layerOfWidth(4), nullptr);
    EXPECT_EQ(layerOfWidth(5), nullptr);
    // The first generation stopped at its wait and never finished.
    EXPECT_EQ(controls->generator->finished.load(), 1);
}

TEST_F(ImageWithOverlayViewTest, TheSameReferenceNeverRegeneratesANewOneAlwaysDoes) {
    auto first = reference(4);
    mount(first);
    settle([&] { return layerOfWidth(4) && !covered(); });
    // The same object is set again, so the update must not start a generation.
    controls->overlay.set(first);
    host->update();
    host->drain();
    EXPECT_EQ(controls->generator->calls.load(), 1);
    // Same mask, new reference: made again.
    controls->overlay.set(std::make_shared<vx::CoreImageReference>(maskOfWidth(4)));
    host->update();
    // The layer from the first generation is already 4 wide, so the call count is what proves the
    // second one ran.
    settle([&] { return controls->generator->calls.load() == 2 && !covered(); });
    EXPECT_NE(layerOfWidth(4), nullptr);
    ASSERT_NE(layerOfWidth(4)->modifier<ui::OpacityModifier>(), nullptr);
    // The replaced fill must be back at full opacity too, not just the first one.
    EXPECT_DOUBLE_EQ(layerOfWidth(4)->modifier<ui::OpacityModifier>()->value, 1.0);
}

TEST_F(ImageWithOverlayViewTest, RemovingTheOverlayRemovesTheHighlightAtOnce) {
    mount(reference(4));
    settle([&] { return layerOfWidth(4) && !covered(); });
    controls->overlay.set(nullptr);
    host->update();
    // A single update and drain, with no settle(): removal may not depend on work coming back from
    // another thread.
    host->drain();
    EXPECT_EQ(layerOfWidth(4), nullptr);
    EXPECT_EQ(layerOfWidth(5), nullptr);
    EXPECT_FALSE(covered());
}

TEST_F(ImageWithOverlayViewTest, AMaskThatCannotBeHighlightedRemovesTheHighlight) {
    mount(reference(4));
    settle([&] { return layerOfWidth(4) && !covered(); });
    controls->overlay.set(reference(0));
    host->update();
    // The generator is called and then throws on the zero width, so the count reaches 2 although
    // no highlight comes of it.
    settle([&] { return controls->generator->calls.load() == 2 && !covered(); });
    EXPECT_EQ(layerOfWidth(4), nullptr);
    EXPECT_EQ(layerOfWidth(5), nullptr);
}

TEST_F(ImageWithOverlayViewTest, AnOverlayThatCannotBeLoadedRemovesTheHighlight) {
    mount(reference(4));
    settle([&] { return layerOfWidth(4) && !covered(); });
    controls->overlay.set(std::make_shared<FailingReference>());
    host->update();
    settle([&] { return layerOfWidth(4) == nullptr && !covered(); });
    // Loading fails before there is a mask to work on, so the generator is not asked again.
    EXPECT_EQ(controls->generator->calls.load(), 1);
}

// Finds the node that carries the tap gesture. It is looked up for each tap, as the test below
// mounts a new host for each size.
const ui::Node& tapArea(const ui::HeadlessHost& host) {
    return host.find(Query::where(
        [](const ui::Node& node) { return node.modifier<ui::TapGestureModifier>() != nullptr; },
        "tap area"));
}

TEST_F(ImageWithOverlayViewTest, ATapOnTheCentreIsTheMiddleWhateverTheSize) {
    auto taps = std::make_shared<std::vector<ui::Point>>();
    controls->onTap = [taps](ui::Point point) { taps->push_back(point); };
    // One wide and one tall screen. On 200 × 100 the taps land at (100, 50) and (50, 100), which
    // become (0.5, 0.5) and (0.25, 1.0); the same fractions must come out at 390 × 844.
    for (ui::Size size : {ui::Size{200, 100}, ui::Size{390, 844}}) {
        ui::HostOptions options;
        options.screenSize = size;
        mount(nullptr, options);
        host->tapAt(tapArea(*host), ui::Point{size.width / 2, size.height / 2});
        host->tapAt(tapArea(*host), ui::Point{size.width / 4, size.height});
    }
    ASSERT_EQ(taps->size(), 4u);
    // Each size added two points, the centre at i and the other at i + 1.
    for (int i : {0, 2}) {
        EXPECT_DOUBLE_EQ((*taps)[i].x, 0.5);
        EXPECT_DOUBLE_EQ((*taps)[i].y, 0.5);
        EXPECT_DOUBLE_EQ((*taps)[i + 1].x, 0.25);
        EXPECT_DOUBLE_EQ((*taps)[i + 1].y, 1.0);
    }
}

TEST_F(ImageWithOverlayViewTest, TapsReachTheTapAreaUnderTheHighlight) {
    auto taps = std::make_shared<int>(0);
    controls->onTap = [taps](ui::Point) { ++*taps; };
    mount(reference(4));
    settle([&] { return layerOfWidth(4) && !covered(); });
    // The highlight covers the photo by now, so the tap arrives just because its layers refuse
    // hits.
    host->tapAt(tapArea(*host), ui::Point{1, 1});
    EXPECT_EQ(*taps, 1);
}

TEST_F(ImageWithOverlayViewTest, WithoutAHandlerATapDoesNothing) {
    mount(nullptr);
    // The handler is an empty std::function, and calling one throws, so the view has to check it
    // first.
    host->tapAt(tapArea(*host), ui::Point{10, 10});
    EXPECT_TRUE(host->exists(Query::verbatim("corner label")));
}

TEST(NormalisedTapPointTest, AnEmptyAreaGivesNoPoint) {
    // A side of zero would mean dividing by zero, so either one gives no point at all. The last
    // case divides each axis by its own side: 5 / 10 and 2 / 4.
    EXPECT_FALSE(vx::detail::normalisedTapPoint({1, 1}, {0, 10}).has_value());
    EXPECT_FALSE(vx::detail::normalisedTapPoint({1, 1}, {10, 0}).has_value());
    auto point = vx::detail::normalisedTapPoint({5, 2}, {10, 4});
    ASSERT_TRUE(point.has_value());
    EXPECT_DOUBLE_EQ(point->x, 0.5);
    EXPECT_DOUBLE_EQ(point->y, 0.5);
}

} // namespace
