// Each learned network of the default person model in our converted form (the model's own method,
// run by the model runtime as a prediction runs it) against the same TensorFlow Lite network run
// by MediaPipe's own web solution (its npm packages' WebAssembly build, in headless Chromium,
// person_runtime.mjs), on the same input images; and the whole person search (the people step's
// call and every mask rendered at the photo's size) against that solution's person segmentation
// of the same photo, at the photo's own size and scaled to 4032 × 3024. Their solutions run the
// networks inside their own graphs, with the graphs' steps around them (the image into a tensor,
// the crop of the person followed, the outputs back), in WebGL where the graph asks for it.
//
//     bench_person_runtime [--iterations N]
//
// prints each network's and each search's medians on stderr, then one line:
//     bench person_runtime ratio=<slowest network's ours/theirs>
//     search_ratio=<slowest search's ours/their segmentation>
#include "bench/bench_support.h"
#include "pipeline/segmentation/yolact_matched_person_masking.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "platform/coreml/torch/torch_program.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string photosDir() {
    const char* photos = std::getenv("VX_SAMPLE_PHOTOS");
    return photos ? photos : VX_SAMPLE_PHOTOS_DIR;
}

// A network of the model, the image it is timed on and how the search scales its values.
struct Network {
    const char* name;     // the model's method
    const char* solution; // theirs: "selfie", "faces" or "pose"
    nlohmann::json options;
    const char* photo;
    int side;
    bool signedValues; // −1 to 1, as the detectors take them; otherwise 0 to 1
};

const Network kNetworks[] = {
    {"silhouette", "selfie", {{"modelSelection", 0}}, "astronaut.png", 256, false},
    {"faces", "faces", {{"model", "full"}}, "astronaut.png", 192, true},
    // Their pose solution runs its person detector on every frame until it finds someone: on a
    // photo of nobody that is all it runs.
    {"persons", "pose", {{"modelComplexity", 0}}, "coffee.png", 224, true},
    // On a photo of someone, after the first frame it follows them: the body network alone.
    {"body",
     "pose",
     {{"modelComplexity", 0}, {"enableSegmentation", true}},
     "astronaut.png",
     256,
     false},
    {"outline",
     "pose",
     {{"modelComplexity", 1}, {"enableSegmentation", true}},
     "astronaut.png",
     256,
     false},
};

// The photo at side × side (area-averaged), written for both sides.
cv::Mat inputImage(const Network& network, const fs::path& folder) {
    const cv::Mat photo = cv::imread(photosDir() + "/" + network.photo);
    if (photo.empty()) {
        std::fprintf(stderr, "person_runtime: %s is missing (scripts/install-deps.sh)\n",
                     network.photo);
        std::exit(1);
    }
    cv::Mat scaled;
    cv::resize(photo, scaled, {network.side, network.side}, 0, 0, cv::INTER_AREA);
    cv::imwrite((folder / (std::string(network.name) + ".png")).string(), scaled);
    return scaled;
}

// RGB planes [1, 3, side, side] of the image's values as the search gives them to the network.
std::vector<float> planesOf(const cv::Mat& image, bool signedValues) {
    const int side = image.rows;
    std::vector<float> planes(std::size_t(3 * side * side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < 3; ++c) {
                const float value = image.at<cv::Vec3b>(y, x)[2 - c] / 255.0f;
                planes[std::size_t((c * side + y) * side + x)] =
                    signedValues ? value * 2.0f - 1.0f : value;
            }
    return planes;
}

double oursNetwork(ml::TorchProgram& program, const Network& network, const cv::Mat& image,
                   int runs) {
    std::vector<float> planes = planesOf(image, network.signedValues);
    const std::int64_t side = network.side;
    const ml::TensorArgument input{
        planes.data(), {1, 3, side, side}, {3 * side * side, side * side, side, 1}};
    ml::RunOptions options;
    options.availableCores = true;
    for (int i = 0; i < 2; ++i)
        program.runMethod(network.name, {input}, options);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        program.runMethod(network.name, {input}, options);
        times.push_back(msSince(start));
    }
    return bench::median(times);
}

