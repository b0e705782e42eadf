// Tap cases whose truth cannot be learned by heart: the objects the tests have traced, cut from
// their photos, and shapes drawn here (squares, discs, rings and block letters, filled plain,
// graded or textured), pasted at random places and sizes onto the sample photos or onto plain,
// graded and textured grounds, each with its mask as truth and a tap at a random point inside it.
// A seed makes the same cases on every machine: the numbers come from the generator's raw output,
// which the standard fixes, and from no library's distributions.
#pragma once

#include "pipeline/segmentation/mask_reach.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "tests/pipeline/segmentation/traced_outlines.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vx::testing {

/// An RGBA8 picture, row 0 at the top.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    const std::uint8_t* at(int x, int y) const {
        return &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
    }
    std::uint8_t* at(int x, int y) {
        return &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
    }
};

/// The picture of a photo file; nothing when it cannot be read.
inline std::optional<Picture> pictureOf(const std::filesystem::path& path) {
    const auto image = ci::CIImage::fromFile(path);
    if (!image)
        return std::nullopt;
    const auto bitmap = ci::CIContext().createCGImage(*image, image->extent());
    if (!bitmap)
        return std::nullopt;
    Picture picture{int(bitmap->width()), int(bitmap->height()), {}};
    picture.rgba.resize(std::size_t(picture.width) * std::size_t(picture.height) * 4);
    for (int y = 0; y < picture.height; ++y)
        std::copy(bitmap->row(std::size_t(y)), bitmap->row(std::size_t(y)) + picture.width * 4,
                  picture.at(0, y));
    return picture;
}

/// The picture as an opaque sRGB image.
inline ci::CIImage imageOf(const Picture& picture) {
    std::vector<std::uint8_t> pixels = picture.rgba;
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    return ci::CIImage(
        *cg::CGImage::create(std::size_t(picture.width), std::size_t(picture.height), 8, 32,
                             std::size_t(picture.width) * 4, cg::CGColorSpace::sRGB(),
                             {cg::CGImageAlphaInfo::noneSkipLast}, std::move(pixels)));
}

/// Where a mask is opaque (alpha 255), as the app's candidates are.
inline Coverage coverageOf(const ci::CIImage& mask) {
    const auto bitmap = ci::CIContext().createCGImage(mask, mask.extent());
    Coverage c{bitmap ? int(bitmap->width()) : 0, bitmap ? int(bitmap->height()) : 0, {}};
    c.covered.resize(std::size_t(c.width) * std::size_t(c.height));
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            c.covered[std::size_t(y) * std::size_t(c.width) + std::size_t(x)] =
                bitmap->row(std::size_t(y))[std::size_t(x) * 4 + 3] == 255;
    return c;
}

/// A candidate reaches past its object's edge by the photo's least reach; shrunk back by it (a
/// pixel stays where the whole disc around it is inside, the photo's outside counting as inside)
/// it is the object's own outline again.
inline Coverage shrunkBack(const Coverage& candidate) {
    const double reach = vx::leastEdgeReach(double(candidate.width), double(candidate.height));
    const int r = int(reach);
    Coverage kept{candidate.width, candidate.height, std::vector<bool>(candidate.covered.size())};
    for (int y = 0; y < candidate.height; ++y)
        for (int x = 0; x < candidate.width; ++x) {
            bool all = candidate.at(x, y);
            for (int dy = -r; dy <= r && all; ++dy)
                for (int dx = -r; dx <= r && all; ++dx) {
                    const int u = x + dx, v = y + dy;
                    if (dx * dx + dy * dy <= reach * reach && u >= 0 && v >= 0 &&
                        u < candidate.width && v < candidate.height)
                        all = candidate.at(u, v);
                }
            kept.covered[std::size_t(y) * std::size_t(candidate.width) + std::size_t(x)] = all;
        }
    return kept;
}

/// How a tap's candidates (small to large) meet the truth: the best IoU, and how much the largest
/// spills past the truth (its area outside over the truth's area).
struct TapScore {
    double best = 0;
    double spill = 0;
    std::vector<double> each;
};

