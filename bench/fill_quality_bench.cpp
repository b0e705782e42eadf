// How well the default on-device model fills a hole, against the classical fills at hand: the
// former default (push-pull), OpenCV's inpaint (Telea, Navier-Stokes) and the contrib module's
// xphoto::inpaint (fast frequency-selective reconstruction, shift-map), and G'MIC's multi-scale
// patch fill (inpaint_matchpatch, run as the gmic program when it is installed). Holes of five
// shapes are
// cut into each photo at its working size where the truth is known (a disc, a bar, a standing
// ellipse, a standing person's silhouette and a thin stroke across the photo's strongest straight
// edge), and each method's fill is scored inside the hole:
//   - texture: the luminance gradient energy of the fill inside the hole over that of the truth
//     in the same hole (a smooth wash scores far below 1, invented edges and patch borders above
//     it; the truth scores 1);
//   - seam: the gradient energy on the hole's border (a band two pixels wide across it) over that
//     of the same ring (a visible seam scores above 1);
//   - PSNR and SSIM against the truth;
// The photo itself is scored too ("truth"), for the texture and seam a faithful fill would get.
//   - the time of one fill (for the models: load and run, as an erase does).
// Each photo where the person model (the build's bundle, loaded as the app loads it) finds people
// is also erased as the app erases them: the photo and the people's masks packed at the working
// size by the app's own steps, once alone ("erase") and once with a brush stroke along the
// top-leading corner ("erase+stroke", as the whole-app walk marks the astronaut). No truth lies
// under a person, so these give texture and seam only (the texture against a 16-pixel ring of
// known pixels around the hole), in rows of their own, and pictures
// <photo>_erase.png and <photo>_erase_stroke.png.
// Every summary row is a mean over the photos: one per hole shape, one over all holes, and one
// over the texture photos (brick, grass, gravel) when any are among them.
// The timed runs, each in a child process of its own, compare the default model with shift-map:
// the disc of astronaut.png (512 x 512), which gives the summary line, and the erase of a
// standing person at the full working size (864 x 648, coffee.png stretched to it), which is
// timed for G'MIC too.
//
//     bench_fill_quality [--photos DIR] [--out DIR] [--model FILE] [--only METHOD[,METHOD...]]
//                        [--time-person TURNS] [PHOTO | FOLDER ...]
//
// Without PHOTO or FOLDER the photos are the sample photos and the texture photos that
// scripts/install-deps.sh fetches, found in --photos (VX_SAMPLE_PHOTOS, else .cache/photos); a
// FOLDER stands for every image in it. The timed runs take their photos from --photos.
// --model scores another lite-interpreter model (same interface) as "default"; --only runs the
// methods named and skips the timed runs; --time-person runs only the person's erase, the default
// and G'MIC taking TURNS turns, and prints their medians. One PNG per photo with the fills side by
// side, and one with the hole's surroundings at full size, go to --out (default: fill_quality/ in
// the bench's build folder). The last line is
//     bench fill_quality ratio=<default/shift-map> ours_ms=<median> ref_ms=<median>
//     ours_peak_mb=<n> ref_peak_mb=<n>
#include "bench/bench_support.h"
#include "pipeline/inpainting/inpainter.h"
#include "pipeline/inpainting/inpainting_packing.h"
#include "pipeline/inpainting/torch/torch_module.h"
#include "pipeline/segmentation/yolact_matched_person_masking.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreml/ml_error.h"
#include "services/general_error.h"
#include "tools/inpainting_model/lite_model_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/xphoto/inpainting.hpp>
#include <optional>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const char* const kPhotos[] = {"astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg",
                               "brick.png",     "grass.png",   "gravel.png"};
bool isTexture(const fs::path& photo) {
    const std::string name = photo.filename().string();
    return name == "brick.png" || name == "grass.png" || name == "gravel.png";
}

bool isImage(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    static const std::set<std::string> known = {".png",  ".jpg",  ".jpeg", ".bmp", ".tif",
                                                ".tiff", ".webp", ".ppm",  ".pgm"};
    return known.count(ext) > 0;
}

// The photos named on the command line, each folder standing for the images in it (by name).
std::vector<fs::path> photosFrom(const std::vector<std::string>& named) {
    std::vector<fs::path> photos;
    for (const std::string& entry : named) {
        if (fs::is_directory(entry)) {
            std::vector<fs::path> inside;
            for (const auto& file : fs::directory_iterator(entry))
                if (file.is_regular_file() && isImage(file.path()))
                    inside.push_back(file.path());
            std::sort(inside.begin(), inside.end());
            photos.insert(photos.end(), inside.begin(), inside.end());
        } else {
            photos.emplace_back(entry);
        }
    }
    return photos;
}

// ---- The methods -------------------------------------------------------------------------------

// A fill: the photo (8-bit BGR, hole pixels blacked out) and the mask (255 in the hole) in, the
// filled photo (8-bit BGR) out.
using Fill = std::function<cv::Mat(const cv::Mat& bgr, const cv::Mat& hole)>;

