// Whether the person search finds every person of a crowd once, each with their own outline: the
// people the tests have traced (mirrored too), pasted with a soft, antialiased edge onto photos
// of places without people, a sixth to a twelfth of the photo's height, in groups of two to four
// standing side by side, overlapping by a quarter of their width, or one behind another (smaller
// and higher up, partly hidden). Each person's truth is what stays visible of their outline. The
// cases come from a seed; the same seed gives the same cases.
//
//     bench_person_crowds [--photos DIR] [--bundle DIR] [--pictures DIR] [--cases N] [--seed N]
//                         [--sizes native,1600x1200,4032x3024] [--only N] [--composites DIR]
//
// A find holds a person when it covers 30 % of their truth (its mask shrunk back by the band the
// masker adds on purpose, as the tests measure). A person is found when a find holds them, found
// twice when two do; a find that holds two people merges them. One row per case, then
//     bench person_crowds found=<share> twice=<n> merged=<n> iou80=<share> empty_false=<n>
//         cases=<n> people=<n>
// where iou80 is the share of all people outlined at an IoU of 0.8 or more, and empty_false the
// finds on the places without anyone pasted (at every size) and on the other photos without
// people. With --pictures, a PNG per case: the crowd, and each find's outline in its own colour
// over the truth's (white); with --composites, each crowd's photo as the search saw it.
#include "bench/pasting.h"
#include "pipeline/segmentation/mask_reach.h"
#include "pipeline/segmentation/yolact_matched_person_masking.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "platform/coreml/ml_error.h"
#include "services/general_error.h"
#include "tests/pipeline/segmentation/traced_outlines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vx::testing::PersonOutline;

struct Person {
    const char* name;
    const PersonOutline* outline;
    const char* photo;
    bool fullLength; // else cut by their photo's bottom edge: they stand on the crowd's photo's
};

const Person kPeople[] = {
    {"footballer", &vx::testing::kFootballerOutline, "messi5.jpg", true},
    {"ball-player", &vx::testing::kBallPlayerOutline, "basketball1.png", true},
    {"ball-player-2", &vx::testing::kBallPlayerAgainOutline, "basketball2.png", true},
    {"astronaut", &vx::testing::kAstronautOutline, "astronaut.png", false},
    {"catcher", &vx::testing::kCatcherOutline, "basketball1.png", false},
    {"cameraman", &vx::testing::kCameramanOutline, "camera.png", false},
    {"catcher-2", &vx::testing::kCatcherAgainOutline, "basketball2.png", false},
};

// Places without people, and other photos without people (for the finds that must not be).
const char* const kPlaces[] = {"brick.png", "grass.png", "gravel.png", "rocket.jpg"};
const char* const kNobody[] = {"coffee.png",   "chelsea.png", "coins.png",       "horse.png",
                               "apple.jpg",    "orange.jpg",  "butterfly.jpg",   "HappyFish.jpg",
                               "smarties.png", "box.png",     "squirrel_cls.jpg"};

struct Size {
    std::string name;
    int width = 0, height = 0; // 0: the photo's own
};

struct Source {
    cv::Mat photo; // 8-bit BGR, mirrored when the person is
    PersonOutline outline;
    int left = 0, top = 0, right = 0, bottom = 0; // the outline's box
};

Source sourceOf(const cv::Mat& photo, const PersonOutline& outline, bool mirrored) {
    Source source{photo, outline};
    if (mirrored) {
        // Into a buffer of its own: the plain source shares the photo's.
        source.photo = cv::Mat();
        cv::flip(photo, source.photo, 1);
        for (std::vector<int>& polygon : source.outline)
            for (std::size_t i = 0; i + 1 < polygon.size(); i += 2)
                polygon[i] = photo.cols - polygon[i];
    }
    const bench::OutlineBox box = bench::boxOf(source.outline);
    source.left = box.left, source.top = box.top, source.right = box.right,
    source.bottom = box.bottom;
    return source;
}

