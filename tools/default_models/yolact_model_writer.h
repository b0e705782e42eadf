// The default person model "yolact": OpenCV's frontal-face and profile-face Haar cascades
// compiled into tensor operations, each face found widened into a person, written as a compiled
// model folder with the interface of the learned instance-segmentation model.
#pragma once

#include "tools/compiled_model/compiled_model_writer.h"
#include "tools/default_models/haar_cascade.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vx::tools {

/// The number of prototype planes (and of mask coefficients per detection): the monomials
/// X^i Y^j with i + j ≤ 4 over the grid.
inline constexpr int kPersonMaskBasisSize = 15;
/// The side of the prototype grid.
inline constexpr int kPrototypeGridSize = 138;

/// The coefficients, over the monomials u^i v^j (i + j ≤ 4, in the order i then j), of the
/// quartic that is positive over a head and a body below it, in the coordinates of a face box:
/// u = (x − the face's centre) / (1.5 × its width), v = (y − its top − 3.1 × its height) / (3.6 ×
/// its height), y downward. Fitted by least squares to a clipped signed distance of the shape,
/// the head weighted more.
std::vector<double> personShapeCoefficients();

/// Writes the model folder `folder` ("yolact.mlmodelc"): input "image" (640 × 640, RGB planes of
/// 0 to 255), outputs "var_1551" [1, N, 6 + 15] and "var_1631" [1, 15, 138, 138]. Throws
/// std::runtime_error when the module cannot be compiled or written.
void writeDefaultYolactModel(const HaarCascade& frontal, const HaarCascade& profile,
                             const std::filesystem::path& folder);

/// The TorchScript of the model, for the cascades' window sizes.
std::string yolactSource(const HaarCascade& frontal, const HaarCascade& profile);
/// The model's attributes: the cascades' rectangles, stumps and stages, and the person's shape.
std::vector<ModelConstant> yolactConstants(const HaarCascade& frontal, const HaarCascade& profile);
/// The model's description ("description.json").
std::string yolactDescription();

} // namespace vx::tools
