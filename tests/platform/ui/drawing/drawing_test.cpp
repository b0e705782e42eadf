// The drawing layer: strokes rendered antialiased with round caps and joins at a scale, pointer
// input turned into content-coordinate strokes at any zoom and scroll, the delegate told of each
// change, tools (ink widths, eraser, lasso), the drawing policy, taps beside strokes, and the
// view tree the canvas is dressed with.
#include "platform/ui/controls.h"
#include "platform/ui/drawing/headless_drawing.h"
#include "platform/ui/drawing/pk_canvas_view.h"
#include "platform/ui/drawing/uikit_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using pk::PKCanvasView;
using pk::PKDrawing;
using pk::PKInk;
using pk::PKInkingTool;

// Fully opaque pure red, so a covered pixel can be checked as exact channel values: 255 in red and
// alpha, 0 in green.
PKInk redPen() {
    return PKInk(PKInk::InkType::pen, ui::UIColor(ui::RGBA{1, 0, 0, 1}));
}

// Takes pixel coordinates, not points, so callers multiply by the scale first. Pixels are four
// bytes with alpha last, and there is no bounds check: x and y must lie inside the image.
int alphaAt(const cg::CGImage& image, std::size_t x, std::size_t y) {
    return image.row(y)[x * 4 + 3];
}

// Keeps the stroke count seen at each notification, so a test can check both how often the canvas
// called and what the drawing held at that moment.
class RecordingDelegate final : public pk::PKCanvasViewDelegate {
public:
    void canvasViewDrawingDidChange(PKCanvasView& canvas) override {
        // Recorded before onChange runs. If onChange changes the drawing, the nested notification
        // is then logged after the outer one, which gives the list the order in which the calls
        // began.
        strokeCounts.push_back(canvas.drawing().strokes.size());
        if (onChange)
            onChange(canvas);
    }
    std::vector<std::size_t> strokeCounts;
    std::function<void(PKCanvasView&)> onChange;
};

TEST(DrawingRenderTest, StrokeCoversItsWidthWithRoundCapsAndNothingElse) {
    PKDrawing drawing;
    // 10 points wide from (20, 25) to (80, 25), rendered at 2 pixels per point.
    drawing.strokes.push_back(pk::PKStroke::along(redPen(), {{20, 25}, {80, 25}}, 10));
    auto image = drawing.image({0, 0, 100, 50}, 2.0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 200u);
    EXPECT_EQ(image->height(), 100u);

    struct Case {
        double x, y; // points
        bool covered;
        const char* what;
    };
    // The half width is 5 points. The corner (16, 21) is 4 off in each direction, about 5.7 from
    // the line's start, so a round cap misses it while a square one would fill it. At scale 2 that
    // pixel's centre is about 10.6 pixels away, beyond the radius of 10 and its half-pixel soft
    // edge, so exactly 0 can be expected.
    const Case cases[] = {
        {50, 25, true, "on the line"},
        {50, 21, true, "inside the width"},
        {50, 31, false, "past the width"},
        {16, 25, true, "in the round cap before the start"},
        {84, 25, true, "in the round cap after the end"},
        {86.5, 25, false, "past the cap"},
        {16, 21, false, "a square cap's corner, which a round cap leaves out"},
        {5, 5, false, "far away"},
    };
    for (const auto& c : cases) {
        // The points were chosen so that doubling gives whole pixels, as 86.5 becomes 173. None of
        // them falls on the soft edge, where alpha would be neither 0 nor 255.
        const int alpha = alphaAt(*image, std::size_t(c.x * 2), std::size_t(c.y * 2));
        if (c.covered)
            EXPECT_EQ(alpha, 255) << c.what;
        else
            EXPECT_EQ(alpha, 0) << c.what;
    }
    // The edge is antialiased: some pixel across it is neither empty nor full.
    bool partial = false;
    for (std::size_t y = 0; y < 100; ++y)
        for (std::size_t x = 0; x < 200; ++x) {
            const int a = alphaAt(*image, x, y);
            partial = partial || (a > 0 && a < 255);
        }
    EXPECT_TRUE(partial);
    // Premultiplied red.
    const auto* centre = image->row(50) + 100 * 4;
    // At full alpha a premultiplied channel equals the plain one, so red is 255 here.
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[1], 0);
}

