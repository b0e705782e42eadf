/*
 * Assembles the three tap segmentation models from TorchScript stage files and writes them, with
 * the constant positional encoding, into a bundle folder. The stage texts are joined in a fixed
 * order, the converted silhouette network is put in front of the encoder's and the decoder's, and
 * each model gets its description and the full threshold table. The thresholds are checked against
 * all the stages before anything is converted or written. The models are written one after
 * another, so a failure part way leaves the earlier ones in place.
 */
#include "tools/default_models/segment_anything_default_models.h"

#include "tools/compiled_model/compiled_model_writer.h"
#include "tools/default_models/tflite_converter.h"

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vx::tools {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const Json kComputeUnits = Json::array({"cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"});

Json multiArray(const char* name, std::vector<std::int64_t> shape) {
    return {{"name", name}, {"type", "multiArray"}, {"shape", shape}};
}

// The description the model runtime reads: the inputs in the order `forward` takes them.
std::string descriptionOf(const std::vector<Json>& inputs, const std::vector<Json>& outputs) {
    // The JSON type keeps insertion order, so the keys come out as listed here.
    return Json{{"inputs", inputs}, {"outputs", outputs}, {"computeUnits", kComputeUnits}}.dump() +
           "\n";
}

// Each model's stages, in the order their methods are compiled, and its thresholds.
const std::vector<const char*> kImageEncoderStages = {"image_encoder.py"};
const std::vector<const char*> kPromptEncoderStages = {"prompt_encoder.py"};
const std::vector<const char*> kMaskDecoderStages = {
    "grid_regions.py",    "boundaries.py",   "colour_models.py", "region_ladder.py",
    "outline_shaping.py", "person_views.py", "mask_decoder.py"};
const char* kThresholdsFile = "thresholds.py";

// The methods of one model: its stages in order.
std::string sourceOf(const fs::path& folder, const std::vector<const char*>& stages) {
    std::vector<fs::path> files;
    for (const char* stage : stages)
        files.push_back(folder / stage);
    return readModelSource(files);
}

// A threshold no stage names is a table that went stale; a name the table lacks fails the
// compile.
void checkEachThresholdUsed(const std::vector<SourceConstant>& table, const std::string& sources,
                            const fs::path& tableFile) {
    // The word boundaries keep a longer name from counting as a use of a shorter one: "kEdgeMin"
    // does not count for "kEdge".
    for (const SourceConstant& threshold : table)
        if (!std::regex_search(sources, std::regex("\\b" + threshold.name + "\\b")))
            throw std::runtime_error(tableFile.string() + ": " + threshold.name +
                                     " is used by no stage");
}

} // namespace

std::vector<DefaultModelSource> segmentAnythingDefaultModels(const TfliteModel& silhouette,
                                                             const std::filesystem::path& sources) {
    const std::vector<SourceConstant> table = readSourceConstants(sources / kThresholdsFile);
    const std::string encoder = sourceOf(sources, kImageEncoderStages);
    const std::string prompt = sourceOf(sources, kPromptEncoderStages);
    const std::string decoder = sourceOf(sources, kMaskDecoderStages);
    // The three texts are checked together because a threshold needs to appear in just one model,
    // not in each.
    checkEachThresholdUsed(table, encoder + prompt + decoder, sources / kThresholdsFile);
    // Both the encoder and the decoder define and call this network as their own method, so its
    // source and its constants must go into both; the source reads the constants as attributes.
    ConvertedNetwork person = convertTfliteNetwork(silhouette, "silhouette");
    std::vector<DefaultModelSource> models = {
        {kImageEncoderFolder, "ClassicalImageEncoder", person.source + encoder,
         descriptionOf({multiArray("input", {1, 3, 1024, 1024})},
                       {multiArray("output", {1, 256, 64, 64})}),
         person.constants},
        {kPromptEncoderFolder, "ClassicalPromptEncoder", prompt,
         descriptionOf({multiArray("points", {1, -1, 2}), multiArray("labels", {1, -1})},
                       {multiArray("sparseEmbeddings", {1, -1, 256}),
                        multiArray("denseEmbeddings", {1, 256, 64, 64})})},
        {kMaskDecoderFolder, "ClassicalMaskDecoder", person.source + decoder,
         descriptionOf(
             {multiArray("imageEmbeddings", {1, 256, 64, 64}),
              multiArray("imagePointEmbeddings", {1, 256, 64, 64}),
              multiArray("sparsePromptEmbeddings", {1, -1, 256}),
              multiArray("densePromptEmbeddings", {1, 256, 64, 64})},
             {multiArray("masks", {1, 3, 256, 256}), multiArray("iou_predictions", {1, 3})}),
         person.constants},
    };
    // Every model gets the whole table, including names that only another model's stages use.
    for (DefaultModelSource& model : models)
        model.thresholds = table;
    return models;
}

