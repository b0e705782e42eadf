// Preparing a 4032 × 3024 photo for tap segmentation and one tap on it, with the default models,
// split into the models (the encoder, the prompt encoder and the decoder, printed apart) and the
// rest: the photo rendered into a texture, resized and normalised into the encoder's padded
// planes, the three low-resolution masks stretched back to the photo's size and blurred with
// sigma 5, then turned upright and cleaned into hard alpha masks. The rest is timed against the
// same steps written with OpenCV (resize and normalise into padded planes; resize back,
// `GaussianBlur`, threshold). Each side runs in its own child process, and the two take turns run
// by run.
//
//     bench_tap_segment [--iterations N]
//
// prints the models' share on stderr, then one line:
//     bench tap_segment ratio=<ours/reference> ours_ms=<median> ref_ms=<median>
//     ours_peak_mb=<n> ref_peak_mb=<n>
#include "bench/bench_support.h"
#include "pipeline/segmentation/image_processor.h"
#include "pipeline/segmentation/segment_anything_models.h"
#include "pipeline/segmentation/texture_loader.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "platform/metal/ci_image_from_texture.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPhotoWidth = 4032, kPhotoHeight = 3024;
constexpr cg::CGPoint kTap = {2016, 1512};

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- Ours ------------------------------------------------------------------------------------

// What one side keeps from run to run.
struct Ours {
    foundation::Bundle bundle{VX_BUNDLE_DIR};
    std::shared_ptr<mtl::MTLDevice> device = mtl::MTLCreateSystemDefaultDevice();
    std::shared_ptr<mtl::MTLCommandQueue> queue = device->newCommandQueue();
    vx::TextureLoader loader{ci::CIContext(), mtk::MTKTextureLoader(device)};
    vx::ImageProcessor processor{device, vx::kSegmentAnythingMean, vx::kSegmentAnythingStd, bundle};
    std::vector<double> modelTimes;
    bool warmedUp = false;
};

bench::TimedSide ours() {
    std::vector<std::uint8_t> pixels(std::size_t(kPhotoWidth) * kPhotoHeight * 4);
    bench::makePhoto(kPhotoWidth, kPhotoHeight, [&](int x, int y, const std::uint8_t rgb[3]) {
        std::uint8_t* p = &pixels[(std::size_t(y) * kPhotoWidth + x) * 4];
        std::memcpy(p, rgb, 3);
        p[3] = 255;
    });
    const ci::CIImage photo(*cg::CGImage::create(
        kPhotoWidth, kPhotoHeight, 8, 32, kPhotoWidth * 4, cg::CGColorSpace::sRGB(),
        {cg::CGImageAlphaInfo::noneSkipLast}, std::move(pixels)));
    auto kept = std::make_shared<Ours>();
    auto run = [photo, kept] {
        auto& [bundle, device, queue, loader, processor, modelTimes, warmedUp] = *kept;
        double model = 0;
        auto start = Clock::now();
        processor.loadPipelines();
        auto embeddings = processor.loadTensorFile("image_embeddings", "bin", {1, 256, 64, 64});
        double rest = msSince(start);

        start = Clock::now();
        ml::MLModelConfiguration configuration;
        configuration.computeUnits = ml::MLComputeUnits::cpuAndGPU;
        const vx::ImageEncoder encoder(configuration, bundle);
        const vx::PromptEncoder promptEncoder(ml::MLModelConfiguration(), bundle);
        configuration.computeUnits = ml::MLComputeUnits::all;
        const vx::MaskDecoder decoder(configuration, bundle);
        model += msSince(start);

        // Prepare: the texture, the encoder's input, the encoder.
        start = Clock::now();
        auto texture = concurrency::syncWait(loader.loadTexture(photo));
        auto input = processor.preprocess(texture, *queue);
        rest += msSince(start);
        start = Clock::now();
        auto imageEmbeddings = encoder.prediction(vx::ImageEncoderInput(input)).output;
        model += msSince(start);

        // The tap: the prompt, both models, the masks back at the photo's size, cleaned.
        start = Clock::now();
        auto prompt = processor.makePromptInput(
            {{static_cast<float>(kTap.x), static_cast<float>(kTap.y), 1}});
        rest += msSince(start);
        start = Clock::now();
        const auto sparseDense = promptEncoder.prediction(prompt);
        const auto decoded = decoder.prediction(vx::MaskDecoderInput(imageEmbeddings, embeddings,
                                                                     sparseDense.sparseEmbeddings,
                                                                     sparseDense.denseEmbeddings));
        model += msSince(start);
        start = Clock::now();
        const auto textures = processor.postprocess(decoded.masks, *queue);
        std::size_t opaque = 0;
        for (const auto& mask : textures) {
            const ci::CIImage image = *mtl::ciImageFromTexture(mask);
            const ci::CIImage upright =
                image.transformed(cg::CGAffineTransform::scale(1, -1).concatenating(
                    cg::CGAffineTransform::translation(0, image.extent().size.height)));
            const ci::CIImage clean = vx::cleanUpSegmentMask(upright);
            opaque += clean.extent().size.width > 0;
        }
        rest += msSince(start);
        if (opaque != 3) {
            std::fprintf(stderr, "tap_segment: %zu masks, not 3\n", opaque);
            std::exit(1);
        }
        if (warmedUp)
            modelTimes.push_back(model);
        warmedUp = true;
        return rest;
    };
    auto finish = [kept] {
        std::fprintf(stderr, "tap_segment: models_ms=%.1f (load, encoder, prompt and decoder)\n",
                     bench::median(kept->modelTimes));
    };
    return {run, finish};
}