TEST(DrawingRenderTest, RegionAndScaleMapContentPointsToPixels) {
    PKDrawing drawing;
    // A path of a single point has no segment to draw, yet it must leave a dot as wide as the
    // stroke.
    drawing.strokes.push_back(pk::PKStroke::along(redPen(), {{60, 40}}, 4));
    // The region starts at (50, 30): the dot lands at pixel (10, 10) × 3.
    auto image = drawing.image({50, 30, 20, 20}, 3.0);
    ASSERT_TRUE(image);
    // The dot's radius is 2 points, 6 pixels at scale 3. Pixel (30, 30) is at its middle, and
    // pixel (30, 38) is about 8.5 pixels below the centre, past the edge.
    EXPECT_EQ(alphaAt(*image, 30, 30), 255);
    EXPECT_EQ(alphaAt(*image, 30, 38), 0);
    EXPECT_EQ(alphaAt(*image, 5, 5), 0);
}

TEST(DrawingRenderTest, TranslucentInkAndOverlapsOfOneStrokeCoverOnce) {
    PKDrawing drawing;
    // A stroke that doubles back over itself, in ink at alpha 0.5.
    drawing.strokes.push_back(
        pk::PKStroke::along(PKInk(PKInk::InkType::pen, ui::UIColor(ui::RGBA{0, 0, 1, 0.5})),
                            {{10, 10}, {40, 10}, {10, 10}}, 6));
    auto image = drawing.image({0, 0, 50, 20}, 1.0);
    ASSERT_TRUE(image);
    // One layer at alpha 0.5 gives 127.5, hence 128 within 1. Blending the way out and the way
    // back separately would give 0.75, about 191.
    EXPECT_NEAR(alphaAt(*image, 25, 10), 128, 1);
}

// The stroke rendering as a plain loop: every pixel's cover is the largest over all segments'
// capsules, then each stroke is blended over the ones before it.
std::vector<std::uint8_t> plainRender(const PKDrawing& drawing, cg::CGRect rect, double scale) {
    // The bitmap size is rounded to whole pixels. Nothing here guards against an empty or huge
    // rectangle, so the cases that call this must pass sensible ones.
    const auto width = std::size_t(std::round(rect.width() * scale));
    const auto height = std::size_t(std::round(rect.height() * scale));
    std::vector<std::uint8_t> pixels(width * height * 4, 0);
    auto clamp01 = [](double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); };
    for (const auto& stroke : drawing.strokes) {
        struct P {
            double x, y, radius, opacity;
        };
        // Everything from here on is in pixels: the region's origin is subtracted before scaling,
        // widths become radii, and a negative width counts as zero.
        std::vector<P> points;
        for (const auto& p : stroke.path.points)
            points.push_back({(p.location.x - rect.minX()) * scale,
                              (p.location.y - rect.minY()) * scale,
                              std::max(0.0, p.size.width) * 0.5 * scale, clamp01(p.opacity)});
        // One fresh map for each stroke. Overlaps inside a stroke are settled here by taking the
        // maximum, while overlaps between strokes are blended further down.
        std::vector<float> coverage(width * height, 0.0f);
        // A single point is paired with itself at index 0 to make a dot. With two or more, the
        // loop starts at 1 and joins each point to the one before, so 4 points give 3 segments. An
        // empty path starts at 1 and is skipped.
        for (std::size_t i = points.size() == 1 ? 0 : 1; i < points.size(); ++i) {
            const P& a = points[i == 0 ? 0 : i - 1];
            const P& b = points[i];
            const double dx = b.x - a.x, dy = b.y - a.y, lengthSquared = dx * dx + dy * dy;
            for (std::size_t y = 0; y < height; ++y)
                for (std::size_t x = 0; x < width; ++x) {
                    // Distances are measured from the pixel's centre, hence the half.
                    const double px = double(x) + 0.5, py = double(y) + 0.5;
                    double t = 0;
                    // Projects the pixel onto the segment and clamps to its ends, which is what
                    // makes the caps and joins round. A segment of no length keeps t at 0, as the
                    // division would otherwise be by zero.
                    if (lengthSquared > 0)
                        t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) / lengthSquared, 0.0,
                                       1.0);
                    const double cx = a.x + t * dx - px, cy = a.y + t * dy - py;
                    // The radius varies linearly between the two points, so a stroke can swell
                    // along a segment.
                    const double radius = a.radius + t * (b.radius - a.radius);
                    // The added 0.5 centres a one-pixel soft edge on the radius: with radius 10, a
                    // distance of 9.5 gives full cover, 10 gives half and 10.5 gives none. Opacity
                    // is not interpolated; the segment takes the larger of its two ends, so 0.4
                    // and 0.5 give 0.5.
                    const float cover = float(clamp01(radius - std::sqrt(cx * cx + cy * cy) + 0.5) *
                                              std::max(a.opacity, b.opacity));
                    float& c = coverage[y * width + x];
                    c = std::max(c, cover);
                }
        }
        // Resolved for the light scheme, so the expected pixels do not depend on any current
        // appearance.
        const ui::RGBA colour =
            stroke.ink.color.resolvedColor(ui::TraitCollection::of(ui::ColorScheme::light));
        for (std::size_t i = 0; i < width * height; ++i) {
            if (coverage[i] <= 0)
                continue;
            // Source-over blending on premultiplied bytes: the new colour is weighted by a, and
            // what is already there keeps the rest.
            const double a = coverage[i] * clamp01(colour.alpha), keep = 1 - a;
            std::uint8_t* out = pixels.data() + i * 4;
            // Each stroke is rounded to bytes before the next one is blended, and an exact
            // comparison depends on that. Full cover at alpha 0.55 gives 140.25, stored as 140; a
            // second such stroke gives 140.25 + 140 × 0.45 = 203.25, stored as 203.
            out[0] = std::uint8_t(std::lround(clamp01(colour.red) * a * 255 + out[0] * keep));
            out[1] = std::uint8_t(std::lround(clamp01(colour.green) * a * 255 + out[1] * keep));
            out[2] = std::uint8_t(std::lround(clamp01(colour.blue) * a * 255 + out[2] * keep));
            out[3] = std::uint8_t(std::lround(a * 255 + out[3] * keep));
        }
    }
    return pixels;
}

