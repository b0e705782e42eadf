// Writes the default on-device inpainting model, a classical fill, as a lite-interpreter archive.
//
//     make_inpainting_model <output.ptl>
#include "tools/inpainting_model/lite_model_writer.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.ptl>\n", argv[0]);
        return 2;
    }
    try {
        vx::tools::writeLiteModel("ClassicalFill", vx::tools::defaultFillSource(), argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_inpainting_model: %s\n", error.what());
        return 1;
    }
    return 0;
}
