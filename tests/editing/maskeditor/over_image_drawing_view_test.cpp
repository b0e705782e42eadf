// The mask editor's screen, canvas, tool bar and overlays: the canvas laid out over the photo
// with its tagged views and pulse, taps normalised to the photo at any zoom, the tool mapping,
// each control wired to its action, the candidate rows, the moving overlay's geometry and drag
// offset, and, through the headless host, a finger stroke over a real photo ending as mask
// pixels where it went and nowhere else.
#include "app/design/container_view.h"
#include "app/design/loading_cover.h"
#include "editing/maskeditor/canvas_view.h"
#include "editing/maskeditor/editor_tools.h"
#include "editing/maskeditor/over_image_drawing_view.h"
#include "editing/widgets/flow_stage_indicator_view.h"
#include "platform/concurrency/main_executor.h"
#include "platform/coreimage/ci_context.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/drawing/headless_drawing.h"
#include "platform/ui/uikit_application.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/sample_photos.h"
#include "tests/support/wait_until.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace {

using concurrency::MainExecutor;
using ui::Query;
using vx::DrawingTool;

// A constant colour has no bounds of its own, so the crop gives the image its size and its origin
// at zero. A width of 0 makes an empty photo, which the layout tests use.
ci::CIImage solid(double width, double height) {
    return ci::CIImage::constantColor(ci::CIColor(0.5, 0.5, 0.5, 1)).cropped({0, 0, width, height});
}

// Four bytes a pixel with no row padding, so the row length is width * 4 and the data must hold
// exactly width * height * 4 bytes.
cg::CGImage bitmap(std::size_t width, std::size_t height) {
    return *cg::CGImage::create(width, height, 8, 32, width * 4, cg::CGColorSpace::sRGB(),
                                cg::CGBitmapInfo{},
                                std::vector<std::uint8_t>(width * height * 4, 255));
}

// --- The canvas -----------------------------------------------------------------------------

TEST(CanvasViewTest, LaysThePhotoOutOnceAndTheOverlaysByTag) {
    auto canvas = std::make_shared<pk::PKCanvasView>();
    // No host lays this canvas out and it has no superview, so the frame set here is the area that
    // the photo is fitted into.
    canvas->setFrame({0, 0, 390, 600});
    vx::CanvasView::updateLayers(*canvas, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(canvas->frame(), cg::CGRect(0, 0, 390, 600)) << "nothing before the photo";
    EXPECT_TRUE(canvas->contentView()->subviews().empty());

    const vx::RenderedOverlayHighlight highlight{bitmap(2, 1), bitmap(2, 1)};
    vx::CanvasView::updateLayers(*canvas, solid(400, 300), highlight, solid(400, 300));
    // The width is the limit: 390 / 400 = 0.975, and 300 * 0.975 = 292.5, which is within the 600
    // available. The canvas shrinks to that size, so fitting again in the next update gives the
    // same result.
    EXPECT_EQ(canvas->frame().size, (cg::CGSize{390, 292.5})) << "fitted into the frame";
    EXPECT_EQ(canvas->contentSize(), (cg::CGSize{390, 292.5}));
    std::vector<int> tags;
    for (const auto& v : canvas->contentView()->subviews())
        tags.push_back(v->tag);
    // Subviews are drawn in list order, so the tags need not ascend: 9911 lies on top although its
    // number is lower than those of two views beneath it.
    EXPECT_EQ(tags, (std::vector<int>{9910, 9912, 9913, 9911})) << "back to front";

    // Repeated updates keep one pulse at rest at 0.6; without images the overlays go.
    vx::CanvasView::updateLayers(*canvas, solid(400, 300), highlight, solid(400, 300));
    auto fill =
        std::dynamic_pointer_cast<ui::UIImageView>(canvas->contentView()->viewWithTag(9912));
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->layer().animationKeys(), (std::vector<std::string>{"highlightPulse"}));
    // The key list alone would look the same if each update replaced the animation under its key.
    // The count shows that the second update left the running pulse alone.
    EXPECT_EQ(fill->layer().addedAnimationCount(), 1);
    EXPECT_EQ(fill->layer().opacity, 0.6);
    const auto* pulse = fill->layer().animationForKey("highlightPulse");
    ASSERT_TRUE(pulse);
    // The pulse starts from 0.6, which is also the layer's resting opacity, so the view does not
    // jump when the animation is added.
    EXPECT_EQ(*pulse, (ui::CABasicAnimation{"opacity", 0.6, 1.0, 1.4, true, INFINITY,
                                            ui::CAMediaTimingFunctionName::easeInEaseOut}));
    vx::CanvasView::updateLayers(*canvas, solid(400, 300), std::nullopt, std::nullopt);
    EXPECT_EQ(canvas->contentView()->subviews().size(), 1u);
}

