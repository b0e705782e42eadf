/*
 * Turns each entry of the pair table into two PNG files, a cropped sample photo and the same
 * picture with the outlined object erased. For a pair that needs making, the photo is decoded,
 * cropped and scaled into a raster, the outlines are sampled into a mask of the same size, and
 * both images go to the inpainter. Outlines and crops are in photo pixels from the top left, while
 * the mask and its growth are in output pixels. File times decide whether a pair is made at all,
 * and an exception while making one is caught per pair, so the loop goes on to the next.
 */
#include "tools/onboarding_examples/onboarding_examples.h"

#include "pipeline/inpainting/inpainter.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace vx {

namespace fs = std::filesystem;

// An ellipse is tested by scaling the point into a unit circle; its edge counts as inside. For the
// box {318, 228, 96, 106} the radii are 48 and 53 and the centre is (366, 281), so (414, 281)
// gives dx = 1, dy = 0 and is just inside.
bool ExampleOutline::contains(double x, double y) const {
    if (kind == Kind::ellipse) {
        const double rx = box.width / 2, ry = box.height / 2;
        // An empty box contains nothing, and the divisions below need radii above zero.
        if (rx <= 0 || ry <= 0)
            return false;
        const double dx = (x - (box.x + rx)) / rx, dy = (y - (box.y + ry)) / ry;
        return dx * dx + dy * dy <= 1;
    }
    // Even-odd crossings of a ray to the right.
    bool inside = false;
    // j trails i by one corner and starts at the last, so the first edge tested is the one that
    // closes the polygon. With no corners j wraps round to a huge value, but the loop body never
    // runs.
    for (std::size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
        const ExamplePoint& a = corners[i];
        const ExamplePoint& b = corners[j];
        // Comparing both ends with the same strict > counts a corner shared by two edges once and
        // passes over horizontal edges, so b.y - a.y is never zero in the division. For (400, 10)
        // and the shuttle outline, the edge at x = 442 lies to the right and toggles, the closing
        // edge at x = 394 does not, and the point is inside.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

namespace {

// The model file the app downloads, found where the erase asks for it; already present.
class FixedModelPath final : public FileFullPath {
public:
    explicit FixedModelPath(fs::path model) : model_(std::move(model)) {}
    // The path asked for is ignored: whatever name the erase looks up, it gets the model given on
    // construction.
    fs::path fullPath(const fs::path&) const override { return model_; }

private:
    fs::path model_;
};

class PresentModel final : public InpaintingFileFetcher {
public:
    // Hands back a task that is already complete, so an erase that asks for the model starts no
    // download here.
    concurrency::TaskHandle<void> fetchModelFile(bool) override {
        return concurrency::TaskHandle<void>::completed();
    }
};

// 8-bit RGBA pixels, the top row first, opaque.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    // The index is widened to size_t before multiplying. In a raster 400 wide, at(2, 1) is byte
    // (400 + 2) * 4 = 1608. Coordinates are not checked, so callers stay within width and height.
    std::uint8_t* at(int x, int y) { return &rgba[(std::size_t(y) * width + x) * 4]; }
    const std::uint8_t* at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

ci::CIImage loadPhoto(const fs::path& file) {
    auto image = ci::CIImage::fromFile(file);
    // An empty or unbounded extent is refused here because renderCrop measures the crop against
    // it.
    if (!image || image->extent().isNull() || image->extent().isInfinite())
        throw std::runtime_error(file.string() + " is not a photo this build can read");
    return *image;
}

// Draws the rectangle from the origin to (width, height), so the caller must have moved and scaled
// the wanted part there first.
Raster render(const ci::CIImage& image, int width, int height) {
    const ci::CIContext context;
    auto bitmap = context.createCGImage(image, cg::CGRect{0, 0, double(width), double(height)});
    if (!bitmap || int(bitmap->width()) != width || int(bitmap->height()) != height)
        throw std::runtime_error("a sample photo could not be rendered");
    Raster raster{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    // Copied row by row, which leaves the raster packed at width * 4 bytes a row, the stride
    // imageOf declares.
    for (int y = 0; y < height; ++y)
        std::copy_n(bitmap->row(std::size_t(y)), std::size_t(width) * 4, raster.at(0, y));
    // Starts at the first alpha byte and steps a pixel at a time. With alpha at 255, premultiplied
    // and plain colours are the same.
    for (std::size_t i = 3; i < raster.rgba.size(); i += 4)
        raster.rgba[i] = 255;
    return raster;
}

// `crop` of the photo (top-left coordinates) scaled to width × height.
Raster renderCrop(const ci::CIImage& photo, const ExampleRect& crop, int width, int height) {
    const cg::CGRect extent = photo.extent();
    // A crop may touch the photo's edges but not pass them; otherwise part of the picture would
    // have no photo behind it.
    if (crop.width <= 0 || crop.height <= 0 || crop.x < 0 || crop.y < 0 ||
        crop.x + crop.width > extent.width() || crop.y + crop.height > extent.height())
        throw std::runtime_error("an example's crop leaves its photo");
    // Core Image counts rows from the bottom.
    const cg::CGRect region{extent.origin.x + crop.x,
                            extent.origin.y + extent.height() - crop.y - crop.height, crop.width,
                            crop.height};
    // The crop is moved to the origin before scaling, since scaling works about the origin and
    // would otherwise shift it. In a photo 512 high, the crop {200, 40, 312, 312} has its lower
    // edge at 512 - 40 - 312 = 160, so it is moved by (-200, -160).
    const ci::CIImage shown =
        photo.cropped(region)
            .transformed(cg::CGAffineTransform::translation(-region.origin.x, -region.origin.y))
            .transformed(cg::CGAffineTransform::scale(width / crop.width, height / crop.height));
    return render(shown, width, height);
}

// The outlines form a union: even-odd counting applies within one polygon, so where two outlines
// overlap the point is still inside.
bool inside(const std::vector<ExampleOutline>& outline, double x, double y) {
    return std::any_of(outline.begin(), outline.end(),
                       [&](const ExampleOutline& o) { return o.contains(x, y); });
}

// Grows the marked pixels by `radius` (a disc).
std::vector<std::uint8_t> grown(const std::vector<std::uint8_t>& marked, int width, int height,
                                int radius) {
    if (radius <= 0)
        return marked;
    // Grown pixels go to a separate buffer; written into `marked`, they would be grown again as
    // the scan reached them.
    std::vector<std::uint8_t> out(marked.size(), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!marked[std::size_t(y) * width + x])
                continue;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    // The disc test comes with a bounds test, so growth stops at the image's edges
                    // instead of wrapping to the next row. With radius 3, the offset (2, 2) is
                    // taken (8 <= 9) and (3, 1) is not (10 > 9).
                    if (dx * dx + dy * dy <= radius * radius && nx >= 0 && ny >= 0 && nx < width &&
                        ny < height)
                        out[std::size_t(ny) * width + nx] = 1;
                }
        }
    return out;
}

// Takes the pixels by value so that callers can move them in. They must be packed, top row first
// and premultiplied; the opaque photos and the mask's all-255 or all-0 pixels both meet that.
ci::CIImage imageOf(std::vector<std::uint8_t> rgba, int width, int height) {
    auto bitmap = cg::CGImage::create(std::size_t(width), std::size_t(height), 8, 32,
                                      std::size_t(width) * 4, cg::CGColorSpace::sRGB(),
                                      {cg::CGImageAlphaInfo::premultipliedLast}, std::move(rgba));
    if (!bitmap)
        throw std::runtime_error("an example image could not be made");
    return ci::CIImage(*bitmap);
}

void writeAtomically(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    // Staged in the same folder as the target, so the rename stays within one file system and
    // readers see either the old file or the new one.
    const fs::path staging = file.string() + ".writing";
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out)
            throw std::runtime_error("could not write " + staging.string());
    }
    // The rename replaces a link in the bundle, never what it points to.
    fs::rename(staging, file);
}

