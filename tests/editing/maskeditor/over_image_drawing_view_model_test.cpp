// The mask editor's model: the working copy and the original size handed on, strokes merged at
// the working size and the canvas emptied, the eraser, candidates from Segment-Anything, marking,
// moving (with the y flip), undo, the events, and the failure paths ("No masks", "No CGImage").
#include "editing/maskeditor/over_image_drawing_view_model.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using concurrency::MainExecutor;
using DrawingTool = vx::OverImageDrawingViewState::DrawingTool;

// A constant colour has no bounds of its own; the crop gives the image its finite extent, with the
// origin at (0, 0).
ci::CIImage solid(double width, double height, ci::CIColor colour = {0.2, 0.4, 0.6, 1}) {
    return ci::CIImage::constantColor(colour).cropped({0, 0, width, height});
}

// A mask over the whole working copy, opaque inside `rect` (Core Image coordinates).
ci::CIImage maskOver(cg::CGRect rect, double width = 400, double height = 300) {
    // Cropping alone would leave an extent of just `rect`. Laying it over a clear image of the
    // full size keeps the mask as large as the working copy.
    return ci::CIImage::constantColor(ci::CIColor::white())
        .cropped(rect)
        .composited(solid(width, height, ci::CIColor::clear()));
}

// The alpha of `image` at pixel (x, y) counted from the top-left of `frame`.
int alphaAt(const ci::CIImage& image, double x, double yFromTop, cg::CGRect frame) {
    // Renders the whole frame and reads the fourth byte of the pixel. Bitmap rows run from the
    // top, so yFromTop needs no flip, although Core Image counts y upwards. A failed rendering
    // gives -1, which no alpha value equals, so checks for 0 as well as 255 fail.
    auto bitmap = ci::CIContext().createCGImage(image, frame);
    if (!bitmap)
        return -1;
    return bitmap->row(std::size_t(yFromTop))[std::size_t(x) * 4 + 3];
}

// Answers at once from what the test has set, whatever point it is asked about. Calls are recorded
// before a failure is thrown, so the counts include cancelled and failed ones. Cancellation is
// looked at before failure, so it wins when both flags are set.
class FakeSegmenter final : public vx::SegmentAnything {
public:
    concurrency::Task<void> prepare(ci::CIImage image) override {
        prepared.push_back(image.extent());
        // The extent has just been added, so a size of 1 means the first call. A second
        // preparation goes through with the flag still set.
        if (cancelPrepare && prepared.size() == 1)
            throw concurrency::CancellationError();
        if (failPrepare)
            throw std::runtime_error("prepare failed");
        co_return;
    }
    concurrency::Task<std::vector<ci::CIImage>> segment(cg::CGPoint point) override {
        points.push_back(point);
        if (cancelSegment)
            throw concurrency::CancellationError();
        if (failSegment)
            throw std::runtime_error("Not loaded");
        // Returns a copy of the member, so the same candidates come back on each tap until the
        // test changes them.
        co_return masks;
    }
    std::vector<cg::CGRect> prepared;
    std::vector<cg::CGPoint> points;
    std::vector<ci::CIImage> masks;
    bool failPrepare = false;
    bool failSegment = false;
    bool cancelPrepare = false; // the first preparation only
    bool cancelSegment = false;
};

class FailingImage final : public vx::LoadableImage {
public:
    concurrency::Task<ci::CIImage> load() override {
        // The co_return after the throw is never reached, but it makes the body a coroutine: the
        // error then travels through the task instead of leaving the call itself.
        throw std::runtime_error("Could not load transferable");
        co_return ci::CIImage();
    }
};

// A load cancelled the first time (the screen went away), then the photo.
class CancelledOnceImage final : public vx::LoadableImage {
public:
    concurrency::Task<ci::CIImage> load() override {
        // The count goes up before the throw: the first call sees 0 and is cancelled, the second
        // sees 1 and gives the photo, leaving `loads` at 2.
        if (loads++ == 0)
            throw concurrency::CancellationError();
        co_return solid(400, 300);
    }
    int loads = 0;
};

// Small bitmaps at once; counts what it is asked for.
class FakeGenerator final : public vx::OverlayHighlightGenerating {
public:
    concurrency::Task<vx::RenderedOverlayHighlight> generate(ci::CIImage mask, cg::CGColor,
                                                             double largestSide) override {
        ++calls;
        lastLargestSide = largestSide;
        // One opaque pixel of four bytes serves as both fill and border, for tests that ask
        // whether there is a highlight and not what it looks like.
        auto bitmap = *cg::CGImage::create(1, 1, 8, 32, 4, cg::CGColorSpace::sRGB(),
                                           cg::CGBitmapInfo{}, std::vector<std::uint8_t>(4, 255));
        co_return vx::RenderedOverlayHighlight{bitmap, bitmap};
    }
    int calls = 0;
    double lastLargestSide = 0;
};

// The real generator, counting what it is asked for.
class CountingGenerator final : public vx::OverlayHighlightGenerating {
public:
    concurrency::Task<vx::RenderedOverlayHighlight> generate(ci::CIImage mask, cg::CGColor colour,
                                                             double largestSide) override {
        ++wholes;
        co_return co_await real.generate(mask, colour, largestSide);
    }
    concurrency::Task<vx::RenderedOverlayHighlight> update(vx::RenderedOverlayHighlight previous,
                                                           cg::CGRect changed, ci::CIImage mask,
                                                           cg::CGColor colour,
                                                           double largestSide) override {
        ++updates;
        // The call goes to `real`, so if it makes a whole highlight of its own accord, `wholes`
        // does not count that. The counters show what the model asked for.
        co_return co_await real.update(previous, changed, mask, colour, largestSide);
    }
    vx::OverlayHighlightGenerator real;
    // Atomic because highlight work runs off the main thread while the test reads the counts.
    std::atomic<int> wholes{0}, updates{0};
};

struct Finished {
    ci::CIImage image;
    ci::CIImage mask;
};

// Ties a real canvas to the model through its delegate, with fakes for segmenter, generator and
// analytics. A test makes the model, loads it, sizes the canvas and then draws or taps. Work
// posted to the main thread runs only when the test drains the executor, which the helpers do
// after their action; a test that calls the model directly must drain by itself before checking
// what comes later.
class OverImageDrawingViewModelTest : public ::testing::Test {
protected:
    // The model goes first, then what it left on the main queue is run while the fixture's members
    // still exist: the callbacks given to the model hold a bare `this`.
    void TearDown() override {
        model.reset();
        MainExecutor::shared().drain();
    }