// The person pasted onto `composite` (8-bit BGR) at `scale`, their box's top left at (x, y)
// pixels, with an antialiased edge (4 × 4 samples a pixel) softened a little as a lens does.
// Gives their coverage over the whole photo (0 to 1).
cv::Mat pasteOnto(cv::Mat& composite, const Source& source, double scale, double x, double y) {
    const double dx = x - source.left * scale, dy = y - source.top * scale;
    const cv::Rect region = cv::Rect(int(std::floor(x)) - 3, int(std::floor(y)) - 3,
                                     int(std::ceil((source.right - source.left) * scale)) + 8,
                                     int(std::ceil((source.bottom - source.top) * scale)) + 8) &
                            cv::Rect(0, 0, composite.cols, composite.rows);
    cv::Mat alpha = cv::Mat::zeros(composite.size(), CV_32F);
    if (region.empty())
        return alpha;
    const cv::Mat coverage = bench::fineCoverage(source.outline, region.x, region.y, region.width,
                                                 region.height, scale, dx, dy, 4);
    cv::Mat small;
    cv::resize(coverage, small, region.size(), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(small, small, {0, 0}, 0.6);
    // The person's colours on the region: their photo scaled, then moved into place.
    cv::Mat scaled;
    cv::resize(source.photo, scaled, {}, scale, scale,
               scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx - region.x, 0, 1, dy - region.y);
    cv::Mat colour;
    cv::warpAffine(scaled, colour, shift, region.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    for (int row = 0; row < region.height; ++row)
        for (int col = 0; col < region.width; ++col) {
            const float a = small.at<float>(row, col);
            if (a <= 0)
                continue;
            cv::Vec3b& p = composite.at<cv::Vec3b>(row + region.y, col + region.x);
            const cv::Vec3b c = colour.at<cv::Vec3b>(row, col);
            for (int k = 0; k < 3; ++k)
                p[k] = cv::saturate_cast<std::uint8_t>(std::lround(a * c[k] + (1 - a) * p[k]));
        }
    small.copyTo(alpha(region));
    return alpha;
}

// A mask's alpha above 0 over the photo, row 0 at the top.
cv::Mat coverageOf(const ci::CIImage& mask, int width, int height) {
    const auto bitmap = ci::CIContext().createCGImage(mask, {0, 0, double(width), double(height)});
    if (!bitmap) {
        std::fprintf(stderr, "person_crowds: a render failed\n");
        std::exit(1);
    }
    cv::Mat out(height, width, CV_8U);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bitmap->row(std::size_t(y));
        for (int x = 0; x < width; ++x)
            out.at<std::uint8_t>(y, x) = row[x * 4 + 3] > 0 ? 255 : 0;
    }
    return out;
}

// The mask shrunk back by what reaches past the person on purpose: the band and the cut's rim
// (as the tests measure). The photo's outside counts as covered.
cv::Mat shrunk(const vx::Mask& mask, const cv::Mat& covered) {
    const double width = covered.cols, height = covered.rows;
    const double rim = std::max(1.0, std::max(width, height) / 640);
    const double band =
        vx::personBandRadius(width, height, mask.extent.width(), mask.extent.height()) + rim;
    const int r = int(std::lround(band));
    cv::Mat out;
    cv::erode(covered, out, cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * r + 1, 2 * r + 1}),
              {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    return out;
}

std::vector<vx::Mask> search(const vx::YolactMatchedPersonMasking& masking,
                             const ci::CIImage& photo) {
    try {
        return masking.personMasks(photo);
    } catch (const vx::GeneralError& error) {
        std::fprintf(stderr, "person_crowds: no person search: %s\n", error.what());
    } catch (const ml::MLModelError& error) {
        std::fprintf(stderr, "person_crowds: no person search: %s\n", error.what());
    }
    return {};
}

void drawOutline(cv::Mat& picture, const cv::Mat& mask, const cv::Vec3b& colour) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    for (const auto& contour : contours)
        for (const cv::Point& p : contour)
            picture.at<cv::Vec3b>(p) = colour;
}

struct Arguments {
    fs::path photos = VX_SAMPLE_PHOTOS_DIR, bundle = VX_BUNDLE_DIR, pictures, composites;
    int cases = 240, seed = 1, only = -1;
    std::vector<Size> sizes{{"native"}, {"1600x1200", 1600, 1200}};
};

