// How well a tap outlines objects nobody tuned for: the objects the tests have traced and shapes
// drawn here, pasted at random places and sizes onto the sample photos and onto plain, graded and
// textured grounds (tests/pipeline/segmentation/tap_cases.h), each tapped at a random point inside
// it, with the default models of the build's bundle loaded as the app loads them. A candidate is
// compared with the truth after it is shrunk back by the reach the app gives every mask.
//
//     bench_tap_quality [--cases N] [--seed S] [--photos DIR] [--bundle DIR] [--pictures DIR]
//                       [--only NAME] [--examples DIR]
//
// One row per case on stderr (its name, the three candidates' IoU, the largest's spill), then
//     bench tap_quality share=<fraction whose best IoU >= 0.75> flood=<fraction whose largest
//     candidate spills over 0.3> plain=<mean best IoU on the plain shapes> cases=<n>
// With --pictures, a PNG per case whose best IoU is under 0.75 or whose largest floods: the photo
// with the truth's outline (green), each candidate's (red, orange, yellow, small to large) and the
// tap (blue). With --examples, only a few scenes of the kinds a new user tries (a plain square, a
// lemon beside an orange, a van before a building, a road sign, the ball at a footballer's feet),
// one line and one such picture each, in DIR.
#include "pipeline/segmentation/core_ml_segment_anything.h"
#include "platform/concurrency/task_handle.h"
#include "tests/pipeline/segmentation/tap_cases.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

// A few scenes of the kinds a new user tries, each with its truth and tap: a plain blue square on a
// plain ground, a lemon beside an orange, a van before a building, a road sign, the ball at a
// footballer's feet.
std::vector<TapCase> exampleScenes(const PhotoSource& photos) {
    std::vector<TapCase> scenes;
    const auto blank = [](int width, int height, std::array<int, 3> colour) {
        Picture p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 4; ++k)
                    p.at(x, y)[k] = std::uint8_t(k < 3 ? colour[std::size_t(k)] : 255);
        return p;
    };
    const auto paint = [](TapCase& c, const std::function<bool(int, int)>& inside,
                          const std::function<std::array<int, 3>(int, int)>& colour, bool truth) {
        for (int y = 0; y < c.photo.height; ++y)
            for (int x = 0; x < c.photo.width; ++x)
                if (inside(x, y)) {
                    const auto rgb = colour(x, y);
                    for (int k = 0; k < 3; ++k)
                        c.photo.at(x, y)[k] = std::uint8_t(std::clamp(rgb[std::size_t(k)], 0, 255));
                    if (truth)
                        c.truth
                            .covered[std::size_t(y) * std::size_t(c.photo.width) + std::size_t(x)] =
                            true;
                }
    };
    const auto start = [&](const char* name, Picture photo) {
        TapCase c;
        c.name = name;
        c.photo = std::move(photo);
        c.truth = Coverage{c.photo.width, c.photo.height,
                           std::vector<bool>(std::size_t(c.photo.width) * c.photo.height)};
        return c;
    };
    {
        TapCase c = start("blue-square", blank(640, 480, {225, 222, 210}));
        paint(
            c, [](int x, int y) { return x >= 240 && x < 400 && y >= 160 && y < 320; },
            [](int, int) {
                return std::array<int, 3>{40, 80, 200};
            },
            true);
        c.tapX = 300, c.tapY = 220;
        scenes.push_back(std::move(c));
    }
    if (const Picture* orange = photos("orange.jpg")) {
        // The traced orange twice on a table, the left one turned lemon yellow, touching.
        TapCase c = start("lemon-beside-orange", blank(900, 500, {120, 85, 60}));
        const double scale = 0.8;
        for (int copy = 0; copy < 2; ++copy) {
            const double dx = copy == 0 ? 20 : 360, dy = 60;
            const Coverage where =
                filled(kOrangeOutline, c.photo.width, c.photo.height, scale, scale, dx, dy);
            paint(
                c, [&](int x, int y) { return where.at(x, y); },
                [&](int x, int y) {
                    const int sx = std::clamp(int((x - dx) / scale), 0, orange->width - 1);
                    const int sy = std::clamp(int((y - dy) / scale), 0, orange->height - 1);
                    const std::uint8_t* p = orange->at(sx, sy);
                    if (copy == 1)
                        return std::array<int, 3>{p[0], p[1], p[2]};
                    // Lemon: the orange's light, yellow.
                    const int light = (p[0] + p[1]) / 2;
                    return std::array<int, 3>{light + 40, light + 30, p[2] / 2};
                },
                copy == 0);
        }
        c.tapX = 190, c.tapY = 280;
        scenes.push_back(std::move(c));
    }
    if (const Picture* brick = photos("brick.png")) {
        // A white van (body, dark windows, black wheels) on a grey road before a brick building.
        TapCase c = start("van-before-building", blank(960, 640, {110, 110, 115}));
        paint(
            c, [](int, int y) { return y < 380; },
            [&](int x, int y) {
                const std::uint8_t* p = brick->at(x % brick->width, y % brick->height);
                return std::array<int, 3>{p[0], p[1], p[2]};
            },
            false);
        const auto body = [](int x, int y) {
            return (x >= 300 && x < 640 && y >= 300 && y < 470) ||
                   (x >= 520 && x < 640 && y >= 240 && y < 300);
        };
        const auto wheel = [](int x, int y) {
            const int a = (x - 360) * (x - 360) + (y - 470) * (y - 470);
            const int b = (x - 580) * (x - 580) + (y - 470) * (y - 470);
            return a <= 35 * 35 || b <= 35 * 35;
        };
        paint(
            c, [&](int x, int y) { return body(x, y) || wheel(x, y); },
            [&](int x, int y) {
                if (wheel(x, y))
                    return std::array<int, 3>{25, 25, 28};
                if (x >= 540 && x < 625 && y >= 255 && y < 310)
                    return std::array<int, 3>{50, 60, 75};
                return std::array<int, 3>{235, 236, 238};
            },
            true);
        c.tapX = 420, c.tapY = 380;
        scenes.push_back(std::move(c));
    }
    if (const Picture* rocket = photos("rocket.jpg")) {
        // A round sign (red rim, white face) on a grey pole, before a photo.
        TapCase c = start("road-sign", *rocket);
        const int cx = 160, cy = 160, r = 60;
        paint(
            c, [&](int x, int y) { return x >= cx - 5 && x < cx + 5 && y > cy && y < cy + 220; },
            [](int, int) {
                return std::array<int, 3>{130, 130, 135};
            },
            false);
        paint(
            c, [&](int x, int y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; },
            [&](int x, int y) {
                const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                return d <= (r - 12) * (r - 12) ? std::array<int, 3>{245, 245, 245}
                                                : std::array<int, 3>{200, 20, 30};
            },
            true);
        c.tapX = cx + 20, c.tapY = cy + 10;
        scenes.push_back(std::move(c));
    }
    if (const Picture* messi = photos("messi5.jpg")) {
        TapCase c = start("ball-at-feet", *messi);
        c.truth = filled(kFootballOutline, c.photo.width, c.photo.height);
        c.tapX = 362, c.tapY = 310;
        scenes.push_back(std::move(c));
    }
    return scenes;
}