TEST(CanvasViewTest, EmptyFramesAndPhotosLayOutNothing) {
    auto canvas = std::make_shared<pk::PKCanvasView>();
    // A new canvas has an empty frame and no superview, so there is no area to fit into and the
    // result has no value.
    EXPECT_FALSE(vx::CanvasView::fittedSize(solid(400, 300), *canvas));
    // One empty side is enough: with a width of 300 but no height, the update must add no views.
    canvas->setFrame({0, 0, 300, 0});
    vx::CanvasView::updateLayers(*canvas, solid(400, 300), std::nullopt, std::nullopt);
    EXPECT_TRUE(canvas->contentView()->subviews().empty());
    canvas->setFrame({0, 0, 300, 300});
    EXPECT_FALSE(vx::CanvasView::fittedSize(solid(0, 300), *canvas));
    // A superview's bounds win over the canvas's own.
    auto container = std::make_shared<ui::UIView>(cg::CGRect(0, 0, 100, 400));
    container->addSubview(canvas);
    // The container gives 100 / 400 = 0.25 and so 100 by 75. The canvas's own 300 by 300 frame
    // would have given 300 by 225.
    EXPECT_EQ(*vx::CanvasView::fittedSize(solid(400, 300), *canvas), (cg::CGSize{100, 75}));
}

// A small parent view that lets a host mount the canvas view. The canvas is shared, so a test can
// inspect and zoom the very object that the host lays out.
struct CanvasHolder {
    std::shared_ptr<pk::PKCanvasView> canvas;
    std::function<void(cg::CGPoint)> onTap;
    ui::State<std::optional<vx::RenderedOverlayHighlight>> highlight{std::nullopt};
    ui::AnyView body() const {
        return vx::CanvasView{{},
                              canvas,
                              {},
                              solid(400, 300),
                              highlight.get(),
                              std::nullopt,
                              vx::makeCanvasTool(DrawingTool::tap()),
                              onTap};
    }
};

TEST(CanvasViewTest, TapsAreNormalisedToThePhotoAtAnyZoomAndThePulseRestartsOnBecomingActive) {
    auto canvas = std::make_shared<pk::PKCanvasView>();
    canvas->setFrame({0, 0, 400, 300});
    std::vector<cg::CGPoint> taps;
    CanvasHolder holder{canvas, [&](cg::CGPoint p) { taps.push_back(p); }};
    // Set before the holder goes to the host, so the first update already has a highlight and the
    // pulse checked further down exists.
    holder.highlight = ui::State<std::optional<vx::RenderedOverlayHighlight>>(
        vx::RenderedOverlayHighlight{bitmap(2, 1), bitmap(2, 1)});
    // The host lays the canvas out over its whole screen, the photo's own shape.
    ui::HeadlessHost host{ui::AnyView(holder), ui::HostOptions{.screenSize = {400, 300}}};
    EXPECT_EQ(canvas->frame(), cg::CGRect(0, 0, 400, 300));
    EXPECT_EQ(canvas->maximumZoomScale, 10);
    EXPECT_TRUE(canvas->isFirstResponder());
    // PencilKit adapts ink colours to a dark appearance, so the canvas is pinned to light to keep
    // the colours that the tools ask for.
    EXPECT_EQ(canvas->overrideUserInterfaceStyle, ui::UserInterfaceStyle::light);
    EXPECT_TRUE(std::holds_alternative<pk::PKLassoTool>(canvas->tool));

    // Just inside the corner, because a rectangle does not contain its far edges: a tap at exactly
    // 400, 300 would miss the canvas.
    pk::tap(host, {399.99, 299.99});
    for (double zoom : {2.0, 10.0}) {
        canvas->setZoomScale(zoom);
        // The content is 400 * zoom wide, so this is the furthest scroll that still fills the
        // view. At zoom 2 the tap lies at 399.99 + 400 = 799.99 of 800, again almost 1 and within
        // the tolerance below.
        canvas->setContentOffset({400 * zoom - 400, 300 * zoom - 300});
        pk::tap(host, {399.99, 299.99});
    }
    ASSERT_EQ(taps.size(), 3u);
    for (const auto& p : taps) {
        EXPECT_NEAR(p.x, 1, 1e-3);
        EXPECT_NEAR(p.y, 1, 1e-3);
    }

    auto fill =
        std::dynamic_pointer_cast<ui::UIImageView>(canvas->contentView()->viewWithTag(9912));
    ASSERT_TRUE(fill);
    // Moved away from 0.6 so that the check after activation proves the opacity was set again, not
    // merely left as it was.
    fill->layer().opacity = 0.9;
    const int before = fill->layer().addedAnimationCount();
    // Running animations are removed when an app goes to the background, so the pulse has to be
    // added again on return. The count is compared with the one before, so it does not matter how
    // many updates mounting made.
    ui::Application::shared().becomeActive();
    EXPECT_EQ(fill->layer().addedAnimationCount(), before + 1) << "the pulse starts again";
    EXPECT_EQ(fill->layer().opacity, 0.6);
}

// --- Tools and overlays ---------------------------------------------------------------------