Arguments parsed(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--photos")
            arguments.photos = value;
        else if (key == "--bundle")
            arguments.bundle = value;
        else if (key == "--pictures")
            arguments.pictures = value;
        else if (key == "--composites")
            arguments.composites = value;
        else if (key == "--cases")
            arguments.cases = std::max(1, std::atoi(value.c_str()));
        else if (key == "--seed")
            arguments.seed = std::atoi(value.c_str());
        else if (key == "--only")
            arguments.only = std::atoi(value.c_str());
        else if (key == "--sizes") {
            arguments.sizes.clear();
            for (std::size_t start = 0; start <= value.size();) {
                const std::size_t end = std::min(value.find(',', start), value.size());
                const std::string name = value.substr(start, end - start);
                Size size{name};
                if (name != "native" &&
                    std::sscanf(name.c_str(), "%dx%d", &size.width, &size.height) != 2) {
                    std::fprintf(stderr, "person_crowds: no size %s\n", name.c_str());
                    std::exit(2);
                }
                if (!name.empty())
                    arguments.sizes.push_back(size);
                start = end + 1;
            }
        } else {
            std::fprintf(stderr, "person_crowds: unknown argument %s\n", key.c_str());
            std::exit(2);
        }
    }
    return arguments;
}

cv::Mat readPhoto(const fs::path& file) {
    const cv::Mat photo = cv::imread(file.string(), cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "person_crowds: no %s\n", file.c_str());
        std::exit(1);
    }
    return photo;
}

cv::Mat sized(const cv::Mat& photo, const Size& size) {
    if (!size.width)
        return photo;
    cv::Mat out;
    cv::resize(photo, out, {size.width, size.height}, 0, 0, cv::INTER_CUBIC);
    return out;
}

// One crowd: who stands where, from the back to the front.
struct Placed {
    std::size_t person;
    bool mirrored;
    double scale, x, y; // pixels: the outline box's top left
};

const char* const kArrangements[] = {"side", "quarter", "behind"};

std::vector<Placed> crowdOf(std::mt19937& random, const std::vector<Source>& plain, int arrangement,
                            int width, int height) {
    auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    auto pick = [&](std::size_t count) {
        return std::size_t(std::uniform_int_distribution<int>(0, int(count) - 1)(random));
    };
    const int count = arrangement == 2 ? 2 : 2 + int(pick(3));
    // Either everyone stands on one ground line inside the photo, or (a third of the crowds)
    // on its bottom edge, where people traced half length are cut by it as in their photos.
    const bool onEdge = pick(3) == 0;
    const double share = uniform(1.0 / 12, 1.0 / 6);
    std::vector<std::size_t> chosen;
    for (int k = 0; k < count; ++k) {
        std::size_t person = pick(std::size(kPeople));
        while (!onEdge && !kPeople[person].fullLength)
            person = pick(std::size(kPeople));
        chosen.push_back(person);
    }
    std::vector<Placed> placed;
    for (std::size_t person : chosen) {
        const Source& s = plain[person];
        const double scale = share * height / double(s.bottom - s.top);
        placed.push_back({person, pick(2) == 1, scale, 0, 0});
    }
    auto widthOf = [&](const Placed& p) {
        const Source& s = plain[p.person];
        return (s.right - s.left) * p.scale;
    };
    auto heightOf = [&](const Placed& p) {
        const Source& s = plain[p.person];
        return (s.bottom - s.top) * p.scale;
    };
    // The one behind: smaller and higher, part of them hidden by the one in front.
    if (arrangement == 2)
        placed[0].scale *= uniform(0.7, 0.85);
    // Along the row: gaps of a twentieth to a third of a width side by side; a quarter of the
    // neighbour's width shared when overlapping; behind, the back one's middle a quarter to a
    // third of the front one's width from theirs.
    std::vector<double> lefts{0};
    for (std::size_t k = 1; k < placed.size(); ++k) {
        const double previous = lefts.back();
        double next = previous + widthOf(placed[k - 1]);
        if (arrangement == 0)
            next += uniform(0.05, 0.35) * widthOf(placed[k - 1]);
        else if (arrangement == 1)
            next -= 0.25 * std::min(widthOf(placed[k - 1]), widthOf(placed[k]));
        else
            next = previous + 0.5 * widthOf(placed[0]) + uniform(0.25, 0.35) * widthOf(placed[1]) -
                   0.5 * widthOf(placed[1]);
        lefts.push_back(next);
    }
    const double span = lefts.back() + widthOf(placed.back()) - std::min(0.0, lefts.front());
    const double start = uniform(0.02, std::max(0.03, 0.98 - span / width)) * width;
    const double ground =
        onEdge ? height : uniform(0.55, 0.95) * height; // where the front row's feet stand
    for (std::size_t k = 0; k < placed.size(); ++k) {
        placed[k].x = start + lefts[k];
        double feet = ground;
        if (arrangement == 2 && k == 0)
            feet = ground - (onEdge ? 0.25 : 0.15) * heightOf(placed[1]);
        placed[k].y = feet - heightOf(placed[k]);
    }
    return placed;
}

} // namespace

