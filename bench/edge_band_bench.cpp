// The finishing chain of an erase on a 4032 x 3024 photo, ours against the same chain written with
// OpenCV: the 864 x 648 inpainted result scaled up to the photo, kept inside the mask's edge band
// (the mask grown by a disc of 1 % of its smaller side), laid over the photo and rendered to
// 8 bits. Each side runs in its own child process so that its peak resident memory is its own.
//
//     bench_edge_band [--iterations N]
//
// prints one line:
//     bench edge_band ratio=<ours/reference> ours_ms=<median> ref_ms=<median> ours_peak_mb=<n>
//     ref_peak_mb=<n>
#include "bench/bench_support.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"
#include "platform/coreimage/ci_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

constexpr int kPhotoWidth = 4032, kPhotoHeight = 3024;
constexpr int kResultWidth = 864, kResultHeight = 648;

// Inputs made the same way for both sides, with plain loops, straight into each side's own
// buffers (so that neither side's peak memory counts a copy): a photo-like picture
// (bench::makePhoto), the inpainted result at working size, and a mask of two people.
void makeResult(const std::function<void(int x, int y, const std::uint8_t rgb[3])>& put) {
    for (int y = 0; y < kResultHeight; ++y)
        for (int x = 0; x < kResultWidth; ++x) {
            const std::uint8_t p[3] = {std::uint8_t(50 + 140 * x / kResultWidth),
                                       std::uint8_t(70 + 110 * y / kResultHeight),
                                       std::uint8_t(100 + (x ^ y) % 40)};
            put(x, y, p);
        }
}

// ---- Ours ------------------------------------------------------------------------------------

struct OurInputs {
    ci::CIImage photo, result, mask;
};

OurInputs ourInputs() {
    std::vector<std::uint8_t> photo(std::size_t(kPhotoWidth) * kPhotoHeight * 4);
    bench::makePhoto(kPhotoWidth, kPhotoHeight, [&](int x, int y, const std::uint8_t rgb[3]) {
        std::uint8_t* p = &photo[(std::size_t(y) * kPhotoWidth + x) * 4];
        std::memcpy(p, rgb, 3);
        p[3] = 255;
    });
    std::vector<std::uint8_t> result(std::size_t(kResultWidth) * kResultHeight * 3);
    makeResult([&](int x, int y, const std::uint8_t rgb[3]) {
        std::memcpy(&result[(std::size_t(y) * kResultWidth + x) * 3], rgb, 3);
    });
    std::vector<std::uint8_t> mask(std::size_t(kPhotoWidth) * kPhotoHeight * 4);
    bench::makePeopleMask(kPhotoWidth, kPhotoHeight, [&](int x, int y, std::uint8_t a) {
        std::memset(&mask[(std::size_t(y) * kPhotoWidth + x) * 4], a,
                    4); // opaque white over the people
    });
    const auto srgb = cg::CGColorSpace::sRGB();
    auto photoImage = cg::CGImage::create(kPhotoWidth, kPhotoHeight, 8, 32, kPhotoWidth * 4, srgb,
                                          {cg::CGImageAlphaInfo::noneSkipLast}, std::move(photo));
    // The result arrives as RGB bytes, as the on-device model gives them.
    auto resultImage = cg::CGImage::create(kResultWidth, kResultHeight, 8, 24, kResultWidth * 3,
                                           cg::CGColorSpace::deviceRGB(),
                                           {cg::CGImageAlphaInfo::none}, std::move(result));
    auto maskImage =
        cg::CGImage::create(kPhotoWidth, kPhotoHeight, 8, 32, kPhotoWidth * 4, srgb,
                            {cg::CGImageAlphaInfo::premultipliedLast}, std::move(mask));
    return {ci::CIImage(*photoImage), ci::CIImage(*resultImage), ci::CIImage(*maskImage)};
}