TEST(EditorToolsTest, ToolsMapToTheCanvasTools) {
    EXPECT_TRUE(std::holds_alternative<pk::PKLassoTool>(vx::makeCanvasTool(DrawingTool::tap())));
    struct Case {
        DrawingTool tool;
        pk::PKInk::InkType ink;
        double width;
        double alpha;
    };
    // Erase is an inking tool too, not PencilKit's eraser; of the values checked here only the
    // alpha sets it apart from drawing at 30. The widest brush changes the ink from pen to marker
    // as well as the width.
    const Case cases[] = {
        {DrawingTool::erase(), pk::PKInk::InkType::pen, 30, 0.7},
        {DrawingTool::draw(7.5), pk::PKInk::InkType::pen, 7.5, 0.55},
        {DrawingTool::draw(30), pk::PKInk::InkType::pen, 30, 0.55},
        {DrawingTool::draw(60), pk::PKInk::InkType::marker, 60, 0.55},
    };
    for (const auto& c : cases) {
        auto tool = vx::makeCanvasTool(c.tool);
        const auto* inking = std::get_if<pk::PKInkingTool>(&tool);
        ASSERT_TRUE(inking) << c.tool;
        EXPECT_EQ(inking->ink.inkType, c.ink) << c.tool;
        EXPECT_EQ(inking->width, c.width) << c.tool;
        // The ink colour may depend on traits, so it is resolved with default ones before its
        // alpha can be read.
        const auto rgba = inking->ink.color.resolvedColor({});
        EXPECT_DOUBLE_EQ(rgba.alpha, c.alpha) << c.tool;
    }
}

TEST(EditorToolsTest, EveryToolButtonSendsItsToolAlsoWhenSelected) {
    std::vector<DrawingTool> sent;
    ui::HeadlessHost host(
        vx::DrawingToolBar{{}, DrawingTool::draw(30), [&](DrawingTool t) { sent.push_back(t); }});
    auto buttons = host.findAll(Query::kind("Button"));
    // An assertion that stops the test, since the list compared below expects one entry for each
    // of five buttons, in their order on the bar.
    ASSERT_EQ(buttons.size(), 5u);
    for (auto* button : buttons)
        host.tap(*button);
    // The callback only records, so the bar keeps the draw(30) it was given. Its button is still
    // expected to send the tool again.
    EXPECT_EQ(sent, (std::vector<DrawingTool>{DrawingTool::tap(), DrawingTool::draw(7.5),
                                              DrawingTool::draw(30), DrawingTool::draw(60),
                                              DrawingTool::erase()}));
    int selected = 0;
    for (const auto& element : host.accessibilityElements())
        selected += element.traits.contains(ui::AccessibilityTraits::isSelected()) ? 1 : 0;
    EXPECT_EQ(selected, 1) << "only draw(30) is selected";
}

TEST(EditorToolsTest, CandidatesFillTwoRowsAndTheScrimCloses) {
    for (int n : {1, 2, 3, 4}) {
        std::vector<vx::ImageSelection> selections;
        for (int i = 0; i < n; ++i)
            selections.push_back({i, solid(10, 10), i == 0});
        // No candidate has the number -1, so a callback that never ran cannot be mistaken for a
        // choice of candidate 0.
        int changed = -1, closed = 0, moved = 0, erased = 0;
        ui::HeadlessHost host(vx::SelectionOverlayView{{},
                                                       selections,
                                                       [&](int id) { changed = id; },
                                                       [&] { ++erased; },
                                                       [&] { ++closed; },
                                                       [&] { ++moved; }});
        auto rows = host.findAll(Query::kind("GridRow"));
        ASSERT_EQ(rows.size(), 2u);
        // The halves are rounded so that the second row takes the odd one: 1 candidate gives 0 and
        // 1, 3 give 1 and 2. With a single candidate the first row is still there, without a
        // candidate in it.
        EXPECT_EQ(host.findAll(Query::type<vx::SelectionButton>(), *rows[0]).size(),
                  std::size_t(n / 2));
        EXPECT_EQ(host.findAll(Query::type<vx::SelectionButton>(), *rows[1]).size(),
                  std::size_t(n - n / 2));
        // The last candidate is the telling one: its number is n - 1, so a button that always sent
        // the first number would fail for every n above 1.
        host.tap(host.find(Query::kind("Button"),
                           *host.findAll(Query::type<vx::SelectionButton>()).back()));
        EXPECT_EQ(changed, n - 1);
        host.tap(Query::text("Move"));
        host.tap(Query::text("Erase"));
        host.tap(Query::systemImage("xmark.circle.fill"));
        EXPECT_EQ(moved, 1);
        EXPECT_EQ(erased, 1);
        EXPECT_EQ(closed, 1);
        host.tap(*host.findAll(Query::kind("Shape")).front()); // the scrim lies behind the card
        // The cross and the scrim share the closing callback, so this second close brings the
        // count from 1 to 2.
        EXPECT_EQ(closed, 2) << "a tap on the dimmed surroundings";
    }
}

