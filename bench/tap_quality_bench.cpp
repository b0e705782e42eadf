// How well a tap outlines objects nobody tuned for: the objects the tests have traced and shapes
// drawn here, pasted at random places and sizes onto the sample photos and onto plain, graded and
// textured grounds (tests/pipeline/segmentation/tap_cases.h), each tapped at a random point inside
// it, with the default models of the build's bundle loaded as the app loads them. A candidate is
// compared with the truth after it is shrunk back by the reach the app gives every mask.
//
//     bench_tap_quality [--cases N] [--seed S] [--photos DIR] [--bundle DIR] [--pictures DIR]
//                       [--only NAME]
//
// One row per case on stderr (its name, the three candidates' IoU, the largest's spill), then
//     bench tap_quality share=<fraction whose best IoU >= 0.75> flood=<fraction whose largest
//     candidate spills over 0.3> plain=<mean best IoU on the plain shapes> cases=<n>
// With --pictures, a PNG per case whose best IoU is under 0.75 or whose largest floods: the photo
// with the truth's outline (green), each candidate's (red, orange, yellow, small to large) and the
// tap (blue).
#include "pipeline/segmentation/core_ml_segment_anything.h"
#include "platform/concurrency/task_handle.h"
#include "tests/pipeline/segmentation/tap_cases.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vx::testing;

const char* argument(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

void drawOutline(cv::Mat& picture, const Coverage& mask, cv::Vec3b colour) {
    for (int y = 1; y + 1 < mask.height; ++y)
        for (int x = 1; x + 1 < mask.width; ++x)
            if (mask.at(x, y) && (!mask.at(x - 1, y) || !mask.at(x + 1, y) || !mask.at(x, y - 1) ||
                                  !mask.at(x, y + 1)))
                picture.at<cv::Vec3b>(y, x) = colour;
}

void writePicture(const fs::path& path, const TapCase& c, const std::vector<Coverage>& masks) {
    cv::Mat picture(c.photo.height, c.photo.width, CV_8UC3);
    for (int y = 0; y < c.photo.height; ++y)
        for (int x = 0; x < c.photo.width; ++x) {
            const std::uint8_t* p = c.photo.at(x, y);
            picture.at<cv::Vec3b>(y, x) = {p[2], p[1], p[0]};
        }
    const cv::Vec3b colours[] = {{0, 0, 255}, {0, 140, 255}, {0, 255, 255}};
    for (std::size_t i = 0; i < masks.size() && i < 3; ++i)
        drawOutline(picture, masks[i], colours[i]);
    drawOutline(picture, c.truth, {0, 220, 0});
    const int tx = int(c.tapX), ty = int(c.tapY);
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
            if (tx + dx >= 0 && ty + dy >= 0 && tx + dx < c.photo.width && ty + dy < c.photo.height)
                picture.at<cv::Vec3b>(ty + dy, tx + dx) = {255, 80, 0};
    cv::imwrite(path.string(), picture);
}

} // namespace

int main(int argc, char** argv) {
    // As the app runs (scripts/run.sh): the model runtime's threads wait passively.
    if (!std::getenv("OMP_WAIT_POLICY")) {
        setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
        execv("/proc/self/exe", argv);
    }
    const int count = std::atoi(argument(argc, argv, "--cases", "400"));
    const auto seed = std::uint32_t(std::strtoul(argument(argc, argv, "--seed", "1"), nullptr, 10));
    const fs::path photosDir = argument(argc, argv, "--photos", VX_SAMPLE_PHOTOS_DIR);
    const char* pictures = argument(argc, argv, "--pictures", nullptr);
    const char* only = argument(argc, argv, "--only", nullptr);
    if (pictures)
        fs::create_directories(pictures);

    std::map<std::string, std::unique_ptr<Picture>> loaded;
    const PhotoSource photos = [&](const std::string& name) -> const Picture* {
        auto found = loaded.find(name);
        if (found == loaded.end()) {
            auto picture = pictureOf(photosDir / name);
            found = loaded
                        .emplace(name,
                                 picture ? std::make_unique<Picture>(std::move(*picture)) : nullptr)
                        .first;
        }
        return found->second.get();
    };
    if (!photos(tapBackdrops().front())) {
        std::fprintf(stderr, "tap_quality: no photos in %s\n", photosDir.c_str());
        return 1;
    }

    foundation::Bundle bundle(argument(argc, argv, "--bundle", VX_BUNDLE_DIR));
    auto segmenter = vx::SegmentAnythingFactory(bundle).makeSegmentAnything();
    int shared = 0, flooded = 0, plainCount = 0, measured = 0;
    double plainSum = 0;
    for (int index = 0; index < count; ++index) {
        const TapCase c = makeTapCase(seed, index, photos);
        if (c.truth.covered.empty() || (only && c.name.find(only) == std::string::npos))
            continue;
        concurrency::syncWait(segmenter->prepare(imageOf(c.photo)));
        const auto masks = concurrency::syncWait(segmenter->segment({c.tapX, c.tapY}));
        std::vector<Coverage> candidates;
        for (const auto& mask : masks)
            candidates.push_back(coverageOf(mask));
        const TapScore score = scoreOf(candidates, c.truth);
        ++measured;
        shared += score.best >= 0.75;
        flooded += score.spill > 0.3;
        if (c.plain()) {
            ++plainCount;
            plainSum += score.best;
        }
        std::fprintf(stderr, "%-48s iou=%.2f,%.2f,%.2f best=%.2f spill=%.2f\n", c.name.c_str(),
                     score.each.size() > 0 ? score.each[0] : 0.0,
                     score.each.size() > 1 ? score.each[1] : 0.0,
                     score.each.size() > 2 ? score.each[2] : 0.0, score.best, score.spill);
        if (pictures && (score.best < 0.75 || score.spill > 0.3))
            writePicture(fs::path(pictures) / (c.name + ".png"), c, candidates);
    }
    std::printf("bench tap_quality share=%.3f flood=%.3f plain=%.3f cases=%d\n",
                measured ? double(shared) / measured : 0.0,
                measured ? double(flooded) / measured : 0.0,
                plainCount ? plainSum / plainCount : 0.0, measured);
    return 0;
}
