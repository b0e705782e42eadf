// One finished stroke merged into the mask editor's marked area, as the editor does after each
// stroke, against the same steps written with OpenCV. Ours is the editor's own model: the stroke
// (a 40-point curve of the middle pen, 30 points wide) is drawn on a canvas showing a 1920 x 1440
// working copy at 390 x 292.5 points; the model renders it, composites it into the marked area,
// empties the canvas and refreshes the highlight (fill and border bitmaps). The reference draws
// the same curve with cv::polylines (antialiased), takes the per-pixel max into the mask, and
// makes the highlight's fill and border with a threshold, an erosion and the colour blend.
//
//     bench_stroke_merge [--iterations N]
//
// prints the median and the 95th percentile per stroke of each side, then the summary line. Each
// side runs in its own child process, and the two take turns stroke by stroke.
#include "bench/bench_support.h"
#include "editing/maskeditor/over_image_drawing_view_model.h"
#include "platform/concurrency/main_executor.h"
#include "platform/ui/drawing/pk_canvas_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1440;
constexpr double kCanvasWidth = 390, kCanvasHeight = 292.5;
constexpr double kPenWidth = 30;
constexpr int kPoints = 40;

class NoEvents final : public vx::AnalyticsEventLogging {
public:
    void logEvent(const std::string&, const std::optional<vx::AnalyticsParameters>&) override {}
};

// Stroke i: a gentle wave across the photo, each stroke a little lower than the one before, in
// canvas points.
std::vector<cg::CGPoint> strokePoints(int i) {
    std::vector<cg::CGPoint> points;
    const double top = 30 + (i * 23) % 230;
    for (int k = 0; k < kPoints; ++k) {
        const double t = double(k) / (kPoints - 1);
        points.push_back({20 + 350 * t, top + 25 * std::sin(t * 6.283)});
    }
    return points;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, std::size_t(std::ceil(p * double(values.size())) - 1));
    return values[index];
}

void reportPercentiles(const char* side, const std::vector<double>& durations) {
    std::fprintf(stderr, "stroke_merge %s: median %.2f ms, p95 %.2f ms per stroke\n", side,
                 bench::median(durations), percentile(durations, 0.95));
}

bench::TimedSide ours() {
    auto photo = ci::CIImage::constantColor(ci::CIColor(0.4, 0.5, 0.6, 1))
                     .cropped({0, 0, double(kWidth), double(kHeight)});
    vx::OverImageDrawingViewModel::Dependencies d;
    d.backgroundImage = std::make_shared<vx::ConstantImage>(photo);
    d.onFinish = [](ci::CIImage, ci::CIImage) {};
    d.segmentAnythingProvider = [] { return std::shared_ptr<vx::SegmentAnything>(); };
    d.analytics = std::make_shared<NoEvents>();
    auto model = vx::OverImageDrawingViewModel::make(std::move(d));
    auto& main = concurrency::MainExecutor::shared();
    auto load = concurrency::spawnOnMain([model] { return model->load(); });
    while (!load.isDone())
        main.drain();

    auto canvas = std::make_shared<pk::PKCanvasView>();
    canvas->setFrame({0, 0, kCanvasWidth, kCanvasHeight});
    canvas->setContentSize({kCanvasWidth, kCanvasHeight});
    canvas->tool = pk::PKInkingTool(pk::PKInk::InkType::pen, ui::UIColor::systemRed(), kPenWidth);
    canvas->delegate = model;
    model->changeDrawingTool(vx::OverImageDrawingViewState::DrawingTool::draw(kPenWidth));

    auto stroke = std::make_shared<int>(0);
    return bench::timed([model, canvas, stroke] {
        auto& main = concurrency::MainExecutor::shared();
        const auto before = model->state.value().drawingHighlight;
        pk::drawStroke(*canvas, strokePoints((*stroke)++));
        // The merge is done when its highlight has replaced the one before: the main loop
        // sleeps until the highlight's last step is posted to it.
        const bool done = main.runUntil(
            [&] {
                const auto& now = model->state.value().drawingHighlight;
                return now && (!before || now->fill.owner() != before->fill.owner());
            },
            std::chrono::seconds(60));
        if (!done) {
            std::fprintf(stderr, "stroke_merge: no highlight after a stroke\n");
            std::exit(1);
        }
    });
}

struct Reference {
    cv::Mat mask{kHeight, kWidth, CV_8UC1, cv::Scalar(0)};
    cv::Mat fill, border;
};

void referenceStroke(Reference& r, int i) {
    const double scale = kWidth / kCanvasWidth;
    std::vector<cv::Point> points;
    // polylines takes fixed-point coordinates: 4 fractional bits.
    for (const auto& p : strokePoints(i))
        points.push_back({int(std::lround(p.x * scale * 16)), int(std::lround(p.y * scale * 16))});
    cv::Mat layer(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
    cv::polylines(layer, std::vector<std::vector<cv::Point>>{points}, false, cv::Scalar(255),
                  int(std::lround(kPenWidth * scale)), cv::LINE_AA, 4);
    cv::threshold(layer, layer, 9, 255, cv::THRESH_BINARY);
    cv::max(r.mask, layer, r.mask);

    // The highlight: the region at 0.55 of the colour, and a ring inside its edge fully opaque.
    const double radius = std::max(1.0, 0.005 * std::min(kWidth, kHeight));
    const int k = 2 * int(std::ceil(radius)) + 1;
    cv::Mat region, eroded, ring;
    cv::threshold(r.mask, region, 9, 255, cv::THRESH_BINARY);
    cv::erode(region, eroded, cv::getStructuringElement(cv::MORPH_ELLIPSE, {k, k}));
    cv::subtract(region, eroded, ring);
    const cv::Scalar red(255, 59, 48);
    cv::Mat fillAlpha;
    region.convertTo(fillAlpha, CV_8UC1, 0.55);
    std::vector<cv::Mat> fillPlanes{fillAlpha * (red[0] / 255), fillAlpha * (red[1] / 255),
                                    fillAlpha * (red[2] / 255), fillAlpha};
    cv::merge(fillPlanes, r.fill);
    std::vector<cv::Mat> borderPlanes{ring * (red[0] / 255), ring * (red[1] / 255),
                                      ring * (red[2] / 255), ring};
    cv::merge(borderPlanes, r.border);
}

bench::TimedSide reference() {
    auto r = std::make_shared<Reference>();
    auto stroke = std::make_shared<int>(0);
    return bench::timed([r, stroke] { referenceStroke(*r, (*stroke)++); });
}

} // namespace

int main(int argc, char** argv) {
    const int iterations = bench::iterationsArgument(argc, argv, 40);
    bench::Durations durations;
    const auto result = bench::alternate(iterations, ours, reference, &durations);
    reportPercentiles("ours", durations.ours);
    reportPercentiles("reference", durations.reference);
    bench::printSummary("stroke_merge", result.ours, result.reference);
    return 0;
}