std::vector<float> segmentAnythingImageEmbeddings() {
    constexpr std::size_t kGrid = 64;
    constexpr std::size_t kChannels = 256;
    constexpr double kPi = 3.14159265358979323846;
    std::vector<float> values(kChannels * kGrid * kGrid, 0.0f);
    // Row-major [channel, y, x] with the batch of one left out: channel 1 at y 0, x 0 is element
    // 4096.
    const auto at = [&](std::size_t channel, std::size_t y, std::size_t x) -> float& {
        return values[(channel * kGrid + y) * kGrid + x];
    };
    for (std::size_t y = 0; y < kGrid; ++y)
        for (std::size_t x = 0; x < kGrid; ++x) {
            // The half moves from a cell's corner to its centre, so x runs from 0.5 / 64 =
            // 0.0078125 to 63.5 / 64 = 0.9921875.
            const double px = (x + 0.5) / kGrid;
            const double py = (y + 0.5) / kGrid;
            at(0, y, x) = static_cast<float>(px);
            at(1, y, x) = static_cast<float>(py);
            // Each step fills four channels, and the bound admits only whole groups: the last j is
            // 62, which fills channels 250 to 253. Channels 254 and 255 keep their zeros. The
            // frequency rises from pi at j = 0 to 32 pi at j = 62.
            for (std::size_t j = 0; 2 + 4 * j + 3 < kChannels; ++j) {
                const double frequency = kPi * (1.0 + 0.5 * double(j));
                at(2 + 4 * j, y, x) = static_cast<float>(std::sin(frequency * px));
                at(3 + 4 * j, y, x) = static_cast<float>(std::cos(frequency * px));
                at(4 + 4 * j, y, x) = static_cast<float>(std::sin(frequency * py));
                at(5 + 4 * j, y, x) = static_cast<float>(std::cos(frequency * py));
            }
        }
    return values;
}

void writeSegmentAnythingDefaultModels(const std::filesystem::path& bundle,
                                       const TfliteModel& silhouette,
                                       const std::filesystem::path& sources) {
    namespace fs = std::filesystem;
    std::error_code error;
    // An existing folder is no error here, so a bundle can be written again in place.
    fs::create_directories(bundle, error);
    if (error)
        throw std::runtime_error("cannot make " + bundle.string() + ": " + error.message());
    for (const DefaultModelSource& model : segmentAnythingDefaultModels(silhouette, sources))
        writeCompiledModel(bundle / model.folder, model.moduleName, model.source, model.description,
                           model.constants, model.thresholds);
    const std::vector<float> embeddings = segmentAnythingImageEmbeddings();
    const fs::path file = bundle / kImageEmbeddingsFile;
    // The temporary file sits in the bundle itself, so the rename stays within one file system and
    // a reader does not meet a half-written file under the final name.
    const fs::path partial = file.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        // Raw floats in the machine's byte order with no header: 256 * 64 * 64 * 4 = 4194304
        // bytes.
        out.write(reinterpret_cast<const char*>(embeddings.data()),
                  static_cast<std::streamsize>(embeddings.size() * sizeof(float)));
        // Closing flushes the buffer, so a full disk may show only now; the stream is tested after
        // it, not before.
        out.close();
        if (!out) {
            // The outcome of the removal is ignored, since the failed write is what gets reported.
            fs::remove(partial, error);
            throw std::runtime_error("cannot write " + partial.string());
        }
    }
    fs::rename(partial, file, error);
    if (error)
        throw std::runtime_error("cannot move " + partial.string() +
                                 " into place: " + error.message());
}

} // namespace vx::tools