// One of our lite-interpreter models, loaded and run as an erase does.
Fill modelFill(const std::string& path) {
    return [path](const cv::Mat& bgr, const cv::Mat& hole) {
        const int width = bgr.cols, height = bgr.rows;
        const std::size_t count = std::size_t(width) * height;
        std::vector<float> planes(3 * count), mask(count);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y) * width + x;
                const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                for (int c = 0; c < 3; ++c)
                    planes[c * count + i] = p[2 - c] / 255.0f;
                mask[i] = hole.at<std::uint8_t>(y, x) ? 1.0f : 0.0f;
            }
        auto module = vx::TorchModule::initWithFileAtPath(path);
        auto bytes =
            module ? module->segmentImage(planes.data(), mask.data(), width, height) : std::nullopt;
        if (!bytes) {
            std::fprintf(stderr, "fill_quality: the model %s failed\n", path.c_str());
            std::exit(1);
        }
        cv::Mat rgb(height, width, CV_8UC3, bytes->data());
        cv::Mat out;
        cv::cvtColor(rgb, out, cv::COLOR_RGB2BGR);
        return out;
    };
}

Fill openCvFill(int flags) {
    return [flags](const cv::Mat& bgr, const cv::Mat& hole) {
        cv::Mat out;
        cv::inpaint(bgr, hole, out, 5, flags);
        return out;
    };
}

// xphoto's mask is the other way round: non-zero where the picture is valid.
Fill xphotoFill(int algorithm) {
    return [algorithm](const cv::Mat& bgr, const cv::Mat& hole) {
        const cv::Mat valid = hole == 0;
        cv::Mat out;
        if (algorithm == cv::xphoto::INPAINT_SHIFTMAP) {
            // Shift-map expects an intensity-first colour space such as Lab.
            cv::Mat lab, filled;
            cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
            cv::xphoto::inpaint(lab, valid, filled, algorithm);
            cv::cvtColor(filled, out, cv::COLOR_Lab2BGR);
        } else {
            cv::xphoto::inpaint(bgr, valid, out, algorithm);
        }
        return out;
    };
}

// Whether the gmic program is on the PATH.
bool haveGmic() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / "gmic").c_str(), X_OK) == 0)
            return true;
    return false;
}

// G'MIC's multi-scale patch fill with its defaults, as a child process on PNG files in a folder
// of its own (the hole white in the mask). A failed run keeps the input, said on stderr.
Fill gmicFill() {
    return [](const cv::Mat& bgr, const cv::Mat& hole) {
        static int runs = 0;
        const fs::path dir =
            fs::temp_directory_path() /
            ("vestrix-bench-gmic-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
        fs::create_directories(dir);
        const std::string image = (dir / "image.png").string(), mask = (dir / "mask.png").string(),
                          result = (dir / "out.png").string();
        cv::imwrite(image, bgr);
        cv::imwrite(mask, hole);
        std::vector<std::string> args = {
            "gmic", "-v", "-", image, mask, "inpaint_matchpatch[0]", "[1]", "-o[0]", result};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        int status = -1;
        if (posix_spawnp(&pid, "gmic", &actions, nullptr, argv.data(), environ) == 0)
            ::waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        cv::Mat out = cv::imread(result, cv::IMREAD_COLOR);
        fs::remove_all(dir);
        if (status != 0 || out.size() != bgr.size()) {
            std::fprintf(stderr, "fill_quality: gmic failed (status %d)\n", status);
            return bgr.clone();
        }
        return out;
    };
}

struct Method {
    std::string name;
    Fill fill;
};

// ---- Holes and scores --------------------------------------------------------------------------

struct Hole {
    std::string name;
    cv::Mat mask; // 255 in the hole
};

cv::Mat luminance(const cv::Mat& bgr) {
    cv::Mat gray, out;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    gray.convertTo(out, CV_32F);
    return out;
}

// A standing person seen from the front, feet near the bottom edge: head, neck, shoulders and
// torso, arms hanging beside it and two legs, about 85 % of the picture's height, centred at
// `centreX`. It covers 15–25 % of a 4:3 or square photo.
cv::Mat personMask(int width, int height, int centreX) {
    cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
    const double tall = height * 0.86, top = height * 0.12;
    const double unit = tall / 8; // about a head's height
    const cv::Scalar on(255);
    auto at = [&](double x, double y) {
        return cv::Point(int(centreX + x * unit), int(top + y * unit));
    };
    cv::ellipse(mask, at(0, 0.5), {int(unit * 0.42), int(unit * 0.55)}, 0, 0, 360, on, cv::FILLED);
    cv::rectangle(mask, at(-0.22, 0.9), at(0.22, 1.3), on, cv::FILLED);
    // Shoulders and torso, narrowing to the hips.
    std::vector<cv::Point> torso = {at(-1.35, 1.25), at(1.35, 1.25), at(1.25, 1.7),
                                    at(1.1, 4.1),    at(-1.1, 4.1),  at(-1.25, 1.7)};
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{torso}, on);
    // Arms, hanging a little apart from the body.
    for (double side : {-1.0, 1.0}) {
        std::vector<cv::Point> arm = {at(side * 1.15, 1.3), at(side * 1.6, 1.35),
                                      at(side * 1.8, 4.3), at(side * 1.3, 4.3)};
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{arm}, on);
    }
    // Legs, apart at the feet.
    for (double side : {-1.0, 1.0}) {
        std::vector<cv::Point> leg = {at(side * 0.08, 4.0), at(side * 1.1, 4.0),
                                      at(side * 1.05, 7.9), at(side * 0.15, 7.9)};
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{leg}, on);
    }
    return mask;
}

