// Whether an erased person is gone: the people the tests have traced, cut from their photos with a
// soft, antialiased edge and pasted onto photos without people (a third, a sixth and a tenth of
// the photo's height, at several places, at the photo's own size and stretched to 4032 x 3024),
// found by the default person model of the build's bundle and erased by the app's own steps (the
// working-size packing, the default fill model, the edge-band paste back). Over the person's true
// mask grown by 2 px, each erase is compared with the photo before the paste:
//   - residual = sum|result - photo| / sum|composite - photo| (0: the photo back; 1: as much
//     difference as the person made);
//   - ghost = sum((result - photo) * (composite - photo)) / sum((composite - photo)^2) (0: no trace
//     of the person; 1: untouched; a faded copy about 0.5).
// The same erase given the true mask grown by 3 px instead of the found one gives residual_true3
// and ghost_true3: what the fill does once the mask no longer decides. A person the model does not
// find (no found mask covers a third of them) counts as ghost 1 and residual 1.
//
//     bench_pasted_people [--photos DIR] [--bundle DIR] [--pictures DIR] [--places N]
//                         [--sizes native,large] [--backdrops NAME,NAME...] [--reach-sweep on]
//                         [--shadow on] [--taps on]
//
// One row per case, then
//     bench pasted_people ghost=<max> residual=<mean> residual_true3=<mean> cases=<n>
// with the missed people, the cases whose residual is above residual_true3 and the figures over
// the people found alone on stderr. With --pictures, a PNG per case: the composite, the erase
// with the found mask, the erase with the true mask grown by 3 px, and the found mask's outline
// (red) over the composite. With --reach-sweep on, each person's half-covered outline (where an
// outline that follows the photo's edge lies) is also erased grown by 0 to 16 px, to show how far
// past it a mask must reach. With --shadow on, each person casts a thin contact shadow (their
// shape, darker, half a percent of their height below them), part of what the paste changed.
// With --taps on, each person is also tapped where they are thickest, and the tap candidate that
// overlaps them most is erased the same way.
#include "bench/pasting.h"
#include "pipeline/inpainting/inpainter.h"
#include "pipeline/inpainting/torch/torch_module.h"
#include "pipeline/segmentation/core_ml_segment_anything.h"
#include "pipeline/segmentation/yolact_matched_person_masking.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "platform/coreml/ml_error.h"
#include "services/general_error.h"
#include "tests/pipeline/segmentation/traced_outlines.h"
#include "tools/inpainting_model/lite_model_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vx::testing::PersonOutline;

struct Person {
    const char* name;
    const PersonOutline* outline;
    const char* photo;
    bool fullLength; // else cut by their photo's bottom edge: pasted standing on the photo's
};

const Person kPeople[] = {
    {"footballer", &vx::testing::kFootballerOutline, "messi5.jpg", true},
    {"ball-player", &vx::testing::kBallPlayerOutline, "basketball1.png", true},
    {"astronaut", &vx::testing::kAstronautOutline, "astronaut.png", false},
    {"ball-player-2", &vx::testing::kBallPlayerAgainOutline, "basketball2.png", true},
    {"catcher", &vx::testing::kCatcherOutline, "basketball1.png", false},
    {"cameraman", &vx::testing::kCameramanOutline, "camera.png", false},
    {"catcher-2", &vx::testing::kCatcherAgainOutline, "basketball2.png", false},
};

const char* const kBackdrops[] = {"brick.png",  "grass.png",  "gravel.png",
                                  "coffee.png", "rocket.jpg", "chelsea.png"};
const double kHeights[] = {1.0 / 3, 1.0 / 6, 1.0 / 10};

// The person pasted onto `backdrop` (8-bit BGR): scaled to `share` of its height, the top left of
// their box at (x, y) in shares. The edge is antialiased (coverage of 4 x 4 samples a pixel) and
// softened a little as a lens does; `alpha` is the person's coverage (0 to 1).
struct Pasting {
    cv::Mat composite; // 8-bit BGR
    cv::Mat alpha;     // 32-bit float
    cv::Mat truth;     // 8-bit, 255 where the paste changed the photo
};

