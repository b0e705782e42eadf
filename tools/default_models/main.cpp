// Writes the default compiled models: the Segment-Anything set (classical, with the learned person
// segmenter for taps on people) into the build's resources bundle, and the person model "yolact"
// from the learned networks of three npm packages.
//
//     make_default_models segment-anything <bundle folder> <silhouette.tflite>
//     make_default_models yolact <silhouette.tflite> <faces.tflite> <body.tflite>
//         <outline.tflite> <pose assets loader.js> <pose assets.data> <yolact.mlmodelc>
//         <thresholds.py> <stage.py>...
//
// The person detector ships inside the pose package's packed assets; it is sliced out at the
// place their loader script gives. The person search's TorchScript is read from models/person:
// its thresholds' table and its stages.
#include "tools/default_models/segment_anything_default_models.h"
#include "tools/default_models/yolact_model_writer.h"

#include <cstdio>
#include <exception>
#include <string_view>

namespace {

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s segment-anything <bundle folder> <silhouette.tflite>\n"
                 "       %s yolact <silhouette.tflite> <faces.tflite> <body.tflite> "
                 "<outline.tflite> <pose assets loader.js> <pose assets.data> <yolact.mlmodelc> "
                 "<thresholds.py> <stage.py>...\n",
                 program, program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    try {
        if (command == "segment-anything" && argc == 4) {
            vx::tools::writeSegmentAnythingDefaultModels(argv[2],
                                                         vx::tools::readTfliteModel(argv[3]));
        } else if (command == "yolact" && argc >= 11) {
            const vx::tools::PersonNetworks networks{
                vx::tools::readTfliteModel(argv[2]), vx::tools::readTfliteModel(argv[3]),
                vx::tools::readTfliteModel(argv[4]), vx::tools::readTfliteModel(argv[5]),
                vx::tools::readPackedTfliteModel(argv[6], argv[7], "pose_detection.tflite")};
            const vx::tools::PersonSources sources{argv[9], {argv + 10, argv + argc}};
            vx::tools::writeDefaultYolactModel(networks, sources, argv[8]);
        } else {
            return usage(argv[0]);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_default_models %s: %s\n", argv[1], error.what());
        return 1;
    }
    return 0;
}