// A thin stroke across the photo's strongest straight edge: the longest line segment found in
// its edges (Canny, then the probabilistic Hough transform), crossed at its middle at a right
// angle. Without a straight edge, a diagonal stroke through the middle.
cv::Mat strokeMask(const cv::Mat& bgr) {
    const int width = bgr.cols, height = bgr.rows;
    const double side = std::min(width, height);
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(gray, gray, {5, 5}, 1.2);
    cv::Mat edges;
    cv::Canny(gray, edges, 60, 150);
    std::vector<cv::Vec4i> lines;
    cv::HoughLinesP(edges, lines, 1, CV_PI / 180, 60, side * 0.2, 2);
    cv::Point2d middle(width / 2.0, height / 2.0), along(1, 1);
    double longest = 0;
    const double margin = side * 0.12;
    for (const cv::Vec4i& l : lines) {
        const cv::Point2d a(l[0], l[1]), b(l[2], l[3]), m = (a + b) * 0.5;
        const double length = cv::norm(b - a);
        if (m.x < margin || m.y < margin || m.x > width - margin || m.y > height - margin)
            continue;
        if (length > longest) {
            longest = length;
            middle = m;
            along = b - a;
        }
    }
    along *= 1.0 / std::max(1e-9, cv::norm(along));
    const cv::Point2d across(-along.y, along.x);
    const double half = side * 0.14;
    cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
    cv::line(mask, middle - across * half, middle + across * half, cv::Scalar(255),
             std::max(5, int(std::lround(side * 0.016))), cv::LINE_8);
    return mask;
}