TEST(EditorToolsTest, MovingOverlayFitsFromTheTopLeftAndScalesItsOffset) {
    // The extent is in photo pixels and the area in points, while bounds are fractions of the
    // photo. The scale is photo pixels per point, and the two origins are where the buttons are
    // placed, in points.
    struct Case {
        cg::CGRect extent;
        cg::CGSize area;
        std::optional<cg::CGRect> bounds;
        cg::CGSize fitted;
        double scale;
        cg::CGPoint cancel, confirm;
    };
    // First case: 300 / 1440 of 1920 gives a width of 400, and 1920 / 400 = 4.8. Second: the
    // segment's left edge is 0.25 * 200 = 50, its right edge 150 and its top 0.5 * 150 = 75;
    // taking 14 from each gives 36, 136 and 61. An empty photo or area yields a zero size and a
    // scale of 1, which avoids dividing by zero.
    const Case cases[] = {
        // Wider area than photo: full height.
        {{0, 0, 1920, 1440}, {500, 300}, std::nullopt, {400, 300}, 4.8, {-14, -14}, {386, -14}},
        // Taller area: full width; bounds place the buttons at the segment's corners.
        {{0, 0, 400, 300},
         {200, 500},
         cg::CGRect(0.25, 0.5, 0.5, 0.25),
         {200, 150},
         2,
         {36, 61},
         {136, 61}},
        {{0, 0, 0, 300}, {200, 500}, std::nullopt, {0, 0}, 1, {-14, -14}, {-14, -14}},
        {{0, 0, 400, 300}, {0, 500}, std::nullopt, {0, 0}, 1, {-14, -14}, {-14, -14}},
    };
    for (const auto& c : cases) {
        const auto layout = vx::MovingOverlayLayout::make(c.extent, c.area, c.bounds);
        EXPECT_EQ(layout.fitted, c.fitted);
        EXPECT_DOUBLE_EQ(layout.scale, c.scale);
        EXPECT_EQ(layout.cancelOrigin, c.cancel);
        EXPECT_EQ(layout.confirmOrigin, c.confirm);
    }
}

TEST(EditorToolsTest, DragsReplaceTheOffsetAndConfirmSendsItInPixels) {
    std::vector<std::pair<double, double>> confirmed;
    int cancelled = 0;
    ui::HeadlessHost host(vx::MovingOverlayView{{},
                                                solid(1000, 750),
                                                std::nullopt,
                                                [&] { ++cancelled; },
                                                [&](double dx, double dy) {
                                                    confirmed.push_back({dx, dy});
                                                }},
                          ui::HostOptions{.screenSize = {500, 500}});
    host.tap(Query::label("confirm"));
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0], (std::pair<double, double>{0, 0})) << "no drag";

    auto& dragArea = host.find(Query::kind("ZStack"));
    // The finger moves 4 across and 3 down, a distance of 5 points, so the offset must stay at
    // zero.
    host.drag(dragArea, {100, 100}, {104, 103}); // under 10 points: nothing
    host.tap(Query::label("confirm"));
    EXPECT_EQ(confirmed[1], (std::pair<double, double>{0, 0}));
    host.drag(dragArea, {100, 100}, {150, 80});
    // This drag is 10 across and 30 down, which at 2 pixels a point is 20 and 60. Added to the
    // first drag's 50 and -20 it would have come out as 120 and 20.
    host.drag(host.find(Query::kind("ZStack")), {100, 100}, {110, 130});
    host.tap(Query::label("confirm"));
    // The second drag alone counts; 1000 px over 500 points is 2 px a point.
    EXPECT_EQ(confirmed[2], (std::pair<double, double>{20, 60}));
    host.tap(Query::label("cancel"));
    EXPECT_EQ(cancelled, 1);
}

// --- The screen -----------------------------------------------------------------------------

class FakeSegmenter final : public vx::SegmentAnything {
public:
    // Finishes at once and ignores the photo, so preparing never holds up a test.
    concurrency::Task<void> prepare(ci::CIImage) override { co_return; }
    // Notes the point, then answers with the same masks wherever it lies. A test therefore sets
    // masks before it taps, and can wait for points to fill to know that the request arrived.
    concurrency::Task<std::vector<ci::CIImage>> segment(cg::CGPoint point) override {
        points.push_back(point);
        co_return masks;
    }
    std::vector<ci::CIImage> masks;
    std::vector<cg::CGPoint> points;
};