    void makeModel(std::shared_ptr<vx::LoadableImage> photo, bool withSegmenter = true,
                   std::optional<ci::CIImage> initial = std::nullopt) {
        vx::OverImageDrawingViewModel::Dependencies d;
        d.backgroundImage = std::move(photo);
        d.initialDrawingImage = std::move(initial);
        d.onFinish = [this](ci::CIImage image, ci::CIImage mask) {
            finished.push_back({std::move(image), std::move(mask)});
        };
        // The provider keeps the segmenter that was set when the model was made; replacing the
        // member later would not reach an existing model.
        auto s = segmenter;
        d.segmentAnythingProvider = [this, s,
                                     withSegmenter]() -> std::shared_ptr<vx::SegmentAnything> {
            // Asks answered with nullptr are counted as well.
            ++providerCalls;
            return withSegmenter ? s : nullptr;
        };
        d.analytics = analytics;
        d.continueButtonText = "Continue";
        // The choice is made here, so a test that wants another generator must set
        // `highlightGenerator` before making the model.
        model = vx::OverImageDrawingViewModel::make(
            std::move(d), highlightGenerator ? highlightGenerator : generator);
        // The canvas is shared by the models a test makes in turn; setting the delegate again
        // hands its strokes to the newest one.
        canvas->delegate = model;
    }

    // Runs a coroutine on the main executor from the test's own thread, draining the queue while
    // it waits, since nothing else would move the work along. The final get() rethrows what the
    // body threw, so a test can expect an exception from load() or tap(). The drain before it runs
    // what the body posted last.
    void run(std::function<concurrency::Task<void>()> body) {
        auto handle = concurrency::spawnOnMain(std::move(body));
        vx::testing::waitUntil([&] { return handle.isDone(); },
                               [] { MainExecutor::shared().drain(); });
        MainExecutor::shared().drain();
        ASSERT_TRUE(handle.isDone());
        handle.get();
    }

    void load() {
        // The closure holds its own reference, so the model outlives the task even if the member
        // is replaced.
        auto m = model;
        run([m] { return m->load(); });
    }
    void tap(double x, double y) {
        auto m = model;
        run([m, x, y] { return m->tap({x, y}); });
    }

    // A 400 × 300 photo shown on a 200 × 150 point canvas: two pixels a point.
    void loadSmallPhoto(bool withSegmenter = true) {
        makeModel(std::make_shared<vx::ConstantImage>(solid(400, 300)), withSegmenter);
        load();
        canvas->setFrame({0, 0, 200, 150});
        canvas->setContentSize({200, 150});
    }

    // Width and points are in canvas points, so 10 here covers 20 pixels of the small photo. The
    // pen is set straight on the canvas and overrides the width given to DrawingTool::draw.
    // Whether the stroke paints or erases depends on the model's tool, not on this pen.
    void stroke(std::vector<cg::CGPoint> points, double width = 10) {
        canvas->tool = pk::PKInkingTool(pk::PKInk::InkType::pen, ui::UIColor::systemRed(), width);
        pk::drawStroke(*canvas, points);
        MainExecutor::shared().drain();
    }

    // Needs a marked area, as the optional is dereferenced unchecked. The fixed frame fits the
    // photo of loadSmallPhoto.
    int drawnAlpha(double x, double yFromTop) {
        return alphaAt(*model->drawingImage(), x, yFromTop, {0, 0, 400, 300});
    }

    std::vector<std::string> events() const { return analytics->names(); }

    std::shared_ptr<FakeSegmenter> segmenter = std::make_shared<FakeSegmenter>();
    std::shared_ptr<FakeGenerator> generator = std::make_shared<FakeGenerator>();
    // In place of `generator` when set.
    std::shared_ptr<vx::OverlayHighlightGenerating> highlightGenerator;
    std::shared_ptr<vx::testing::RecordingEventLogger> analytics =
        std::make_shared<vx::testing::RecordingEventLogger>();
    std::shared_ptr<pk::PKCanvasView> canvas = std::make_shared<pk::PKCanvasView>();
    std::shared_ptr<vx::OverImageDrawingViewModel> model;
    std::vector<Finished> finished;
    int providerCalls = 0;
};

TEST_F(OverImageDrawingViewModelTest, WorksOnACopyOfAtMost1920AndFinishesAtTheOriginalSize) {
    struct Case {
        double width, height, workingWidth, workingHeight;
    };
    // 4000 × 3000 is scaled by 1920 / 4000 = 0.48 to 1920 × 1440. The smaller photo is not
    // enlarged, and one whose longer side is exactly 1920 stays as it is, so the limit is
    // inclusive.
    for (const Case c :
         {Case{4000, 3000, 1920, 1440}, Case{1000, 800, 1000, 800}, Case{1080, 1920, 1080, 1920}}) {
        // Fixture and segmenter live through all cases, so each one starts by clearing what the
        // last recorded.
        finished.clear();
        segmenter->prepared.clear();
        const ci::CIImage initial = solid(c.width, c.height, ci::CIColor::white());
        makeModel(std::make_shared<vx::ConstantImage>(solid(c.width, c.height)), true, initial);
        EXPECT_TRUE(model->state.value().isLoading);
        EXPECT_EQ(model->state.value().continueButtonText, "Continue");
        load();
        const auto& s = model->state.value();
        EXPECT_FALSE(s.isLoading);
        ASSERT_TRUE(s.backgroundImage);
        EXPECT_EQ(s.backgroundImage->extent(), cg::CGRect(0, 0, c.workingWidth, c.workingHeight));
        ASSERT_EQ(segmenter->prepared.size(), 1u) << "prepared on the working copy";
        EXPECT_EQ(segmenter->prepared[0].size, s.backgroundImage->extent().size);
        EXPECT_TRUE(s.hasDrawing) << "the initial drawing is scaled onto the working copy";
        EXPECT_EQ(model->drawingImage()->extent().size, s.backgroundImage->extent().size);
        EXPECT_TRUE(s.drawingHighlight) << "its highlight follows right after the load";
        EXPECT_EQ(generator->lastLargestSide, std::max(c.workingWidth, c.workingHeight));

        // The way back undoes the scaling: in the first case image and mask go from 1920 × 1440 to
        // 4000 × 3000.
        model->finish();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].image.extent().size, (cg::CGSize{c.width, c.height}));
        EXPECT_EQ(finished[0].mask.extent().size, (cg::CGSize{c.width, c.height}));
    }
    EXPECT_TRUE(events().empty()) << "loading sends nothing";
}

TEST_F(OverImageDrawingViewModelTest, LoadsOnceAndAskTheProviderOnce) {
    loadSmallPhoto();
    // The photo is already there from loadSmallPhoto, so this second load must not prepare the
    // segmenter again.
    load();
    EXPECT_EQ(segmenter->prepared.size(), 1u);
    // The fake has no masks here, so the first tap leaves no candidates on show and the second is
    // not spent on dismissing them. Even so the provider is asked a single time over load and
    // taps.
    tap(0.5, 0.5);
    tap(0.5, 0.5);
    EXPECT_EQ(providerCalls, 1);
}