TEST(DrawingRenderTest, EveryPixelIsWhatAPlainLoopGives) {
    // One full sine period from x 20 to 370, swinging 25 above and below top. It needs n of at
    // least 2, because t divides by n - 1.
    auto wave = [](int n, double top) {
        std::vector<cg::CGPoint> points;
        for (int k = 0; k < n; ++k) {
            const double t = double(k) / (n - 1);
            points.push_back({20 + 350 * t, top + 25 * std::sin(t * 6.283)});
        }
        return points;
    };
    // Works on its own copy of the stroke. Four points get widths 2, 5, 8 and 11 and opacities 0.4
    // to 0.7, so neither radius nor opacity is constant along the path.
    auto swelling = [](pk::PKStroke stroke) {
        for (std::size_t i = 0; i < stroke.path.points.size(); ++i) {
            auto& p = stroke.path.points[i];
            p.size = {2.0 + 3.0 * double(i), 2.0 + 3.0 * double(i)};
            p.opacity = 0.4 + 0.1 * double(i);
        }
        return stroke;
    };
    const PKInk translucent(PKInk::InkType::pen, ui::UIColor(ui::RGBA{0.2, 0.6, 1, 0.55}));
    // Between them the cases cover a region that does not start at zero, fractional scales, a lone
    // point, changing width and opacity, and strokes that run past the bitmap's edges.
    struct Case {
        const char* name;
        std::vector<pk::PKStroke> strokes;
        cg::CGRect rect;
        double scale;
    } cases[] = {
        {"a wide wave at a large scale",
         {pk::PKStroke::along(redPen(), wave(40, 80), 30)},
         {0, 40, 390, 100},
         2.5},
        {"a thin pen", {pk::PKStroke::along(redPen(), wave(12, 30), 3)}, {0, 0, 390, 70}, 1.5},
        {"one dot", {pk::PKStroke::along(redPen(), {{30, 20}}, 17)}, {0, 0, 60, 40}, 2},
        {"swelling and fading",
         {swelling(pk::PKStroke::along(translucent, {{10, 10}, {40, 30}, {70, 12}, {90, 40}}, 1))},
         {0, 0, 110, 60},
         2},
        {"partly off the bitmap, translucent strokes over each other",
         {pk::PKStroke::along(translucent, {{-10, 5}, {50, 45}}, 12),
          pk::PKStroke::along(translucent, {{0, 40}, {60, -5}}, 20)},
         {0, 0, 50, 40},
         3},
    };
    for (const Case& c : cases) {
        PKDrawing drawing;
        drawing.strokes = c.strokes;
        auto image = drawing.image(c.rect, c.scale);
        ASSERT_TRUE(image) << c.name;
        const std::vector<std::uint8_t> want = plainRender(drawing, c.rect, c.scale);
        const std::vector<std::uint8_t> got(image->bytes().begin(), image->bytes().end());
        // Must stop the test on failure: the mismatch below walks want as far as got reaches, so a
        // shorter want would be read past its end.
        ASSERT_EQ(got.size(), want.size()) << c.name;
        const auto difference = std::mismatch(got.begin(), got.end(), want.begin());
        // The comparison is exact to the byte, with no tolerance. The message dereferences the
        // iterators, which is fine because it is only built when a difference was found.
        EXPECT_TRUE(difference.first == got.end())
            << c.name << ": byte " << (difference.first - got.begin()) << " is "
            << int(*difference.first) << ", not " << int(*difference.second);
    }
}