// Runs the real view and model in a headless host, with only the segmenter and the analytics
// replaced. Tests call mount first, act through the host or the canvas, then settle before reading
// state that is produced asynchronously.
class OverImageDrawingViewTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The host goes first because its views use the model. The executor is shared by the whole
        // process, so work still queued is run now and does not spill into the next test.
        host.reset();
        model.reset();
        MainExecutor::shared().drain();
    }

    void mount(ci::CIImage photo, bool showStages = true) {
        vx::OverImageDrawingViewModel::Dependencies d;
        d.backgroundImage = std::make_shared<vx::ConstantImage>(std::move(photo));
        // Captures the fixture itself, whose optionals take the results. They stay empty until the
        // model finishes, so a test can tell whether that has happened.
        d.onFinish = [this](ci::CIImage image, ci::CIImage mask) {
            finishedImage = image;
            finishedMask = mask;
        };
        // A copy for the provider to keep, so it goes on returning this segmenter without reaching
        // into the fixture. The model and canvas are copied below for the same reason, and the
        // resize test does replace the canvas between mounts.
        auto s = segmenter;
        d.segmentAnythingProvider = [s] { return s; };
        d.analytics = analytics;
        d.continueButtonText = "Continue";
        model = vx::OverImageDrawingViewModel::make(std::move(d));
        auto m = model;
        auto c = canvas;
        host = std::make_unique<ui::HeadlessHost>(
            ui::AnyView(vx::ContainerView<vx::OverImageDrawingViewModel>(
                [m] { return m; },
                [c, showStages](const std::shared_ptr<vx::OverImageDrawingViewModel>& store) {
                    return ui::AnyView(vx::OverImageDrawingView::bound(store, showStages, c));
                })));
        // Returns only once loading is over, so a test can use the controls straight away.
        settle([this] { return !model->state.value().isLoading; });
    }

    void settle(const std::function<bool()>& done) {
        vx::testing::waitUntil(done, [this] { host->drain(); });
        // The condition can become true while work is still queued, so a last drain lets the views
        // catch up with the state before anything is checked.
        host->drain();
    }

    // Goes through the visible buttons instead of setting the state, so each use also exercises
    // the tool bar's wiring.
    void chooseTool(DrawingTool tool) {
        if (tool.kind() == DrawingTool::Kind::draw) {
            // The width buttons come in the order 7.5, 30, 60.
            const auto widths = host->findAll(Query::type<vx::DrawToolSelectionView>());
            const double w = *tool.strokeWidth();
            // Any width other than 7.5 or 30 falls through to the third button, so pass only the
            // three widths that the bar offers. Comparing doubles exactly works because both
            // numbers have an exact binary form.
            host->tap(host->find(Query::kind("Button"), *widths[w == 7.5 ? 0 : (w == 30 ? 1 : 2)]));
        } else if (tool.kind() == DrawingTool::Kind::erase) {
            host->tap(Query::systemImage("eraser.line.dashed"));
        } else {
            host->tap(Query::systemImage("hand.tap.fill"));
        }
    }

    std::shared_ptr<FakeSegmenter> segmenter = std::make_shared<FakeSegmenter>();
    std::shared_ptr<vx::testing::RecordingEventLogger> analytics =
        std::make_shared<vx::testing::RecordingEventLogger>();
    std::shared_ptr<pk::PKCanvasView> canvas = std::make_shared<pk::PKCanvasView>();
    std::shared_ptr<vx::OverImageDrawingViewModel> model;
    std::unique_ptr<ui::HeadlessHost> host;
    std::optional<ci::CIImage> finishedImage;
    std::optional<ci::CIImage> finishedMask;
};

TEST_F(OverImageDrawingViewTest, ARealStrokeOverARealPhotoEndsAsMaskPixelsWhereTheFingerWent) {
    VX_REQUIRE_SAMPLE_PHOTO(photoPath, "coffee.png");
    auto photo = ci::CIImage::fromFile(photoPath);
    ASSERT_TRUE(photo);
    const double width = photo->extent().width(), height = photo->extent().height();
    mount(*photo);
    ASSERT_TRUE(model->state.value().backgroundImage);
    // The canvas took the photo's fitted size: 390 points across.
    const double pointsToPixels = width / canvas->frame().width();
    // Multiplying the height by the factor taken from the width must give the photo's height,
    // which shows that the photo is scaled evenly. The distances measured below rely on that one
    // factor.
    EXPECT_NEAR(canvas->frame().height() * pointsToPixels, height, 1e-6);

    chooseTool(DrawingTool::draw(30));
    EXPECT_EQ(model->state.value().selectedTool, DrawingTool::draw(30));
    EXPECT_FALSE(host->canTap(Query::text("Continue"))) << "nothing drawn yet";

    // A finger stroke: a gentle curve across the cup, sampled as a finger moves.
    std::vector<cg::CGPoint> path;
    // 41 points from x = 60 to x = 320. y starts at 120, reaches 160 halfway and returns to 120;
    // neighbours are at least 6.5 points apart, so no segment has zero length.
    for (int i = 0; i <= 40; ++i) {
        const double t = i / 40.0;
        path.push_back({60 + 260 * t, 120 + 40 * std::sin(t * 3.14159)});
    }
    pk::drawStroke(*host, path);
    // The highlight is made from the stroke asynchronously, so the state and the canvas are read
    // only after it appears.
    settle([this] { return model->state.value().drawingHighlight.has_value(); });
    // Once a stroke has become part of the mask it is taken off the canvas, and the highlight
    // shows the marked area in its place.
    EXPECT_TRUE(canvas->drawing().strokes.empty());
    EXPECT_TRUE(model->state.value().hasDrawing);
    EXPECT_TRUE(canvas->contentView()->viewWithTag(9912)) << "the highlight is on the canvas";

    host->tap(Query::text("Continue"));
    ASSERT_TRUE(finishedMask);
    ASSERT_TRUE(finishedImage);
    // Both results are in photo pixels, not in the points of the canvas.
    EXPECT_EQ(finishedMask->extent().size, (cg::CGSize{width, height}));
    EXPECT_EQ(finishedImage->extent().size, (cg::CGSize{width, height}));
    auto mask = ci::CIContext().createCGImage(*finishedMask, {0, 0, width, height});
    ASSERT_TRUE(mask);

    // Distance from each pixel (photo pixels, top-left origin) to the stroke's path.
    auto distanceToPath = [&](double x, double y) {
        // The shortest distance to the 40 segments of the path, converted to pixels first. The
        // pixel is projected onto each segment and t is held between 0 and 1, so beyond an end the
        // distance is measured to the end point, which matches a stroke with round ends.
        double best = INFINITY;
        for (std::size_t i = 1; i < path.size(); ++i) {
            const double ax = path[i - 1].x * pointsToPixels, ay = path[i - 1].y * pointsToPixels;
            const double bx = path[i].x * pointsToPixels, by = path[i].y * pointsToPixels;
            const double dx = bx - ax, dy = by - ay;
            const double t =
                std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            best = std::min(best, std::hypot(ax + t * dx - x, ay + t * dy - y));
        }
        return best;
    };
    // Half of the 30 point brush, in photo pixels. For a photo 780 pixels wide the factor is 2 and
    // the radius 30.
    const double radius = 15 * pointsToPixels;
    int marked = 0, strayed = 0, missed = 0;
    for (std::size_t y = 0; y < mask->height(); ++y)
        for (std::size_t x = 0; x < mask->width(); ++x) {
            // Alpha is the last of a pixel's four bytes. Only full opacity counts as marked, so
            // the partly covered pixels along an edge count as unmarked.
            const bool opaque = mask->row(y)[x * 4 + 3] == 255;
            // Measured from the centre of the pixel, hence the half added to each index.
            const double d = distanceToPath(x + 0.5, y + 0.5);
            marked += opaque ? 1 : 0;
            // A band of 1.5 pixels on either side of the edge is left unjudged, as smoothing and
            // rounding decide those pixels. With a radius of 30, marks beyond 31.5 are stray and
            // gaps nearer than 28.5 are missed.
            if (opaque && d > radius + 1.5)
                ++strayed;
            if (!opaque && d < radius - 1.5)
                ++missed;
        }
    // An empty mask has no stray pixels either, so a minimum is required before that zero means
    // anything.
    EXPECT_GT(marked, 1000);
    EXPECT_EQ(strayed, 0) << "marked where the finger never went";
    EXPECT_EQ(missed, 0) << "unmarked under the finger";
}

