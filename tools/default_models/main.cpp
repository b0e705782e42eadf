// Writes the default compiled models, classical and not learned: the Segment-Anything set into
// the build's resources bundle, and the person model "yolact" from OpenCV's face cascades.
//
//     make_default_models segment-anything <bundle folder>
//     make_default_models yolact <frontal.xml> <profile.xml> <yolact.mlmodelc>
//
// (the frontal-face and profile-face cascades of OpenCV's data).
#include "tools/default_models/haar_cascade.h"
#include "tools/default_models/segment_anything_default_models.h"
#include "tools/default_models/yolact_model_writer.h"

#include <cstdio>
#include <exception>
#include <string_view>

namespace {

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s segment-anything <bundle folder>\n"
                 "       %s yolact <frontal.xml> <profile.xml> <yolact.mlmodelc>\n",
                 program, program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    try {
        if (command == "segment-anything" && argc == 3) {
            vx::tools::writeSegmentAnythingDefaultModels(argv[2]);
        } else if (command == "yolact" && argc == 5) {
            const auto frontal = vx::tools::readHaarCascade(argv[2]);
            const auto profile = vx::tools::readHaarCascade(argv[3]);
            vx::tools::writeDefaultYolactModel(frontal, profile, argv[4]);
        } else {
            return usage(argv[0]);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_default_models %s: %s\n", argv[1], error.what());
        return 1;
    }
    return 0;
}
