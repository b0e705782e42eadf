#include "pipeline/segmentation/yolact_matched_person_masking.h"

#include "pipeline/segmentation/mask_reach.h"
#include "pipeline/segmentation/person_outline_cut.h"
#include "pipeline/segmentation/widened_mask.h"
#include "pipeline/segmentation/yolact_model.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_filter.h"
#include "platform/coreml/ml_error.h"
#include "services/general_error.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <utility>

namespace vx {

namespace {

constexpr int kPersonClass = 0;

/// From this ratio of a photo's long side to its short side, its people are outlined again on
/// squares of the photo's own scale.
constexpr double kTiledAspect = 1.75;
/// Longer photos keep the squeezed outlines: a run of the model per square would take too long.
constexpr double kMostSquares = 4;
/// A find on such a square is a person found in the whole photo when their masks' IoU is above.
constexpr double kSameMaskOverlap = 0.5;
/// A square's find whose box comes this close (of the square's side) to an edge of the square
/// inside the photo may be a person cut by it.
constexpr double kInnerEdgeMargin = 0.02;
/// A square's find lies apart from someone kept when they cover less than this share of its cells.
constexpr double kApartShare = 0.05;
/// The long side of the copy of the photo a person's outline is cut on.
constexpr double kCutSide = 640;
/// How far the cut may move the outline, in cells of the model's mask grid: the model's
/// outline is about that coarse. Wider, a person in dark clothes on a dark ground loses parts
/// of them to the colour models.
constexpr double kCutBandCells = 1;

/// The objects a person may carry, by class, with the share of the object's box that must lie
/// inside the person's box for it to join them.
struct CarriedObject {
    int classIndex;
    double minimumCoverage;
};
constexpr CarriedObject kCarriedObjects[] = {
    {24, 0.5}, // backpack
    {27, 0.9}, // tie
    {25, 0.5}, // umbrella
    {26, 0.5}, // handbag
    {39, 0.5}, // bottle
    {40, 0.5}, // wine glass
    {41, 0.5}, // cup
    {65, 0.5}, // remote
    {67, 0.5}, // cell phone
    {73, 0.5}, // book
};

struct BoundingBox {
    int classIndex;
    float score;
    cg::CGRect rect; // input pixels, then prototype cells; bottom-left origin
};

using Detection = std::pair<std::int64_t, BoundingBox>; // (row in the output, box)

struct MaskElement {
    int classIndex;
    cg::CGRect rect; // prototype cells
    std::vector<float> coefficients;
};

// An opaque white or a transparent pixel of the mask bitmap, bytes in this order.
struct PixelData {
    std::uint8_t a, r, g, b;
};

[[noreturn]] void malformed(const std::string& why) {
    throw GeneralError::make("The person model's output is not usable: " + why);
}

std::shared_ptr<ml::MLMultiArray> outputArray(const ml::MLFeatureProvider& prediction,
                                              const char* name) {
    const auto value = prediction.featureValueForName(name);
    if (!value)
        malformed(std::string("there is no \"") + name + "\"");
    auto array = value->multiArrayValue();
    if (!array)
        malformed(std::string("\"") + name + "\" is not a multi-array");
    return array;
}

double area(const cg::CGRect& rect) {
    return rect.isNull() ? 0.0 : rect.width() * rect.height();
}

// Half-open containment: min ≤ coordinate < max on both axes.
bool holds(const cg::CGRect& rect, double x, double y) {
    return rect.minX() <= x && x < rect.maxX() && rect.minY() <= y && y < rect.maxY();
}

// Reads the detections and prototypes of one prediction.
class Decoder {
public:
    Decoder(const YolactMatchedPersonMasking& settings, const ml::MLMultiArray& detections,
            const ml::MLMultiArray& prototypes)
        : settings_(settings), detections_(detections), prototypes_(prototypes) {
        cells_ = prototypes.shape()[2];
        rows_ = detections.shape()[1];
        rowLength_ = detections.shape()[2];
    }

    std::int64_t cells() const { return cells_; }