TEST_F(OverImageDrawingViewTest, LayoutGivesTheCanvasItsSizeAndTheCanvasFitsThePhotoAgain) {
    // No frame is set by hand: the host's layout gives the canvas the size it is offered (the
    // screen within the padding) and the canvas fits the photo into it.
    mount(solid(400, 300));
    // Looks the view up by tag at every call, so the checks after a new layout see what is on the
    // canvas then.
    auto photoView = [this] {
        return std::dynamic_pointer_cast<ui::UIImageView>(
            canvas->contentView()->viewWithTag(vx::kCanvasPhotoTag));
    };
    ASSERT_TRUE(canvas->superview()) << "the hosted canvas lies in its host view";
    const cg::CGRect offered = canvas->superview()->bounds();
    EXPECT_GT(offered.width(), 0);
    EXPECT_GT(offered.height(), 0);
    ASSERT_TRUE(photoView()) << "the photo is shown";
    // The width offered is the limit, and a 400 by 300 photo is 0.75 as high as it is wide.
    EXPECT_EQ(canvas->frame().size, (cg::CGSize{offered.width(), offered.width() * 0.75}));
    EXPECT_EQ(photoView()->frame(), canvas->frame());
    EXPECT_EQ(canvas->contentSize(), canvas->frame().size);

    // A host that measured the canvas elsewhere gives it that size; its update runs again.
    host->setLaidOutSize(host->find(Query::kind("CanvasView")), ui::Size{200, 600});
    EXPECT_EQ(canvas->superview()->bounds(), cg::CGRect(0, 0, 200, 600));
    // Fitted from the host view's new 200 by 600 bounds. Fitting into the canvas's own earlier
    // frame would have kept the old size.
    EXPECT_EQ(canvas->frame().size, (cg::CGSize{200, 150}));
    EXPECT_EQ(photoView()->frame(), canvas->frame());
    EXPECT_EQ(canvas->contentSize(), (cg::CGSize{200, 150}));

    // A stroke there marks the photo, the highlight lying over it, and enables the continue
    // button.
    chooseTool(DrawingTool::draw(30));
    // All points lie inside the 200 by 150 photo, so the stroke falls on it from end to end.
    pk::drawStroke(*host, {{40, 40}, {80, 60}, {120, 80}, {160, 90}});
    settle([this] { return model->state.value().drawingHighlight.has_value(); });
    auto fill = canvas->contentView()->viewWithTag(vx::kCanvasHighlightFillTag);
    ASSERT_TRUE(fill);
    // The highlight covers the same rectangle as the photo, which keeps marks over the pixels they
    // belong to.
    EXPECT_EQ(fill->frame(), canvas->frame());
    EXPECT_TRUE(host->canTap(Query::text("Continue")));
    // The same size again changes nothing.
    const auto updates = host->graph().updateCount();
    host->setLaidOutSize(host->find(Query::kind("CanvasView")), ui::Size{200, 600});
    // If an unchanged size ran the update again, layout and update could keep setting each other
    // off.
    EXPECT_EQ(host->graph().updateCount(), updates);
}