// The five holes, sized from the picture's smaller side: a disc in the middle, a bar across the
// lower half, a standing ellipse at the left, a person right of the middle and a thin stroke.
std::vector<Hole> holesFor(const cv::Mat& truth) {
    const int width = truth.cols, height = truth.rows;
    const double side = std::min(width, height);
    std::vector<Hole> holes;
    cv::Mat disc(height, width, CV_8UC1, cv::Scalar(0));
    cv::circle(disc, {width / 2, height / 2}, int(side * 0.12), cv::Scalar(255), cv::FILLED);
    holes.push_back({"disc", disc});
    cv::Mat bar(height, width, CV_8UC1, cv::Scalar(0));
    cv::rectangle(bar,
                  cv::Rect(int(width * 0.3), int(height * 0.68), int(width * 0.45),
                           std::max(8, int(side * 0.07))),
                  cv::Scalar(255), cv::FILLED);
    holes.push_back({"bar", bar});
    cv::Mat standing(height, width, CV_8UC1, cv::Scalar(0));
    cv::ellipse(standing, {int(width * 0.25), int(height * 0.42)},
                {int(side * 0.08), int(side * 0.22)}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    holes.push_back({"standing", standing});
    holes.push_back({"person", personMask(width, height, int(width * 0.62))});
    holes.push_back({"stroke", strokeMask(truth)});
    return holes;
}

struct Score {
    double texture = 0, seam = 0, psnr = 0, ssim = 0, ms = 0;

    Score& operator+=(const Score& o) {
        texture += o.texture, seam += o.seam, psnr += o.psnr, ssim += o.ssim, ms += o.ms;
        return *this;
    }
    Score operator/(double n) const { return {texture / n, seam / n, psnr / n, ssim / n, ms / n}; }
};

// Central-difference gradient energy of the luminance.
cv::Mat gradientEnergy(const cv::Mat& gray) {
    cv::Mat gx, gy;
    cv::Sobel(gray, gx, CV_32F, 1, 0, 1);
    cv::Sobel(gray, gy, CV_32F, 0, 1, 1);
    return gx.mul(gx) + gy.mul(gy);
}

// `truthKnown`: the truth holds what lies under the hole, and the texture is measured against
// it; else (a person erased) against the ring of known pixels around the hole.
Score score(const cv::Mat& truth, const cv::Mat& filled, const cv::Mat& hole, double ms,
            bool truthKnown = true) {
    Score s;
    s.ms = ms;
    const cv::Mat gray = luminance(filled);
    const cv::Mat energy = gradientEnergy(gray);
    cv::Mat wide;
    cv::dilate(hole, wide, cv::getStructuringElement(cv::MORPH_ELLIPSE, {33, 33}));
    const cv::Mat ring = wide & ~hole;
    const double inside = cv::mean(energy, hole)[0], around = cv::mean(energy, ring)[0];
    // A floor of one grey level squared, so that a flat truth does not make every fill's ratio
    // explode.
    const double reference =
        truthKnown ? std::max(1.0, cv::mean(gradientEnergy(luminance(truth)), hole)[0]) : around;
    s.texture = reference > 0 ? inside / reference : 0;

    // Seam: the band of pixels whose central differences reach across the hole's edge.
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
    cv::Mat grown, shrunk;
    cv::dilate(hole, grown, cross);
    cv::erode(hole, shrunk, cross);
    const cv::Mat band = grown & ~shrunk;
    const cv::Mat outerRing = ring & ~band;
    const double onBorder = cv::mean(energy, band)[0], beyond = cv::mean(energy, outerRing)[0];
    s.seam = beyond > 0 ? onBorder / beyond : 0;

    // PSNR over the hole's pixels, all three channels.
    cv::Mat difference;
    cv::absdiff(truth, filled, difference);
    difference.convertTo(difference, CV_32F);
    const cv::Scalar squared = cv::mean(difference.mul(difference), hole);
    const double mse = (squared[0] + squared[1] + squared[2]) / 3;
    s.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;

    // SSIM of the luminance (11 x 11 Gaussian window, sigma 1.5), averaged over the hole.
    const cv::Mat a = luminance(truth), b = gray;
    auto blur = [](const cv::Mat& m) {
        cv::Mat out;
        cv::GaussianBlur(m, out, {11, 11}, 1.5);
        return out;
    };
    const cv::Mat ma = blur(a), mb = blur(b);
    const cv::Mat va = blur(a.mul(a)) - ma.mul(ma), vb = blur(b.mul(b)) - mb.mul(mb);
    const cv::Mat cov = blur(a.mul(b)) - ma.mul(mb);
    const double c1 = 6.5025, c2 = 58.5225; // (0.01 * 255)^2, (0.03 * 255)^2
    cv::Mat numerator = (2 * ma.mul(mb) + c1).mul(2 * cov + c2);
    cv::Mat denominator = (ma.mul(ma) + mb.mul(mb) + c1).mul(va + vb + c2);
    cv::Mat map;
    cv::divide(numerator, denominator, map);
    s.ssim = cv::mean(map, hole)[0];
    return s;
}

// ---- The app's own erase ----------------------------------------------------------------------

// The photo at the working size and the hole an erase of everyone the person model finds in it
// gets, both made by the app's steps before the model. Nothing when nobody is found.
std::optional<std::pair<cv::Mat, cv::Mat>>
personEraseOf(const fs::path& photo, const vx::YolactMatchedPersonMasking& masking) {
    const auto image = ci::CIImage::fromFile(photo);
    if (!image)
        return std::nullopt;
    const std::vector<vx::Mask> people = masking.personMasks(*image);
    if (people.empty())
        return std::nullopt;
    ci::CIImage everyone = people.front().image;
    for (std::size_t i = 1; i < people.size(); ++i)
        everyone = people[i].image.composited(everyone);
    const vx::InpaintingTensors tensors = vx::prepareInpaintingTensors(*image, everyone);
    const int width = tensors.width, height = tensors.height;
    const std::size_t count = std::size_t(width) * height;
    cv::Mat bgr(height, width, CV_8UC3), hole(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * width + x;
            cv::Vec3b& p = bgr.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c)
                p[2 - c] = cv::saturate_cast<std::uint8_t>(
                    std::lround(tensors.image[c * count + i] * 255));
            hole.at<std::uint8_t>(y, x) = tensors.mask[i] >= 0.5f ? 255 : 0;
        }
    return std::make_pair(bgr, hole);
}

// ---- The side-by-side pictures -----------------------------------------------------------------

