/*
 * Parses a boosted cascade with cv::FileStorage into plain structs and refuses what those structs
 * cannot express. The window size is read first because every rectangle is checked against it, and
 * the features come before the stages because stumps name them by index. Each refusal throws with
 * the path in front, so a cascade that is returned has at least one stage and no stage without
 * stumps.
 */
#include "tools/default_models/haar_cascade.h"

#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>

namespace vx::tools {

namespace {

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why) {
    throw std::runtime_error(path.string() + ": " + why);
}

} // namespace

HaarCascade readHaarCascade(const std::filesystem::path& path) {
    cv::FileStorage storage;
    // A missing file makes open return false, while malformed content makes OpenCV throw. The
    // refusal inside the try is a std::runtime_error, so this handler does not catch it and wrap
    // it a second time.
    try {
        if (!storage.open(path.string(), cv::FileStorage::READ))
            refuse(path, "cannot be opened");
    } catch (const cv::Exception& error) {
        refuse(path, std::string("is not a cascade file: ") + error.what());
    }
    const cv::FileNode root = storage["cascade"];
    if (root.empty() || std::string(root["stageType"]) != "BOOST" ||
        std::string(root["featureType"]) != "HAAR")
        refuse(path, "is not a boosted Haar cascade in the current format");
    HaarCascade cascade;
    cascade.windowWidth = int(root["width"]);
    cascade.windowHeight = int(root["height"]);
    if (cascade.windowWidth < 3 || cascade.windowHeight < 3)
        refuse(path, "has no usable window size");

    // The features, referred to by index from the stumps.
    std::vector<std::vector<HaarRect>> features;
    for (const cv::FileNode& feature : root["features"]) {
        // A feature without a "tilted" entry counts as upright.
        if (!feature["tilted"].empty() && int(feature["tilted"]) != 0)
            refuse(path, "has tilted features, which are not supported");
        std::vector<HaarRect> rects;
        for (const cv::FileNode& rect : feature["rects"]) {
            std::vector<double> values;
            rect >> values;
            if (values.size() != 5)
                refuse(path, "has a rectangle that is not x, y, width, height, weight");
            HaarRect r{int(values[0]), int(values[1]), int(values[2]), int(values[3]), values[4]};
            // Touching the far edge is allowed: in a window 20 wide, x 15 with width 5 passes and
            // width 6 is refused.
            if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 ||
                r.x + r.width > cascade.windowWidth || r.y + r.height > cascade.windowHeight)
                refuse(path, "has a rectangle outside the window");
            rects.push_back(r);
        }
        if (rects.empty() || rects.size() > 3)
            refuse(path, "has a feature of " + std::to_string(rects.size()) + " rectangles");
        // The position in this list is the index stumps use, so a feature must not be skipped or
        // reordered.
        features.push_back(std::move(rects));
    }

    for (const cv::FileNode& stageNode : root["stages"]) {
        HaarStage stage;
        stage.threshold = double(stageNode["stageThreshold"]);
        for (const cv::FileNode& weak : stageNode["weakClassifiers"]) {
            std::vector<double> nodes, leaves;
            weak["internalNodes"] >> nodes;
            weak["leafValues"] >> leaves;
            // A stump: the one split "0 -1 feature threshold" and its two leaves.
            if (nodes.size() != 4 || leaves.size() != 2)
                refuse(path, "has a weak classifier that is not a stump");
            const auto index = std::size_t(nodes[2]);
            if (nodes[2] < 0 || index >= features.size())
                refuse(path, "has a stump of an unknown feature");
            // The rectangles are copied, so several stumps may use one feature. Nodes "0 -1 7
            // 0.02" give feature 7 with threshold 0.02.
            stage.stumps.push_back({features[index], nodes[3], leaves[0], leaves[1]});
        }
        if (stage.stumps.empty())
            refuse(path, "has an empty stage");
        cascade.stages.push_back(std::move(stage));
    }
    if (cascade.stages.empty())
        refuse(path, "has no stages");
    return cascade;
}

} // namespace vx::tools
