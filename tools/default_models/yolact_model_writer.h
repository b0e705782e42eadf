// The default person model "yolact", made by the build from learned networks that npm packages
// ship as TensorFlow Lite files (Apache-2.0): a person segmenter over the whole photo, a face
// detector, and body models run on each person's crop, converted into one TorchScript module
// with the interface of an instance-segmentation model.
#pragma once

#include "tools/compiled_model/compiled_model_writer.h"
#include "tools/default_models/tflite_model.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vx::tools {

/// The most people one photo gives (and the number of prototype planes and of mask coefficients
/// per detection: person i's coefficients pick plane i).
inline constexpr int kMaximumPeople = 16;
/// The side of the prototype grid: the segmenter's output over the 640 × 640 input.
inline constexpr int kPrototypeGridSize = 256;

/// The learned networks the model is made of.
struct PersonNetworks {
    TfliteModel silhouette; ///< person segmentation of a 256 × 256 photo (values 0 to 1)
    TfliteModel faces;   ///< face detection in a 192 × 192 photo (values −1 to 1), 2304 anchors
    TfliteModel body;    ///< body landmarks, presence and segmentation of a 256 × 256 crop
    TfliteModel outline; ///< the same outputs, a larger network: the kept people's outlines
    TfliteModel persons; ///< person detection in a 224 × 224 photo (values −1 to 1), 2254
                         ///< anchors, each a head box and the hips' centre with the body's reach
};

/// The centres of the face detector's anchors, [2304, 2] as (x, y) in 0 to 1: one per cell of
/// its 48 × 48 map, at the cell's middle.
std::vector<double> faceAnchors();

/// The centres of the person detector's anchors, [2254, 2] as (x, y) in 0 to 1: two per cell of
/// its 28 × 28 map (stride 8), two per cell of its 14 × 14 map, six per cell of its 7 × 7 map.
std::vector<double> personAnchors();

/// The search's TorchScript files (models/person): the table of its tuned thresholds, and its
/// stages, each a few methods of the module.
struct PersonSources {
    std::filesystem::path thresholds;
    std::vector<std::filesystem::path> stages;
};

/// The names and values of a table of `NAME = value` lines (an integer, a float, or a list of
/// floats in brackets; `#` starts a comment), in the table's order. Throws std::runtime_error
/// naming the file and line of what it cannot read.
std::vector<SourceConstant> readThresholds(const std::filesystem::path& table);

/// The model's TorchScript: the networks' methods and the search's stages around them.
std::string yolactSource(const PersonNetworks& networks, const PersonSources& sources,
                         std::vector<ModelConstant>& constants);
/// The constants the search's source names: its thresholds, and PEOPLE (`kMaximumPeople`).
std::vector<SourceConstant> yolactThresholds(const PersonSources& sources);
/// The model's description ("description.json").
std::string yolactDescription();

/// Writes the model folder `folder` ("yolact.mlmodelc"): input "image" (640 × 640, RGB planes of
/// 0 to 255), outputs "var_1551" [1, N, 6 + 16] and "var_1631" [1, 16, 256, 256]. Throws
/// std::runtime_error when a source cannot be read, a network cannot be converted or the module
/// cannot be written.
void writeDefaultYolactModel(const PersonNetworks& networks, const PersonSources& sources,
                             const std::filesystem::path& folder);

} // namespace vx::tools