TEST_F(OverImageDrawingViewModelTest, APhotoThatCannotLoadLeavesAQuietEditor) {
    makeModel(std::make_shared<FailingImage>());
    load();
    const auto& s = model->state.value();
    EXPECT_FALSE(s.isLoading);
    EXPECT_FALSE(s.backgroundImage);
    canvas->setFrame({0, 0, 200, 150});
    canvas->setContentSize({200, 150});
    model->changeDrawingTool(DrawingTool::draw(30));
    stroke({{10, 10}, {100, 100}});
    EXPECT_FALSE(model->drawingImage()) << "strokes are ignored without a photo";
    // A stroke that was not merged is left on the canvas; it is emptied when the model has taken
    // the stroke.
    EXPECT_EQ(canvas->drawing().strokes.size(), 1u);
    model->changeDrawingTool(DrawingTool::tap());
    tap(0.5, 0.5);
    // The tap is reported before the missing photo stops it, and no failure event follows.
    EXPECT_EQ(events(), (std::vector<std::string>{"tap_segment_tap"}));
    EXPECT_TRUE(segmenter->points.empty());
    model->finish();
    EXPECT_TRUE(finished.empty());
}

TEST_F(OverImageDrawingViewModelTest, ACancelledLoadIsNoFailureAndTheNextShowingLoadsThePhoto) {
    auto photo = std::make_shared<CancelledOnceImage>();
    makeModel(photo);
    // run() would rethrow an error that load() let out, so this plain call also checks that the
    // cancellation ends inside the model.
    load();
    EXPECT_FALSE(model->state.value().backgroundImage);
    EXPECT_TRUE(segmenter->prepared.empty()) << "nothing prepared for a load that never ended";
    load();
    EXPECT_EQ(photo->loads, 2) << "the photo is asked for again";
    const auto& s = model->state.value();
    EXPECT_FALSE(s.isLoading);
    ASSERT_TRUE(s.backgroundImage) << "the editor has its photo";
    EXPECT_EQ(s.backgroundImage->extent(), cg::CGRect(0, 0, 400, 300));
    EXPECT_EQ(segmenter->prepared.size(), 1u);
    EXPECT_TRUE(events().empty());
}

TEST_F(OverImageDrawingViewModelTest, APreparationCancelledWithTheScreenLoadsAgainNextTime) {
    segmenter->cancelPrepare = true;
    makeModel(std::make_shared<vx::ConstantImage>(solid(400, 300)));
    load();
    EXPECT_FALSE(model->state.value().backgroundImage) << "the load stopped with its screen";
    load();
    // The fake records the extent before it throws, so 2 stands for the cancelled preparation and
    // the one that went through.
    EXPECT_EQ(segmenter->prepared.size(), 2u) << "the next showing prepares again";
    EXPECT_FALSE(model->state.value().isLoading);
    EXPECT_TRUE(model->state.value().backgroundImage);
    EXPECT_TRUE(events().empty());
}

TEST_F(OverImageDrawingViewModelTest, StrokeIsMergedWhereTheFingerWentAndTheCanvasEmptied) {
    loadSmallPhoto();
    model->changeDrawingTool(DrawingTool::draw(30));
    // Content points (50, 75) to (150, 75), 10 points wide: pixels 100 to 300 on row 150.
    stroke({{50, 75}, {100, 75}, {150, 75}});
    // Has to hold before the pixel checks, because drawnAlpha dereferences the image.
    ASSERT_TRUE(model->drawingImage());
    EXPECT_TRUE(canvas->drawing().strokes.empty()) << "the canvas holds no merged stroke";
    EXPECT_TRUE(model->state.value().hasDrawing);
    EXPECT_EQ(model->drawingImage()->extent(), cg::CGRect(0, 0, 400, 300));
    // Ten points are 20 pixels, so the stroke covers rows 140 to 160. Its round caps add 10 pixels
    // at each end, reaching back to x = 90. Row 170 and pixel (50, 50) lie outside.
    EXPECT_EQ(drawnAlpha(200, 150), 255);
    EXPECT_EQ(drawnAlpha(95, 150), 255) << "the round cap";
    EXPECT_EQ(drawnAlpha(200, 140), 255);
    EXPECT_EQ(drawnAlpha(200, 170), 0);
    EXPECT_EQ(drawnAlpha(50, 50), 0);
    EXPECT_TRUE(model->state.value().drawingHighlight);

    // A second stroke adds to the first.
    stroke({{100, 20}, {100, 40}});
    // The second stroke runs down column 200 from row 40 to 80. Row 150 belongs to the first one
    // and shows that merging adds instead of replacing.
    EXPECT_EQ(drawnAlpha(200, 60), 255);
    EXPECT_EQ(drawnAlpha(200, 150), 255);
}

TEST_F(OverImageDrawingViewModelTest, ZoomedCanvasMergesAtTheSamePlaceOfThePhoto) {
    loadSmallPhoto();
    model->changeDrawingTool(DrawingTool::draw(7.5));
    // The maximum is raised first because, as in UIKit, the zoom scale is held to it.
    canvas->maximumZoomScale = 10;
    canvas->setZoomScale(2);
    canvas->setContentSize({400, 300});
    // The offset is in zoomed points: (100 + 100) / 2 = 100 and (50 + 100) / 2 = 75 give the
    // content point, and two pixels a point give (200, 150).
    canvas->setContentOffset({100, 100});
    // Visible (100, 50) is content (100, 75): pixel (200, 150).
    stroke({{100, 50}, {104, 50}});
    EXPECT_EQ(drawnAlpha(201, 150), 255);
    // This pixel would be hit if the content point (100, 75) were taken for a pixel without
    // scaling.
    EXPECT_EQ(drawnAlpha(100, 75), 0);
}

TEST_F(OverImageDrawingViewModelTest, StrokesWithTheTapToolChangeNothing) {
    // No tool is chosen, so this relies on the model starting with the tap tool.
    loadSmallPhoto();
    stroke({{50, 75}, {150, 75}});
    EXPECT_FALSE(model->drawingImage());
    EXPECT_FALSE(model->state.value().hasDrawing);
}

TEST_F(OverImageDrawingViewModelTest, EraserStrokesRemovePaint) {
    loadSmallPhoto();
    model->changeDrawingTool(DrawingTool::draw(30));
    // Twenty points wide: rows 130 to 170, from x = 100 to 300. The eraser below runs down column
    // 200 and takes out x = 190 to 210, so (140, 150) stays marked.
    stroke({{50, 75}, {150, 75}}, 20);
    model->changeDrawingTool(DrawingTool::erase());
    stroke({{100, 50}, {100, 100}}, 10);
    EXPECT_TRUE(canvas->drawing().strokes.empty());
    EXPECT_EQ(drawnAlpha(200, 150), 0) << "rubbed out";
    EXPECT_EQ(drawnAlpha(140, 150), 255) << "kept beside the eraser";
    EXPECT_TRUE(model->state.value().hasDrawing);
}

TEST_F(OverImageDrawingViewModelTest, EraserBeforeAnythingIsMarkedIsNeverMergedAsPaintLater) {
    loadSmallPhoto();
    model->changeDrawingTool(DrawingTool::erase());
    stroke({{20, 20}, {60, 20}});
    EXPECT_FALSE(model->drawingImage());
    EXPECT_TRUE(canvas->drawing().strokes.empty()) << "erasing nothing leaves nothing behind";
    model->changeDrawingTool(DrawingTool::draw(30));
    stroke({{150, 120}, {160, 120}});
    ASSERT_TRUE(model->drawingImage());
    // The paint covers pixels 300 to 320 on row 240. The next check looks at (80, 40), in the
    // middle of the eraser's path, which a leftover eraser stroke would have marked along with the
    // new paint.
    EXPECT_EQ(drawnAlpha(310, 240), 255);
    EXPECT_EQ(drawnAlpha(80, 40), 0) << "where the eraser went stays unmarked";
}