// The edge-band composite as the erase finishes it, then the render to 8 bits.
cg::CGImage ourChain(const OurInputs& in, const ci::CIContext& context) {
    const cg::CGRect photoExtent = in.photo.extent();
    const ci::CIImage scaled = in.result.transformed(
        cg::CGAffineTransform::scale(photoExtent.width() / in.result.extent().width(),
                                     photoExtent.height() / in.result.extent().height()));
    const ci::CIImage edges = *ci::filters::edges(in.mask, 1.0);
    const double radius = 0.01 * std::min(in.mask.extent().width(), in.mask.extent().height());
    const ci::CIImage grown = *ci::filters::morphologyMaximum(edges, radius);
    const ci::CIImage band = grown.composited(edges);
    const ci::CIImage kept = ci::filters::sourceInCompositing(scaled, band).value_or(scaled);
    const ci::CIImage out = kept.composited(in.photo);
    auto bitmap = context.createCGImage(out, photoExtent);
    if (!bitmap) {
        std::fprintf(stderr, "render failed\n");
        std::exit(1);
    }
    return *bitmap;
}

// ---- Reference (OpenCV 4.6) ------------------------------------------------------------------

struct ReferenceInputs {
    cv::Mat photo, result, mask;
};

ReferenceInputs referenceInputs() {
    ReferenceInputs r;
    r.photo.create(kPhotoHeight, kPhotoWidth, CV_8UC3);
    bench::makePhoto(kPhotoWidth, kPhotoHeight, [&](int x, int y, const std::uint8_t rgb[3]) {
        std::memcpy(r.photo.ptr(y, x), rgb, 3);
    });
    r.result.create(kResultHeight, kResultWidth, CV_8UC3);
    makeResult(
        [&](int x, int y, const std::uint8_t rgb[3]) { std::memcpy(r.result.ptr(y, x), rgb, 3); });
    r.mask.create(kPhotoHeight, kPhotoWidth, CV_8UC1);
    bench::makePeopleMask(kPhotoWidth, kPhotoHeight,
                          [&](int x, int y, std::uint8_t a) { *r.mask.ptr(y, x) = a; });
    return r;
}

cv::Mat referenceChain(const ReferenceInputs& in) {
    cv::Mat scaled;
    cv::resize(in.result, scaled, in.photo.size(), 0, 0, cv::INTER_LINEAR);
    const int radius = static_cast<int>(0.01 * std::min(in.mask.cols, in.mask.rows));
    const cv::Mat disc =
        cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * radius + 1, 2 * radius + 1});
    cv::Mat band;
    cv::dilate(in.mask, band, disc);
    cv::Mat weights, inverse;
    band.convertTo(weights, CV_32F, 1.0 / 255);
    cv::subtract(cv::Scalar::all(1.0), weights, inverse);
    cv::Mat out;
    cv::blendLinear(scaled, in.photo, weights, inverse, out);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const int iterations = bench::iterationsArgument(argc, argv, 7);

    const auto [ours, reference] = bench::alternate(
        iterations,
        [] {
            auto in = std::make_shared<const OurInputs>(ourInputs());
            auto context = std::make_shared<const ci::CIContext>();
            return bench::timed([in, context] { (void)ourChain(*in, *context); });
        },
        [] {
            auto in = std::make_shared<const ReferenceInputs>(referenceInputs());
            return bench::timed([in] { (void)referenceChain(*in); });
        });
    // Both sides must compute the same picture: compare one run of each (after the timed
    // children, so this process's memory does not count).
    {
        const cg::CGImage a = ourChain(ourInputs(), ci::CIContext());
        const cv::Mat b = referenceChain(referenceInputs());
        double total = 0;
        int worst = 0;
        for (int y = 0; y < kPhotoHeight; ++y)
            for (int x = 0; x < kPhotoWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int d =
                        std::abs(int(a.row(std::size_t(y))[x * 4 + c]) - int(b.ptr(y, x)[c]));
                    total += d;
                    worst = std::max(worst, d);
                }
        std::fprintf(stderr, "edge_band: outputs differ by %.3f on average, %d at most\n",
                     total / (3.0 * kPhotoWidth * kPhotoHeight), worst);
    }
    bench::printSummary("edge_band", ours, reference);
    return 0;
}