    // The detections of `classIndex` above its threshold, the highest score first (equal scores
    // in row order); decoded once per class.
    const std::vector<Detection>& detectionsOf(int classIndex) {
        auto [entry, inserted] = decoded_.try_emplace(classIndex);
        if (!inserted)
            return entry->second;
        const float threshold = classIndex == kPersonClass ? settings_.minimumPersonConfidence
                                                           : settings_.minimumNonPersonConfidence;
        for (std::int64_t row = 0; row < rows_; ++row) {
            const float rowClass = value(row, 5);
            // The class is read as an integer with the fraction dropped; a value no integer
            // holds is no class.
            if (!(std::fabs(rowClass) < 2147483648.0f) || int(rowClass) != classIndex)
                continue;
            const float score = value(row, 4);
            if (!(score > threshold))
                continue;
            const double x1 = value(row, 0), y1 = value(row, 1), x2 = value(row, 2),
                         y2 = value(row, 3);
            entry->second.push_back(
                {row,
                 {classIndex, score,
                  cg::CGRect(x1, settings_.inputHeight - y2, x2 - x1, y2 - y1)}});
        }
        std::stable_sort(
            entry->second.begin(), entry->second.end(),
            [](const Detection& a, const Detection& b) { return a.second.score > b.second.score; });
        return entry->second;
    }

    // A rectangle in input pixels as prototype cells.
    cg::CGRect toCells(const cg::CGRect& rect) const {
        const double sx = double(cells_) / settings_.inputWidth;
        const double sy = double(cells_) / settings_.inputHeight;
        return cg::CGRect(rect.origin.x * sx, rect.origin.y * sy, rect.size.width * sx,
                          rect.size.height * sy);
    }

    MaskElement element(const Detection& detection) const {
        MaskElement element{detection.second.classIndex, toCells(detection.second.rect), {}};
        for (std::int64_t column = settings_.boxFeatureOffset; column < rowLength_; ++column)
            element.coefficients.push_back(value(detection.first, column));
        return element;
    }

    // The mask's logit on each cell of a person's elements, `cells` × `cells`, top row first:
    // the most certain element's, and −20 outside every element's grown box (grown by `slack`
    // cells more on every side).
    std::vector<float> logits(const std::vector<MaskElement>& elements, double slack = 0) const {
        const std::int64_t size = cells_;
        std::vector<float> values(std::size_t(size * size), -20.0f);
        std::vector<cg::CGRect> grown;
        for (const MaskElement& element : elements) {
            const cg::CGRect& r = element.rect;
            grown.emplace_back(r.origin.x - 0.1 * r.size.width - slack,
                               r.origin.y - 0.1 * r.size.height - slack,
                               1.2 * r.size.width + 2 * slack, 1.2 * r.size.height + 2 * slack);
        }
        const float* planes = prototypes_.floatData();
        const auto& strides = prototypes_.strides();
        for (std::int64_t row = 0; row < size; ++row) {
            const double y = double(size - row);
            for (std::int64_t column = 0; column < size; ++column) {
                const double x = double(column);
                if (std::none_of(grown.begin(), grown.end(),
                                 [&](const cg::CGRect& box) { return holds(box, x, y); }))
                    continue;
                const float* cell = planes + row * strides[2] + column * strides[3];
                float best = -std::numeric_limits<float>::infinity();
                for (const MaskElement& element : elements) {
                    float sum = 0;
                    for (std::size_t k = 0; k < element.coefficients.size(); ++k)
                        sum += element.coefficients[k] * cell[std::int64_t(k) * strides[1]];
                    best = std::max(best, sum);
                }
                values[std::size_t(row * size + column)] = best;
            }
        }
        return values;
    }

    // The cells of a person's elements: `cells` × `cells`, top row first, 1 where the mask's
    // logit is above 0 (its sigmoid above 0.5).
    std::vector<std::uint8_t> coverage(const std::vector<MaskElement>& elements) const {
        const std::vector<float> values = logits(elements);
        std::vector<std::uint8_t> covered(values.size(), 0);
        for (std::size_t i = 0; i < values.size(); ++i)
            covered[i] = values[i] > 0.0f;
        return covered;
    }

private:
    float value(std::int64_t row, std::int64_t column) const {
        return detections_.at({0, row, column});
    }

