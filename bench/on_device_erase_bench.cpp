// The on-device erase of a 4032 x 3024 photo with an identity model, split into the model (load
// and run) and the rest: the photo and the mask reduced to 864 x 648 and packed into planar
// floats, the output bytes made into an image, scaled back up, kept inside the mask's edge band,
// laid over the photo and rendered to 8 bits. The rest is timed against the same steps written
// with OpenCV (area resize, planar float packing, resize back, band, blend). Each side runs in its
// own child process so that its peak resident memory is its own, and the two take turns run by
// run.
//
//     bench_on_device_erase [--iterations N]
//
// prints the model's share on stderr, then one line:
//     bench on_device_erase ratio=<ours/reference> ours_ms=<median> ref_ms=<median>
//     ours_peak_mb=<n> ref_peak_mb=<n>
// where "ours" is the rest of the erase, without the model.
#include "bench/bench_support.h"
#include "pipeline/inpainting/inpainter.h"
#include "pipeline/inpainting/torch/torch_module.h"
#include "platform/coreimage/ci_context.h"
#include "tools/inpainting_model/lite_model_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPhotoWidth = 4032, kPhotoHeight = 3024;
constexpr int kWorkingWidth = 864, kWorkingHeight = 648;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- Ours ------------------------------------------------------------------------------------

// The model's own times, printed apart by the child at its end.
struct ModelShare {
    std::vector<double> model, prepare;
    bool warmedUp = false;
};

// Times the rest of one erase; the model's median goes to stderr from the child at its end.
bench::TimedSide ours(const std::string& modelPath) {
    std::vector<std::uint8_t> photo(std::size_t(kPhotoWidth) * kPhotoHeight * 4);
    bench::makePhoto(kPhotoWidth, kPhotoHeight, [&](int x, int y, const std::uint8_t rgb[3]) {
        std::uint8_t* p = &photo[(std::size_t(y) * kPhotoWidth + x) * 4];
        std::memcpy(p, rgb, 3);
        p[3] = 255;
    });
    std::vector<std::uint8_t> mask(std::size_t(kPhotoWidth) * kPhotoHeight * 4);
    bench::makePeopleMask(kPhotoWidth, kPhotoHeight, [&](int x, int y, std::uint8_t a) {
        std::memset(&mask[(std::size_t(y) * kPhotoWidth + x) * 4], a, 4);
    });
    const auto srgb = cg::CGColorSpace::sRGB();
    const ci::CIImage photoImage(
        *cg::CGImage::create(kPhotoWidth, kPhotoHeight, 8, 32, kPhotoWidth * 4, srgb,
                             {cg::CGImageAlphaInfo::noneSkipLast}, std::move(photo)));
    const ci::CIImage maskImage(
        *cg::CGImage::create(kPhotoWidth, kPhotoHeight, 8, 32, kPhotoWidth * 4, srgb,
                             {cg::CGImageAlphaInfo::premultipliedLast}, std::move(mask)));

    auto share = std::make_shared<ModelShare>();
    auto run = [photoImage, maskImage, modelPath, share] {
        auto start = Clock::now();
        vx::InpaintingTensors tensors = vx::prepareInpaintingTensors(photoImage, maskImage);
        double rest = msSince(start);
        const double prepare = rest;

        start = Clock::now();
        auto module = vx::TorchModule::initWithFileAtPath(modelPath);
        auto bytes = module ? module->segmentImage(tensors.image.data(), tensors.mask.data(),
                                                   tensors.width, tensors.height)
                            : std::nullopt;
        module.reset();
        const double model = msSince(start);
        if (!bytes) {
            std::fprintf(stderr, "the model failed\n");
            std::exit(1);
        }

        start = Clock::now();
        const ci::CIImage result = vx::finishInpainting(std::move(*bytes), tensors.width,
                                                        tensors.height, photoImage, maskImage);
        auto bitmap = ci::CIContext().createCGImage(result, photoImage.extent());
        rest += msSince(start);
        if (!bitmap) {
            std::fprintf(stderr, "render failed\n");
            std::exit(1);
        }
        if (share->warmedUp) {
            share->model.push_back(model);
            share->prepare.push_back(prepare);
        }
        share->warmedUp = true;
        return rest;
    };
    auto finish = [share] {
        std::fprintf(stderr,
                     "on_device_erase: model_ms=%.1f (load and run), before the model %.1f ms\n",
                     bench::median(share->model), bench::median(share->prepare));
    };
    return {run, finish};
}