inline TapScore scoreOf(const std::vector<Coverage>& candidates, const Coverage& truth) {
    TapScore score;
    std::size_t truthArea = 0;
    for (bool b : truth.covered)
        truthArea += b;
    std::size_t largestArea = 0;
    for (const Coverage& candidate : candidates) {
        const Coverage shrunk = shrunkBack(candidate);
        const double iou = intersectionOverUnion(shrunk, truth);
        score.each.push_back(iou);
        score.best = std::max(score.best, iou);
        std::size_t area = 0, outside = 0;
        for (std::size_t i = 0; i < shrunk.covered.size(); ++i) {
            area += shrunk.covered[i];
            outside += shrunk.covered[i] && !truth.covered[i];
        }
        if (area >= largestArea) {
            largestArea = area;
            score.spill = truthArea ? double(outside) / double(truthArea) : 0.0;
        }
    }
    return score;
}

/// What a case pastes, with what colours, on what.
enum class TapObject { traced, square, disc, ring, letter };
enum class TapFill { plain, graded, textured, photo };

inline const char* nameOf(TapObject object) {
    const char* names[] = {"traced", "square", "disc", "ring", "letter"};
    return names[int(object)];
}
inline const char* nameOf(TapFill fill) {
    const char* names[] = {"plain", "graded", "textured", "photo"};
    return names[int(fill)];
}

/// One tap case: the photo, where the object lies, and the tap.
struct TapCase {
    std::string name;
    TapObject object = TapObject::square;
    TapFill fill = TapFill::plain;   ///< the object's own colours (photo: a traced object's)
    TapFill ground = TapFill::photo; ///< what it lies on (photo: a sample photo)
    Picture photo;
    Coverage truth;
    double tapX = 0, tapY = 0;
    /// A drawn shape of one colour on a ground of one colour.
    bool plain() const {
        return object != TapObject::traced && fill == TapFill::plain && ground == TapFill::plain;
    }
};

/// The traced objects and the photos they were traced in.
struct TracedObject {
    const char* name;
    const PersonOutline* outline;
    const char* photo;
};

inline const std::vector<TracedObject>& tracedObjects() {
    static const std::vector<TracedObject> objects = {
        {"astronaut", &kAstronautOutline, "astronaut.png"},
        {"cameraman", &kCameramanOutline, "camera.png"},
        {"footballer", &kFootballerOutline, "messi5.jpg"},
        {"ball-player", &kBallPlayerOutline, "basketball1.png"},
        {"catcher", &kCatcherOutline, "basketball1.png"},
        {"ball-player-2", &kBallPlayerAgainOutline, "basketball2.png"},
        {"catcher-2", &kCatcherAgainOutline, "basketball2.png"},
        {"cup", &kCupOutline, "coffee.png"},
        {"rocket", &kRocketOutline, "rocket.jpg"},
        {"cat", &kCatOutline, "chelsea.png"},
        {"coin", &kCoinOutline, "coins.png"},
        {"football", &kFootballOutline, "messi5.jpg"},
        {"horse", &kHorseOutline, "horse.png"},
        {"shuttle", &kShuttleOutline, "astronaut.png"},
        {"helmeted-coin", &kHelmetedHeadCoinOutline, "coins.png"},
        {"mission-patch", &kMissionPatchOutline, "astronaut.png"},
        {"cats-eye", &kCatEyeOutline, "chelsea.png"},
        {"apple", &kAppleOutline, "apple.jpg"},
        {"orange", &kOrangeOutline, "orange.jpg"},
        {"butterfly", &kButterflyOutline, "butterfly.jpg"},
        {"fish", &kFishOutline, "HappyFish.jpg"},
        {"squirrel", &kSquirrelOutline, "squirrel_cls.jpg"},
        {"sweet", &kSweetOutline, "smarties.png"},
        {"badge", &kBoxBadgeOutline, "box.png"},
    };
    return objects;
}

/// The sample photos the cases lie on, and those the textured fills and grounds come from.
inline const std::vector<std::string>& tapBackdrops() {
    static const std::vector<std::string> names = {
        "HappyFish.jpg", "apple.jpg",  "astronaut.png", "basketball1.png", "basketball2.png",
        "box.png",       "brick.png",  "butterfly.jpg", "camera.png",      "chelsea.png",
        "coffee.png",    "coins.png",  "grass.png",     "gravel.png",      "horse.png",
        "messi5.jpg",    "orange.jpg", "rocket.jpg",    "smarties.png",    "squirrel_cls.jpg"};
    return names;
}
inline const std::vector<std::string>& tapTextures() {
    static const std::vector<std::string> names = {"brick.png", "grass.png", "gravel.png"};
    return names;
}