    const YolactMatchedPersonMasking& settings_;
    const ml::MLMultiArray& detections_;
    const ml::MLMultiArray& prototypes_;
    std::int64_t cells_ = 0, rows_ = 0, rowLength_ = 0;
    std::map<int, std::vector<Detection>> decoded_;
};

// The covered pixels (`width` × `height`, top row first) stretched to the photo, with their
// edges grown by `radius`: opaque over the person and a band around them. Made straight at the
// photo's size around the person; as a recipe of the image layer's filters for a photo whose
// extent is not whole pixels.
ci::CIImage widenedMask(const std::vector<std::uint8_t>& covered, std::int64_t width,
                        std::int64_t height, double photoWidth, double photoHeight, double radius) {
    const auto whole = [](double side) {
        return side >= 1 && side <= 1e6 && side == std::floor(side);
    };
    if (whole(photoWidth) && whole(photoHeight))
        if (auto image = widenedMaskImage(covered, int(width), int(height), int(photoWidth),
                                          int(photoHeight), radius))
            return *image;
    std::vector<std::uint8_t> pixels(covered.size() * sizeof(PixelData), 0);
    for (std::size_t i = 0; i < covered.size(); ++i)
        if (covered[i])
            std::fill_n(&pixels[i * sizeof(PixelData)], sizeof(PixelData), std::uint8_t(255));
    const auto bitmap =
        cg::CGImage::create(std::size_t(width), std::size_t(height), 8, 32, std::size_t(width) * 4,
                            cg::CGColorSpace::deviceRGB(),
                            {cg::CGImageAlphaInfo::premultipliedFirst}, std::move(pixels));
    if (!bitmap)
        throw GeneralError::make("No bitmap for the person mask");
    const ci::CIImage scaled = ci::CIImage(*bitmap).transformed(
        cg::CGAffineTransform::scale(photoWidth / double(width), photoHeight / double(height)));
    return grownByBand(scaled, radius);
}

// The photo (extent at the origin) at most kCutSide pixels long, RGB of 0 to 1; nothing when it
// cannot be rendered.
std::optional<CutImage> workingCopy(const ci::CIImage& photo) {
    const cg::CGRect extent = photo.extent();
    const double scale = std::min(1.0, kCutSide / std::max(extent.width(), extent.height()));
    CutImage copy;
    copy.width = std::max(1, int(std::lround(extent.width() * scale)));
    copy.height = std::max(1, int(std::lround(extent.height() * scale)));
    const auto bitmap = ci::CIContext().createCGImage(
        photo.transformed(cg::CGAffineTransform::scale(copy.width / extent.width(),
                                                       copy.height / extent.height())),
        {0, 0, double(copy.width), double(copy.height)});
    if (!bitmap)
        return std::nullopt;
    copy.rgb.resize(std::size_t(copy.width) * std::size_t(copy.height) * 3);
    for (int y = 0; y < copy.height; ++y) {
        const std::uint8_t* row = bitmap->row(std::size_t(y));
        for (int x = 0; x < copy.width; ++x)
            for (int c = 0; c < 3; ++c)
                copy.rgb[(std::size_t(y) * std::size_t(copy.width) + std::size_t(x)) * 3 +
                         std::size_t(c)] = float(row[x * 4 + c]) / 255.0f;
    }
    return copy;
}

// The cells' logits (`cells` × `cells`, over the whole photo) at each pixel of a `width` ×
// `height` copy, interpolated between the cells' centres.
std::vector<float> logitsAtPixels(const std::vector<float>& logits, std::int64_t cells, int width,
                                  int height) {
    std::vector<float> values(std::size_t(width) * std::size_t(height));
    const double last = double(cells - 1);
    for (int y = 0; y < height; ++y) {
        const double v = std::clamp((y + 0.5) * double(cells) / height - 0.5, 0.0, last);
        const std::int64_t r0 = std::int64_t(v), r1 = std::min(r0 + 1, cells - 1);
        const double fy = v - double(r0);
        for (int x = 0; x < width; ++x) {
            const double u = std::clamp((x + 0.5) * double(cells) / width - 0.5, 0.0, last);
            const std::int64_t c0 = std::int64_t(u), c1 = std::min(c0 + 1, cells - 1);
            const double fx = u - double(c0);
            auto at = [&](std::int64_t r, std::int64_t c) {
                return double(logits[std::size_t(r * cells + c)]);
            };
            values[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                float((1 - fy) * ((1 - fx) * at(r0, c0) + fx * at(r0, c1)) +
                      fy * ((1 - fx) * at(r1, c0) + fx * at(r1, c1)));
        }
    }
    return values;
}

// Which cells of a coarse grid over the photo (its long side 128 cells) a mask covers.
std::vector<bool> coarseCoverage(const ci::CIImage& mask, double photoWidth, double photoHeight) {
    const double scale = 128.0 / std::max(photoWidth, photoHeight);
    const std::size_t width = std::size_t(std::max(1.0, std::round(photoWidth * scale)));
    const std::size_t height = std::size_t(std::max(1.0, std::round(photoHeight * scale)));
    std::vector<bool> covered(width * height, false);
    const auto bitmap = ci::CIContext().createCGImage(
        mask.transformed(cg::CGAffineTransform::scale(width / photoWidth, height / photoHeight)),
        {0, 0, double(width), double(height)});
    if (!bitmap)
        return covered;
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            covered[y * width + x] = bitmap->row(y)[x * 4 + 3] > 127;
    return covered;
}

/// The cells both cover over the cells either covers.
double maskOverlap(const std::vector<bool>& a, const std::vector<bool>& b) {
    std::size_t shared = 0, either = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        shared += a[i] && b[i];
        either += a[i] || b[i];
    }
    return either > 0 ? double(shared) / double(either) : 0.0;
}

/// The share of a's cells that b covers too (0 when a covers none).
double shareInside(const std::vector<bool>& a, const std::vector<bool>& b) {
    std::size_t shared = 0, own = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        shared += a[i] && b[i];
        own += a[i];
    }
    return own > 0 ? double(shared) / double(own) : 0.0;
}

} // namespace

