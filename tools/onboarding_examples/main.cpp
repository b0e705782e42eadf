// make_onboarding_examples: writes the onboarding's before-and-after example pairs into the
// build's resources bundle from the sample photos, erasing with the model the app downloads.
//
//     make_onboarding_examples PHOTOS MODEL OUTPUT
//
// Missing or broken sample photos are not an error: those pairs are left out (with a warning for
// a broken one) and the screens show a placeholder.
#include "tools/onboarding_examples/onboarding_examples.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_onboarding_examples PHOTOS MODEL OUTPUT\n");
        return 2;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    try {
        const auto report = vx::makeOnboardingExamples(argv[1], argv[2], argv[3],
                                                       vx::onboardingExamplePairs(), self);
        for (const auto& name : report.written)
            std::printf("onboarding example %s written\n", name.c_str());
        for (const auto& why : report.skipped)
            std::printf("onboarding example left out (%s)\n", why.c_str());
        // A broken sample photo costs its example, which then shows a placeholder; never the build.
        for (const auto& why : report.failed)
            std::fprintf(stderr, "make_onboarding_examples: warning: %s\n", why.c_str());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "make_onboarding_examples: %s\n", failure.what());
        return 1;
    }
    return 0;
}