// Empty when the time cannot be read, which callers treat as the file being absent.
std::optional<fs::file_time_type> modified(const fs::path& file) {
    std::error_code error;
    auto time = fs::last_write_time(file, error);
    if (error)
        return std::nullopt;
    return time;
}

// The before and after images of one pair.
std::pair<ci::CIImage, ci::CIImage> makePair(const ExamplePair& pair, const fs::path& photos,
                                             Inpainter& inpainter) {
    const int width = pair.width, height = pair.height;
    Raster before = renderCrop(loadPhoto(photos / pair.photo), pair.crop, width, height);
    std::vector<std::uint8_t> marked(std::size_t(width) * height, 0);

    // Where an image pixel's sub-samples fall in the photo.
    constexpr int kSamples = 4;
    // Maps the centre of a sub-sample back to the photo. In the first pair, cropped from x = 100
    // at scale 1, pixel 292 with sx = 0 falls at 100 + 292 + 0.125 = 392.125.
    auto photoPoint = [&](int x, int y, int sx, int sy) {
        return ExamplePoint{pair.crop.x + (x + (sx + 0.5) / kSamples) * pair.crop.width / width,
                            pair.crop.y + (y + (sy + 0.5) / kSamples) * pair.crop.height / height};
    };

    // A pixel is marked as soon as one of its 16 sub-samples falls in an outline, so thin or
    // slanted edges are not lost between pixel centres. s counts along rows of four: s = 6 is sx =
    // 2, sy = 1.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < kSamples * kSamples && !marked[std::size_t(y) * width + x]; ++s) {
                const ExamplePoint p = photoPoint(x, y, s % kSamples, s / kSamples);
                if (inside(pair.erase, p.x, p.y))
                    marked[std::size_t(y) * width + x] = 1;
            }
    // Grown after sampling, so the radius is in output pixels whatever the crop's scale.
    marked = grown(marked, width, height, pair.grow);

    // The mask is its alpha: opaque white where marked, clear elsewhere.
    std::vector<std::uint8_t> mask(std::size_t(width) * height * 4, 0);
    for (std::size_t i = 0; i < marked.size(); ++i)
        if (marked[i])
            std::fill_n(&mask[i * 4], 4, std::uint8_t{255});

    const ci::CIImage beforeImage = imageOf(std::move(before.rgba), width, height);
    const ci::CIImage maskImage = imageOf(std::move(mask), width, height);
    // Blocks until the erase has finished, so pairs are made one after another.
    ci::CIImage afterImage = concurrency::syncWait(inpainter.inpaint(beforeImage, maskImage));
    // Cut to the before image's extent, so that both pictures cover the same frame.
    return {beforeImage, afterImage.cropped(beforeImage.extent())};
}

} // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid.
const std::vector<ExamplePair>& onboardingExamplePairs() {
    static const std::vector<ExamplePair> pairs = [] {
        // The shuttle model on its stand behind the astronaut.
        const ExampleOutline shuttle = ExampleOutline::polygon({{394, 0},
                                                                {442, 0},
                                                                {442, 36},
                                                                {463, 36},
                                                                {464, 262},
                                                                {474, 294},
                                                                {362, 294},
                                                                {372, 264},
                                                                {350, 252},
                                                                {350, 214},
                                                                {374, 184},
                                                                {374, 78},
                                                                {376, 34},
                                                                {394, 28}});
        // Entries that leave out .grow get the default of 3. The shuttle outline serves two pairs
        // because it is in photo pixels: its corner at x = 394 lands at 394 in the wide crop and
        // at 394 - 172 = 222 in the portrait one.
        return std::vector<ExamplePair>{
            // Objects: the spoon beside the espresso cup.
            {.beforeName = "example_hols_before",
             .afterName = "example_hols_after",
             .photo = "coffee.png",
             .crop = {100, 0, 400, 400},
             .width = 400,
             .height = 400,
             .erase = {ExampleOutline::polygon(
                           {{392, 62}, {428, 60}, {420, 112}, {404, 246}, {370, 244}, {384, 110}}),
                       ExampleOutline::ellipse({318, 228, 96, 106})},
             .grow = 4},
            // People you know: the shuttle model behind the astronaut.
            {.beforeName = "example2before",
             .afterName = "example2after",
             .photo = "astronaut.png",
             .crop = {0, 0, 512, 408},
             .width = 512,
             .height = 408,
             .erase = {shuttle}},
            // The same astronaut for the welcome slideshow, in the hero's portrait shape.
            {.beforeName = "example_7_before",
             .afterName = "example_7_after",
             .photo = "astronaut.png",
             .crop = {172, 0, 340, 512},
             .width = 340,
             .height = 512,
             .erase = {shuttle}},
            // In the background: the tower behind the cameraman, and the white box on the lawn.
            {.beforeName = "example1before",
             .afterName = "example1after",
             .photo = "camera.png",
             .crop = {200, 40, 312, 312},
             .width = 312,
             .height = 312,
             .erase =
                 {ExampleOutline::polygon(
                      {{409, 122}, {418, 114}, {428, 114}, {435, 122}, {435, 196}, {409, 196}}),
                  ExampleOutline::ellipse({316, 226, 28, 18})}},
            // The two lightning masts beside the rocket, taken out of the evening sky.
            {.beforeName = "example_6_before",
             .afterName = "example_6_after_variant",
             .photo = "rocket.jpg",
             .crop = {165, 0, 300, 427},
             .width = 300,
             .height = 427,
             .erase =
                 {ExampleOutline::polygon(
                      {{195, 116}, {209, 116}, {213, 200}, {216, 365}, {168, 365}, {185, 200}}),
                  ExampleOutline::polygon(
                      {{440, 116}, {454, 116}, {459, 190}, {472, 365}, {430, 365}, {439, 190}})},
             .grow = 4},
        };
    }();
    return pairs;
}