// The picture scaled to `height` rows (and at most `widest` columns), labelled at the top.
cv::Mat tile(const cv::Mat& bgr, const std::string& label, int height, int widest = 1 << 30) {
    const double scale = std::min(double(height) / bgr.rows, double(widest) / bgr.cols);
    cv::Mat out;
    cv::resize(bgr, out,
               {std::max(1, int(std::lround(bgr.cols * scale))),
                std::max(1, int(std::lround(bgr.rows * scale)))},
               0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::rectangle(out, cv::Rect(0, 0, out.cols, 18), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::putText(out, label, {4, 13}, cv::FONT_HERSHEY_SIMPLEX, 0.42, cv::Scalar(255, 255, 255), 1,
                cv::LINE_AA);
    return out;
}

// The hole's bounding box grown by half its size on each side, inside the picture.
cv::Rect surroundings(const cv::Mat& hole) {
    const cv::Rect box = cv::boundingRect(hole);
    const int dx = std::max(16, box.width / 2), dy = std::max(16, box.height / 2);
    return cv::Rect(box.x - dx, box.y - dy, box.width + 2 * dx, box.height + 2 * dy) &
           cv::Rect(0, 0, hole.cols, hole.rows);
}

// ---- The timed erases --------------------------------------------------------------------------

constexpr int kWorkingWidth = 864, kWorkingHeight = 648;

// The photo stretched to the working size, with a standing person cut out.
std::pair<cv::Mat, cv::Mat> personErase(const fs::path& photo) {
    cv::Mat bgr = cv::imread(photo.string(), cv::IMREAD_COLOR);
    cv::resize(bgr, bgr, {kWorkingWidth, kWorkingHeight}, 0, 0, cv::INTER_LINEAR);
    const cv::Mat hole = personMask(kWorkingWidth, kWorkingHeight, int(kWorkingWidth * 0.62));
    bgr.setTo(cv::Scalar::all(0), hole);
    return {bgr, hole};
}

// The disc of the quality table cut into the photo at its working size.
std::pair<cv::Mat, cv::Mat> discErase(const fs::path& photo) {
    const cv::Mat original = cv::imread(photo.string(), cv::IMREAD_COLOR);
    const auto [w, h] = vx::onDeviceWorkingSize(original.cols, original.rows);
    cv::Mat bgr;
    cv::resize(original, bgr, {int(w), int(h)}, 0, 0, cv::INTER_AREA);
    const cv::Mat hole = holesFor(bgr).front().mask;
    bgr.setTo(cv::Scalar::all(0), hole);
    return {bgr, hole};
}

// `runs` fills of one erase, the first `warmUps` of them untimed.
std::vector<double> timeFill(const std::function<std::pair<cv::Mat, cv::Mat>()>& erase,
                             const Fill& fill, int runs, int warmUps) {
    const auto [bgr, hole] = erase();
    std::vector<double> ms;
    for (int i = 0; i < warmUps + runs; ++i) {
        const auto start = Clock::now();
        const cv::Mat out = fill(bgr, hole);
        if (i >= warmUps)
            ms.push_back(msSince(start));
        if (out.size() != bgr.size())
            std::exit(1);
    }
    return ms;
}

// The options ("--name value") and the other arguments, in order.
struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> rest;

    std::string get(const std::string& name, const std::string& fallback) const {
        const auto found = options.find(name);
        return found == options.end() ? fallback : found->second;
    }
};

Arguments parse(int argc, char** argv) {
    static const std::set<std::string> withValue = {"--photos", "--out", "--model", "--only",
                                                    "--time-person"};
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (withValue.count(a) && i + 1 < argc)
            arguments.options[a] = argv[++i];
        else
            arguments.rest.push_back(a);
    }
    return arguments;
}

void printRow(const std::string& method, const std::string& photo, const Score& s) {
    std::printf("fill_quality: %-13s %-22s %7.2f %6.2f %8.2f %6.3f %9.1f\n", method.c_str(),
                photo.c_str(), s.texture, s.seam, s.psnr, s.ssim, s.ms);
}

} // namespace

