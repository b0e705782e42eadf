// How well the default on-device model fills a hole, against the classical fills at hand: the
// former default (push-pull), OpenCV's inpaint (Telea, Navier-Stokes) and the contrib module's
// xphoto::inpaint (fast frequency-selective reconstruction, shift-map). Holes of three shapes are
// cut into each photo at its working size where the truth is known, and each method's fill is
// scored inside the hole:
//   - texture: the luminance gradient energy inside the hole over that of a 16-pixel ring around
//     it (a smooth wash scores far below 1, copied texture near 1);
//   - PSNR and SSIM against the truth (these reward a wash, so they are printed, not aimed at);
//   - the time of one fill (for the models: load and run, as an erase does).
// The summary line times the disc of astronaut.png (512 x 512) for the default model and for
// shift-map, each in a child process of its own; an erase of two standing people at the full
// working size (864 x 648) is timed for the default model alone (shift-map takes minutes there).
//
//     bench_fill_quality [--photos DIR] [--out DIR] [--model FILE] [--only METHOD]
//
// --model scores another lite-interpreter model (same interface) as "default"; --only runs one
// method and skips the timed erase.
// The photos are the sample photos and the texture photos that scripts/install-deps.sh fetches
// (VX_SAMPLE_PHOTOS, else .cache/photos). One PNG per photo, with the fills side by side, goes to
// --out (default: fill_quality/ in the bench's build folder). The last line is
//     bench fill_quality ratio=<default/shift-map> ours_ms=<median> ref_ms=<median>
//     ours_peak_mb=<n> ref_peak_mb=<n>
#include "bench/bench_support.h"
#include "pipeline/inpainting/inpainting_packing.h"
#include "pipeline/inpainting/torch/torch_module.h"
#include "tools/inpainting_model/lite_model_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/xphoto/inpainting.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const char* const kPhotos[] = {"astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg",
                               "brick.png",     "grass.png",   "gravel.png"};
