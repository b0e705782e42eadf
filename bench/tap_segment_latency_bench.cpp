// How long a tap takes to show its candidates on a 4032 × 3024 photo with the default models of
// the build's bundle, run as the app runs them (the segmenter's `segment`: the prompt, the
// decoder, the masks stretched to the photo, blurred and cleaned), on two cores. The photo is
// prepared once; each sample photo with a traced tap is stretched to 4032 × 3024 and tapped
// there, several times.
//
//     bench_tap_segment_latency [--iterations N] [--photos DIR] [--bundle DIR]
//
// One row per tap on stderr, then
//     bench tap_segment_latency median_ms=<all taps> max_ms=<slowest tap's median> taps=<n>
//     cores=2
#include "bench/bench_support.h"
#include "pipeline/segmentation/core_ml_segment_anything.h"
#include "platform/concurrency/task_handle.h"
#include "tests/pipeline/segmentation/tap_cases.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 4032, kHeight = 3024;

struct Tap {
    const char* photo;
    double x, y; // in the photo's own pixels
};

// Taps of the tests on objects of several kinds: a cup, a person, fruit, a drawn fish, a coin.
const Tap kTaps[] = {{"coffee.png", 300, 225},  {"astronaut.png", 100, 400},
                     {"apple.jpg", 250, 300},   {"HappyFish.jpg", 165, 110},
                     {"coins.png", 333, 55},    {"messi5.jpg", 362, 310},
                     {"chelsea.png", 250, 180}, {"basketball1.png", 90, 250}};

vx::testing::Picture stretched(const vx::testing::Picture& photo) {
    vx::testing::Picture large{kWidth, kHeight,
                               std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4)};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int sx = std::min(photo.width - 1, int((x + 0.5) * photo.width / kWidth));
            const int sy = std::min(photo.height - 1, int((y + 0.5) * photo.height / kHeight));
            std::copy(photo.at(sx, sy), photo.at(sx, sy) + 4, large.at(x, y));
        }
    return large;
}

} // namespace

int main(int argc, char** argv) {
    // Two cores of those this runs on, and the model runtime's threads to match, waiting
    // passively as the app's do (scripts/run.sh); both are read when the runtime loads, hence
    // the fresh start.
    if (!std::getenv("VX_TAP_LATENCY_CHILD")) {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        sched_getaffinity(0, sizeof cores, &cores);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &cores)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        sched_setaffinity(0, sizeof two, &two);
        setenv("VX_TAP_LATENCY_CHILD", "1", 1);
        setenv("OMP_NUM_THREADS", "2", 1);
        setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
        execv("/proc/self/exe", argv);
    }
    const int iterations = bench::iterationsArgument(argc, argv, 5);
    std::string photos = VX_SAMPLE_PHOTOS_DIR, bundleDir = VX_BUNDLE_DIR;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--photos") == 0)
            photos = argv[i + 1];
        if (std::strcmp(argv[i], "--bundle") == 0)
            bundleDir = argv[i + 1];
    }
    foundation::Bundle bundle(bundleDir);
    auto segmenter = vx::SegmentAnythingFactory(bundle).makeSegmentAnything();
    std::vector<double> all, slowest;
    for (const Tap& tap : kTaps) {
        const auto photo = vx::testing::pictureOf(photos + "/" + tap.photo);
        if (!photo)
            continue;
        concurrency::syncWait(segmenter->prepare(vx::testing::imageOf(stretched(*photo))));
        const cg::CGPoint point = {tap.x * kWidth / photo->width, tap.y * kHeight / photo->height};
        const std::vector<double> durations = bench::timeRuns(iterations, [&] {
            const auto masks = concurrency::syncWait(segmenter->segment(point));
            if (masks.size() != 3) {
                std::fprintf(stderr, "tap_segment_latency: %zu masks, not 3\n", masks.size());
                std::exit(1);
            }
        });
        all.insert(all.end(), durations.begin(), durations.end());
        slowest.push_back(bench::median(durations));
        std::fprintf(stderr, "%-16s median_ms=%.0f\n", tap.photo, slowest.back());
    }
    if (all.empty()) {
        std::fprintf(stderr, "tap_segment_latency: no photos in %s\n", photos.c_str());
        return 1;
    }
    std::printf("bench tap_segment_latency median_ms=%.0f max_ms=%.0f taps=%zu cores=2\n",
                bench::median(all), *std::max_element(slowest.begin(), slowest.end()),
                slowest.size());
    return 0;
}