int main(int argc, char** argv) {
    const Arguments arguments = parsed(argc, argv);
    if (!arguments.pictures.empty())
        fs::create_directories(arguments.pictures);
    const foundation::Bundle bundle(arguments.bundle);
    const vx::YolactMatchedPersonMasking masking(bundle);

    std::vector<Source> plain, mirrored;
    for (const Person& person : kPeople) {
        const cv::Mat photo = readPhoto(arguments.photos / person.photo);
        plain.push_back(sourceOf(photo, *person.outline, false));
        mirrored.push_back(sourceOf(photo, *person.outline, true));
    }
    std::vector<cv::Mat> places;
    for (const char* name : kPlaces)
        places.push_back(readPhoto(arguments.photos / name));

    // Nobody pasted: every place at every size, and the other photos at their own.
    int emptyFalse = 0;
    if (arguments.only < 0) {
        for (std::size_t p = 0; p < places.size(); ++p)
            for (const Size& size : arguments.sizes) {
                const int finds =
                    int(search(masking, bench::imageOf(sized(places[p], size))).size());
                if (finds)
                    std::printf("person_crowds: %d found on %s at %s, where nobody is\n", finds,
                                kPlaces[p], size.name.c_str());
                emptyFalse += finds;
            }
        for (const char* name : kNobody) {
            const int finds =
                int(search(masking, bench::imageOf(readPhoto(arguments.photos / name))).size());
            if (finds)
                std::printf("person_crowds: %d found on %s, where nobody is\n", finds, name);
            emptyFalse += finds;
        }
    }

    std::mt19937 random(std::uint32_t(arguments.seed));
    int people = 0, found = 0, twice = 0, merged = 0, outlined = 0, cases = 0;
    std::vector<int> missedBy(std::size(kPeople), 0), seenBy(std::size(kPeople), 0);
    for (int c = 0; c < arguments.cases; ++c) {
        // Every case draws from the generator, shown or not, so that --only gives the same case.
        const std::size_t place = std::size_t(c) % places.size();
        const Size& size =
            arguments.sizes[std::size_t(c / int(places.size())) % arguments.sizes.size()];
        const int arrangement = (c / int(places.size() * arguments.sizes.size())) % 3;
        const cv::Mat backdrop = sized(places[place], size);
        const std::vector<Placed> crowd =
            crowdOf(random, plain, arrangement, backdrop.cols, backdrop.rows);
        if (arguments.only >= 0 && c != arguments.only)
            continue;
        // One case alone is shown in full, to be made again elsewhere (a test).
        for (const Placed& p : crowd)
            if (arguments.only >= 0)
                std::printf("person_crowds: %s%s at x=%.4f y=%.4f height=%.4f of %d x %d\n",
                            kPeople[p.person].name, p.mirrored ? " mirrored" : "",
                            p.x / backdrop.cols, p.y / backdrop.rows,
                            (plain[p.person].bottom - plain[p.person].top) * p.scale /
                                backdrop.rows,
                            backdrop.cols, backdrop.rows);
        cv::Mat composite = backdrop.clone();
        std::vector<cv::Mat> alphas;
        for (const Placed& p : crowd)
            alphas.push_back(pasteOnto(composite, p.mirrored ? mirrored[p.person] : plain[p.person],
                                       p.scale, p.x, p.y));
        // What stays visible of each: their half-covered outline less everyone before them.
        std::vector<cv::Mat> truths;
        for (std::size_t k = 0; k < alphas.size(); ++k) {
            cv::Mat truth = alphas[k] >= 0.5f;
            for (std::size_t later = k + 1; later < alphas.size(); ++later)
                truth &= alphas[later] < 0.5f;
            truths.push_back(truth);
        }
        if (!arguments.composites.empty()) {
            fs::create_directories(arguments.composites);
            cv::imwrite((arguments.composites / ("crowd-" + std::to_string(c) + ".png")).string(),
                        composite);
        }
        const std::vector<vx::Mask> finds = search(masking, bench::imageOf(composite));
        std::vector<cv::Mat> covers;
        for (const vx::Mask& find : finds)
            covers.push_back(shrunk(find, coverageOf(find.image, backdrop.cols, backdrop.rows)));
        // A find holds a person when it covers 30 % of what is visible of them.
        std::vector<int> heldBy(truths.size(), 0), holds(covers.size(), 0);
        std::vector<double> best(truths.size(), 0);
        for (std::size_t k = 0; k < truths.size(); ++k) {
            const double own = std::max(1, cv::countNonZero(truths[k]));
            for (std::size_t f = 0; f < covers.size(); ++f) {
                const int shared = cv::countNonZero(truths[k] & covers[f]);
                if (shared >= 0.3 * own) {
                    ++heldBy[k];
                    ++holds[f];
                }
                best[k] = std::max(
                    best[k], shared / double(std::max(1, cv::countNonZero(truths[k] | covers[f]))));
            }
        }
        std::string row;
        for (std::size_t k = 0; k < truths.size(); ++k) {
            ++people;
            ++seenBy[crowd[k].person];
            found += heldBy[k] > 0;
            twice += heldBy[k] > 1;
            outlined += best[k] >= 0.8;
            missedBy[crowd[k].person] += heldBy[k] == 0;
            char cell[96];
            std::snprintf(cell, sizeof cell, " %s%s:%s%.2f", kPeople[crowd[k].person].name,
                          crowd[k].mirrored ? "(m)" : "",
                          heldBy[k] == 0  ? "MISSED"
                          : heldBy[k] > 1 ? "TWICE"
                                          : "",
                          best[k]);
            row += cell;
        }
        int mergedHere = 0;
        for (int h : holds)
            mergedHere += h > 1;
        merged += mergedHere;
        ++cases;
        const int tall =
            int(std::lround((plain[crowd.back().person].bottom - plain[crowd.back().person].top) *
                            crowd.back().scale));
        std::printf("person_crowds: case %3d %-10s %-9s %-7s %3d px finds=%zu merged=%d%s\n", c,
                    kPlaces[place], size.name.c_str(), kArrangements[arrangement], tall,
                    finds.size(), mergedHere, row.c_str());
        std::fflush(stdout);
        if (!arguments.pictures.empty()) {
            cv::Rect box;
            for (const cv::Mat& truth : truths)
                box |= cv::boundingRect(truth);
            const int pad = std::max(16, box.height / 2);
            box = cv::Rect(box.x - pad, box.y - pad, box.width + 2 * pad, box.height + 2 * pad) &
                  cv::Rect(0, 0, composite.cols, composite.rows);
            cv::Mat outlinedPicture = composite.clone();
            for (const cv::Mat& truth : truths)
                drawOutline(outlinedPicture, truth, {255, 255, 255});
            const cv::Vec3b colours[] = {{0, 0, 255},   {0, 255, 0},   {255, 64, 0},
                                         {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
            for (std::size_t f = 0; f < covers.size(); ++f)
                drawOutline(outlinedPicture, covers[f], colours[f % std::size(colours)]);
            const double zoom = std::clamp(360.0 / box.height, 0.25, 6.0);
            std::vector<cv::Mat> tiles;
            for (const cv::Mat& picture : {composite(box), outlinedPicture(box)}) {
                cv::Mat tile;
                cv::resize(picture, tile, {}, zoom, zoom,
                           zoom > 1 ? cv::INTER_NEAREST : cv::INTER_AREA);
                tiles.push_back(tile);
            }
            cv::Mat strip;
            cv::hconcat(tiles, strip);
            cv::imwrite((arguments.pictures / ("crowds-" + std::to_string(c) + ".png")).string(),
                        strip);
        }
    }
    for (std::size_t p = 0; p < std::size(kPeople); ++p)
        std::fprintf(stderr, "person_crowds: %-13s missed %d of %d\n", kPeople[p].name, missedBy[p],
                     seenBy[p]);
    std::printf("bench person_crowds found=%.3f twice=%d merged=%d iou80=%.3f empty_false=%d "
                "cases=%d people=%d\n",
                double(found) / std::max(1, people), twice, merged,
                double(outlined) / std::max(1, people), emptyFalse, cases, people);
    return 0;
}
