// Person masks on a 4032 x 3024 photo, ours against the same steps written with OpenCV: for each
// of three people, the mask bitmap from the prototypes and the coefficients (a 138 x 138 grid),
// scaled to the photo, its edges, grown by a disc of 1 % of the person's box, composited over the
// edges and rendered to 8 bits. Each side runs in its own child process so that its peak resident
// memory is its own, and the two take turns run by run.
//
//     bench_person_masks [--iterations N]
//
// prints one line:
//     bench person_masks ratio=<ours/reference> ours_ms=<median> ref_ms=<median>
//     ours_peak_mb=<n> ref_peak_mb=<n>
#include "bench/bench_support.h"
#include "pipeline/segmentation/yolact_matched_person_masking.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreml/ml_feature_provider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

constexpr int kPhotoWidth = 4032, kPhotoHeight = 3024;
constexpr int kGrid = 138;
constexpr int kBasis = 15; // the monomials X^i Y^j, i + j <= 4, as the default model has them

// Three standing people in the model's 640 x 640 input: box (x1, y1, x2, y2) and an ellipse in
// grid coordinates (centre and semi-axes, X and Y in [-1, 1]) whose inside is their mask.
struct Person {
    float x1, y1, x2, y2;
    double cx, cy, ax, ay;
};
const Person kPeople[] = {
    {60, 120, 220, 640, -0.57, 0.20, 0.22, 0.75},
    {250, 80, 420, 640, 0.04, 0.12, 0.24, 0.80},
    {440, 200, 600, 640, 0.62, 0.32, 0.22, 0.62},
};

// The coefficients of 1 - ((X - cx) / ax)^2 - ((Y - cy) / ay)^2 over the monomials, i then j.
std::vector<float> coefficients(const Person& p) {
    std::vector<float> c(kBasis, 0.0f);
    int index = 0;
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; i + j <= 4; ++j, ++index) {
            double value = 0;
            if (i == 0 && j == 0)
                value = 1 - p.cx * p.cx / (p.ax * p.ax) - p.cy * p.cy / (p.ay * p.ay);
            else if (i == 0 && j == 1)
                value = 2 * p.cy / (p.ay * p.ay);
            else if (i == 0 && j == 2)
                value = -1 / (p.ay * p.ay);
            else if (i == 1 && j == 0)
                value = 2 * p.cx / (p.ax * p.ax);
            else if (i == 2 && j == 0)
                value = -1 / (p.ax * p.ax);
            c[std::size_t(index)] = float(value);
        }
    return c;
}

// The prototype planes: the monomials at the cells' centres, [kBasis][row][column].
std::vector<float> prototypes() {
    std::vector<float> planes(std::size_t(kBasis) * kGrid * kGrid);
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            const double X = (c + 0.5) / kGrid * 2 - 1, Y = (r + 0.5) / kGrid * 2 - 1;
            int k = 0;
            for (int i = 0; i <= 4; ++i)
                for (int j = 0; i + j <= 4; ++j, ++k)
                    planes[(std::size_t(k) * kGrid + r) * kGrid + c] =
                        float(std::pow(X, i) * std::pow(Y, j));
        }
    return planes;
}

// ---- Ours ------------------------------------------------------------------------------------

ml::MLDictionaryFeatureProvider prediction() {
    auto detections = ml::MLMultiArray::make({1, std::size(kPeople), 6 + kBasis},
                                             ml::MLMultiArrayDataType::float32);
    float* row = detections->floatData();
    for (const Person& p : kPeople) {
        const float head[] = {p.x1, p.y1, p.x2, p.y2, 0.9f, 0.0f};
        row = std::copy(std::begin(head), std::end(head), row);
        const auto c = coefficients(p);
        row = std::copy(c.begin(), c.end(), row);
    }
    auto planes =
        ml::MLMultiArray::make({1, kBasis, kGrid, kGrid}, ml::MLMultiArrayDataType::float32);
    const auto values = prototypes();
    std::copy(values.begin(), values.end(), planes->floatData());
    return ml::MLDictionaryFeatureProvider(
        {{"var_1551", ml::MLFeatureValue::featureValueWithMultiArray(detections)},
         {"var_1631", ml::MLFeatureValue::featureValueWithMultiArray(planes)}});
}

std::vector<cg::CGImage> ourMasks(const vx::YolactMatchedPersonMasking& masking,
                                  const ml::MLFeatureProvider& outputs,
                                  const ci::CIContext& context) {
    std::vector<cg::CGImage> rendered;
    for (const vx::Mask& mask : masking.masksFromPrediction(outputs, kPhotoWidth, kPhotoHeight)) {
        auto bitmap = context.createCGImage(mask.image, mask.image.extent());
        if (!bitmap) {
            std::fprintf(stderr, "render failed\n");
            std::exit(1);
        }
        rendered.push_back(std::move(*bitmap));
    }
    return rendered;
}

// ---- Reference (OpenCV 4.6) ------------------------------------------------------------------