TEST_F(OverImageDrawingViewModelTest, AStrokeThatCannotBeRenderedStaysOnTheCanvas) {
    loadSmallPhoto();
    model->changeDrawingTool(DrawingTool::draw(30));
    canvas->setContentSize({0, 0}); // nothing to map the stroke onto: "No CGImage"
    stroke({{50, 75}, {150, 75}});
    EXPECT_FALSE(model->drawingImage());
    // Failing to render must not cost the user the stroke: it is cleared from the canvas only once
    // it is part of the marked area.
    EXPECT_EQ(canvas->drawing().strokes.size(), 1u);
}

TEST_F(OverImageDrawingViewModelTest, TapOffersTheCandidatesWithOpaquePixels) {
    loadSmallPhoto();
    // The clear mask comes first on purpose. It is dropped, and the ids count the candidates that
    // remain, so they are 0 and 1 and not 1 and 2.
    segmenter->masks = {solid(400, 300, ci::CIColor::clear()), maskOver({100, 100, 50, 40}),
                        maskOver({200, 50, 20, 80})};
    tap(0.25, 0.5);
    // The tap is given as fractions of the photo: 0.25 × 400 = 100 and 0.5 × 300 = 150.
    ASSERT_EQ(segmenter->points.size(), 1u);
    EXPECT_EQ(segmenter->points[0], (cg::CGPoint{100, 150})) << "working pixels from the top left";
    const auto& s = model->state.value();
    EXPECT_FALSE(s.isLoading);
    ASSERT_TRUE(s.selections);
    ASSERT_EQ(s.selections->size(), 2u);
    EXPECT_EQ((*s.selections)[0].id, 0);
    EXPECT_TRUE((*s.selections)[0].isSelected);
    EXPECT_EQ((*s.selections)[1].id, 1);
    EXPECT_FALSE((*s.selections)[1].isSelected);
    // The thumbnail frames the box grown to a square: 50 × 40 grows to 85 × 68, side 85.
    EXPECT_EQ((*s.selections)[0].image.extent().size, (cg::CGSize{85, 85}));

    model->changeSelection(1);
    EXPECT_TRUE((*model->state.value().selections)[1].isSelected);
    EXPECT_FALSE((*model->state.value().selections)[0].isSelected);
    // Despite its name, this adds the selected segment to the marked area, the part to be taken
    // out of the photo, and closes the candidates. It sends no event, as the list at the end
    // shows.
    model->deleteSelection();
    EXPECT_FALSE(model->state.value().selections);
    ASSERT_TRUE(model->drawingImage());
    // The second mask spans y 50 to 130 counted upwards, which is rows 170 to 250 from the top, so
    // (210, 200) is inside. Pixel (120, 180) belongs to the first mask, which was not selected.
    EXPECT_EQ(drawnAlpha(210, 200), 255) << "the second mask returned is marked";
    EXPECT_EQ(drawnAlpha(120, 180), 0);
    EXPECT_TRUE(model->state.value().hasDrawing);
    EXPECT_EQ(events(),
              (std::vector<std::string>{"tap_segment_tap", "tap_segment_selection_changed"}));
}

TEST_F(OverImageDrawingViewModelTest, TapWhileCandidatesAreOnShowOnlyDismissesThem) {
    loadSmallPhoto();
    segmenter->masks = {maskOver({100, 100, 50, 40})};
    tap(0.5, 0.5);
    // The second tap is used up by closing the candidates: neither the segmenter nor the analytics
    // hears of it.
    tap(0.5, 0.5);
    EXPECT_FALSE(model->state.value().selections);
    EXPECT_EQ(segmenter->points.size(), 1u);
    EXPECT_EQ(events(), (std::vector<std::string>{"tap_segment_tap"}));
    model->changeSelection(0);
    EXPECT_EQ(events().back(), "tap_segment_selection_changed") << "sent even with none on show";
}

