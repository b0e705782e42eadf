#include "tools/default_models/yolact_model_writer.h"

#include "tools/default_models/tflite_converter.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace vx::tools {

std::vector<double> faceAnchors() {
    std::vector<double> anchors;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            anchors.push_back((x + 0.5) / 48.0);
            anchors.push_back((y + 0.5) / 48.0);
        }
    return anchors;
}

std::vector<double> personAnchors() {
    // Two anchors a cell at strides 8 and 16, and the three layers of stride 32 together six.
    const std::pair<int, int> layers[] = {{28, 2}, {14, 2}, {7, 6}};
    std::vector<double> anchors;
    for (const auto& [cells, each] : layers)
        for (int y = 0; y < cells; ++y)
            for (int x = 0; x < cells; ++x)
                for (int k = 0; k < each; ++k) {
                    anchors.push_back((x + 0.5) / cells);
                    anchors.push_back((y + 0.5) / cells);
                }
    return anchors;
}

std::string yolactSource(const PersonNetworks& networks, const PersonSources& sources,
                         std::vector<ModelConstant>& constants) {
    std::string source;
    const std::pair<const TfliteModel*, const char*> parts[] = {
        {&networks.silhouette, "silhouette"},
        {&networks.faces, "faces"},
        {&networks.body, "body"},
        {&networks.outline, "outline"},
        {&networks.persons, "persons"}};
    for (const auto& [model, name] : parts) {
        ConvertedNetwork network = convertTfliteNetwork(*model, name);
        source += network.source;
        for (ModelConstant& constant : network.constants)
            constants.push_back(std::move(constant));
    }
    ModelConstant anchors{"face_anchors", {48 * 48, 2}, faceAnchors()};
    anchors.float32 = true;
    constants.push_back(std::move(anchors));
    ModelConstant personAnchorConstant{"person_anchors", {2254, 2}, personAnchors()};
    personAnchorConstant.float32 = true;
    constants.push_back(std::move(personAnchorConstant));
    source += "\n" + readModelSource(sources.stages);
    return source;
}

std::vector<SourceConstant> yolactThresholds(const PersonSources& sources) {
    std::vector<SourceConstant> thresholds = readSourceConstants(sources.thresholds);
    thresholds.push_back({"PEOPLE", std::int64_t(kMaximumPeople)});
    return thresholds;
}

std::string yolactDescription() {
    const nlohmann::ordered_json description = {
        {"_comment",
         "The default person model: learned person segmentation, face detection and body "
         "segmentation (MediaPipe's selfie segmentation, full-range face detection and lite and "
         "full pose landmark networks, Apache-2.0, from their npm packages) converted into "
         "TorchScript by the build. Person i's mask is prototype plane i."},
        {"inputs",
         {{{"name", "image"},
           {"type", "image"},
           {"width", 640},
           {"height", 640},
           {"colorLayout", "RGB"}}}},
        {"outputs",
         {{{"name", "var_1551"}, {"type", "multiArray"}, {"shape", {1, -1, 6 + kMaximumPeople}}},
          {{"name", "var_1631"},
           {"type", "multiArray"},
           {"shape", {1, kMaximumPeople, kPrototypeGridSize, kPrototypeGridSize}}}}}};
    return description.dump(2) + "\n";
}

void writeDefaultYolactModel(const PersonNetworks& networks, const PersonSources& sources,
                             const std::filesystem::path& folder) {
    std::vector<ModelConstant> constants;
    const std::string source = yolactSource(networks, sources, constants);
    writeCompiledModel(folder, "LearnedPersonFinder", source, yolactDescription(), constants,
                       yolactThresholds(sources));
}

} // namespace vx::tools