/// The photos a set of cases reads, by name.
using PhotoSource = std::function<const Picture*(const std::string& name)>;

namespace tapcases {

// Uniform numbers from the generator's raw output.
struct Random {
    std::mt19937 engine;
    explicit Random(std::uint32_t seed) : engine(seed) {}
    double unit() { return double(engine()) / 4294967296.0; }
    double between(double low, double high) { return low + (high - low) * unit(); }
    int below(int n) { return std::min(n - 1, int(unit() * n)); }
    std::array<double, 3> colour() { return {between(0, 255), between(0, 255), between(0, 255)}; }
};

using Colour = std::array<double, 3>;

inline double distance(const Colour& a, const Colour& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Block letters on a 10 × 14 grid, as polygons (filled even-odd: an inner polygon is a hole).
inline const std::vector<PersonOutline>& letters() {
    static const std::vector<PersonOutline> shapes = {
        {{0, 0, 3, 0, 3, 11, 10, 11, 10, 14, 0, 14}},                                       // L
        {{0, 0, 10, 0, 10, 3, 7, 3, 7, 14, 3, 14, 3, 3, 0, 3}},                             // T
        {{0, 0, 3, 0, 3, 5, 7, 5, 7, 0, 10, 0, 10, 14, 7, 14, 7, 9, 3, 9, 3, 14, 0, 14}},   // H
        {{0, 0, 10, 0, 10, 3, 3, 3, 3, 5, 8, 5, 8, 9, 3, 9, 3, 11, 10, 11, 10, 14, 0, 14}}, // E
        {{0, 0, 3, 0, 3, 11, 7, 11, 7, 0, 10, 0, 10, 14, 0, 14}},                           // U
        {{0, 0, 10, 0, 10, 14, 0, 14}, {3, 3, 7, 3, 7, 6, 3, 6}},   // a block A
        {{0, 0, 10, 0, 10, 3, 3, 3, 3, 11, 10, 11, 10, 14, 0, 14}}, // C
    };
    return shapes;
}

inline bool insidePolygons(const PersonOutline& polygons, double u, double v) {
    bool in = false;
    for (const std::vector<int>& p : polygons) {
        const std::size_t n = p.size() / 2;
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const double xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
            if ((yi > v) != (yj > v) && u < (xj - xi) * (v - yi) / (yj - yi) + xi)
                in = !in;
        }
    }
    return in;
}

// A drawn shape in its own frame: u, v in [-1, 1] over its box.
struct Shape {
    TapObject kind;
    int letter = 0;
    double hole = 0.5; // a ring's inner radius over its outer
    bool inside(double u, double v) const {
        switch (kind) {
        case TapObject::square:
            return std::abs(u) <= 1 && std::abs(v) <= 1;
        case TapObject::disc:
            return u * u + v * v <= 1;
        case TapObject::ring: {
            const double r = u * u + v * v;
            return r <= 1 && r >= hole * hole;
        }
        case TapObject::letter:
            return insidePolygons(letters()[std::size_t(letter)], (u + 1) * 5, (v + 1) * 7);
        case TapObject::traced:
            break;
        }
        return false;
    }
};

// A picture's colour at a fraction of its size, sampled at the nearest pixel.
inline Colour sampled(const Picture& picture, double fx, double fy) {
    const int x = std::clamp(int(fx * picture.width), 0, picture.width - 1);
    const int y = std::clamp(int(fy * picture.height), 0, picture.height - 1);
    const std::uint8_t* p = picture.at(x, y);
    return {double(p[0]), double(p[1]), double(p[2])};
}

// A plain, graded or textured colour field over [0, 1]²: plain one colour, graded two along a
// direction, textured a texture photo tinted towards a colour.
struct Field {
    TapFill kind = TapFill::plain;
    Colour a{}, b{};
    double angle = 0;
    const Picture* texture = nullptr;
    double scale = 1;
    Colour at(double fx, double fy) const {
        if (kind == TapFill::graded) {
            const double t = std::clamp(
                0.5 + (fx - 0.5) * std::cos(angle) + (fy - 0.5) * std::sin(angle), 0.0, 1.0);
            return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
        }
        if (kind == TapFill::textured && texture) {
            const Colour t =
                sampled(*texture, std::fmod(fx * scale, 1.0), std::fmod(fy * scale, 1.0));
            // The texture's light and shade around the tint.
            const double light = (t[0] + t[1] + t[2]) / 3.0 / 128.0;
            return {std::clamp(a[0] * light, 0.0, 255.0), std::clamp(a[1] * light, 0.0, 255.0),
                    std::clamp(a[2] * light, 0.0, 255.0)};
        }
        return a;
    }
};

inline Field fieldOf(Random& random, TapFill kind, const PhotoSource& photos,
                     const std::optional<Colour>& awayFrom) {
    Field field;
    field.kind = kind;
    // A shape a person can see: its colours well away from the ground's mean under it.
    const auto pick = [&] {
        Colour c = random.colour();
        for (int k = 0; k < 64 && awayFrom && distance(c, *awayFrom) < 90; ++k)
            c = random.colour();
        return c;
    };
    field.a = pick();
    field.b = pick();
    field.angle = random.between(0, 2 * std::acos(-1.0));
    field.scale = random.between(0.5, 1.5);
    if (kind == TapFill::textured)
        field.texture = photos(tapTextures()[std::size_t(random.below(int(tapTextures().size())))]);
    return field;
}

} // namespace tapcases