TEST_F(OverImageDrawingViewTest, ZoomedStrokesAndTapsLandWhereDrawnThroughResizes) {
    // The laid-out sizes give a 400 × 300 photo 200 × 150 or 360 × 270 points.
    const ui::Size narrow{200, 600}, wide{360, 600};
    struct Case {
        double zoom;
        ui::Size from, to;
    };
    // Growing and shrinking are both tried at two zooms, since an offset that was merely kept or
    // clamped could happen to be right in one direction.
    for (const Case c : {Case{2, narrow, wide}, Case{2, wide, narrow}, Case{3, narrow, wide},
                         Case{3, wide, narrow}}) {
        SCOPED_TRACE(::testing::Message() << "zoom " << c.zoom << ", " << c.from.width << " to "
                                          << c.to.width << " points wide");
        // The old host is let go before its canvas is replaced. The new canvas starts unzoomed and
        // unscrolled, and clearing the points lets the wait for a tap below begin from an empty
        // list.
        host.reset();
        canvas = std::make_shared<pk::PKCanvasView>();
        segmenter->points.clear();
        mount(solid(400, 300));
        const ui::Node& node = host->find(Query::kind("CanvasView"));
        host->setLaidOutSize(node, c.from);
        const double before = canvas->frame().width();
        ASSERT_EQ(before, c.from.width);

        // Zoomed in, scrolled to the middle.
        canvas->setZoomScale(c.zoom);
        // Half of what does not fit on the screen, in each direction; 0.375 is half of the
        // height's 0.75. At zoom 2 and 200 points wide, this is 100 and 75.
        canvas->setContentOffset({(c.zoom - 1) * before / 2, (c.zoom - 1) * before * 0.375});

        host->setLaidOutSize(node, c.to);
        const double after = c.to.width;
        ASSERT_EQ(canvas->frame().size, (cg::CGSize{after, after * 0.75}));
        EXPECT_EQ(canvas->zoomScale(), c.zoom) << "the zoom stays";
        EXPECT_EQ(canvas->contentSize(), (cg::CGSize{after * c.zoom, after * 0.75 * c.zoom}))
            << "the whole photo, zoomed";
        // The offset has to grow or shrink with the photo: going from 200 to 360 points at zoom 2
        // it moves from 100 to 180.
        EXPECT_NEAR(canvas->contentOffset().x, (c.zoom - 1) * after / 2, 1e-9)
            << "the middle is still shown";
        EXPECT_NEAR(canvas->contentOffset().y, (c.zoom - 1) * after * 0.375, 1e-9);

        // The visible point p shows the photo at (p + offset) / content size, for strokes and
        // taps alike: here both at a quarter of the way across the visible part, three quarters
        // down it.
        const cg::CGPoint visible{after * 0.25, after * 0.75 * 0.75};
        // At zoom 2 and 360 points wide, the visible point is 90, 202.5, the offset 180, 135 and
        // the content 720 by 540, which gives 0.375 and 0.625 of the photo.
        const cg::CGPoint photo{
            (visible.x + canvas->contentOffset().x) / canvas->contentSize().width,
            (visible.y + canvas->contentOffset().y) / canvas->contentSize().height};
        chooseTool(DrawingTool::draw(7.5));
        // Sent straight to the canvas, so the points are in its visible area and need no
        // conversion from the host's screen. Two points close together make a short dab.
        pk::drawStroke(*canvas, {visible, {visible.x + 2, visible.y}});
        settle([this] { return model->state.value().drawingHighlight.has_value(); });
        ASSERT_TRUE(model->drawingImage());
        auto mask = ci::CIContext().createCGImage(*model->drawingImage(), {0, 0, 400, 300});
        ASSERT_TRUE(mask);
        // Takes fractions of the photo, turns them into a row and a column of the 400 by 300 mask
        // and reads that pixel's alpha. Both fractions must stay below 1 or the index runs past
        // the mask.
        auto alpha = [&](double fx, double fy) {
            return int(mask->row(std::size_t(fy * 300))[std::size_t(fx * 400) * 4 + 3]);
        };
        // 0.0025 is one pixel of 400, a step along the stroke from its starting point.
        EXPECT_EQ(alpha(photo.x + 0.0025, photo.y), 255) << "marked where the finger went";
        // Twice and half the fraction are where the mark would land if a zoom of 2 were left out
        // or applied twice. The cap of 0.99 is needed because 0.625 doubled is 1.25, below the
        // last row.
        EXPECT_EQ(alpha(std::min(photo.x * 2, 0.99), std::min(photo.y * 2, 0.99)), 0);
        EXPECT_EQ(alpha(photo.x / 2, photo.y / 2), 0);

        chooseTool(DrawingTool::tap());
        pk::tap(*canvas, visible);
        settle([this] { return !segmenter->points.empty(); });
        // Exactly one point: the stroke drawn before must not have asked for a segment.
        ASSERT_EQ(segmenter->points.size(), 1u);
        // The segmenter is given photo pixels, so 0.375 and 0.625 arrive as 150 and 187.5.
        EXPECT_NEAR(segmenter->points[0].x, photo.x * 400, 1e-6) << "tapped where it was tapped";
        EXPECT_NEAR(segmenter->points[0].y, photo.y * 300, 1e-6);
    }
}