YolactMatchedPersonMasking::YolactMatchedPersonMasking(const foundation::Bundle& bundle,
                                                       double inputWidth, double inputHeight,
                                                       float minimumPersonConfidence,
                                                       float minimumNonPersonConfidence,
                                                       int boxFeatureOffset)
    : inputWidth(inputWidth), inputHeight(inputHeight),
      minimumPersonConfidence(minimumPersonConfidence),
      minimumNonPersonConfidence(minimumNonPersonConfidence), boxFeatureOffset(boxFeatureOffset),
      bundle_(bundle) {}

concurrency::Task<std::vector<Mask>>
YolactMatchedPersonMasking::findPersonMasks(ci::CIImage image) {
    co_return personMasks(image);
}

std::vector<Mask> YolactMatchedPersonMasking::personMasks(const ci::CIImage& image) const {
    std::vector<Mask> people = stretchedPersonMasks(image);
    const cg::CGRect extent = image.extent();
    const bool wide = extent.width() >= extent.height();
    const double across = wide ? extent.width() : extent.height();
    const double side = wide ? extent.height() : extent.width();
    if (people.empty() || !(across >= kTiledAspect * side) || across > kMostSquares * side)
        return people;
    // Stretched to the square, people in a long photo are squeezed and outlined worse. They are
    // outlined again on as few squares of the photo's own scale as cover it (more, overlapping,
    // give finds cut by a square's edge that match the squeezed mask as well as a whole one).
    // A photo in which the whole-photo run finds nobody is not searched again by squares.
    const int count = int(std::ceil(across / side - 1e-9));
    const double step = (across - side) / double(count - 1);
    std::vector<Mask> outlines;
    std::vector<bool> whole; // the find lies clear of its square's edges inside the photo
    for (int t = 0; t < count; ++t) {
        const double start = t * step;
        const cg::CGRect tile = wide ? cg::CGRect(extent.minX() + start, extent.minY(), side, side)
                                     : cg::CGRect(extent.minX(), extent.minY() + start, side, side);
        const double dx = wide ? start : 0, dy = wide ? 0 : start;
        const double margin = kInnerEdgeMargin * side;
        for (Mask& found : stretchedPersonMasks(image.cropped(tile))) {
            const double low = wide ? found.extent.minX() : found.extent.minY();
            const double high = wide ? found.extent.maxX() : found.extent.maxY();
            whole.push_back((t == 0 || low > margin) && (t == count - 1 || high < side - margin));
            found.extent = found.extent.offsetBy(dx, dy);
            found.image = found.image.transformed(cg::CGAffineTransform::translation(dx, dy))
                              .composited(ci::CIImage::constantColor(ci::CIColor::clear()))
                              .cropped({0, 0, extent.width(), extent.height()});
            outlines.push_back(std::move(found));
        }
    }
    std::vector<std::vector<bool>> covers;
    for (const Mask& outline : outlines)
        covers.push_back(coarseCoverage(outline.image, extent.width(), extent.height()));
    std::vector<bool> taken(outlines.size(), false);
    std::vector<std::vector<bool>> keptCovers; // each person's cells, as they are kept
    for (Mask& person : people) {
        // The square's find that is this person: their masks mostly the same (a find cut by a
        // square's edge covers less of them); each find outlines one person at most.
        const std::vector<bool> cover =
            coarseCoverage(person.image, extent.width(), extent.height());
        std::size_t match = outlines.size();
        double bestOverlap = kSameMaskOverlap;
        for (std::size_t k = 0; k < outlines.size(); ++k) {
            if (taken[k])
                continue;
            const double overlap = maskOverlap(cover, covers[k]);
            if (overlap > bestOverlap) {
                bestOverlap = overlap;
                match = k;
            }
        }
        keptCovers.push_back(cover);
        if (match < outlines.size()) {
            person = outlines[match];
            keptCovers.back() = covers[match];
            taken[match] = true;
        }
    }
    // Squeezed into the square, someone beside a larger person along the photo can go unseen,
    // while their own square finds them. Such a find, whole within its square and apart from
    // everyone kept, is a person too; a person cut by a square's edge is never found twice so,
    // as their part on either side touches that edge.
    for (std::size_t k = 0; k < outlines.size(); ++k) {
        if (taken[k] || !whole[k])
            continue;
        bool apart = true;
        for (std::size_t q = 0; q < keptCovers.size() && apart; ++q)
            apart = shareInside(covers[k], keptCovers[q]) < kApartShare;
        if (apart) {
            people.push_back(outlines[k]);
            keptCovers.push_back(covers[k]);
        }
    }
    return people;
}