/// Case `index` of the cases made from `seed`, each case from a generator of its own, so that one
/// can be made without the others. Photos that `photos` cannot give are passed over (a traced
/// object whose photo is missing becomes a drawn shape; a missing backdrop, a drawn ground).
inline TapCase makeTapCase(std::uint32_t seed, int index, const PhotoSource& photos) {
    using namespace tapcases;
    Random random(seed * 7919u + std::uint32_t(index));
    TapCase c;
    // What it lies on.
    const double g = random.unit();
    c.ground = g < 0.55   ? TapFill::photo
               : g < 0.7  ? TapFill::plain
               : g < 0.85 ? TapFill::graded
                          : TapFill::textured;
    const std::string backdrop =
        tapBackdrops()[std::size_t(random.below(int(tapBackdrops().size())))];
    const Picture* backdropPhoto = c.ground == TapFill::photo ? photos(backdrop) : nullptr;
    if (c.ground == TapFill::photo && !backdropPhoto)
        c.ground = TapFill::plain;
    Field ground = fieldOf(random, c.ground == TapFill::photo ? TapFill::plain : c.ground, photos,
                           std::nullopt);
    if (backdropPhoto) {
        c.photo = *backdropPhoto;
    } else {
        c.photo = Picture{640, 480, std::vector<std::uint8_t>(640 * 480 * 4)};
        for (int y = 0; y < c.photo.height; ++y)
            for (int x = 0; x < c.photo.width; ++x) {
                const Colour colour = ground.at((x + 0.5) / 640, (y + 0.5) / 480);
                std::uint8_t* p = c.photo.at(x, y);
                for (int k = 0; k < 3; ++k)
                    p[k] = std::uint8_t(std::lround(colour[std::size_t(k)]));
                p[3] = 255;
            }
    }
    const int width = c.photo.width, height = c.photo.height;
    // What it pastes, how large and where.
    const double o = random.unit();
    c.object = o < 0.35   ? TapObject::traced
               : o < 0.5  ? TapObject::square
               : o < 0.65 ? TapObject::disc
               : o < 0.8  ? TapObject::ring
                          : TapObject::letter;
    const TracedObject& traced =
        tracedObjects()[std::size_t(random.below(int(tracedObjects().size())))];
    const Picture* tracedPhoto = c.object == TapObject::traced ? photos(traced.photo) : nullptr;
    if (c.object == TapObject::traced && !tracedPhoto)
        c.object = TapObject::square;
    const double side = random.between(0.15, 0.55) * std::min(width, height);
    c.truth = Coverage{width, height, std::vector<bool>(std::size_t(width) * height)};
    if (c.object == TapObject::traced) {
        c.fill = TapFill::photo;
        int left = INT_MAX, top = INT_MAX, right = 0, bottom = 0;
        for (const std::vector<int>& polygon : *traced.outline)
            for (std::size_t i = 0; i + 1 < polygon.size(); i += 2) {
                left = std::min(left, polygon[i]);
                right = std::max(right, polygon[i]);
                top = std::min(top, polygon[i + 1]);
                bottom = std::max(bottom, polygon[i + 1]);
            }
        const double scale = side / std::max(right - left, bottom - top);
        const double dx =
            random.between(0, std::max(0.0, width - (right - left) * scale)) - left * scale;
        const double dy =
            random.between(0, std::max(0.0, height - (bottom - top) * scale)) - top * scale;
        c.truth = filled(*traced.outline, width, height, scale, scale, dx, dy);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (c.truth.at(x, y)) {
                    const int sx =
                        std::clamp(int((x + 0.5 - dx) / scale), 0, tracedPhoto->width - 1);
                    const int sy =
                        std::clamp(int((y + 0.5 - dy) / scale), 0, tracedPhoto->height - 1);
                    std::copy(tracedPhoto->at(sx, sy), tracedPhoto->at(sx, sy) + 3,
                              c.photo.at(x, y));
                }
        c.name = std::string(traced.name);
    } else {
        Shape shape{c.object};
        shape.letter = random.below(int(letters().size()));
        shape.hole = random.between(0.35, 0.65);
        const double f = random.unit();
        c.fill = f < 0.5 ? TapFill::plain : f < 0.75 ? TapFill::graded : TapFill::textured;
        const double turn =
            c.object == TapObject::letter ? random.between(-0.35, 0.35) : random.between(0, 1.57);
        // A letter is taller than wide.
        const double half = side / 2, halfX = c.object == TapObject::letter ? half * 10 / 14 : half;
        const double reach = std::hypot(halfX, half);
        const double cx = random.between(reach, std::max(reach, width - reach));
        const double cy = random.between(reach, std::max(reach, height - reach));
        // The ground's mean colour under the shape, which its colours keep away from.
        Colour mean{0, 0, 0};
        int n = 0;
        for (int y = std::max(0, int(cy - half)); y < std::min(height, int(cy + half)); y += 2)
            for (int x = std::max(0, int(cx - half)); x < std::min(width, int(cx + half)); x += 2) {
                for (int k = 0; k < 3; ++k)
                    mean[std::size_t(k)] += c.photo.at(x, y)[k];
                ++n;
            }
        for (double& m : mean)
            m /= std::max(n, 1);
        const Field fill = fieldOf(random, c.fill, photos, mean);
        const double cosT = std::cos(turn), sinT = std::sin(turn);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double px = x + 0.5 - cx, py = y + 0.5 - cy;
                const double u = (px * cosT + py * sinT) / halfX;
                const double v = (-px * sinT + py * cosT) / half;
                if (std::abs(u) > 1 || std::abs(v) > 1 || !shape.inside(u, v))
                    continue;
                c.truth.covered[std::size_t(y) * std::size_t(width) + std::size_t(x)] = true;
                const Colour colour = fill.at((u + 1) / 2, (v + 1) / 2);
                for (int k = 0; k < 3; ++k)
                    c.photo.at(x, y)[k] = std::uint8_t(std::lround(colour[std::size_t(k)]));
            }
        c.name = std::string(nameOf(c.object));
    }
    // The tap: a random point of the object, clear of its edge by a little of its size.
    std::vector<int> inside;
    for (int i = 0; i < width * height; ++i)
        if (c.truth.covered[std::size_t(i)])
            inside.push_back(i);
    if (inside.empty())
        return {};
    const double clear = std::max(3.0, 0.04 * side);
    int tap = inside[std::size_t(random.below(int(inside.size())))];
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int candidate = inside[std::size_t(random.below(int(inside.size())))];
        const int x = candidate % width, y = candidate / width;
        bool clearOfEdge = true;
        for (int k = 0; k < 16 && clearOfEdge; ++k) {
            const double a = k * std::acos(-1.0) / 8;
            const int u = int(std::lround(x + clear * std::cos(a)));
            const int v = int(std::lround(y + clear * std::sin(a)));
            clearOfEdge = u >= 0 && v >= 0 && u < width && v < height && c.truth.at(u, v);
        }
        if (clearOfEdge) {
            tap = candidate;
            break;
        }
    }
    c.tapX = tap % width + 0.5;
    c.tapY = tap / width + 0.5;
    c.name = std::to_string(index) + "-" + c.name + "-" + nameOf(c.fill) + "-on-" +
             (c.ground == TapFill::photo ? backdrop : std::string(nameOf(c.ground)));
    return c;
}

} // namespace vx::testing