// ---- Reference (OpenCV 4.6) ------------------------------------------------------------------

bench::TimedSide reference() {
    cv::Mat photo(kPhotoHeight, kPhotoWidth, CV_8UC3);
    bench::makePhoto(kPhotoWidth, kPhotoHeight, [&](int x, int y, const std::uint8_t rgb[3]) {
        std::memcpy(photo.ptr(y, x), rgb, 3);
    });
    cv::Mat mask(kPhotoHeight, kPhotoWidth, CV_8UC1);
    bench::makePeopleMask(kPhotoWidth, kPhotoHeight,
                          [&](int x, int y, std::uint8_t a) { *mask.ptr(y, x) = a; });

    const cv::Size working(kWorkingWidth, kWorkingHeight);
    const std::size_t count = std::size_t(kWorkingWidth) * kWorkingHeight;
    return bench::timed([photo, mask, working, count] {
        // Reduce and pack: planar floats of the photo, 0/1 floats of the mask.
        cv::Mat small, smallMask;
        cv::resize(photo, small, working, 0, 0, cv::INTER_AREA);
        cv::resize(mask, smallMask, working, 0, 0, cv::INTER_AREA);
        std::vector<float> planes(3 * count), maskFloats(count);
        std::vector<cv::Mat> planeMats = {cv::Mat(working, CV_32F, planes.data()),
                                          cv::Mat(working, CV_32F, planes.data() + count),
                                          cv::Mat(working, CV_32F, planes.data() + 2 * count)};
        cv::Mat smallFloat;
        small.convertTo(smallFloat, CV_32FC3, 1.0 / 255);
        cv::split(smallFloat, planeMats);
        cv::Mat covered = smallMask > 0;
        cv::Mat maskPlane(working, CV_32F, maskFloats.data());
        covered.convertTo(maskPlane, CV_32F, 1.0 / 255);

        // The identity model's output, back to bytes.
        cv::Mat merged, resultBytes;
        cv::merge(planeMats, merged);
        merged.convertTo(resultBytes, CV_8UC3, 255);

        // Up to the photo, inside the band, over the photo.
        cv::Mat scaled;
        cv::resize(resultBytes, scaled, photo.size(), 0, 0, cv::INTER_LINEAR);
        const int radius = static_cast<int>(0.01 * std::min(mask.cols, mask.rows));
        const cv::Mat disc =
            cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * radius + 1, 2 * radius + 1});
        cv::Mat band;
        cv::dilate(mask, band, disc);
        cv::Mat weights, inverse;
        band.convertTo(weights, CV_32F, 1.0 / 255);
        cv::subtract(cv::Scalar::all(1.0), weights, inverse);
        cv::Mat out;
        cv::blendLinear(scaled, photo, weights, inverse, out);
    });
}

} // namespace

int main(int argc, char** argv) {
    const int iterations = bench::iterationsArgument(argc, argv, 7);
    const std::string modelPath =
        (std::filesystem::temp_directory_path() /
         ("vestrix-bench-identity-" + std::to_string(::getpid()) + ".ptl"))
            .string();
    vx::tools::writeLiteModel("Identity",
                              "def forward(self, image: Tensor, mask: Tensor) -> Tensor:\n"
                              "    return image\n",
                              modelPath);
    const auto [mine, theirs] = bench::alternate(
        iterations, [&] { return ours(modelPath); }, [] { return reference(); });
    std::filesystem::remove(modelPath);
    bench::printSummary("on_device_erase", mine, theirs);
    return 0;
}