Pasting paste(const cv::Mat& backdrop, const cv::Mat& source, const PersonOutline& outline,
              double share, double x, double y, bool shadow) {
    const int width = backdrop.cols, height = backdrop.rows;
    const bench::OutlineBox box = bench::boxOf(outline);
    const double scale = share * height / double(box.bottom - box.top);
    const double dx = x * width - box.left * scale, dy = y * height - box.top * scale;
    // The region the person lands in, with room for the softening.
    // A thin contact shadow: the person's own shape, darker, a little below them.
    const int drop = shadow ? std::max(1, int(std::lround(0.005 * share * height))) : 0;
    const int margin = 4 + drop;
    const cv::Rect region =
        cv::Rect(int(std::floor(box.left * scale + dx)) - margin,
                 int(std::floor(box.top * scale + dy)) - margin,
                 int(std::ceil((box.right - box.left) * scale)) + 2 * margin + 2,
                 int(std::ceil((box.bottom - box.top) * scale)) + 2 * margin + 2) &
        cv::Rect(0, 0, width, height);
    constexpr int kSamples = 4;
    const int w4 = region.width * kSamples, h4 = region.height * kSamples;
    const cv::Mat coverage = bench::fineCoverage(outline, region.x, region.y, region.width,
                                                 region.height, scale, dx, dy, kSamples);
    // The source at the fine scale, placed on the fine grid of the region.
    cv::Mat sourceFloat;
    source.convertTo(sourceFloat, CV_32FC3, 1.0 / 255);
    const double fineScale = scale * kSamples;
    cv::Mat resized;
    cv::resize(sourceFloat, resized, {}, fineScale, fineScale,
               fineScale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, (dx - region.x) * kSamples, 0, 1,
                           (dy - region.y) * kSamples);
    cv::Mat colour;
    cv::warpAffine(resized, colour, shift, {w4, h4}, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat coverage3;
    cv::merge(std::vector<cv::Mat>{coverage, coverage, coverage}, coverage3);
    cv::Mat premultiplied = colour.mul(coverage3);
    cv::Mat smallColour, smallAlpha;
    cv::resize(premultiplied, smallColour, region.size(), 0, 0, cv::INTER_AREA);
    cv::resize(coverage, smallAlpha, region.size(), 0, 0, cv::INTER_AREA);
    // A lens's softness: the edge spreads over about a pixel.
    cv::GaussianBlur(smallColour, smallColour, {0, 0}, 0.6);
    cv::GaussianBlur(smallAlpha, smallAlpha, {0, 0}, 0.6);

    Pasting pasting;
    pasting.composite = backdrop.clone();
    pasting.alpha = cv::Mat::zeros(height, width, CV_32F);
    smallAlpha.copyTo(pasting.alpha(region));
    cv::Mat shade = cv::Mat::zeros(region.size(), CV_32F);
    if (drop > 0) {
        const cv::Mat down = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, drop);
        cv::warpAffine(smallAlpha, shade, down, region.size());
        cv::GaussianBlur(shade * 0.45, shade, {0, 0}, 0.5 + 0.5 * drop);
    }
    for (int row = 0; row < region.height; ++row)
        for (int col = 0; col < region.width; ++col) {
            const float a = smallAlpha.at<float>(row, col);
            const float dark = 1 - shade.at<float>(row, col);
            const cv::Vec3f c = smallColour.at<cv::Vec3f>(row, col);
            cv::Vec3b& p = pasting.composite.at<cv::Vec3b>(row + region.y, col + region.x);
            for (int k = 0; k < 3; ++k)
                p[k] = cv::saturate_cast<std::uint8_t>(
                    std::lround((c[k] + (1 - a) * dark * p[k] / 255.0) * 255));
        }
    cv::Mat differs;
    cv::absdiff(pasting.composite, backdrop, differs);
    cv::cvtColor(differs, differs, cv::COLOR_BGR2GRAY);
    pasting.truth = (differs > 0) | (pasting.alpha > 0.5f / 255);
    return pasting;
}

cv::Mat grown(const cv::Mat& mask, int pixels) {
    cv::Mat out;
    cv::dilate(mask, out,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * pixels + 1, 2 * pixels + 1}));
    return out;
}

// ---- The app's own steps ---------------------------------------------------------------------