TEST_F(OverImageDrawingViewModelTest, FailedTapsReportAndLeaveNoCandidates) {
    struct Case {
        const char* what;
        bool withSegmenter;
        bool failSegment;
        std::vector<ci::CIImage> masks;
    };
    const Case cases[] = {
        {"no segmenter", false, false, {}},
        {"segmenter fails", true, true, {}},
        {"no masks", true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaced before loadSmallPhoto, because the model takes its logger when it is made. Each
        // case thus starts with an empty list of events and a new model.
        analytics = std::make_shared<vx::testing::RecordingEventLogger>();
        segmenter->failSegment = c.failSegment;
        segmenter->masks = c.masks;
        loadSmallPhoto(c.withSegmenter);
        tap(0.5, 0.5);
        EXPECT_FALSE(model->state.value().isLoading);
        EXPECT_FALSE(model->state.value().selections);
        EXPECT_EQ(events(),
                  (std::vector<std::string>{"tap_segment_tap", "tap_segment_tap_failed"}));
    }
}

TEST_F(OverImageDrawingViewModelTest, ACancelledTapIsPassedOnWithoutAFailure) {
    loadSmallPhoto();
    segmenter->cancelSegment = true;
    // Unlike a cancelled load, which the model keeps to itself, a cancelled tap throws out to the
    // caller; run() rethrows it from the task's handle. The loading flag must be cleared on that
    // way out too.
    EXPECT_THROW(tap(0.5, 0.5), concurrency::CancellationError);
    EXPECT_FALSE(model->state.value().isLoading);
    EXPECT_FALSE(model->state.value().selections);
    EXPECT_EQ(events(), (std::vector<std::string>{"tap_segment_tap"}));
}

TEST_F(OverImageDrawingViewModelTest, MasksWithoutOpaquePixelsGiveAnEmptyList) {
    loadSmallPhoto();
    segmenter->masks = {solid(400, 300, ci::CIColor::clear())};
    tap(0.5, 0.5);
    // Masks came back but all were clear, so the list is present and empty. When the segmenter
    // returns no masks at all, there is no list.
    ASSERT_TRUE(model->state.value().selections);
    EXPECT_TRUE(model->state.value().selections->empty());
    EXPECT_FALSE(model->state.value().isLoading);
}

TEST_F(OverImageDrawingViewModelTest, TapsWithDrawingToolsDoNothing) {
    loadSmallPhoto();
    for (auto tool : {DrawingTool::draw(30), DrawingTool::erase()}) {
        model->changeDrawingTool(tool);
        // The tool is checked before anything else happens, so not even the tap event is sent.
        tap(0.5, 0.5);
    }
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(segmenter->points.empty());
}

TEST_F(OverImageDrawingViewModelTest, MovedSegmentLiesAtTheOffsetWithYDownwards) {
    loadSmallPhoto();
    segmenter->masks = {maskOver({100, 100, 50, 40})};
    tap(0.3, 0.6);
    // Lifting does two things at once: the segment becomes an overlay with its bounds as fractions
    // of the photo, and the place it came from is marked.
    model->moveSelection();
    const auto& lifted = model->state.value();
    ASSERT_TRUE(lifted.overlayImage);
    ASSERT_TRUE(lifted.overlayBounds);
    // Top edge 140 in Core Image coordinates is 160 from the top of 300.
    EXPECT_EQ(*lifted.overlayBounds, cg::CGRect(100.0 / 400, 160.0 / 300, 50.0 / 400, 40.0 / 300));
    // The segment covers columns 100 to 150 and rows 160 to 200 from the top, so (120, 180) is
    // inside it.
    EXPECT_EQ(drawnAlpha(120, 180), 255) << "the original place is marked";
    EXPECT_FALSE(lifted.selections);

    // The offset is in working pixels with y downwards. Columns 100 to 150 become 130 to 180 and
    // rows 160 to 200 become 180 to 220, so (135, 185) is inside the dropped segment and (105,
    // 165) is not.
    model->confirmMove(30, 20); // right and down
    const auto& dropped = model->state.value();
    EXPECT_FALSE(dropped.overlayImage);
    EXPECT_FALSE(dropped.overlayBounds);
    ASSERT_TRUE(dropped.fixedOverlayImage);
    EXPECT_EQ(dropped.fixedOverlayImage->extent(), cg::CGRect(0, 0, 400, 300));
    const cg::CGRect frame(0, 0, 400, 300);
    EXPECT_EQ(alphaAt(*dropped.fixedOverlayImage, 135, 185, frame), 255) << "moved by (30, 20)";
    EXPECT_EQ(alphaAt(*dropped.fixedOverlayImage, 105, 165, frame), 0);
    EXPECT_EQ(drawnAlpha(120, 180), 255) << "the original place stays marked";

    // The result keeps the dropped segment unerased.
    model->finish();
    ASSERT_EQ(finished.size(), 1u);
    // Column 120 is in the old place but left of the dropped segment, which starts at 130, so it
    // stays marked in the result. Pixel (145, 195) lies in both; there the segment wins and the
    // mask is clear.
    EXPECT_EQ(alphaAt(finished[0].mask, 120, 180, frame), 255);
    EXPECT_EQ(alphaAt(finished[0].mask, 145, 195, frame), 0) << "where the segment now lies";
    EXPECT_EQ(events(), (std::vector<std::string>{"tap_segment_tap", "tap_segment_move",
                                                  "tap_segment_move_confirmed"}));
}

TEST_F(OverImageDrawingViewModelTest, CancelMoveRestoresTheMarkedAreaWithoutAnUndoStep) {
    loadSmallPhoto();
    segmenter->masks = {maskOver({100, 100, 50, 40})};
    tap(0.3, 0.6);
    model->moveSelection();
    model->changeDrawingTool(DrawingTool::draw(30));
    EXPECT_TRUE(model->state.value().overlayImage) << "a tool change keeps the lifted segment";
    // The lift has marked the original place. Cancelling must take that mark away and leave no
    // undo step, or a later undo would step back over a move that never took place.
    model->cancelMove();
    MainExecutor::shared().drain();
    EXPECT_FALSE(model->state.value().overlayImage);
    EXPECT_FALSE(model->drawingImage());
    EXPECT_FALSE(model->state.value().hasDrawing);
    EXPECT_FALSE(model->undoManager().canUndo());
    EXPECT_EQ(events().back(), "tap_segment_move_cancelled");
}

TEST_F(OverImageDrawingViewModelTest, PaintOverAMovedSegmentCutsItOut) {
    loadSmallPhoto();
    segmenter->masks = {maskOver({100, 100, 50, 40})};
    tap(0.3, 0.6);
    model->moveSelection();
    // A zero offset drops the segment where it was, on columns 100 to 150 and rows 160 to 200.
    model->confirmMove(0, 0);
    model->changeDrawingTool(DrawingTool::draw(30));
    // Eight points are 16 pixels, so with its caps the stroke covers about columns 112 to 136 and
    // rows 172 to 188. Pixel (145, 165) is in the segment but clear of the stroke and must
    // survive.
    stroke({{60, 90}, {64, 90}}, 8); // pixels around (124, 180), inside the segment
    EXPECT_EQ(alphaAt(*model->state.value().fixedOverlayImage, 124, 180, {0, 0, 400, 300}), 0);
    EXPECT_EQ(alphaAt(*model->state.value().fixedOverlayImage, 145, 165, {0, 0, 400, 300}), 255);
}

TEST_F(OverImageDrawingViewModelTest, UndoStepsBackThroughStrokesDeletesAndMoves) {
    loadSmallPhoto();
    model->changeDrawingTool(DrawingTool::draw(30));
    stroke({{20, 20}, {30, 20}});
    stroke({{180, 130}, {190, 130}});
    model->changeDrawingTool(DrawingTool::tap());
    segmenter->masks = {maskOver({100, 100, 50, 40})};
    // The same mask is used for the delete and then for the move, so both mark the same pixels.
    // Undoing the move may take away only its own mark, which needs the earlier area back as a
    // whole; clearing the segment's pixels would not do.
    tap(0.3, 0.6);
    model->deleteSelection();
    MainExecutor::shared().drain();
    tap(0.3, 0.6);
    model->moveSelection();
    // Lifting and dropping together make one undo step. With two strokes and the delete that gives
    // the four steps undone below.
    model->confirmMove(100, 0);
    MainExecutor::shared().drain();

    model->undo(); // the move: the dropped segment goes; the delete's mark stays
    MainExecutor::shared().drain();
    EXPECT_FALSE(model->state.value().fixedOverlayImage);
    EXPECT_EQ(drawnAlpha(120, 180), 255) << "still marked by the delete before the move";

    model->undo(); // the delete
    MainExecutor::shared().drain();
    EXPECT_EQ(drawnAlpha(120, 180), 0);
    // The second stroke lies on row 260 between columns 360 and 380, the first on row 40 between
    // columns 40 and 60. Checking both shows which strokes are still there.
    EXPECT_EQ(drawnAlpha(370, 260), 255);

    model->undo(); // the second stroke
    MainExecutor::shared().drain();
    EXPECT_EQ(drawnAlpha(370, 260), 0);
    EXPECT_EQ(drawnAlpha(50, 40), 255);

    model->undo(); // the first stroke
    MainExecutor::shared().drain();
    EXPECT_FALSE(model->drawingImage());
    EXPECT_FALSE(model->state.value().hasDrawing);
    EXPECT_FALSE(model->state.value().drawingHighlight);

    model->undo(); // nothing left: nothing changes
    MainExecutor::shared().drain();
    EXPECT_FALSE(model->drawingImage());
}

TEST_F(OverImageDrawingViewModelTest, UndoWhileASegmentIsLiftedPutsItBackFirst) {
    loadSmallPhoto();
    model->changeDrawingTool(DrawingTool::draw(30));
    stroke({{20, 20}, {30, 20}});
    model->changeDrawingTool(DrawingTool::tap());
    segmenter->masks = {maskOver({100, 100, 50, 40})};
    tap(0.3, 0.6);
    model->moveSelection();
    ASSERT_TRUE(model->state.value().overlayImage);

    // A single call does both: it puts the lifted segment back, then undoes the stroke. If the
    // lift's mark were left, drawingImage would still have a value.
    model->undo();
    MainExecutor::shared().drain();
    const auto& s = model->state.value();
    EXPECT_FALSE(s.overlayImage) << "no lifted overlay over the restored drawing";
    EXPECT_FALSE(s.overlayBounds);
    EXPECT_FALSE(model->drawingImage()) << "the stroke is undone and the lift's mark gone";
    EXPECT_FALSE(s.hasDrawing);

    // Confirming afterwards finds no move to drop.
    model->confirmMove(10, 10);
    EXPECT_FALSE(model->state.value().fixedOverlayImage);
}

TEST_F(OverImageDrawingViewModelTest, ManyStrokesKeepEveryMarkThroughTheFlatCopy) {
    loadSmallPhoto();
    model->changeDrawingTool(DrawingTool::draw(30));
    // Rows are 13 points or 26 pixels apart and each stroke is 12 pixels wide, which leaves gaps
    // of 14. No stroke can hide the loss of its neighbour.
    for (int i = 0; i < 10; ++i)
        stroke({{20, 10.0 + 13 * i}, {40, 10.0 + 13 * i}}, 6);
    // Gives the worker at least 100 ms and drains in between, as the finished copy is put in place
    // on the main thread. The checks below hold whether or not it has arrived.
    for (int i = 0; i < 50; ++i) { // the flat copy is made off the main thread
        MainExecutor::shared().drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(drawnAlpha(60, 20 + 26 * i), 255) << "stroke " << i;
    EXPECT_EQ(drawnAlpha(300, 150), 0);
    // Undo has to work across the flat copy: row 254 of the last stroke goes, while row 228 of the
    // one before it stays.
    model->undo();
    MainExecutor::shared().drain();
    EXPECT_EQ(drawnAlpha(60, 20 + 26 * 9), 0) << "the last stroke undone";
    EXPECT_EQ(drawnAlpha(60, 20 + 26 * 8), 255);
}

TEST_F(OverImageDrawingViewModelTest, EachStrokeRepaintsTheHighlightAsAWholeGenerationShowsIt) {
    auto counting = std::make_shared<CountingGenerator>();
    highlightGenerator = counting;
    loadSmallPhoto();
    // Tells a new highlight from the old one by the object that owns the fill's pixels. `before`
    // is a shared pointer and not a bare address: it keeps the old pixels alive, so a new bitmap
    // cannot turn up at the same address and pass for the old one.
    auto settled = [&](const std::shared_ptr<const void>& before) {
        return vx::testing::waitUntil(
            [&] {
                const auto& shown = model->state.value().drawingHighlight;
                return shown && shown->fill.owner() != before;
            },
            [] { MainExecutor::shared().drain(); });
    };
    auto bytes = [](const cg::CGImage& image) {
        return std::vector<std::uint8_t>(image.bytes().begin(), image.bytes().end());
    };
    // The reference is a highlight made from nothing out of the current marked area, at the
    // photo's larger side of 400. A repaint of part of the highlight has to match it in each byte,
    // also outside the part that changed.
    auto expectWholeHighlight = [&](const std::string& step) {
        const auto& shown = model->state.value().drawingHighlight;
        ASSERT_TRUE(shown) << step;
        const vx::RenderedOverlayHighlight whole =
            concurrency::syncWait(vx::OverlayHighlightGenerator().generate(
                *model->drawingImage(), vx::highlightCGColour(), 400));
        // Compared inside EXPECT_TRUE so that a failure names the step instead of printing the
        // bytes.
        EXPECT_TRUE(bytes(shown->fill) == bytes(whole.fill)) << step << ": fill";
        EXPECT_TRUE(bytes(shown->border) == bytes(whole.border)) << step << ": border";
    };
    struct Step {
        const char* name;
        DrawingTool tool;
        std::vector<cg::CGPoint> points;
        double width;
    } steps[] = {
        {"a wave across the photo",
         DrawingTool::draw(30),
         {{20, 70}, {60, 50}, {100, 80}, {140, 60}, {180, 75}},
         12},
        {"a stroke crossing it", DrawingTool::draw(30), {{100, 20}, {104, 130}}, 8},
        {"a stroke over the photo's corner", DrawingTool::draw(30), {{190, 140}, {215, 160}}, 10},
        {"the eraser through the crossing", DrawingTool::erase(), {{80, 60}, {120, 90}}, 6},
    };
    for (const Step& step : steps) {
        model->changeDrawingTool(step.tool);
        const auto& shown = model->state.value().drawingHighlight;
        // Null before the first stroke, when there is no highlight yet; settled() then waits for
        // the first one to appear. It must be taken before drawing, or the new highlight could be
        // mistaken for the old.
        const std::shared_ptr<const void> before = shown ? shown->fill.owner() : nullptr;
        stroke(step.points, step.width);
        // Each highlight is awaited before the next stroke is drawn. The exact counts below depend
        // on that, as each stroke then asks for one making.
        ASSERT_TRUE(settled(before)) << step.name;
        expectWholeHighlight(step.name);
    }
    // Past the flat copy of the marked area.
    model->changeDrawingTool(DrawingTool::draw(30));
    for (int i = 0; i < 10; ++i) {
        const std::shared_ptr<const void> before =
            model->state.value().drawingHighlight->fill.owner();
        stroke({{30.0 + 15 * i, 120}, {35.0 + 15 * i, 140}}, 5);
        ASSERT_TRUE(settled(before)) << "short stroke " << i;
    }
    expectWholeHighlight("after the flat copy");
    EXPECT_EQ(counting->wholes, 1) << "only the first stroke's highlight is made whole";
    // Four steps and ten short strokes make 14 requests: the first is whole, as there is nothing
    // to repaint, and the other 13 are updates.
    EXPECT_EQ(counting->updates, 13);

    // An undone stroke changes the marked area anywhere: made whole.
    const std::shared_ptr<const void> before = model->state.value().drawingHighlight->fill.owner();
    model->undo();
    ASSERT_TRUE(settled(before));
    expectWholeHighlight("undone");
    EXPECT_EQ(counting->wholes, 2);
}

// The marked area as one more Core Image layer per change gives it, on a 400 × 300 working copy
// shown at 200 × 150 points: each stroke's own rendering of the pixels it reaches, thresholded at
// 10, laid over the marked area in white or cut out of it; a candidate's mask laid over it.
class LayeredMarks {
public:
    // Repeats the stroke on a canvas of its own with the same size and pen, so what it renders is
    // what the model's canvas would give. Nothing of the model's own merging is used, which keeps
    // the comparison independent.
    void stroke(const std::vector<cg::CGPoint>& points, double width, bool erase) {
        pk::PKCanvasView canvas;
        canvas.setFrame({0, 0, 200, 150});
        canvas.setContentSize({200, 150});
        canvas.tool = pk::PKInkingTool(pk::PKInk::InkType::pen, ui::UIColor::systemRed(), width);
        pk::drawStroke(canvas, points);
        // Turns the stroke's bounds into whole pixels: two a point, rounded outwards, with one
        // more pixel on each side, held within the photo. Bounds from x = 20.3 to 60.7 give
        // floor(40.6) - 1 = 39 and ceil(121.4) + 1 = 123.
        const cg::CGRect b = canvas.drawing().bounds();
        const double x0 = std::clamp(std::floor(b.minX() * 2) - 1, 0.0, 400.0);
        const double y0 = std::clamp(std::floor(b.minY() * 2) - 1, 0.0, 300.0);
        const double x1 = std::clamp(std::ceil(b.maxX() * 2) + 1, 0.0, 400.0);
        const double y1 = std::clamp(std::ceil(b.maxY() * 2) + 1, 0.0, 300.0);
        // The rectangle goes back to points and is rendered at scale 2, so bitmap pixels fall
        // exactly on working pixels.
        auto bitmap = canvas.drawing().image({x0 / 2, y0 / 2, (x1 - x0) / 2, (y1 - y0) / 2}, 2);
        ASSERT_TRUE(bitmap);
        std::vector<std::uint8_t> bytes(bitmap->bytes().begin(), bitmap->bytes().end());
        // Touches just the alpha bytes: 9 becomes 0 and 10 becomes 255. Colours can stay, since
        // the compositing below uses this image for its alpha alone.
        for (std::size_t i = 3; i < bytes.size(); i += 4)
            bytes[i] = bytes[i] >= 10 ? 255 : 0;
        // The bitmap's lower edge is y1 rows from the top, which is 300 - y1 in Core Image's
        // upward count. For y1 = 100 the image moves up by 200.
        const ci::CIImage rendered =
            ci::CIImage(*cg::CGImage::create(bitmap->width(), bitmap->height(), 8, 32,
                                             bitmap->width() * 4, cg::CGColorSpace::sRGB(),
                                             bitmap->bitmapInfo(), std::move(bytes)))
                .transformed(cg::CGAffineTransform::translation(x0, 300 - y1));
        // The state before the change is kept, including "no image" before the first one, so
        // undoing everything leads back to nothing marked.
        history.push_back(image);
        if (erase) {
            // Keeps the marked area where the stroke is transparent. There must be an area
            // already, as the optional is dereferenced unchecked, so a sequence may not begin with
            // an erase.
            image = *ci::filters::sourceOutCompositing(*image, rendered);
            return;
        }
        const ci::CIImage layer =
            *ci::filters::sourceInCompositing(solid(400, 300, ci::CIColor::white()), rendered);
        // The first layer is laid over a clear image of the full size; otherwise the extent would
        // be that of the stroke.
        image = layer.composited(image ? *image : solid(400, 300, ci::CIColor::clear()));
    }
    void mark(const ci::CIImage& mask) {
        history.push_back(image);
        image = image ? mask.composited(*image) : mask;
    }
    void undo() {
        // Needs an earlier change that has not been undone, as back() on an empty history is
        // undefined.
        image = history.back();
        history.pop_back();
    }
    std::optional<ci::CIImage> image;
    std::vector<std::optional<ci::CIImage>> history;
};

TEST_F(OverImageDrawingViewModelTest, TheMarkedAreaIsWhatLayeringEveryChangeGives) {
    auto counting = std::make_shared<CountingGenerator>();
    highlightGenerator = counting;
    loadSmallPhoto();
    LayeredMarks layered;
    auto bytesOf = [](const ci::CIImage& image) {
        auto bitmap = ci::CIContext().createCGImage(image, {0, 0, 400, 300});
        return bitmap ? std::vector<std::uint8_t>(bitmap->bytes().begin(), bitmap->bytes().end())
                      : std::vector<std::uint8_t>();
    };
    auto bytes = [](const cg::CGImage& image) {
        return std::vector<std::uint8_t>(image.bytes().begin(), image.bytes().end());
    };
    // Works out the expected area and highlight once, waits until the model shows them, then
    // checks again piece by piece. The second round matters when the wait runs out: it tells which
    // part differs.
    auto expectSame = [&](const std::string& step) {
        std::optional<vx::RenderedOverlayHighlight> whole;
        std::vector<std::uint8_t> area;
        if (layered.image) {
            whole = concurrency::syncWait(vx::OverlayHighlightGenerator().generate(
                *layered.image, vx::highlightCGColour(), 400));
            area = bytesOf(*layered.image);
        }
        auto settled = [&] {
            // Whether there is a marked area at all has to agree first, since the lines below
            // dereference both images. With nothing marked on either side there is nothing more to
            // wait for.
            if (bool(model->drawingImage()) != bool(layered.image))
                return false;
            if (!layered.image)
                return true;
            const auto& shown = model->state.value().drawingHighlight;
            return shown && bytesOf(*model->drawingImage()) == area &&
                   bytes(shown->fill) == bytes(whole->fill) &&
                   bytes(shown->border) == bytes(whole->border);
        };
        // What runs off the main thread (the highlight, a flat copy) comes in its own time: the
        // state is waited for, and what still differs after a bound only a fault reaches is told.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!settled() && std::chrono::steady_clock::now() < deadline) {
            MainExecutor::shared().drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(bool(model->drawingImage()), bool(layered.image)) << step;
        if (!layered.image)
            return;
        // Checked apart from the bytes, which are rendered in a fixed 400 × 300 frame and would
        // not show a wrong extent.
        EXPECT_EQ(model->drawingImage()->extent(), layered.image->extent()) << step;
        EXPECT_TRUE(bytesOf(*model->drawingImage()) == area) << step << ": the marked area";
        const auto& shown = model->state.value().drawingHighlight;
        ASSERT_TRUE(shown) << step;
        EXPECT_TRUE(bytes(shown->fill) == bytes(whole->fill)) << step << ": fill";
        EXPECT_TRUE(bytes(shown->border) == bytes(whole->border)) << step << ": border";
    };
    struct Step {
        const char* name;
        enum { paint, erase, mark, undo } kind;
        std::vector<cg::CGPoint> points;
        double width = 0;
    } steps[] = {
        {"a wave", Step::paint, {{20, 70}, {60, 50}, {100, 80}, {140, 60}, {180, 75}}, 12},
        {"a crossing stroke", Step::paint, {{100, 20}, {104, 130}}, 8},
        {"the eraser through both", Step::erase, {{80, 60}, {120, 90}}, 6},
        {"paint over the photo's corner", Step::paint, {{190, 140}, {215, 160}}, 10},
        {"a candidate marked", Step::mark, {}},
        {"paint over the candidate", Step::paint, {{60, 100}, {90, 110}}, 9},
        {"the eraser over the candidate", Step::erase, {{65, 95}, {70, 140}}, 5},
        {"paint after the flat copy", Step::paint, {{10, 10}, {40, 12}}, 4},
        {"undo the paint", Step::undo, {}},
        {"undo the eraser", Step::undo, {}},
        {"undo the paint over the candidate", Step::undo, {}},
        {"undo the candidate", Step::undo, {}},
        {"paint after the undos", Step::paint, {{150, 30}, {160, 60}}, 14},
    };
    // The order carries the test: strokes come before and after a candidate, the four undos go
    // back past that candidate, and a last stroke shows that painting goes on correctly from a
    // restored area. Each undo takes one step from both sides, so the two histories stay in line.
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::paint:
        case Step::erase:
            model->changeDrawingTool(step.kind == Step::paint ? DrawingTool::draw(30)
                                                              : DrawingTool::erase());
            stroke(step.points, step.width);
            layered.stroke(step.points, step.width, step.kind == Step::erase);
            break;
        case Step::mark:
            model->changeDrawingTool(DrawingTool::tap());
            // The model gets the mask by way of a tap and the candidate's selection, the layered
            // copy gets it directly. The tap tool has to be on, or the tap would be ignored.
            segmenter->masks = {maskOver({100, 100, 50, 40})};
            tap(0.3, 0.6);
            model->deleteSelection();
            layered.mark(maskOver({100, 100, 50, 40}));
            break;
        case Step::undo:
            model->undo();
            layered.undo();
            break;
        }
        expectSame(step.name);
    }
}

