// A photos import killed part way: imports a folder into a library and kills itself with SIGKILL
// the k-th time a change reaches the given step.
//
//     import_killer <library> <folder> <step> <k>
//
// The step is a number: afterStaging 0, afterDatabaseWrites 1, afterFileMove 2, beforeCommit 3.
#include "platform/photos/photo_import.h"
#include "platform/photos/photo_library.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: import_killer <library> <folder> <step> <k>\n");
        return 2;
    }
    const auto step = static_cast<ph::PHChangeStep>(std::atoi(argv[3]));
    long left = std::atol(argv[4]);
    ph::PHPhotoLibrary library(argv[1]);
    library.setFaultInjectorForTesting([step, &left](ph::PHChangeStep reached) {
        if (reached == step && --left == 0)
            std::raise(SIGKILL);
    });
    ph::importPhotos(library, argv[2]);
    library.flush();
    return 0;
}