std::vector<Mask> YolactMatchedPersonMasking::stretchedPersonMasks(const ci::CIImage& image) const {
    // The photo stretched to the model's square input, aspect ratio not kept.
    const cg::CGRect extent = image.extent();
    const std::size_t width = std::size_t(inputWidth), height = std::size_t(inputHeight);
    std::optional<ci::CVPixelBuffer> buffer;
    if (!extent.isEmpty() && !extent.isInfinite())
        buffer = ci::CVPixelBuffer::create(
            width, height, ci::kCVPixelFormatType_32BGRA,
            {.cgImageCompatibility = true, .cgBitmapContextCompatibility = true});
    if (!buffer)
        throw GeneralError::make("No pixel buffer for image");
    const ci::CIImage stretched =
        image.transformed(cg::CGAffineTransform::translation(-extent.minX(), -extent.minY())
                              .concatenating(cg::CGAffineTransform::scale(
                                  inputWidth / extent.width(), inputHeight / extent.height())));
    // The fastest compute units first; only the last attempt's failure is passed on.
    constexpr ml::MLComputeUnits kAttempts[] = {
        ml::MLComputeUnits::all, ml::MLComputeUnits::cpuAndGPU, ml::MLComputeUnits::cpuOnly};
    const auto load = [&](std::size_t attempt) {
        ml::MLModelConfiguration configuration;
        configuration.computeUnits = kAttempts[attempt];
        return yolact(configuration, bundle_);
    };
    // The model loads while the photo is stretched to its input: the load unpacks its networks
    // on one core, and a 12-megapixel photo takes a while to reduce.
    std::optional<yolact> model;
    std::exception_ptr firstFailure;
    bool rendered = false;
    concurrency::parallelFor(2, [&](std::size_t part) {
        if (part == 1) {
            rendered = ci::CIContext().render(stretched, *buffer);
            return;
        }
        try {
            model.emplace(load(0));
        } catch (const ml::MLModelError&) {
            firstFailure = std::current_exception();
        }
    });
    if (!rendered)
        throw GeneralError::make("No pixel buffer for image");

    std::unique_ptr<ml::MLFeatureProvider> prediction;
    const auto predict = [&] {
        for (std::size_t attempt = 0; attempt < std::size(kAttempts); ++attempt) {
            try {
                if (attempt > 0)
                    model.emplace(load(attempt));
                else if (!model)
                    std::rethrow_exception(firstFailure);
                prediction = model->prediction(yolactInput(*buffer), ml::MLPredictionOptions());
                return;
            } catch (const ml::MLModelError&) {
                model.reset();
                if (attempt + 1 == std::size(kAttempts))
                    throw;
            }
        }
    };
    // The copy the outlines are cut on is made while the model runs: the model's search leaves
    // a core idle between its networks, and a 12-megapixel photo takes a while to reduce.
    const ci::CIImage placed =
        image.transformed(cg::CGAffineTransform::translation(-extent.minX(), -extent.minY()));
    std::optional<CutImage> copy;
    concurrency::parallelFor(2, [&](std::size_t part) {
        if (part == 0)
            predict();
        else
            copy = workingCopy(placed);
    });
    return decodedMasks(*prediction, extent.width(), extent.height(), copy ? &*copy : nullptr);
}