ci::CIImage maskImageOf(const cv::Mat& mask) {
    std::vector<std::uint8_t> bytes(std::size_t(mask.cols) * mask.rows * 4);
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            std::memset(&bytes[(std::size_t(y) * mask.cols + x) * 4], mask.at<std::uint8_t>(y, x),
                        4);
    return ci::CIImage(*cg::CGImage::create(
        std::size_t(mask.cols), std::size_t(mask.rows), 8, 32, std::size_t(mask.cols) * 4,
        cg::CGColorSpace::sRGB(), {cg::CGImageAlphaInfo::premultipliedLast}, std::move(bytes)));
}

// The image rendered over its extent: 8-bit BGR, or the alpha alone when `alphaOnly`.
cv::Mat rendered(const ci::CIImage& image, int width, int height, bool alphaOnly) {
    const auto bitmap = ci::CIContext().createCGImage(image, {0, 0, double(width), double(height)});
    if (!bitmap) {
        std::fprintf(stderr, "pasted_people: a render failed\n");
        std::exit(1);
    }
    cv::Mat out(height, width, alphaOnly ? CV_8UC1 : CV_8UC3);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bitmap->row(std::size_t(y));
        for (int x = 0; x < width; ++x) {
            if (alphaOnly)
                out.at<std::uint8_t>(y, x) = row[x * 4 + 3];
            else
                out.at<cv::Vec3b>(y, x) = {row[x * 4 + 2], row[x * 4 + 1], row[x * 4]};
        }
    }
    return out;
}

// The erase of `mask` from `photo` as the on-device inpainter does it.
cv::Mat erased(const ci::CIImage& photo, const ci::CIImage& mask, const std::string& model) {
    vx::InpaintingTensors tensors = vx::prepareInpaintingTensors(photo, mask);
    auto module = vx::TorchModule::initWithFileAtPath(model);
    auto bytes = module ? module->segmentImage(tensors.image.data(), tensors.mask.data(),
                                               tensors.width, tensors.height)
                        : std::nullopt;
    if (!bytes) {
        std::fprintf(stderr, "pasted_people: the fill model failed\n");
        std::exit(1);
    }
    const ci::CIImage result =
        vx::finishInpainting(std::move(*bytes), tensors.width, tensors.height, photo, mask);
    return rendered(result, int(photo.extent().width()), int(photo.extent().height()), false);
}

struct Score {
    double residual = 1, ghost = 1;
};

Score scored(const cv::Mat& result, const cv::Mat& composite, const cv::Mat& photo,
             const cv::Mat& region) {
    double difference = 0, change = 0, along = 0, power = 0;
    for (int y = 0; y < photo.rows; ++y)
        for (int x = 0; x < photo.cols; ++x) {
            if (!region.at<std::uint8_t>(y, x))
                continue;
            const cv::Vec3b r = result.at<cv::Vec3b>(y, x), c = composite.at<cv::Vec3b>(y, x),
                            p = photo.at<cv::Vec3b>(y, x);
            for (int k = 0; k < 3; ++k) {
                const double e = double(r[k]) - p[k], d = double(c[k]) - p[k];
                difference += std::fabs(e);
                change += std::fabs(d);
                along += e * d;
                power += d * d;
            }
        }
    if (!(change > 0) || !(power > 0))
        return {0, 0};
    return {difference / change, along / power};
}