ExampleReport makeOnboardingExamples(const fs::path& photos, const fs::path& model,
                                     const fs::path& output, const std::vector<ExamplePair>& pairs,
                                     const fs::path& tool) {
    ExampleReport report;
    // Outside the per-pair try, so a failure here ends the whole run.
    fs::create_directories(output);
    // One inpainter serves all pairs, tied to the given model file by the two classes above.
    Inpainter inpainter(std::make_shared<FixedModelPath>(model), std::make_shared<PresentModel>());
    const ci::CIContext context;

    for (const ExamplePair& pair : pairs) {
        const fs::path beforeFile = output / (pair.beforeName + ".png");
        const fs::path afterFile = output / (pair.afterName + ".png");
        const std::vector<fs::path> sources = {photos / pair.photo};

        std::optional<fs::file_time_type> newestInput;
        std::string missing;
        for (const auto& source : sources) {
            auto time = modified(source);
            if (!time) {
                missing = source.filename().string();
                break;
            }
            // The first time read seeds the maximum.
            newestInput = std::max(newestInput.value_or(*time), *time);
        }
        if (!missing.empty()) {
            // No photo, no example: the screens show their placeholder instead of a stale one.
            std::error_code ignored;
            // The error_code overload keeps a failed removal from throwing; an absent file is not
            // an error at all.
            fs::remove(beforeFile, ignored);
            fs::remove(afterFile, ignored);
            report.skipped.push_back(pair.beforeName + ", " + pair.afterName + ": " + missing +
                                     " is not in the sample photos");
            continue;
        }
        // The photo's time was read above, so newestInput holds a value here. The tool counts as
        // an input because the pair table is compiled into it: a changed outline means a newer
        // program and new images. An empty path or an unreadable time is passed over.
        for (const auto& input : {model, tool})
            if (!input.empty())
                if (auto time = modified(input))
                    newestInput = std::max(*newestInput, *time);
        const auto beforeTime = modified(beforeFile), afterTime = modified(afterFile);
        // Both images must exist and be at least as new as the newest input; equal times count as
        // current. If only one is out of date, both are made again.
        if (beforeTime && afterTime && *beforeTime >= *newestInput && *afterTime >= *newestInput) {
            report.current.push_back(pair.beforeName);
            report.current.push_back(pair.afterName);
            continue;
        }

        try {
            auto [before, after] = makePair(pair, photos, inpainter);
            writeAtomically(beforeFile, context.encodePNG(before, cg::CGColorSpace::sRGB()));
            writeAtomically(afterFile, context.encodePNG(after, cg::CGColorSpace::sRGB()));
            // Names are recorded only once both files are in place, so a pair is never listed as
            // both written and failed.
            report.written.push_back(pair.beforeName);
            report.written.push_back(pair.afterName);
        } catch (const std::exception& failure) {
            // Half a pair would show a before without its after: neither stays.
            std::error_code ignored;
            // This also removes images from an earlier run. With them gone, the next run finds no
            // times to compare and tries the pair again.
            fs::remove(beforeFile, ignored);
            fs::remove(afterFile, ignored);
            report.failed.push_back(pair.beforeName + ", " + pair.afterName + ": " +
                                    failure.what());
        }
    }
    return report;
}

} // namespace vx
