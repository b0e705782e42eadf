// The onboarding's before-and-after example pairs, made by the build from the sample photos: each
// "before" is a real photo (cropped and scaled to what the screens show), each "after" is that
// very image erased by the app's own on-device erase (`Inpainter` over the model the app
// downloads) over a marked object. Nothing is drawn by hand and nothing comes from elsewhere.
//
//     auto report = vx::makeOnboardingExamples(photos, modelFile, bundle / "Images");
//
// THREAD-SAFETY: call from one thread; the erase runs on the shared worker pool meanwhile.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vx {

/// A point or size in the pixels of a sample photo, the top-left corner its origin.
struct ExamplePoint {
    double x = 0;
    double y = 0;
};

/// A rectangle in the pixels of a sample photo.
struct ExampleRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

/// An outline in a sample photo: an ellipse in a rectangle, or a polygon.
struct ExampleOutline {
    enum class Kind { ellipse, polygon };
    Kind kind = Kind::polygon;
    /// The ellipse's rectangle.
    ExampleRect box;
    /// The polygon's corners.
    std::vector<ExamplePoint> corners;

    static ExampleOutline ellipse(ExampleRect box) { return {Kind::ellipse, box, {}}; }
    static ExampleOutline polygon(std::vector<ExamplePoint> corners) {
        return {Kind::polygon, {}, std::move(corners)};
    }
    /// True when (x, y) lies inside.
    bool contains(double x, double y) const;
};

/// One pair: a crop of a sample photo shown at a size, and what is erased from it.
struct ExamplePair {
    /// The asset names of the two images.
    std::string beforeName;
    std::string afterName;
    /// The sample photo ("coffee.png").
    std::string photo;
    /// The part of it shown.
    ExampleRect crop;
    /// The image's size in pixels.
    int width = 0;
    int height = 0;
    /// The object marked for erasing, in the photo's pixels.
    std::vector<ExampleOutline> erase;
    /// How far the marked region is grown beyond the outlines, in image pixels, so that the
    /// erase also takes the object's soft edge.
    int grow = 3;
};

/// The pairs the onboarding's screens name.
const std::vector<ExamplePair>& onboardingExamplePairs();

/// What a run did.
struct ExampleReport {
    /// Asset names written in this run.
    std::vector<std::string> written;
    /// Asset names already up to date.
    std::vector<std::string> current;
    /// Pairs left out, with why ("chelsea.png is not in the sample photos").
    std::vector<std::string> skipped;
    /// Pairs that could not be made, with the error (a photo that does not decode, a model that
    /// cannot erase, a file that cannot be written).
    std::vector<std::string> failed;
};

/// Writes "<name>.png" into `output` for both images of every pair whose sample photos are in
/// `photos`, erasing with the lite-interpreter model at `model`. A pair whose photos are missing
/// is skipped and its old images removed, so the screens show their placeholder rather than a
/// stale picture; a pair whose images are newer than its photos, the model and `tool` (the
/// running program, when given) is left alone. A pair that cannot be made (a photo that does not
/// decode, a model that cannot erase, an image that cannot be written) is reported in `failed`
/// with neither of its images left behind; the other pairs are still made. Throws only when
/// `output` cannot be made.
ExampleReport
makeOnboardingExamples(const std::filesystem::path& photos, const std::filesystem::path& model,
                       const std::filesystem::path& output,
                       const std::vector<ExamplePair>& pairs = onboardingExamplePairs(),
                       const std::filesystem::path& tool = {});

} // namespace vx
