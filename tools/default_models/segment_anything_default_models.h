// The default Segment-Anything models: a classical tap segmenter with the real models'
// interfaces and shapes, so that tap segmentation works on real photos; the encoder also carries
// one learned network's view (the person segmenter the person model uses, converted from its npm
// package). A user can put exported learned models with the same
// descriptions in their place.
#pragma once

#include "tools/compiled_model/compiled_model_writer.h"
#include "tools/default_models/tflite_model.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vx::tools {

/// The folder names and file names this writes into a bundle.
inline constexpr const char* kImageEncoderFolder = "ImageEncoder.mlmodelc";
inline constexpr const char* kPromptEncoderFolder = "PromptEncoder.mlmodelc";
inline constexpr const char* kMaskDecoderFolder = "MaskDecoder.mlmodelc";
inline constexpr const char* kImageEmbeddingsFile = "image_embeddings.bin";

/// Each model's TorchScript and description.
///
/// "ImageEncoder": "input" [1, 3, 1024, 1024] (normalised, zeros around the photo) → "output"
/// [1, 256, 64, 64]. At 256 × 256 (one cell per 4 × 4 pixels) it measures CIELAB colour, the
/// colour smoothed over 3 × 3 and 7 × 7 cells, the lightness's local deviation, its gradient and
/// which cells hold the photo; channels 0 to 191 are those 12 maps folded into the 64 × 64 grid
/// (16 cells per grid point, as a pixel unshuffle folds them), channels 192 to 196 the colour,
/// deviation and coverage at 64 × 64, channels 200 to 215 the person segmenter's logits on the
/// 256 grid folded the same way (for a decoder that tells people apart), the rest zero.
///
/// "PromptEncoder": "points" [1, n, 2] (in the 1024 frame), "labels" [1, n] → "sparseEmbeddings"
/// [1, n + 1, 256] (per point x, y, label, 1; then a padding point with label −1) and
/// "denseEmbeddings" [1, 256, 64, 64] (zero: no mask prompt).
///
/// "MaskDecoder": "imageEmbeddings", "imagePointEmbeddings", "sparsePromptEmbeddings",
/// "densePromptEmbeddings" → "masks" [1, 3, 256, 256] and "iou_predictions" [1, 3]. It finds the
/// cells at the positive taps through the positional encoding and, for every cell, the weakest
/// colour edge a path from them must cross; the regions below rising heights nest, and each is
/// scored by the strength of its closed boundary (less where it runs into the photo's edge). When
/// the regions jump from a small piece straight to most of the photo (a patch on a ball, its edge
/// stronger than the ball's outline), a second ladder climbs from the piece's rim; one more
/// climbs from the large region's rim, and what it reaches replaces the large region when it is
/// clearly better bounded, at most four times larger and nearly clear of the photo's border (a
/// rocket's shaded side; of ground that runs off the photo, only the part along the region). Only
/// regions wide enough to come through the app's blur of the stretched mask (5 photo pixels, taken
/// as 3.3 cells, a photo of 384 pixels) are offered. The best is the large candidate (past a piece,
/// the best region closed clear of the photo's border beyond it), the best smaller ones inside it
/// the small and medium; holes are closed and the tap is in all three, as logits of ±10, the scores
/// the quality. A tap mostly on the person segmenter's silhouette gives that person as the large
/// candidate, unless the large region holds that silhouette and is closed clear of the photo's
/// border; the decoder runs the segmenter again on a square framed on a person who does not fill
/// the photo, and its view stands when it keeps the first and adds at most half again. Any other
/// large region is then carried across its inner edges by colour (cells around it likelier its
/// colours than its surroundings'); when that grows it without leaking out to the photo's border,
/// it becomes the large candidate and the edge regions the small and medium ones. A region closed
/// on a silhouette and bounded more strongly than it stands for itself (a box in someone's
/// hands); last, each candidate's holes that show the ground around it are opened again.
struct DefaultModelSource {
    std::string folder;
    std::string moduleName;
    std::string source;
    std::string description;
    std::vector<ModelConstant> constants = {};
    /// The tuned thresholds the source names (models/tap_segmentation/thresholds.py).
    std::vector<SourceConstant> thresholds = {};
};

/// The three models, encoder first, their TorchScript read from the stages in `sources`
/// (models/tap_segmentation: one file a stage, and thresholds.py, whose names the compiler reads
/// as constants), the encoder and the decoder carrying `silhouette` converted (the decoder looks
/// again at a tapped person). Throws std::runtime_error naming a file that cannot be read, a
/// threshold missing from the table or one no stage uses.
std::vector<DefaultModelSource> segmentAnythingDefaultModels(const TfliteModel& silhouette,
                                                             const std::filesystem::path& sources);

/// The constant positional encoding of the 64 × 64 grid, [1, 256, 64, 64] float32 row-major:
/// channel 0 the x and channel 1 the y of each grid point's centre in the 1024 frame divided by
/// 1024, then sines and cosines of both at rising frequencies.
std::vector<float> segmentAnythingImageEmbeddings();

/// Writes the three model folders and "image_embeddings.bin" into `bundle`, each beside its place
/// and renamed into it. Throws std::runtime_error saying what failed.
void writeSegmentAnythingDefaultModels(const std::filesystem::path& bundle,
                                       const TfliteModel& silhouette,
                                       const std::filesystem::path& sources);

} // namespace vx::tools