TEST_F(OverImageDrawingViewTest, ControlsFollowTheStateAndCallTheirOperations) {
    mount(solid(400, 300), false);
    EXPECT_FALSE(host->exists(Query::type<vx::FlowStageIndicatorView>())) << "no stages";
    EXPECT_FALSE(host->exists(Query::type<vx::SelectionOverlayView>()));
    EXPECT_FALSE(host->exists(Query::type<vx::ProgressCoverView>()));
    EXPECT_FALSE(host->canTap(Query::text("Continue")));
    // Undo can be tapped even with an empty history, so the model has to cope with a call that has
    // nothing to take back.
    EXPECT_TRUE(host->canTap(Query::key("undo")));
    host->tap(Query::key("undo")); // nothing to undo: nothing changes
    host->drain();
    EXPECT_FALSE(model->state.value().hasDrawing);
    // Each brush is a button named by its width, for those who cannot see the dots.
    std::vector<std::string> brushes;
    // Searching backwards from position 0 can only match at the start, so this keeps the buttons
    // whose label begins with that prefix.
    for (const auto& element : host->accessibilityElements())
        if (element.traits.contains(ui::AccessibilityTraits::isButton()) &&
            element.label.rfind("draw_tool_width", 0) == 0)
            brushes.push_back(element.label);
    EXPECT_EQ(brushes.size(), std::size(vx::kDrawToolWidths));

    // A tap with the tap tool offers candidates; "Move" resets the zoom before lifting.
    segmenter->masks = {
        ci::CIImage::constantColor(ci::CIColor::white())
            .cropped({100, 100, 50, 40})
            .composited(
                ci::CIImage::constantColor(ci::CIColor::clear()).cropped({0, 0, 400, 300}))};
    // The tap tool is selected from the start, so none is chosen here. The segmenter answers with
    // the same mask for any point, so the tap only has to land on the canvas.
    pk::tap(*host, {195, 146});
    settle([this] { return model->state.value().selections.has_value(); });
    ASSERT_TRUE(host->exists(Query::type<vx::SelectionOverlayView>()));
    // Zoomed and scrolled away from the defaults first; otherwise the reset checked after "Move"
    // would pass without anything having happened.
    canvas->setZoomScale(3);
    canvas->setContentOffset({50, 40});
    host->tap(Query::text("Move"));
    EXPECT_EQ(canvas->zoomScale(), 1);
    EXPECT_EQ(canvas->contentOffset(), (cg::CGPoint{0, 0}));
    ASSERT_TRUE(model->state.value().overlayImage);
    EXPECT_TRUE(host->exists(Query::type<vx::MovingOverlayView>()));
    EXPECT_TRUE(host->canTap(Query::text("Continue"))) << "the lifted place is marked";
    // Confirmed without a drag: even at an offset of zero the moving overlay is replaced by a
    // fixed one.
    host->tap(Query::label("confirm"));
    EXPECT_FALSE(host->exists(Query::type<vx::MovingOverlayView>()));
    EXPECT_TRUE(model->state.value().fixedOverlayImage);
    // The whole list is compared, so it also shows that the undo tapped earlier logged no event.
    EXPECT_EQ(analytics->names(), (std::vector<std::string>{"tap_segment_tap", "tap_segment_move",
                                                            "tap_segment_move_confirmed"}));

    host->tap(Query::key("undo"));
    host->drain();
    // A single undo removes the overlay and also the mark left where the object was lifted, so
    // there is nothing to continue with.
    EXPECT_FALSE(model->state.value().fixedOverlayImage);
    EXPECT_FALSE(host->canTap(Query::text("Continue")));
}

TEST_F(OverImageDrawingViewTest, EmptyCandidatesShowNoOverlayAndStagesShowInTheFlow) {
    mount(solid(400, 300), true);
    EXPECT_TRUE(host->exists(Query::type<vx::FlowStageIndicatorView>()));
    // A fully clear mask marks nothing and is dropped from the candidates. The list is then
    // present but empty, which is why the wait below asks only whether it has a value.
    segmenter->masks = {ci::CIImage::constantColor(ci::CIColor::clear()).cropped({0, 0, 400, 300})};
    pk::tap(*host, {100, 100});
    settle([this] { return model->state.value().selections.has_value(); });
    EXPECT_TRUE(model->state.value().selections->empty());
    // The overlay depends on there being a candidate to show, not just on the list being present.
    EXPECT_FALSE(host->exists(Query::type<vx::SelectionOverlayView>()));
}

} // namespace