// The composite, both erases and the found mask's outline, cropped round the person.
void writePicture(const fs::path& file, const cv::Mat& composite, const cv::Mat& found,
                  const cv::Mat& foundErase, const cv::Mat& trueErase, const cv::Mat& truth) {
    cv::Rect box = cv::boundingRect(truth);
    const int pad = std::max(12, box.height / 3);
    box = cv::Rect(box.x - pad, box.y - pad, box.width + 2 * pad, box.height + 2 * pad) &
          cv::Rect(0, 0, composite.cols, composite.rows);
    cv::Mat outlined = composite(box).clone();
    if (!found.empty()) {
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(found(box).clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        for (const auto& contour : contours)
            for (const cv::Point& p : contour)
                outlined.at<cv::Vec3b>(p) = {0, 0, 255};
    }
    const double zoom = std::clamp(320.0 / box.height, 0.25, 6.0);
    std::vector<cv::Mat> tiles;
    for (const cv::Mat& picture :
         {composite(box), foundErase(box), trueErase(box), cv::Mat(outlined)}) {
        cv::Mat tile;
        cv::resize(picture, tile, {}, zoom, zoom, zoom > 1 ? cv::INTER_NEAREST : cv::INTER_AREA);
        tiles.push_back(tile);
    }
    cv::Mat strip;
    cv::hconcat(tiles, strip);
    cv::imwrite(file.string(), strip);
}

struct Arguments {
    fs::path photos = VX_SAMPLE_PHOTOS_DIR, bundle = VX_BUNDLE_DIR, pictures;
    std::vector<std::string> backdrops{std::begin(kBackdrops), std::end(kBackdrops)};
    int places = 2;
    bool native = true, large = true;
    bool reachSweep = false, shadow = false, taps = false;
};

Arguments parsed(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--photos")
            arguments.photos = value;
        else if (key == "--reach-sweep")
            arguments.reachSweep = value == "on";
        else if (key == "--taps")
            arguments.taps = value == "on";
        else if (key == "--shadow")
            arguments.shadow = value == "on";
        else if (key == "--bundle")
            arguments.bundle = value;
        else if (key == "--pictures")
            arguments.pictures = value;
        else if (key == "--backdrops") {
            arguments.backdrops.clear();
            for (std::size_t start = 0; start <= value.size();) {
                const std::size_t end = std::min(value.find(',', start), value.size());
                if (end > start)
                    arguments.backdrops.push_back(value.substr(start, end - start));
                start = end + 1;
            }
        } else if (key == "--places")
            arguments.places = std::clamp(std::atoi(value.c_str()), 1, 4);
        else if (key == "--sizes") {
            arguments.native = value.find("native") != std::string::npos;
            arguments.large = value.find("large") != std::string::npos;
        } else {
            std::fprintf(stderr, "pasted_people: unknown argument %s\n", key.c_str());
            std::exit(2);
        }
    }
    return arguments;
}

} // namespace

