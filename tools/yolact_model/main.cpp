// Writes the default person model "yolact" from OpenCV's face cascades.
//
//     make_yolact_model <frontal-face cascade.xml> <profile-face cascade.xml> <yolact.mlmodelc>
#include "tools/yolact_model/haar_cascade.h"
#include "tools/yolact_model/yolact_model_writer.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <frontal.xml> <profile.xml> <yolact.mlmodelc>\n", argv[0]);
        return 2;
    }
    try {
        const auto frontal = vx::tools::readHaarCascade(argv[1]);
        const auto profile = vx::tools::readHaarCascade(argv[2]);
        vx::tools::writeDefaultYolactModel(frontal, profile, argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_yolact_model: %s\n", error.what());
        return 1;
    }
    return 0;
}