std::vector<Mask>
YolactMatchedPersonMasking::masksFromPrediction(const ml::MLFeatureProvider& prediction,
                                                double photoWidth, double photoHeight) const {
    return decodedMasks(prediction, photoWidth, photoHeight, nullptr);
}

std::vector<Mask> YolactMatchedPersonMasking::decodedMasks(const ml::MLFeatureProvider& prediction,
                                                           double photoWidth, double photoHeight,
                                                           const CutImage* photo) const {
    const auto prototypes = outputArray(prediction, "var_1631");
    const auto detections = outputArray(prediction, "var_1551");
    const auto& protoShape = prototypes->shape();
    const auto& rowShape = detections->shape();
    if (protoShape.size() != 4 || protoShape[0] < 1)
        malformed("\"var_1631\" has the shape " + ml::shapeText(protoShape) + ", not [1, P, S, S]");
    if (rowShape.size() != 3 || rowShape[0] < 1)
        malformed("\"var_1551\" has the shape " + ml::shapeText(rowShape) + ", not [1, N, L]");
    if (protoShape[2] != protoShape[3] || protoShape[2] < 1)
        malformed("the prototype grid " + ml::shapeText(protoShape) + " is not square");
    if (rowShape[2] < 6 || rowShape[2] < boxFeatureOffset)
        malformed("the detection rows have " + std::to_string(rowShape[2]) +
                  " values, fewer than the box and class need");
    if (protoShape[1] < rowShape[2] - boxFeatureOffset)
        malformed("there are " + std::to_string(protoShape[1]) + " prototypes for " +
                  std::to_string(rowShape[2] - boxFeatureOffset) + " coefficients");

    Decoder decoder(*this, *detections, *prototypes);
    const double cells = double(decoder.cells());
    const double scaleX = photoWidth / cells, scaleY = photoHeight / cells;
    // Each person's elements and box first; their outlines are then cut and widened side by side.
    struct Person {
        std::vector<MaskElement> elements;
        cg::CGRect box;
        double radius;
    };
    std::vector<Person> found;
    for (const Detection& person : decoder.detectionsOf(kPersonClass)) {
        std::vector<MaskElement> elements = {decoder.element(person)};
        const cg::CGRect personRect = elements.front().rect;
        for (const CarriedObject& carried : kCarriedObjects) {
            for (const Detection& object : decoder.detectionsOf(carried.classIndex)) {
                const cg::CGRect objectRect = decoder.toCells(object.second.rect);
                const double objectArea = area(objectRect);
                if (!(objectArea > 0))
                    continue;
                if (area(objectRect.intersection(personRect)) / objectArea >=
                    carried.minimumCoverage) {
                    elements.push_back(decoder.element(object));
                    break;
                }
            }
        }
        const cg::CGRect box(personRect.origin.x * scaleX, personRect.origin.y * scaleY,
                             personRect.size.width * scaleX, personRect.size.height * scaleY);
        found.push_back({std::move(elements), box,
                         personBandRadius(photoWidth, photoHeight, box.width(), box.height())});
    }
    std::vector<Mask> masks(found.size());
    concurrency::parallelFor(found.size(), [&](std::size_t k) {
        const std::vector<MaskElement>& elements = found[k].elements;
        const cg::CGRect& box = found[k].box;
        const double radius = found[k].radius;
        if (!photo) {
            masks[k] = {widenedMask(decoder.coverage(elements), decoder.cells(), decoder.cells(),
                                    photoWidth, photoHeight, radius),
                        box};
            return;
        }
        // The model's outline is as coarse as its grid and soft at its edges: a cut in a band
        // of a cell either side of it, by the photo's colours and edges, puts it where they are.
        // A cell is tested at its corner: the grown box would drop a small person's edge cells
        // that it holds in part, so the cut's prior keeps a cell more and leaves them to the mask.
        const std::vector<float> prior = logitsAtPixels(
            decoder.logits(elements, 1), decoder.cells(), photo->width, photo->height);
        OutlineCutSettings settings;
        settings.band = std::max(
            2, int(std::lround(kCutBandCells * std::max(photo->width, photo->height) / cells)));
        // The cut's outline lies on the photo's edge; the band then takes its mixed pixels.
        const std::vector<std::uint8_t> inside = cutOutline(*photo, prior, settings);
        masks[k] = {
            widenedMask(inside, photo->width, photo->height, photoWidth, photoHeight, radius), box};
    });
    return masks;
}

} // namespace vx