bool isTexture(const std::string& photo) {
    return photo == "brick.png" || photo == "grass.png" || photo == "gravel.png";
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
        auto bytes = module ? module->segmentImage(planes.data(), mask.data(), width, height)
                            : std::nullopt;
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

struct Method {
    std::string name;
    Fill fill;
};

// ---- Holes and scores --------------------------------------------------------------------------

struct Hole {
    std::string name;
    cv::Mat mask; // 255 in the hole
};

// A disc in the middle, a bar across the lower half and a standing ellipse at the left, sized
// from the picture's smaller side.
std::vector<Hole> holesFor(int width, int height) {
    const double side = std::min(width, height);
    std::vector<Hole> holes;
    cv::Mat disc(height, width, CV_8UC1, cv::Scalar(0));
    cv::circle(disc, {width / 2, height / 2}, int(side * 0.12), cv::Scalar(255), cv::FILLED);
    holes.push_back({"disc", disc});
    cv::Mat bar(height, width, CV_8UC1, cv::Scalar(0));
    cv::rectangle(bar, cv::Rect(int(width * 0.3), int(height * 0.68), int(width * 0.45),
                                std::max(8, int(side * 0.07))),
                  cv::Scalar(255), cv::FILLED);
    holes.push_back({"bar", bar});
    cv::Mat standing(height, width, CV_8UC1, cv::Scalar(0));
    cv::ellipse(standing, {int(width * 0.25), int(height * 0.42)},
                {int(side * 0.08), int(side * 0.22)}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    holes.push_back({"standing", standing});
    return holes;
}

cv::Mat luminance(const cv::Mat& bgr) {
    cv::Mat gray, out;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    gray.convertTo(out, CV_32F);
    return out;
}

struct Score {
    double texture = 0, psnr = 0, ssim = 0, ms = 0;
};

Score score(const cv::Mat& truth, const cv::Mat& filled, const cv::Mat& hole, double ms) {
    Score s;
    s.ms = ms;
    // Texture: central-difference gradient energy, hole over ring.
    const cv::Mat gray = luminance(filled);
    cv::Mat gx, gy;
    cv::Sobel(gray, gx, CV_32F, 1, 0, 1);
    cv::Sobel(gray, gy, CV_32F, 0, 1, 1);
    const cv::Mat energy = gx.mul(gx) + gy.mul(gy);
    cv::Mat wide;
    cv::dilate(hole, wide, cv::getStructuringElement(cv::MORPH_ELLIPSE, {33, 33}));
    const cv::Mat ring = wide & ~hole;
    const double inside = cv::mean(energy, hole)[0], around = cv::mean(energy, ring)[0];
    s.texture = around > 0 ? inside / around : 0;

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

// ---- The side-by-side picture ------------------------------------------------------------------

cv::Mat tile(const cv::Mat& bgr, const std::string& label, int height) {
    cv::Mat out;
    cv::resize(bgr, out, {std::max(1, bgr.cols * height / bgr.rows), height}, 0, 0,
               cv::INTER_AREA);
    cv::rectangle(out, cv::Rect(0, 0, out.cols, 18), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::putText(out, label, {4, 13}, cv::FONT_HERSHEY_SIMPLEX, 0.42, cv::Scalar(255, 255, 255), 1,
                cv::LINE_AA);
    return out;
}

// ---- The timed erase at the full working size --------------------------------------------------

constexpr int kWorkingWidth = 864, kWorkingHeight = 648;

// The photo stretched to the working size, and two standing people's mask as the inpainter
// renders it there (any coverage counts).
std::pair<cv::Mat, cv::Mat> workingSizeErase(const fs::path& photo) {
    cv::Mat bgr = cv::imread(photo.string(), cv::IMREAD_COLOR);
    cv::resize(bgr, bgr, {kWorkingWidth, kWorkingHeight}, 0, 0, cv::INTER_LINEAR);
    cv::Mat people(3024, 4032, CV_8UC1);
    bench::makePeopleMask(4032, 3024,
                          [&](int x, int y, std::uint8_t a) { people.at<std::uint8_t>(y, x) = a; });
    cv::Mat hole;
    cv::resize(people, hole, {kWorkingWidth, kWorkingHeight}, 0, 0, cv::INTER_AREA);
    hole = hole > 0;
    bgr.setTo(cv::Scalar::all(0), hole);
    return {bgr, hole};
}

// The disc of the quality table cut into the photo at its working size.
std::pair<cv::Mat, cv::Mat> discErase(const fs::path& photo) {
    const cv::Mat original = cv::imread(photo.string(), cv::IMREAD_COLOR);
    const auto [w, h] = vx::onDeviceWorkingSize(original.cols, original.rows);
    cv::Mat bgr;
    cv::resize(original, bgr, {int(w), int(h)}, 0, 0, cv::INTER_AREA);
    const cv::Mat hole = holesFor(bgr.cols, bgr.rows).front().mask;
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

std::string argument(int argc, char** argv, const char* name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name)
            return argv[i + 1];
    return fallback;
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
    const char* samples = std::getenv("VX_SAMPLE_PHOTOS");
    const fs::path photos =
        argument(argc, argv, "--photos", samples ? samples : VX_SOURCE_DIR "/.cache/photos");
    const fs::path out = argument(argc, argv, "--out", VX_BENCH_BINARY_DIR "/fill_quality");
    fs::create_directories(out);

    const fs::path models = fs::temp_directory_path() /
                            ("vestrix-bench-fill-" + std::to_string(::getpid()));
    fs::create_directories(models);
    const std::string exemplarPath = (models / "exemplar.ptl").string();
    const std::string pushPullPath = (models / "push_pull.ptl").string();
    const std::string model = argument(argc, argv, "--model", "");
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

    const std::string only = argument(argc, argv, "--only", "");
    if (!only.empty())
        methods.erase(std::remove_if(methods.begin(), methods.end(),
                                     [&](const Method& m) { return m.name != only; }),
                      methods.end());
    if (methods.empty()) {
        std::fprintf(stderr, "fill_quality: no method %s\n", only.c_str());
        return 2;
    }

    // The timed runs go first, each in a child of its own: OpenMP's threads do not survive a
    // fork once the parent has used them, so the parent runs no model before this.
    const fs::path summaryPhoto = photos / "astronaut.png", erasePhoto = photos / "coffee.png";
    bench::SideResult mine, theirs, working;
    if (only.empty()) {
        const Fill exemplar = methods[0].fill, shiftMap = methods[5].fill;
        mine = bench::runInChild(3, [&](int runs) {
            return timeFill([&] { return discErase(summaryPhoto); }, exemplar, runs, 1);
        });
        theirs = bench::runInChild(1, [&](int runs) {
            return timeFill([&] { return discErase(summaryPhoto); }, shiftMap, runs, 0);
        });
        working = bench::runInChild(3, [&](int runs) {
            return timeFill([&] { return workingSizeErase(erasePhoto); }, exemplar, runs, 1);
        });
    }

    // Per method: the per-photo means, in photo order.
    std::map<std::string, std::vector<std::pair<std::string, Score>>> results;
    std::printf("fill_quality: %-13s %-14s %7s %8s %6s %9s\n", "method", "photo", "texture",
                "psnr_db", "ssim", "ms");
    int photosScored = 0;
    for (const char* name : kPhotos) {
        cv::Mat original = cv::imread((photos / name).string(), cv::IMREAD_COLOR);
        if (original.empty()) {
            std::fprintf(stderr, "fill_quality: %s not found in %s (skipped)\n", name,
                         photos.c_str());
            continue;
        }
        ++photosScored;
        const auto [w, h] = vx::onDeviceWorkingSize(original.cols, original.rows);
        cv::Mat truth;
        cv::resize(original, truth, {int(w), int(h)}, 0, 0, cv::INTER_AREA);
        const std::vector<Hole> holes = holesFor(truth.cols, truth.rows);

        const int tileHeight = std::min(240, truth.rows);
        std::vector<cv::Mat> rows;
        std::vector<Score> sums(methods.size());
        for (const Hole& hole : holes) {
            cv::Mat input = truth.clone();
            input.setTo(cv::Scalar::all(0), hole.mask);
            cv::Mat shown = truth.clone();
            shown.setTo(cv::Scalar(255, 0, 255), hole.mask);
            std::vector<cv::Mat> tiles = {tile(shown, std::string(name) + " " + hole.name,
                                               tileHeight)};
            for (std::size_t m = 0; m < methods.size(); ++m) {
                const auto start = Clock::now();
                const cv::Mat filled = methods[m].fill(input, hole.mask);
                const double ms = msSince(start);
                const Score s = score(truth, filled, hole.mask, ms);
                sums[m].texture += s.texture / holes.size();
                sums[m].psnr += s.psnr / holes.size();
                sums[m].ssim += s.ssim / holes.size();
                sums[m].ms += s.ms / holes.size();
                char label[96];
                std::snprintf(label, sizeof label, "%s  tex %.2f  %.1f dB",
                              methods[m].name.c_str(), s.texture, s.psnr);
                tiles.push_back(tile(filled, label, tileHeight));
            }
            cv::Mat row;
            cv::hconcat(tiles, row);
            rows.push_back(row);
        }
        cv::Mat sheet;
        cv::vconcat(rows, sheet);
        const fs::path picture = out / (fs::path(name).stem().string() + ".png");
        cv::imwrite(picture.string(), sheet);
        for (std::size_t m = 0; m < methods.size(); ++m) {
            const Score& s = sums[m];
            std::printf("fill_quality: %-13s %-14s %7.2f %8.2f %6.3f %9.1f\n",
                        methods[m].name.c_str(), name, s.texture, s.psnr, s.ssim, s.ms);
            results[methods[m].name].push_back({name, s});
        }
        std::fflush(stdout);
    }
    if (photosScored == 0) {
        std::fprintf(stderr, "fill_quality: no photos in %s (run scripts/install-deps.sh)\n",
                     photos.c_str());
        return 1;
    }

    // Means over all photos and over the texture photos.
    for (const Method& method : methods) {
        Score all, textures;
        int allCount = 0, textureCount = 0;
        for (const auto& [photo, s] : results[method.name]) {
            all.texture += s.texture, all.psnr += s.psnr, all.ssim += s.ssim, all.ms += s.ms;
            ++allCount;
            if (isTexture(photo)) {
                textures.texture += s.texture, textures.psnr += s.psnr;
                textures.ssim += s.ssim, textures.ms += s.ms;
                ++textureCount;
            }
        }
        std::printf("fill_quality: %-13s %-14s %7.2f %8.2f %6.3f %9.1f\n", method.name.c_str(),
                    "mean", all.texture / allCount, all.psnr / allCount, all.ssim / allCount,
                    all.ms / allCount);
        if (textureCount)
            std::printf("fill_quality: %-13s %-14s %7.2f %8.2f %6.3f %9.1f\n",
                        method.name.c_str(), "mean textures", textures.texture / textureCount,
                        textures.psnr / textureCount, textures.ssim / textureCount,
                        textures.ms / textureCount);
    }
    std::printf("fill_quality: side-by-side pictures in %s\n", out.c_str());
    std::fflush(stdout);

    if (!only.empty()) {
        fs::remove_all(models);
        return 0;
    }

    fs::remove_all(models);
    std::fprintf(stderr,
                 "fill_quality: the default alone, two people erased at %d x %d from %s: "
                 "%.0f ms, %.0f MB\n",
                 kWorkingWidth, kWorkingHeight, erasePhoto.filename().c_str(), working.medianMs,
                 working.peakMb);
    bench::printSummary("fill_quality", mine, theirs);
    return 0;
}