// The candidates the segmenter offers for the case's tap, and their score against its truth.
TapScore tapped(vx::SegmentAnything& segmenter, const TapCase& c,
                std::vector<Coverage>& candidates) {
    concurrency::syncWait(segmenter.prepare(imageOf(c.photo)));
    const auto masks = concurrency::syncWait(segmenter.segment({c.tapX, c.tapY}));
    candidates.clear();
    for (const auto& mask : masks)
        candidates.push_back(coverageOf(mask));
    return scoreOf(candidates, c.truth);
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
    const char* examples = argument(argc, argv, "--examples", nullptr);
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
    if (examples) {
        fs::create_directories(examples);
        for (const TapCase& c : exampleScenes(photos)) {
            std::vector<Coverage> candidates;
            const TapScore score = tapped(*segmenter, c, candidates);
            std::printf("example %-22s iou=%.2f,%.2f,%.2f best=%.2f spill=%.2f\n", c.name.c_str(),
                        score.each[0], score.each[1], score.each[2], score.best, score.spill);
            writePicture(fs::path(examples) / ("tap-" + c.name + ".png"), c, candidates);
        }
        return 0;
    }
    int shared = 0, flooded = 0, plainCount = 0, measured = 0;
    double plainSum = 0;
    for (int index = 0; index < count; ++index) {
        const TapCase c = makeTapCase(seed, index, photos);
        if (c.truth.covered.empty() || (only && c.name.find(only) == std::string::npos))
            continue;
        std::vector<Coverage> candidates;
        const TapScore score = tapped(*segmenter, c, candidates);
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