// The whole search as the people step makes it, on the photo at `path`.
double oursSearch(const std::string& path, int runs, std::size_t& found) {
    const auto photo = ci::CIImage::fromFile(path);
    if (!photo)
        std::exit(1);
    // Rendered once, so that the search reads pixels, not a recipe.
    const ci::CIImage pixels(*ci::CIContext().createCGImage(*photo, photo->extent()));
    const foundation::Bundle bundle(VX_BUNDLE_DIR);
    const vx::YolactMatchedPersonMasking masking(bundle);
    std::vector<double> times;
    for (int i = 0; i < runs + 1; ++i) {
        const auto start = Clock::now();
        const std::vector<vx::Mask> masks = masking.personMasks(pixels);
        for (const vx::Mask& mask : masks)
            if (!ci::CIContext().createCGImage(mask.image, mask.image.extent()))
                std::exit(1);
        found = masks.size();
        if (i > 0) // the first run warms the runtime's caches
            times.push_back(msSince(start));
    }
    return bench::median(times);
}

} // namespace

int main(int argc, char** argv) {
    // As the app runs (scripts/run.sh): the model runtime's OpenMP threads wait passively.
    if (!std::getenv("OMP_WAIT_POLICY")) {
        setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
        execv("/proc/self/exe", argv);
    }
    const int runs = bench::iterationsArgument(argc, argv, 10);
    char folderTemplate[] = "/tmp/vx-person-runtime-XXXXXX";
    if (!mkdtemp(folderTemplate))
        return 1;
    const fs::path folder = folderTemplate;

    nlohmann::json cases = nlohmann::json::array();
    std::vector<cv::Mat> images;
    for (const Network& network : kNetworks) {
        images.push_back(inputImage(network, folder));
        cases.push_back({{"name", network.name},
                         {"solution", network.solution},
                         {"options", network.options},
                         {"image", (folder / (std::string(network.name) + ".png")).string()},
                         {"reset", false}});
    }
    // The search's photos: the sample at its own size and scaled up as a phone takes it.
    const cv::Mat sample = cv::imread(photosDir() + "/basketball1.png");
    if (sample.empty())
        return 1;
    cv::Mat large;
    cv::resize(sample, large, {4032, 3024}, 0, 0, cv::INTER_LINEAR);
    const std::pair<std::string, cv::Mat> searches[] = {{"search_small", sample},
                                                        {"search_4032x3024", large}};
    for (const auto& [name, photo] : searches) {
        const std::string path = (folder / (name + ".png")).string();
        cv::imwrite(path, photo);
        cases.push_back({{"name", name},
                         {"solution", "selfie"},
                         {"options", {{"modelSelection", 0}}},
                         {"image", path},
                         {"reset", false}});
    }
    const fs::path plan = folder / "plan.json";
    std::ofstream(plan)
        << nlohmann::json{{"mediapipe", VX_MEDIAPIPE_DIR}, {"runs", runs}, {"cases", cases}}.dump();

    // Theirs, in the browser.
    nlohmann::json theirs;
    const std::string command =
        "node '" VX_BENCH_SOURCE_DIR "/person_runtime.mjs' '" + plan.string() + "'";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::string output;
        char buffer[4096];
        while (std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, read);
        if (pclose(pipe) == 0)
            theirs = nlohmann::json::parse(output, nullptr, false);
    }
    if (!theirs.is_object()) {
        std::fprintf(stderr, "person_runtime: the web solution did not run (node, "
                             "playwright-core and Chromium: scripts/install-deps.sh)\n");
        fs::remove_all(folder);
        return 1;
    }
    const auto theirMedian = [&](const std::string& name) {
        return bench::median(theirs.at(name).get<std::vector<double>>());
    };

    // Ours.
    auto program = ml::TorchProgram::load(VX_BUNDLE_DIR "/yolact.mlmodelc/model.ptl");
    double worst = 0;
    for (std::size_t k = 0; k < std::size(kNetworks); ++k) {
        const double ours = oursNetwork(*program, kNetworks[k], images[k], runs);
        const double reference = theirMedian(kNetworks[k].name);
        std::fprintf(stderr, "person_runtime %s: ours %.1f ms, theirs %.1f ms, ratio %.2f\n",
                     kNetworks[k].name, ours, reference, ours / reference);
        worst = std::max(worst, ours / reference);
    }
    double worstSearch = 0;
    for (const auto& [name, photo] : searches) {
        std::size_t found = 0;
        const double ours = oursSearch((folder / (name + ".png")).string(), runs, found);
        const double reference = theirMedian(name);
        std::fprintf(stderr,
                     "person_runtime %s (%dx%d): our search %.1f ms (%zu people), their "
                     "segmentation %.1f ms, ratio %.2f\n",
                     name.c_str(), photo.cols, photo.rows, ours, found, reference,
                     ours / reference);
        worstSearch = std::max(worstSearch, ours / reference);
    }
    fs::remove_all(folder);
    std::printf("bench person_runtime ratio=%.2f search_ratio=%.2f\n", worst, worstSearch);
    return 0;
}