// A request that cannot become a bitmap has to come back empty rather than throw or try to
// allocate. The third one would be 10^12 pixels, and the last has no finite size at all.
TEST(DrawingRenderTest, ImpossibleSizesGiveNoBitmap) {
    PKDrawing drawing;
    EXPECT_FALSE(drawing.image({0, 0, 0, 10}, 1.0));
    EXPECT_FALSE(drawing.image({0, 0, 10, 10}, 0.0));
    EXPECT_FALSE(drawing.image({0, 0, 1e6, 1e6}, 1.0));
    EXPECT_FALSE(drawing.image(cg::CGRect::infinite(), 1.0));
    EXPECT_EQ(drawing.bounds().width(), 0) << "an empty drawing has no width";
}

// The limits belong to the ink, not to the tool: 60 is cut to the pen's maximum but stays as it is
// for a marker, whose 0.1 is raised to 2. Widths already in range, such as 7.5, pass through
// unchanged.
TEST(InkingToolTest, WidthsAreClampedToTheInksRange) {
    EXPECT_EQ(PKInkingTool(PKInk::InkType::pen, ui::UIColor(), 7.5).width, 7.5);
    EXPECT_EQ(PKInkingTool(PKInk::InkType::pen, ui::UIColor(), 30).width, 30);
    EXPECT_EQ(PKInkingTool(PKInk::InkType::pen, ui::UIColor(), 60).width,
              PKInkingTool::validWidthRange(PKInk::InkType::pen).maximum);
    EXPECT_EQ(PKInkingTool(PKInk::InkType::marker, ui::UIColor(), 60).width, 60);
    EXPECT_EQ(PKInkingTool(PKInk::InkType::marker, ui::UIColor(), 0.1).width, 2);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own empty canvas, a
// pen 10 wide and an empty log of notifications.
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        canvas->setFrame({0, 0, 200, 100});
        canvas->tool = PKInkingTool(PKInk::InkType::pen, ui::UIColor(), 10);
        canvas->delegate = delegate;
    }
    std::shared_ptr<PKCanvasView> canvas = std::make_shared<PKCanvasView>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(CanvasTest, StrokeIsKeptInContentCoordinatesAtAnyZoomAndScroll) {
    // The maximum has to be raised before the zoom is set, because setZoomScale clamps to it.
    canvas->maximumZoomScale = 10;
    canvas->setZoomScale(2);
    canvas->setContentOffset({40, 20});
    pk::drawStroke(*canvas, {{10, 10}, {30, 10}, {50, 30}});
    ASSERT_EQ(canvas->drawing().strokes.size(), 1u);
    const auto& points = canvas->drawing().strokes[0].path.points;
    ASSERT_EQ(points.size(), 3u);
    // Content position is (view position + offset) / zoom: (10 + 40) / 2 = 25 and (10 + 20) / 2 =
    // 15. The last point, (50, 30), becomes (45, 25) the same way.
    EXPECT_EQ(points[0].location, (cg::CGPoint{25, 15}));
    EXPECT_EQ(points[2].location, (cg::CGPoint{45, 25}));
    // The tool's width is stored as it is, not divided by the zoom.
    EXPECT_EQ(points[1].size.width, 10);
    EXPECT_NEAR(points[2].timeOffset, 0.02, 1e-9);
    // One notification for the whole stroke, not one for each of its three points.
    EXPECT_EQ(delegate->strokeCounts, (std::vector<std::size_t>{1}));
}

