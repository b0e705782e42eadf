// Writes the default compiled models into the build's resources bundle.
//
//     make_default_models <bundle folder>
#include "tools/default_models/segment_anything_default_models.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <bundle folder>\n", argv[0]);
        return 2;
    }
    try {
        vx::tools::writeSegmentAnythingDefaultModels(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_default_models: %s\n", error.what());
        return 1;
    }
    return 0;
}
