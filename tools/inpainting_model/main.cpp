// Writes the default on-device inpainting model, a classical exemplar fill, as a lite-interpreter
// archive, from its TorchScript in models/inpainting/ (the stage files in the order given).
//
//     make_inpainting_model <output.ptl> <stage.py>...
#include "tools/inpainting_model/lite_model_writer.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output.ptl> <stage.py>...\n", argv[0]);
        return 2;
    }
    // Written beside the output and renamed into place, so that a failed or interrupted run never
    // leaves half an archive for the build to digest and serve.
    const std::filesystem::path output = argv[1];
    const std::filesystem::path partial = output.string() + ".partial";
    try {
        const std::vector<std::filesystem::path> stages(argv + 2, argv + argc);
        vx::tools::writeLiteModelFromFiles("ClassicalFill", stages, partial.string());
        std::filesystem::rename(partial, output);
    } catch (const std::exception& error) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        std::fprintf(stderr, "make_inpainting_model: %s\n", error.what());
        return 1;
    }
    return 0;
}