// ---- Reference (OpenCV 4.6) ------------------------------------------------------------------

bench::TimedSide reference() {
    cv::Mat photo(kPhotoHeight, kPhotoWidth, CV_8UC4);
    bench::makePhoto(kPhotoWidth, kPhotoHeight, [&](int x, int y, const std::uint8_t rgb[3]) {
        std::uint8_t* p = photo.ptr(y, x);
        std::memcpy(p, rgb, 3);
        p[3] = 255;
    });
    // Three low-resolution masks as the decoder gives them: a disc of three sizes.
    std::vector<cv::Mat> lowResolution;
    for (int k = 0; k < 3; ++k) {
        cv::Mat mask(256, 256, CV_32F, cv::Scalar(-10));
        cv::circle(mask, {128, 96}, 20 + 30 * k, cv::Scalar(10), cv::FILLED);
        lowResolution.push_back(mask);
    }
    const float mean[3] = {0.485f, 0.456f, 0.406f};
    const float stdDev[3] = {0.229f, 0.224f, 0.225f};
    return bench::timed([photo, lowResolution, mean, stdDev] {
        // The photo in the working format, resized and normalised into padded planes.
        cv::Mat rgb;
        cv::cvtColor(photo, rgb, cv::COLOR_RGBA2RGB);
        cv::Mat small, smallFloat;
        cv::resize(rgb, small, {1024, 768}, 0, 0, cv::INTER_AREA);
        small.convertTo(smallFloat, CV_32FC3, 1.0 / 255);
        std::vector<float> planes(3 * 1024 * 1024, 0.0f);
        std::vector<cv::Mat> channels;
        cv::split(smallFloat, channels);
        for (int c = 0; c < 3; ++c) {
            cv::Mat plane(1024, 1024, CV_32F, planes.data() + std::size_t(c) * 1024 * 1024);
            cv::Mat region = plane(cv::Rect(0, 0, 1024, 768));
            channels[c].convertTo(region, CV_32F, 1.0 / stdDev[c], -mean[c] / stdDev[c]);
        }
        // Each mask's valid region back to the photo's size, blurred, thresholded.
        std::vector<cv::Mat> masks;
        for (const cv::Mat& mask : lowResolution) {
            cv::Mat large, blurred, hard;
            cv::resize(mask(cv::Rect(0, 0, 256, 192)), large, photo.size(), 0, 0, cv::INTER_LINEAR);
            cv::GaussianBlur(large, blurred, {0, 0}, 5.0);
            cv::threshold(blurred, hard, 0.0, 255.0, cv::THRESH_BINARY);
            hard.convertTo(hard, CV_8U);
            masks.push_back(hard);
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    // As the app runs (scripts/run.sh): the model runtime's OpenMP threads wait passively, so
    // that their spinning after each operation does not slow the steps measured here. The policy
    // is read when the runtime loads, hence the fresh start.
    if (!std::getenv("OMP_WAIT_POLICY")) {
        setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
        execv("/proc/self/exe", argv);
    }
    const int iterations = bench::iterationsArgument(argc, argv, 15);
    const bench::Comparison result = bench::alternate(iterations, ours, reference);
    bench::printSummary("tap_segment", result.ours, result.reference);
    return 0;
}