int main(int argc, char** argv) {
    const Arguments arguments = parsed(argc, argv);
    if (!arguments.pictures.empty())
        fs::create_directories(arguments.pictures);
    const fs::path models =
        fs::temp_directory_path() / ("vestrix-bench-pasted-" + std::to_string(::getpid()));
    fs::create_directories(models);
    const std::string model = (models / "fill.ptl").string();
    vx::tools::writeLiteModel("ClassicalFill", vx::tools::defaultFillSource(), model);
    const foundation::Bundle bundle(arguments.bundle);
    const vx::YolactMatchedPersonMasking masking(bundle);

    struct Size {
        const char* name;
        int width, height; // 0: the photo's own
    };
    std::vector<Size> sizes;
    if (arguments.native)
        sizes.push_back({"native", 0, 0});
    if (arguments.large)
        sizes.push_back({"4032x3024", 4032, 3024});
    // Places of the person's box, as the share of the free room left of it and above it.
    const double places[][2] = {{0.2, 0.85}, {0.75, 0.5}, {0.5, 0.15}, {0.05, 0.95}};

    constexpr int kSweptReaches[] = {0, 1, 2, 3, 4, 6, 9, 12, 16};
    std::vector<std::vector<double>> sweptGhosts(std::size(kSweptReaches));
    std::vector<double> residuals, trueResiduals, tapGhosts, tapResiduals;
    std::vector<double> foundGhosts, foundResiduals, foundTrueResiduals; // the people found
    double worstGhost = 0;
    int cases = 0, missed = 0, aboveTrue = 0, next = 0;
    for (const std::string& backdropEntry : arguments.backdrops) {
        const char* backdropName = backdropEntry.c_str();
        const cv::Mat original = cv::imread((arguments.photos / backdropName).string());
        if (original.empty()) {
            std::fprintf(stderr, "pasted_people: no %s in %s\n", backdropName,
                         arguments.photos.c_str());
            return 1;
        }
        for (const Size& size : sizes) {
            cv::Mat backdrop = original;
            if (size.width)
                cv::resize(original, backdrop, {size.width, size.height}, 0, 0, cv::INTER_CUBIC);
            for (const double share : kHeights)
                for (int place = 0; place < arguments.places; ++place, ++next) {
                    const Person& person = kPeople[std::size_t(next) % std::size(kPeople)];
                    const cv::Mat source = cv::imread((arguments.photos / person.photo).string());
                    if (source.empty()) {
                        std::fprintf(stderr, "pasted_people: no %s\n", person.photo);
                        return 1;
                    }
                    const bench::OutlineBox box = bench::boxOf(*person.outline);
                    const double scale = share * backdrop.rows / double(box.bottom - box.top);
                    const double freeX =
                        std::max(0.0, 1 - (box.right - box.left) * scale / backdrop.cols);
                    const double x = places[place][0] * freeX;
                    const double y = person.fullLength ? places[place][1] * (1 - share)
                                                       : 1 - share; // on the bottom edge
                    const Pasting pasting =
                        paste(backdrop, source, *person.outline, share, x, y, arguments.shadow);
                    const cv::Mat region = grown(pasting.truth, 2);
                    const ci::CIImage photo = bench::imageOf(pasting.composite);

                    // The people the model finds over this one, as a person choosing them would.
                    std::vector<vx::Mask> found;
                    try {
                        found = masking.personMasks(photo);
                    } catch (const vx::GeneralError& error) {
                        std::fprintf(stderr, "pasted_people: no person search: %s\n", error.what());
                    } catch (const ml::MLModelError& error) {
                        std::fprintf(stderr, "pasted_people: no person search: %s\n", error.what());
                    }
                    const int truthPixels = cv::countNonZero(pasting.truth);
                    std::optional<ci::CIImage> chosen;
                    cv::Mat chosenMask;
                    for (const vx::Mask& mask : found) {
                        const cv::Mat alpha =
                            rendered(mask.image, backdrop.cols, backdrop.rows, true) > 0;
                        if (cv::countNonZero(alpha & pasting.truth) * 3 < truthPixels)
                            continue;
                        chosen = chosen ? mask.image.composited(*chosen) : mask.image;
                        chosenMask = chosenMask.empty() ? alpha : (chosenMask | alpha);
                    }
                    Score foundScore;
                    cv::Mat foundErase = pasting.composite;
                    if (chosen) {
                        foundErase = erased(photo, *chosen, model);
                        foundScore = scored(foundErase, pasting.composite, backdrop, region);
                    } else {
                        ++missed;
                    }
                    const cv::Mat trueErase =
                        erased(photo, maskImageOf(grown(pasting.truth, 3)), model);
                    const Score trueScore = scored(trueErase, pasting.composite, backdrop, region);
                    // A tap on the person, deepest inside them, and the candidate that is most
                    // them, erased.
                    if (arguments.taps) {
                        cv::Mat depth;
                        cv::distanceTransform(pasting.truth, depth, cv::DIST_L2, 3);
                        cv::Point deepest;
                        cv::minMaxLoc(depth, nullptr, nullptr, nullptr, &deepest);
                        auto segmenter = vx::SegmentAnythingFactory(bundle).makeSegmentAnything();
                        concurrency::syncWait(segmenter->prepare(photo));
                        const std::vector<ci::CIImage> candidates = concurrency::syncWait(
                            segmenter->segment({double(deepest.x), double(deepest.y)}));
                        double bestOverlap = -1;
                        const ci::CIImage* best = nullptr;
                        for (const ci::CIImage& candidate : candidates) {
                            const cv::Mat alpha =
                                rendered(candidate, backdrop.cols, backdrop.rows, true) > 0;
                            const double overlap =
                                double(cv::countNonZero(alpha & pasting.truth)) /
                                std::max(1, cv::countNonZero(alpha | pasting.truth));
                            if (overlap > bestOverlap) {
                                bestOverlap = overlap;
                                best = &candidate;
                            }
                        }
                        Score tapScore;
                        if (best)
                            tapScore = scored(erased(photo, *best, model), pasting.composite,
                                              backdrop, region);
                        tapGhosts.push_back(tapScore.ghost);
                        tapResiduals.push_back(tapScore.residual);
                        std::printf("pasted_people: tap iou=%.3f ghost=%.3f residual=%.3f\n",
                                    bestOverlap, tapScore.ghost, tapScore.residual);
                    }
                    // How far past the person's half-covered edge, where an outline that follows
                    // the photo's edge lies, a mask must reach for them to vanish.
                    if (arguments.reachSweep) {
                        const cv::Mat half = pasting.alpha >= 0.5f;
                        std::string row;
                        for (std::size_t k = 0; k < std::size(kSweptReaches); ++k) {
                            const cv::Mat sweptErase =
                                erased(photo, maskImageOf(grown(half, kSweptReaches[k])), model);
                            const Score swept =
                                scored(sweptErase, pasting.composite, backdrop, region);
                            sweptGhosts[k].push_back(swept.ghost);
                            row += " " + std::to_string(kSweptReaches[k]) + ":" +
                                   std::to_string(swept.ghost).substr(0, 5);
                        }
                        std::printf("pasted_people: reach ghost%s\n", row.c_str());
                    }
                    ++cases;
                    residuals.push_back(foundScore.residual);
                    trueResiduals.push_back(trueScore.residual);
                    worstGhost = std::max(worstGhost, foundScore.ghost);
                    aboveTrue += foundScore.residual > trueScore.residual;
                    if (chosen) {
                        foundGhosts.push_back(foundScore.ghost);
                        foundResiduals.push_back(foundScore.residual);
                        foundTrueResiduals.push_back(trueScore.residual);
                    }
                    const int tall = int(std::lround(share * backdrop.rows));
                    std::printf("pasted_people: %-11s %-9s %3d px %-13s place %d: %s ghost=%.3f "
                                "residual=%.3f ghost_true3=%.3f residual_true3=%.3f\n",
                                backdropName, size.name, tall, person.name, place,
                                chosen ? "found" : "MISSED", foundScore.ghost, foundScore.residual,
                                trueScore.ghost, trueScore.residual);
                    std::fflush(stdout);
                    if (!arguments.pictures.empty()) {
                        std::string stem = backdropName;
                        stem = stem.substr(0, stem.find('.')) + "_" + size.name + "_" +
                               std::to_string(tall) + "px_" + person.name + "_" +
                               std::to_string(place) + ".png";
                        writePicture(arguments.pictures / stem, pasting.composite, chosenMask,
                                     foundErase, trueErase, pasting.truth);
                    }
                }
        }
    }
    fs::remove_all(models);
    auto mean = [](const std::vector<double>& values) {
        double sum = 0;
        for (double v : values)
            sum += v;
        return values.empty() ? 0.0 : sum / double(values.size());
    };
    std::fprintf(stderr,
                 "pasted_people: %d of %d people missed; %d cases with residual above "
                 "residual_true3\n",
                 missed, cases, aboveTrue);
    std::fprintf(stderr,
                 "pasted_people: of the %zu found, ghost max %.3f mean %.3f, residual mean %.3f "
                 "against residual_true3 mean %.3f\n",
                 foundGhosts.size(),
                 foundGhosts.empty() ? 0.0
                                     : *std::max_element(foundGhosts.begin(), foundGhosts.end()),
                 mean(foundGhosts), mean(foundResiduals), mean(foundTrueResiduals));
    if (!tapGhosts.empty())
        std::fprintf(stderr,
                     "pasted_people: the best tap candidates erased: ghost max %.3f mean %.3f, "
                     "residual mean %.3f\n",
                     *std::max_element(tapGhosts.begin(), tapGhosts.end()), mean(tapGhosts),
                     mean(tapResiduals));
    for (std::size_t k = 0; arguments.reachSweep && k < std::size(kSweptReaches); ++k)
        std::fprintf(stderr,
                     "pasted_people: the half-covered outline grown by %d px: ghost mean %.3f "
                     "max %.3f\n",
                     kSweptReaches[k], mean(sweptGhosts[k]),
                     *std::max_element(sweptGhosts[k].begin(), sweptGhosts[k].end()));
    std::printf("bench pasted_people ghost=%.3f residual=%.3f residual_true3=%.3f cases=%d\n",
                worstGhost, mean(residuals), mean(trueResiduals), cases);
    return 0;
}