// Holds the highlight's making until the test opens it, so that a flat copy of the marked area
// can replace the recipe the highlight is being made of.
class HeldGenerator final : public vx::OverlayHighlightGenerating {
public:
    concurrency::Task<vx::RenderedOverlayHighlight> generate(ci::CIImage mask, cg::CGColor colour,
                                                             double largestSide) override {
        co_await hold();
        co_return co_await real.generate(mask, colour, largestSide);
    }
    concurrency::Task<vx::RenderedOverlayHighlight> update(vx::RenderedOverlayHighlight previous,
                                                           cg::CGRect changed, ci::CIImage mask,
                                                           cg::CGColor colour,
                                                           double largestSide) override {
        co_await hold();
        co_return co_await real.update(previous, changed, mask, colour, largestSide);
    }
    // Must be called before the highlight to be held is asked for, as hold() looks at the promise
    // when it starts. One closing holds one making: get_future may be called once for each
    // promise.
    void close() { held = std::make_shared<std::promise<void>>(); }
    // Lets the held making go on, and by dropping the promise lets later ones pass without
    // stopping. Without an earlier close() it does nothing.
    void open() {
        if (held)
            held->set_value();
        held.reset();
    }
    // Raised on a worker thread and read by the test on its own, hence atomic. It is 0 both before
    // a making has reached the wait and after it has left.
    std::atomic<int> waiting{0};

private:
    concurrency::Task<void> hold() {
        if (!held)
            co_return;
        // Taken before the change of thread, so the worker waits on its own handle and does not
        // touch `held`, which open() resets meanwhile.
        std::shared_future<void> opened = held->get_future().share();
        // The wait blocks its thread, so it must not be on the main one, which the test goes on
        // draining while the highlight is held.
        co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
        ++waiting;
        opened.wait();
        --waiting;
    }
    std::shared_ptr<std::promise<void>> held;
    vx::OverlayHighlightGenerator real;
};