TEST_F(CanvasTest, ZoomIsClampedAndContentSizeFollowsIt) {
    canvas->maximumZoomScale = 10;
    canvas->setContentSize({200, 100});
    canvas->setZoomScale(20);
    EXPECT_EQ(canvas->zoomScale(), 10);
    EXPECT_EQ(canvas->contentSize(), (cg::CGSize{2000, 1000}));
    // Below the lower limit the zoom stops at 1, and the content size returns to exactly 200 by
    // 100. It follows the zoom in both directions instead of growing with each change.
    canvas->setZoomScale(0.5);
    EXPECT_EQ(canvas->zoomScale(), 1);
    EXPECT_EQ(canvas->contentSize(), (cg::CGSize{200, 100}));
}

TEST_F(CanvasTest, CancelledStrokeAndLassoLeaveTheDrawingAlone) {
    // The stroke is left open on purpose: with no pointerUp it stays in progress, and cancelling
    // has to discard it without a notification.
    canvas->pointerDown({{10, 10}, 0});
    canvas->pointerMoved({{40, 10}, 0.1});
    EXPECT_TRUE(canvas->strokeInProgress());
    canvas->pointerCancelled();
    EXPECT_FALSE(canvas->strokeInProgress());
    canvas->tool = pk::PKLassoTool{};
    // The lasso takes the same pointer input as a pen but adds no stroke, so the delegate stays
    // silent as well.
    pk::drawStroke(*canvas, {{10, 10}, {60, 40}});
    EXPECT_TRUE(canvas->drawing().strokes.empty());
    EXPECT_TRUE(delegate->strokeCounts.empty());
}

TEST_F(CanvasTest, PencilOnlyPolicyIgnoresFingers) {
    canvas->drawingPolicy = pk::PKCanvasViewDrawingPolicy::pencilOnly;
    pk::drawStroke(*canvas, {{10, 10}, {60, 40}});
    EXPECT_TRUE(canvas->drawing().strokes.empty());
    // A pencil sample under the same policy does draw, even when the stroke is only a down and an
    // up with no move between them.
    canvas->pointerDown({{10, 10}, 0, 1, pk::PKPointerKind::pencil});
    canvas->pointerUp({{60, 40}, 0.5, 1, pk::PKPointerKind::pencil});
    EXPECT_EQ(canvas->drawing().strokes.size(), 1u);
}

TEST_F(CanvasTest, EraserTakesAwayOnlyTheStrokesItTouches) {
    pk::drawStroke(*canvas, {{10, 10}, {90, 10}});
    pk::drawStroke(*canvas, {{10, 80}, {90, 80}});
    canvas->tool = pk::PKEraserTool{4};
    // The eraser runs down x = 50 from y 0 to 20, crossing the first stroke at y = 10. The second
    // lies at y = 80, 60 points beyond its end.
    pk::drawStroke(*canvas, {{50, 0}, {50, 20}});
    ASSERT_EQ(canvas->drawing().strokes.size(), 1u);
    // The starting y tells which of the two strokes was left.
    EXPECT_EQ(canvas->drawing().strokes[0].path.points[0].location.y, 80);
    EXPECT_EQ(delegate->strokeCounts, (std::vector<std::size_t>{1, 2, 1}));
}

TEST_F(CanvasTest, SettingTheDrawingTellsTheDelegateAlsoFromInsideItsCall) {
    // The editor empties the canvas from inside the callback; the nested call sees the empty
    // drawing.
    delegate->onChange = [](PKCanvasView& c) {
        // The check ends the recursion: setDrawing notifies again, and that nested call finds
        // nothing left to clear.
        if (!c.drawing().strokes.empty())
            c.setDrawing(PKDrawing());
    };
    pk::drawStroke(*canvas, {{10, 10}, {90, 10}});
    EXPECT_EQ(delegate->strokeCounts, (std::vector<std::size_t>{1, 0}));
    EXPECT_TRUE(canvas->drawing().strokes.empty());
}

