// The whole person search on a 4032 × 3024 photo of two people (basketball1.png from the sample
// photos, scaled up): the default person model's run and every person's mask rendered at the
// photo's size, as the people step gets them. The reference does the classical job with OpenCV
// 4.6: the frontal and profile face cascades (`CascadeClassifier::detectMultiScale`, the profile
// one on the mirrored photo too), each face widened into a person's box, and `grabCut` seeded by
// that box over the box and a margin of half its size around it. Each side runs in its own child
// process, the two taking turns run by run.
//
//     bench_person_search [--iterations N] [--ours-only]
//
// With --ours-only, only our side runs, in this process (for a profiler), and each run's time is
// printed on stderr. Otherwise it prints how many people each side found on stderr, then one line:
//     bench person_search ratio=<ours/reference> ours_ms=<median> ref_ms=<median>
//     ours_peak_mb=<n> ref_peak_mb=<n>
#include "bench/bench_support.h"
#include "pipeline/segmentation/yolact_matched_person_masking.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPhotoWidth = 4032, kPhotoHeight = 3024;

// Whether the sides search the photo at its own size instead of at 4032 × 3024.
bool gSmallPhoto = false;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string photoPath() {
    const char* photos = std::getenv("VX_SAMPLE_PHOTOS");
    return std::string(photos ? photos : VX_SAMPLE_PHOTOS_DIR) + "/basketball1.png";
}

// ---- Ours ------------------------------------------------------------------------------------

bench::TimedSide ours() {
    const auto small = ci::CIImage::fromFile(photoPath());
    if (!small) {
        std::fprintf(stderr, "person_search: %s is missing (scripts/install-deps.sh)\n",
                     photoPath().c_str());
        std::exit(1);
    }
    // The photo at full size, rendered once so that the search reads pixels, not a recipe.
    const double width = gSmallPhoto ? small->extent().width() : kPhotoWidth;
    const double height = gSmallPhoto ? small->extent().height() : kPhotoHeight;
    const auto scaled = small->transformed(cg::CGAffineTransform::scale(
        width / small->extent().width(), height / small->extent().height()));
    auto photo =
        std::make_shared<ci::CIImage>(*ci::CIContext().createCGImage(scaled, scaled.extent()));
    auto bundle = std::make_shared<foundation::Bundle>(VX_BUNDLE_DIR);
    auto masking = std::make_shared<vx::YolactMatchedPersonMasking>(*bundle);
    auto found = std::make_shared<std::size_t>(0);
    // The masking reads the bundle it was made with at every search: the closure keeps it.
    return {[=, kept = bundle] {
                const auto start = Clock::now();
                const std::vector<vx::Mask> masks = masking->personMasks(*photo);
                for (const vx::Mask& mask : masks)
                    if (!ci::CIContext().createCGImage(mask.image, mask.image.extent()))
                        std::exit(1);
                *found = masks.size();
                return msSince(start);
            },
            [=] { std::fprintf(stderr, "person_search: ours found %zu people\n", *found); }};
}

// ---- Reference (OpenCV 4.6) ------------------------------------------------------------------

bench::TimedSide reference() {
    const cv::Mat small = cv::imread(photoPath());
    if (small.empty())
        std::exit(1);
    auto photo = std::make_shared<cv::Mat>();
    if (gSmallPhoto)
        *photo = small.clone();
    else
        cv::resize(small, *photo, {kPhotoWidth, kPhotoHeight}, 0, 0, cv::INTER_LINEAR);
    auto frontal = std::make_shared<cv::CascadeClassifier>(std::string(VX_CASCADES_DIR) +
                                                           "/haarcascade_frontalface_default.xml");
    auto profile = std::make_shared<cv::CascadeClassifier>(std::string(VX_CASCADES_DIR) +
                                                           "/haarcascade_profileface.xml");
    if (frontal->empty() || profile->empty())
        std::exit(1);
    auto found = std::make_shared<std::size_t>(0);
    return {
        [=] {
            const auto start = Clock::now();
            cv::Mat grey, mirrored;
            cv::cvtColor(*photo, grey, cv::COLOR_BGR2GRAY);
            cv::equalizeHist(grey, grey);
            std::vector<cv::Rect> faces, side, other;
            frontal->detectMultiScale(grey, faces, 1.1, 3, 0, {36, 36});
            profile->detectMultiScale(grey, side, 1.1, 3, 0, {36, 36});
            cv::flip(grey, mirrored, 1);
            profile->detectMultiScale(mirrored, other, 1.1, 3, 0, {36, 36});
            for (const cv::Rect& r : other)
                side.push_back({grey.cols - r.x - r.width, r.y, r.width, r.height});
            faces.insert(faces.end(), side.begin(), side.end());
            const cv::Rect frame(0, 0, photo->cols, photo->rows);
            std::vector<cv::Mat> masks;
            for (const cv::Rect& face : faces) {
                // The face widened into a person (head, shoulders and body below it).
                const cv::Rect person =
                    cv::Rect(face.x - int(0.9 * face.width), face.y - int(0.3 * face.height),
                             int(2.8 * face.width), int(6.9 * face.height)) &
                    frame;
                const cv::Rect around =
                    cv::Rect(person.x - person.width / 2, person.y - person.height / 2,
                             person.width * 2, person.height * 2) &
                    frame;
                cv::Mat labels, background, foreground;
                cv::grabCut((*photo)(around), labels, person - around.tl(), background, foreground,
                            3, cv::GC_INIT_WITH_RECT);
                cv::Mat mask = cv::Mat::zeros(photo->size(), CV_8U);
                mask(around).setTo(255, (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD));
                masks.push_back(mask);
            }
            *found = masks.size();
            return msSince(start);
        },
        [=] { std::fprintf(stderr, "person_search: the reference found %zu people\n", *found); }};
}

} // namespace

int main(int argc, char** argv) {
    // As the app runs (scripts/run.sh): the model runtime's OpenMP threads wait passively.
    if (!std::getenv("OMP_WAIT_POLICY")) {
        setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
        execv("/proc/self/exe", argv);
    }
    const int runs = bench::iterationsArgument(argc, argv, 3);
    if (argc > 1 && std::string(argv[argc - 1]) == "--ours-only") {
        for (const bool smallPhoto : {false, true}) {
            gSmallPhoto = smallPhoto;
            const bench::TimedSide side = ours();
            std::vector<double> times;
            for (int i = 0; i <= runs; ++i) {
                times.push_back(side.run());
                std::fprintf(stderr, "person_search%s run %d: %.1f ms\n",
                             smallPhoto ? "_small" : "", i, times.back());
            }
            side.finish();
            times.erase(times.begin()); // the first run warms the runtime
            std::fprintf(stderr, "person_search%s: ours %.1f ms on the median\n",
                         smallPhoto ? "_small" : "", bench::median(times));
        }
        return 0;
    }
    const bench::Comparison result = bench::alternate(runs, ours, reference);
    bench::printSummary("person_search", result.ours, result.reference);
    gSmallPhoto = true;
    const bench::Comparison small = bench::alternate(runs, ours, reference);
    bench::printSummary("person_search_small", small.ours, small.reference);
    return 0;
}