int main(int argc, char** argv) {
    // libtorch's OpenMP threads spin while they wait unless told otherwise, and on a machine
    // shared with other work that spinning slows each run many times over; the setting is read
    // when the library loads, so the bench starts again with it.
    if (!std::getenv("OMP_WAIT_POLICY")) {
        ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
        ::execv("/proc/self/exe", argv);
    }
    const Arguments arguments = parse(argc, argv);
    const char* samples = std::getenv("VX_SAMPLE_PHOTOS");
    const fs::path photos =
        arguments.get("--photos", samples ? samples : VX_SOURCE_DIR "/.cache/photos");
    const fs::path out = arguments.get("--out", VX_BENCH_BINARY_DIR "/fill_quality");
    fs::create_directories(out);

    std::vector<fs::path> scored = photosFrom(arguments.rest);
    if (arguments.rest.empty())
        for (const char* name : kPhotos)
            scored.push_back(photos / name);

    const fs::path models =
        fs::temp_directory_path() / ("vestrix-bench-fill-" + std::to_string(::getpid()));
    fs::create_directories(models);
    const std::string exemplarPath = (models / "exemplar.ptl").string();
    const std::string pushPullPath = (models / "push_pull.ptl").string();
    const std::string model = arguments.get("--model", "");
    if (model.empty())
        vx::tools::writeLiteModel("ClassicalFill", vx::tools::defaultFillSource(), exemplarPath);
    else
        fs::copy_file(model, exemplarPath);
    vx::tools::writeLiteModel("ClassicalFill", vx::tools::pushPullFillSource(), pushPullPath);

    std::vector<Method> methods = {
        {"default", modelFill(exemplarPath)},
        {"push-pull", modelFill(pushPullPath)},
        {"telea", openCvFill(cv::INPAINT_TELEA)},
        {"navier-stokes", openCvFill(cv::INPAINT_NS)},
        {"fsr-fast", xphotoFill(cv::xphoto::INPAINT_FSR_FAST)},
        {"shift-map", xphotoFill(cv::xphoto::INPAINT_SHIFTMAP)},
    };
    const bool gmic = haveGmic();
    if (gmic)
        methods.push_back({"gmic", gmicFill()});
    else
        std::fprintf(stderr, "fill_quality: no gmic on the PATH (its row is left out)\n");

    const std::string only = arguments.get("--only", "");
    if (!only.empty()) {
        std::set<std::string> wanted;
        std::stringstream list(only);
        for (std::string name; std::getline(list, name, ',');)
            wanted.insert(name);
        methods.erase(std::remove_if(methods.begin(), methods.end(),
                                     [&](const Method& m) { return !wanted.count(m.name); }),
                      methods.end());
        if (methods.size() != wanted.size()) {
            std::fprintf(stderr, "fill_quality: no method among %s\n", only.c_str());
            return 2;
        }
    }

    // The timed runs go first, each in a child of its own: OpenMP's threads do not survive a
    // fork once the parent has used them, so the parent runs no model before this.
    const fs::path summaryPhoto = photos / "astronaut.png", erasePhoto = photos / "coffee.png";
    if (const int runs = std::atoi(arguments.get("--time-person", "0").c_str()); runs > 0) {
        // Only the person's erase, the default model against G'MIC's, taking turns so that both
        // see the same load.
        if (methods.empty() || methods[0].name != "default") {
            std::fprintf(stderr, "fill_quality: --time-person times the default model\n");
            return 2;
        }
        const Fill exemplar = methods[0].fill;
        std::vector<double> ours, peers;
        for (int i = 0; i < runs; ++i) {
            ours.push_back(bench::runInChild(1, [&](int n) {
                               return timeFill([&] { return personErase(erasePhoto); }, exemplar, n,
                                               1);
                           }).medianMs);
            if (gmic)
                peers.push_back(bench::runInChild(1, [&](int n) {
                                    return timeFill([&] { return personErase(erasePhoto); },
                                                    gmicFill(), n, 0);
                                }).medianMs);
        }
        const double mineMs = bench::median(ours), gmicMs = gmic ? bench::median(peers) : 0.0;
        std::printf("fill_quality: a standing person erased at %d x %d from %s, %d turns: "
                    "default %.0f ms (%.0f-%.0f), gmic %.0f ms, default/gmic %.3f\n",
                    kWorkingWidth, kWorkingHeight, erasePhoto.filename().c_str(), runs, mineMs,
                    *std::min_element(ours.begin(), ours.end()),
                    *std::max_element(ours.begin(), ours.end()), gmicMs,
                    gmicMs > 0 ? mineMs / gmicMs : 0.0);
        fs::remove_all(models);
        return 0;
    }
    bench::SideResult mine, theirs, person, personShiftMap, personGmic;
    if (only.empty()) {
        const Fill exemplar = methods[0].fill, shiftMap = methods[5].fill;
        mine = bench::runInChild(3, [&](int runs) {
            return timeFill([&] { return discErase(summaryPhoto); }, exemplar, runs, 1);
        });
        theirs = bench::runInChild(1, [&](int runs) {
            return timeFill([&] { return discErase(summaryPhoto); }, shiftMap, runs, 0);
        });
        person = bench::runInChild(3, [&](int runs) {
            return timeFill([&] { return personErase(erasePhoto); }, exemplar, runs, 1);
        });
        personShiftMap = bench::runInChild(1, [&](int runs) {
            return timeFill([&] { return personErase(erasePhoto); }, shiftMap, runs, 0);
        });
        if (gmic) {
            const Fill peer = gmicFill();
            personGmic = bench::runInChild(1, [&](int runs) {
                return timeFill([&] { return personErase(erasePhoto); }, peer, runs, 0);
            });
        }
    }

    // Per method and hole shape: the scores per photo, in photo order.
    std::map<std::string, std::map<std::string, std::vector<std::pair<fs::path, Score>>>> results;
    std::vector<std::string> shapes;
    std::printf("fill_quality: %-13s %-22s %7s %6s %8s %6s %9s\n", "method", "photo", "texture",
                "seam", "psnr_db", "ssim", "ms");
    int photosScored = 0;
    for (const fs::path& photo : scored) {
        const std::string name = photo.filename().string();
        cv::Mat original = cv::imread(photo.string(), cv::IMREAD_COLOR);
        if (original.empty()) {
            std::fprintf(stderr, "fill_quality: %s cannot be read (skipped)\n", photo.c_str());
            continue;
        }
        const auto [w, h] = vx::onDeviceWorkingSize(original.cols, original.rows);
        if (w < 64 || h < 64) {
            std::fprintf(stderr, "fill_quality: %s is too small (skipped)\n", photo.c_str());
            continue;
        }
        ++photosScored;
        cv::Mat truth;
        cv::resize(original, truth, {int(w), int(h)}, 0, 0, cv::INTER_AREA);
        const std::vector<Hole> holes = holesFor(truth);

        const int tileHeight = std::min(240, truth.rows);
        std::vector<cv::Mat> rows, details;
        std::vector<Score> sums(methods.size());
        Score truthSum;
        for (const Hole& hole : holes) {
            if (std::find(shapes.begin(), shapes.end(), hole.name) == shapes.end())
                shapes.push_back(hole.name);
            cv::Mat input = truth.clone();
            input.setTo(cv::Scalar::all(0), hole.mask);
            cv::Mat shown = truth.clone();
            shown.setTo(cv::Scalar(255, 0, 255), hole.mask);
            const cv::Rect near = surroundings(hole.mask);
            // The close-ups: the truth with the hole's outline, then each fill.
            const int detailHeight = 280;
            cv::Mat outlined = truth.clone();
            std::vector<std::vector<cv::Point>> outline;
            cv::findContours(hole.mask.clone(), outline, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
            cv::drawContours(outlined, outline, -1, cv::Scalar(255, 0, 255), 1);
            const std::string coverage =
                std::to_string(
                    int(std::lround(100.0 * cv::countNonZero(hole.mask) / hole.mask.total()))) +
                " %";
            std::vector<cv::Mat> tiles = {
                tile(shown, name + " " + hole.name + " " + coverage, tileHeight)};
            std::vector<cv::Mat> closeUps = {
                tile(outlined(near), "truth", detailHeight, 2 * detailHeight)};
            for (std::size_t m = 0; m < methods.size(); ++m) {
                const auto start = Clock::now();
                const cv::Mat filled = methods[m].fill(input, hole.mask);
                const double ms = msSince(start);
                const Score s = score(truth, filled, hole.mask, ms);
                sums[m] += s / double(holes.size());
                results[methods[m].name][hole.name].push_back({photo, s});
                char label[96];
                std::snprintf(label, sizeof label, "%s  tex %.2f  seam %.2f  %.1f dB  %.0f ms",
                              methods[m].name.c_str(), s.texture, s.seam, s.psnr, s.ms);
                tiles.push_back(tile(filled, label, tileHeight));
                closeUps.push_back(
                    tile(filled(near), methods[m].name, detailHeight, 2 * detailHeight));
            }
            // The photo itself, for scale: its own texture and seam scores around this hole.
            const Score itself = score(truth, truth, hole.mask, 0);
            truthSum += itself / double(holes.size());
            results["truth"][hole.name].push_back({photo, itself});
            cv::Mat row, detail;
            cv::hconcat(tiles, row);
            cv::hconcat(closeUps, detail);
            rows.push_back(row);
            details.push_back(detail);
        }
        // Rows of different widths (the close-ups) are padded to the widest.
        auto stacked = [](std::vector<cv::Mat> parts) {
            int widest = 0;
            for (const cv::Mat& p : parts)
                widest = std::max(widest, p.cols);
            for (cv::Mat& p : parts)
                if (p.cols < widest)
                    cv::copyMakeBorder(p, p, 0, 0, 0, widest - p.cols, cv::BORDER_CONSTANT,
                                       cv::Scalar::all(0));
            cv::Mat sheet;
            cv::vconcat(parts, sheet);
            return sheet;
        };
        const std::string stem = photo.stem().string();
        cv::imwrite((out / (stem + ".png")).string(), stacked(rows));
        cv::imwrite((out / (stem + "_close.png")).string(), stacked(details));
        for (std::size_t m = 0; m < methods.size(); ++m)
            printRow(methods[m].name, name, sums[m]);
        printRow("truth", name, truthSum);
        std::fflush(stdout);
    }
    if (photosScored == 0) {
        std::fprintf(stderr, "fill_quality: no photos (run scripts/install-deps.sh)\n");
        return 1;
    }

    // The app's erase of the people found, scored against the photo around them: the people
    // alone, and with them a brush stroke along the top-leading corner, as the whole-app walk
    // marks the astronaut (a 30-point brush from 20 points in, a fifth of the photo across).
    std::map<std::string, std::map<std::string, std::vector<Score>>> erased; // method, case
    const foundation::Bundle bundle(VX_BUNDLE_DIR);
    const vx::YolactMatchedPersonMasking masking(bundle);
    for (const fs::path& photo : scored) {
        std::optional<std::pair<cv::Mat, cv::Mat>> erase;
        try {
            erase = personEraseOf(photo, masking);
        } catch (const vx::GeneralError& error) {
            std::fprintf(stderr, "fill_quality: no person erase of %s: %s\n", photo.c_str(),
                         error.what());
        } catch (const ml::MLModelError& error) {
            std::fprintf(stderr, "fill_quality: no person erase of %s: %s\n", photo.c_str(),
                         error.what());
        }
        if (!erase)
            continue;
        const auto& [bgr, people] = *erase;
        const double w = bgr.cols;
        cv::Mat stroked = people.clone();
        cv::line(stroked, cv::Point(int(0.05 * w), int(0.05 * w)),
                 cv::Point(int(0.25 * w), int(0.125 * w)), cv::Scalar(255),
                 std::max(1, int(std::lround(0.075 * w))));
        const std::string name = photo.filename().string();
        const struct {
            std::string name, file;
            cv::Mat hole;
        } cases[] = {{"erase", "_erase", people}, {"erase+stroke", "_erase_stroke", stroked}};
        for (const auto& c : cases) {
            cv::Mat input = bgr.clone();
            input.setTo(cv::Scalar::all(0), c.hole);
            cv::Mat shown = bgr.clone();
            shown.setTo(cv::Scalar(255, 0, 255), c.hole);
            const double covered = 100.0 * cv::countNonZero(c.hole) / double(c.hole.total());
            const std::string label =
                name + " " + c.name + " " + std::to_string(int(std::lround(covered))) + " %";
            // At the working size, two to a row: what is left of the person is what a user sees.
            const int tileHeight = bgr.rows;
            std::vector<cv::Mat> tiles = {tile(shown, label, tileHeight)};
            for (const Method& method : methods) {
                const auto start = Clock::now();
                const cv::Mat filled = method.fill(input, c.hole);
                const double ms = msSince(start);
                Score s = score(bgr, filled, c.hole, ms, false);
                s.psnr = s.ssim = 0; // the truth is the person
                erased[method.name][c.name].push_back(s);
                printRow(method.name, name + " " + c.name, s);
                char caption[96];
                std::snprintf(caption, sizeof caption, "%s  tex %.2f  seam %.2f  %.0f ms",
                              method.name.c_str(), s.texture, s.seam, s.ms);
                tiles.push_back(tile(filled, caption, tileHeight));
            }
            std::vector<cv::Mat> rows;
            for (std::size_t begin = 0; begin < tiles.size(); begin += 2) {
                std::vector<cv::Mat> part(tiles.begin() + begin,
                                          tiles.begin() + std::min(tiles.size(), begin + 2));
                while (part.size() < 2)
                    part.push_back(cv::Mat::zeros(part.front().size(), part.front().type()));
                cv::Mat row;
                cv::hconcat(part, row);
                rows.push_back(row);
            }
            cv::Mat sheet;
            cv::vconcat(rows, sheet);
            cv::imwrite((out / (photo.stem().string() + c.file + ".png")).string(), sheet);
            std::fflush(stdout);
        }
    }

    // Every summary row is a mean over the photos: per hole shape, over all shapes, and over the
    // texture photos.
    std::vector<std::string> names;
    for (const Method& method : methods)
        names.push_back(method.name);
    names.push_back("truth");
    for (const std::string& methodName : names) {
        const Method method{methodName, {}};
        const auto& byShape = results[method.name];
        std::map<fs::path, Score> perPhoto;
        for (const std::string& shape : shapes) {
            Score sum;
            int count = 0;
            for (const auto& [photo, s] : byShape.at(shape)) {
                sum += s;
                ++count;
                perPhoto[photo] += s / double(shapes.size());
            }
            printRow(method.name, "mean " + shape, sum / count);
        }
        Score all, textures;
        int textureCount = 0;
        for (const auto& [photo, s] : perPhoto) {
            all += s;
            if (isTexture(photo)) {
                textures += s;
                ++textureCount;
            }
        }
        printRow(method.name, "mean", all / double(perPhoto.size()));
        if (textureCount)
            printRow(method.name, "mean textures", textures / textureCount);
        if (const auto found = erased.find(method.name); found != erased.end())
            for (const auto& [erase, scores] : found->second) {
                Score sum;
                for (const Score& s : scores)
                    sum += s;
                printRow(method.name, "mean " + erase, sum / double(scores.size()));
            }
    }
    std::printf("fill_quality: side-by-side pictures in %s\n", out.c_str());
    std::fflush(stdout);
    fs::remove_all(models);
    if (!only.empty())
        return 0;

    std::printf("fill_quality: a standing person erased at %d x %d from %s: default %.0f ms "
                "(%.0f MB), shift-map %.0f ms (%.0f MB), ratio %.3f\n",
                kWorkingWidth, kWorkingHeight, erasePhoto.filename().c_str(), person.medianMs,
                person.peakMb, personShiftMap.medianMs, personShiftMap.peakMb,
                personShiftMap.medianMs > 0 ? person.medianMs / personShiftMap.medianMs : 0.0);
    if (gmic)
        std::printf("fill_quality: the same person erased by gmic: %.0f ms (%.0f MB), default/gmic "
                    "%.3f\n",
                    personGmic.medianMs, personGmic.peakMb,
                    personGmic.medianMs > 0 ? person.medianMs / personGmic.medianMs : 0.0);
    bench::printSummary("fill_quality", mine, theirs);
    return 0;
}
