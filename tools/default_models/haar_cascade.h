// OpenCV's Haar cascades (the boosted stumps of rectangle features in its XML format) as plain
// numbers, for the build to compile into the default person model.
#pragma once

#include <filesystem>
#include <vector>

namespace vx::tools {

/// One rectangle of a feature, in the detection window's pixels, with its weight.
struct HaarRect {
    int x = 0, y = 0, width = 0, height = 0;
    double weight = 0;
};

/// A weak classifier: a feature (two or three weighted rectangle sums) against a threshold on
/// the variance-normalised value; `left` is added below the threshold, `right` otherwise.
struct HaarStump {
    std::vector<HaarRect> rects;
    double threshold = 0, left = 0, right = 0;
};

/// A stage: the window passes when its stumps' votes add up to at least `threshold`.
struct HaarStage {
    std::vector<HaarStump> stumps;
    double threshold = 0;
};

/// A whole cascade for windows of `windowWidth` × `windowHeight` pixels.
struct HaarCascade {
    int windowWidth = 0, windowHeight = 0;
    std::vector<HaarStage> stages;
};

/// Reads a cascade in OpenCV's current XML format ("opencv-cascade-classifier", BOOST stages of
/// HAAR stumps, untilted features). Throws std::runtime_error saying what the file lacks.
HaarCascade readHaarCascade(const std::filesystem::path& path);

} // namespace vx::tools