// A stroke over a candidate's mask lays one more layer over a recipe; its flat copy then replaces
// the recipe off the main thread. A highlight made of the recipe that arrives after the flat copy
// must not be the base that later strokes repaint only where they go.
TEST_F(OverImageDrawingViewModelTest,
       AHighlightOfTheRecipeArrivingAfterItsFlatCopyIsMadeAgainWhole) {
    auto held = std::make_shared<HeldGenerator>();
    highlightGenerator = held;
    loadSmallPhoto();
    auto wait = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            MainExecutor::shared().drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    auto bytes = [](const cg::CGImage& image) {
        return std::vector<std::uint8_t>(image.bytes().begin(), image.bytes().end());
    };
    // Compares with a highlight made whole from the marked area of this moment, so it also turns
    // true when an outdated highlight has been replaced. It is false while either is missing.
    auto highlightIsWhole = [&] {
        const auto& shown = model->state.value().drawingHighlight;
        if (!shown || !model->drawingImage())
            return false;
        const vx::RenderedOverlayHighlight whole =
            concurrency::syncWait(vx::OverlayHighlightGenerator().generate(
                *model->drawingImage(), vx::highlightCGColour(), 400));
        return bytes(shown->fill) == bytes(whole.fill) &&
               bytes(shown->border) == bytes(whole.border);
    };

    model->changeDrawingTool(DrawingTool::draw(30));
    stroke({{20, 70}, {60, 50}, {100, 80}}, 12);
    ASSERT_TRUE(wait(highlightIsWhole));
    model->changeDrawingTool(DrawingTool::tap());
    segmenter->masks = {maskOver({100, 100, 50, 40})};
    tap(0.3, 0.6);
    model->deleteSelection();
    ASSERT_TRUE(wait(highlightIsWhole));

    // Closed only after the earlier highlights have settled, so the next stroke's is the one that
    // is caught.
    held->close();
    model->changeDrawingTool(DrawingTool::draw(30));
    // Over the candidate: a layer over the recipe. Drawn without draining the main thread, so
    // that the recipe is read before its flat copy, made off the main thread, can replace it.
    canvas->tool = pk::PKInkingTool(pk::PKInk::InkType::pen, ui::UIColor::systemRed(), 9);
    pk::drawStroke(*canvas, {{60, 100}, {90, 110}});
    // Kept so that the swap can be seen: the flat copy shows the same pixels but is another image,
    // which isIdenticalTo tells apart.
    const ci::CIImage recipe = *model->drawingImage();
    // Waits until the making has started and is stopped on the worker. The swap that follows then
    // falls while the highlight is still under way.
    ASSERT_TRUE(wait([&] { return held->waiting.load() == 1; }));
    ASSERT_TRUE(wait([&] { return !model->drawingImage()->isIdenticalTo(recipe); }))
        << "the flat copy replaced the recipe";
    held->open();
    // Zero means that the making has left the wait, not that its highlight has arrived. The last
    // check therefore waits once more.
    ASSERT_TRUE(wait([&] { return held->waiting.load() == 0; }));

    // Strokes after it repaint the highlight where they go; all of it must be the flat copy's.
    stroke({{10, 10}, {40, 12}}, 4);
    // Both strokes keep away from the candidate. Were they repainted onto an outdated base, the
    // wrong pixels around the candidate would stay and the check below would run out of time.
    stroke({{150, 30}, {160, 60}}, 14);
    EXPECT_TRUE(wait(highlightIsWhole));
}

TEST_F(OverImageDrawingViewModelTest, FinishDoesNothingWhileNothingIsMarked) {
    loadSmallPhoto();
    // With nothing marked there is no mask to hand on, so onFinish is not called, even though the
    // photo is loaded.
    model->finish();
    EXPECT_TRUE(finished.empty());
}

} // namespace