// The same bitmap as the masker draws: opaque white inside the grown box where the mask value
// passes one half, as BGRA with the top row first.
cv::Mat referenceBitmap(const Person& p, const std::vector<float>& planes) {
    const auto c = coefficients(p);
    const double scale = double(kGrid) / 640;
    const double x = p.x1 * scale, y = (640 - p.y2) * scale, w = (p.x2 - p.x1) * scale,
                 h = (p.y2 - p.y1) * scale;
    cv::Mat bitmap(kGrid, kGrid, CV_8UC4, cv::Scalar::all(0));
    for (int r = 0; r < kGrid; ++r) {
        const double ty = kGrid - r;
        for (int col = 0; col < kGrid; ++col) {
            if (!(x - 0.1 * w <= col && col < x + 1.1 * w && y - 0.1 * h <= ty && ty < y + 1.1 * h))
                continue;
            float sum = 0;
            for (int k = 0; k < kBasis; ++k)
                sum += c[std::size_t(k)] * planes[(std::size_t(k) * kGrid + r) * kGrid + col];
            if (1.0f / (1.0f + std::exp(-sum)) > 0.5f)
                bitmap.at<cv::Vec4b>(r, col) = cv::Vec4b(255, 255, 255, 255);
        }
    }
    return bitmap;
}

std::vector<cv::Mat> referenceMasks(const std::vector<float>& planes) {
    std::vector<cv::Mat> masks;
    for (const Person& p : kPeople) {
        cv::Mat scaled;
        cv::resize(referenceBitmap(p, planes), scaled, {kPhotoWidth, kPhotoHeight}, 0, 0,
                   cv::INTER_LINEAR);
        // Edges: the Sobel magnitude of the colour, the alpha kept.
        cv::Mat dx, dy, edges;
        cv::Sobel(scaled, dx, CV_16S, 1, 0);
        cv::Sobel(scaled, dy, CV_16S, 0, 1);
        cv::Mat ax, ay;
        cv::convertScaleAbs(dx, ax);
        cv::convertScaleAbs(dy, ay);
        cv::add(ax, ay, edges);
        const int fromTo[] = {3, 3};
        cv::mixChannels(&scaled, 1, &edges, 1, fromTo, 1);
        const double boxWidth = (p.x2 - p.x1) * kPhotoWidth / 640.0,
                     boxHeight = (p.y2 - p.y1) * kPhotoHeight / 640.0;
        const int radius = int(std::lround(0.01 * std::min(boxWidth, boxHeight)));
        cv::Mat grown;
        cv::dilate(edges, grown,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * radius + 1, 2 * radius + 1}));
        // Grown over edges, premultiplied: grown + edges × (1 − grown's alpha).
        cv::Mat alpha, inverse, under, composite;
        cv::extractChannel(grown, alpha, 3);
        cv::Mat alpha4;
        cv::merge(std::vector<cv::Mat>(4, alpha), alpha4);
        cv::subtract(cv::Scalar::all(255), alpha4, inverse);
        cv::multiply(edges, inverse, under, 1.0 / 255);
        cv::add(grown, under, composite);
        masks.push_back(std::move(composite));
    }
    return masks;
}

} // namespace

int main(int argc, char** argv) {
    const int iterations = bench::iterationsArgument(argc, argv, 7);

    const auto [ours, reference] = bench::alternate(
        iterations,
        [] {
            // The masking keeps a reference to its bundle.
            auto bundle = std::make_shared<const foundation::Bundle>(".");
            auto masking = std::make_shared<const vx::YolactMatchedPersonMasking>(*bundle);
            auto outputs = std::make_shared<const ml::MLDictionaryFeatureProvider>(prediction());
            auto context = std::make_shared<const ci::CIContext>();
            return bench::timed([bundle, masking, outputs, context] {
                (void)ourMasks(*masking, *outputs, *context);
            });
        },
        [] {
            auto planes = std::make_shared<const std::vector<float>>(prototypes());
            return bench::timed([planes] { (void)referenceMasks(*planes); });
        });
    // Both sides must cover the same pixels: compare the alpha of one run of each.
    {
        const foundation::Bundle bundle(".");
        const vx::YolactMatchedPersonMasking masking(bundle);
        const auto a = ourMasks(masking, prediction(), ci::CIContext());
        const auto b = referenceMasks(prototypes());
        long differing = 0, covered = 0;
        for (std::size_t m = 0; m < a.size() && m < b.size(); ++m)
            for (int y = 0; y < kPhotoHeight; ++y)
                for (int x = 0; x < kPhotoWidth; ++x) {
                    const bool ourOpaque = a[m].row(std::size_t(y))[x * 4 + 3] > 127;
                    const bool theirOpaque = b[m].ptr(y, x)[3] > 127;
                    covered += ourOpaque;
                    differing += ourOpaque != theirOpaque;
                }
        std::fprintf(
            stderr, "person_masks: %zu and %zu masks; %.3f %% of the covered pixels differ\n",
            a.size(), b.size(), covered ? 100.0 * double(differing) / double(covered) : 0.0);
    }
    bench::printSummary("person_masks", ours, reference);
    return 0;
}
