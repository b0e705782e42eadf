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
    return Json{{"inputs", inputs}, {"outputs", outputs}, {"computeUnits", kComputeUnits}}.dump() +
           "\n";
}

std::string readSource(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof())
        throw std::runtime_error("cannot read " + path.string());
    return text.str();
}

// The tuned thresholds: one "NAME = value  # why" a line; blank and comment lines between.
std::map<std::string, std::string> readThresholds(const fs::path& path) {
    static const std::regex line(R"(^\s*([A-Z][A-Z0-9_]*)\s*=\s*([-+0-9.eE]+)\s*(#.*)?$)");
    static const std::regex blank(R"(^\s*(#.*)?$)");
    std::map<std::string, std::string> thresholds;
    std::istringstream in(readSource(path));
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        std::smatch match;
        if (std::regex_match(text, match, line)) {
            if (!thresholds.emplace(match[1], match[2]).second)
                throw std::runtime_error(path.string() + ":" + std::to_string(number) + ": " +
                                         match[1].str() + " is set twice");
        } else if (!std::regex_match(text, blank)) {
            throw std::runtime_error(path.string() + ":" + std::to_string(number) +
                                     ": not NAME = number");
        }
    }
    return thresholds;
}

// A stage's source with each threshold's name (an upper-case word outside comments) replaced by
// its value; a name the table lacks is an error that points at the stage's line.
std::string withThresholds(const fs::path& path, const std::map<std::string, std::string>& table,
                           std::set<std::string>& used) {
    static const std::regex name(R"(\b[A-Z][A-Z0-9_]+\b)");
    std::istringstream in(readSource(path));
    std::string out, text;
    for (int number = 1; std::getline(in, text); ++number) {
        const std::size_t hash = text.find('#');
        const std::string code = text.substr(0, hash);
        std::string replaced;
        std::size_t last = 0;
        for (auto it = std::sregex_iterator(code.begin(), code.end(), name);
             it != std::sregex_iterator(); ++it) {
            const auto value = table.find(it->str());
            if (value == table.end())
                throw std::runtime_error(path.string() + ":" + std::to_string(number) + ": " +
                                         it->str() + " is no threshold of the table");
            used.insert(it->str());
            replaced += code.substr(last, std::size_t(it->position()) - last) + value->second;
            last = std::size_t(it->position() + it->length());
        }
        replaced += code.substr(last);
        out += replaced + (hash == std::string::npos ? "" : text.substr(hash)) + "\n";
    }
    return out;
}

// Each model's stages, in the order their methods are compiled, and its thresholds.
const std::vector<const char*> kImageEncoderStages = {"image_encoder.py"};
const std::vector<const char*> kPromptEncoderStages = {"prompt_encoder.py"};
const std::vector<const char*> kMaskDecoderStages = {
    "grid_regions.py",    "boundaries.py",   "colour_models.py", "region_ladder.py",
    "outline_shaping.py", "person_views.py", "mask_decoder.py"};
const char* kThresholdsFile = "thresholds.py";

// The methods of one model: its stages in order, each with the table's values in place.
std::string sourceOf(const fs::path& folder, const std::vector<const char*>& stages,
                     const std::map<std::string, std::string>& table, std::set<std::string>& used) {
    std::string source;
    for (const char* stage : stages)
        source += withThresholds(folder / stage, table, used);
    return source;
}

} // namespace

std::vector<DefaultModelSource> segmentAnythingDefaultModels(const TfliteModel& silhouette,
                                                             const std::filesystem::path& sources) {
    const std::map<std::string, std::string> table = readThresholds(sources / kThresholdsFile);
    std::set<std::string> used;
    const std::string encoder = sourceOf(sources, kImageEncoderStages, table, used);
    const std::string prompt = sourceOf(sources, kPromptEncoderStages, table, used);
    const std::string decoder = sourceOf(sources, kMaskDecoderStages, table, used);
    for (const auto& [name, value] : table)
        if (!used.count(name))
            throw std::runtime_error((sources / kThresholdsFile).string() + ": " + name +
                                     " is used by no stage");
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
    return models;
}

std::vector<float> segmentAnythingImageEmbeddings() {
    constexpr std::size_t kGrid = 64;
    constexpr std::size_t kChannels = 256;
    constexpr double kPi = 3.14159265358979323846;
    std::vector<float> values(kChannels * kGrid * kGrid, 0.0f);
    const auto at = [&](std::size_t channel, std::size_t y, std::size_t x) -> float& {
        return values[(channel * kGrid + y) * kGrid + x];
    };
    for (std::size_t y = 0; y < kGrid; ++y)
        for (std::size_t x = 0; x < kGrid; ++x) {
            const double px = (x + 0.5) / kGrid;
            const double py = (y + 0.5) / kGrid;
            at(0, y, x) = static_cast<float>(px);
            at(1, y, x) = static_cast<float>(py);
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
    fs::create_directories(bundle, error);
    if (error)
        throw std::runtime_error("cannot make " + bundle.string() + ": " + error.message());
    for (const DefaultModelSource& model : segmentAnythingDefaultModels(silhouette, sources))
        writeCompiledModel(bundle / model.folder, model.moduleName, model.source, model.description,
                           model.constants);
    const std::vector<float> embeddings = segmentAnythingImageEmbeddings();
    const fs::path file = bundle / kImageEmbeddingsFile;
    const fs::path partial = file.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(embeddings.data()),
                  static_cast<std::streamsize>(embeddings.size() * sizeof(float)));
        out.close();
        if (!out) {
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