// Agrees to recognition alongside any other gesture, which is what lets a tap and the canvas's own
// stroke gesture both succeed.
class Simultaneous final : public ui::UIGestureRecognizerDelegate {
public:
    bool shouldRecognizeSimultaneously() override { return true; }
};

TEST_F(CanvasTest, TapsAreRecognisedBesideStrokesOnlyWhenAllowed) {
    std::vector<cg::CGPoint> taps;
    auto recognizer = std::make_shared<ui::UITapGestureRecognizer>(
        [&](ui::UITapGestureRecognizer& r) { taps.push_back(r.locationIn(*canvas)); });
    // With this off, a recognised tap does not take the touch away from the canvas. The end of the
    // test turns it on to show the opposite.
    recognizer->cancelsTouchesInView = false;
    canvas->addGestureRecognizer(recognizer);
    canvas->setContentOffset({5, 7});

    pk::tap(*canvas, {20, 30});
    EXPECT_TRUE(taps.empty()) << "the stroke gesture wins without simultaneous recognition";
    EXPECT_EQ(canvas->drawing().strokes.size(), 1u) << "the dot is drawn";

    auto allow = std::make_shared<Simultaneous>();
    recognizer->delegate = allow;
    // The same tap as before, so the delegate is the only difference. The location is (20 + 5, 30
    // + 7).
    pk::tap(*canvas, {20, 30});
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0], (cg::CGPoint{25, 37})) << "bounds coordinates include the scroll";
    EXPECT_EQ(canvas->drawing().strokes.size(), 2u) << "both the tap and the stroke arrive";

    pk::drawStroke(*canvas, {{20, 30}, {40, 30}, {60, 30}});
    EXPECT_EQ(taps.size(), 1u) << "a long stroke is no tap";

    recognizer->cancelsTouchesInView = true;
    pk::tap(*canvas, {50, 50});
    // The tap still fires, but its dot is dropped: the three strokes are the two earlier dots and
    // the long stroke.
    EXPECT_EQ(taps.size(), 2u);
    EXPECT_EQ(canvas->drawing().strokes.size(), 3u) << "a tap that cancels touches drops its dot";
}

TEST(UIViewTest, TagsOrderAndAnimationsByKey) {
    auto container = std::make_shared<ui::UIView>();
    auto back = std::make_shared<ui::UIImageView>();
    auto front = std::make_shared<ui::UIImageView>();
    back->tag = 1;
    front->tag = 2;
    // Added in the opposite order to their names, so sending back to the back really has to move
    // it. The list runs from rearmost to frontmost.
    container->addSubview(front);
    container->addSubview(back);
    container->sendSubviewToBack(*back);
    EXPECT_EQ(container->subviews().front(), back);
    container->bringSubviewToFront(*back);
    EXPECT_EQ(container->subviews().back(), back);
    EXPECT_EQ(container->viewWithTag(2), front);
    front->removeFromSuperview();
    EXPECT_EQ(container->viewWithTag(2), nullptr);

    ui::CALayer layer;
    layer.addAnimation({"opacity", 0.6, 1.0, 1.4, true}, "pulse");
    // A second animation under the same key replaces the first, so the key is listed once.
    layer.addAnimation({"opacity", 0.6, 1.0, 1.4, true}, "pulse");
    EXPECT_EQ(layer.animationKeys(), (std::vector<std::string>{"pulse"}));
    layer.removeAnimationForKey("pulse");
    EXPECT_EQ(layer.animationForKey("pulse"), nullptr);
}

TEST(HeadlessDrawingTest, HostFindsTheCanvasOnScreenAndDrawsOnIt) {
    // The factory hands out this same object, so strokes drawn through the host can be checked on
    // it directly.
    auto canvas = std::make_shared<PKCanvasView>();
    ui::HeadlessHost host(
        ui::Representable<PKCanvasView>("CanvasView", [canvas] { return canvas; }));
    pk::drawStroke(host, {{10, 10}, {40, 40}});
    EXPECT_EQ(canvas->drawing().strokes.size(), 1u);
}

} // namespace
