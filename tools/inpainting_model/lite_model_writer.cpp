/*
 * Passes TorchScript to the shared module writer and provides the two built-in fills, each as a
 * file list and as source text read from that list on first use.
 */
#include "tools/inpainting_model/lite_model_writer.h"

#include <iterator>

namespace vx::tools {

void writeLiteModel(const std::string& name, const std::string& source, const std::string& path) {
    writeLiteModule(name, source, path);
}

void writeLiteModelFromFiles(const std::string& name,
                             const std::vector<std::filesystem::path>& files,
                             const std::string& path) {
    // The sources are read before the writer runs, so an exception while reading leaves `path`
    // untouched.
    writeLiteModel(name, readModelSource(files), path);
}

namespace {

// Given by the build: the stage files under models/inpainting/, in order.
const char* const kFillFiles[] = {VX_FILL_FILES};
// The macro must expand to at least one string, as an array without a stated size needs an
// initializer.
const char* const kPushPullFiles[] = {VX_PUSH_PULL_FILES};

} // namespace

const std::vector<std::filesystem::path>& defaultFillFiles() {
    static const std::vector<std::filesystem::path> files(std::begin(kFillFiles),
                                                          std::end(kFillFiles));
    return files;
}

const std::vector<std::filesystem::path>& pushPullFillFiles() {
    static const std::vector<std::filesystem::path> files(std::begin(kPushPullFiles),
                                                          std::end(kPushPullFiles));
    return files;
}

const std::string& defaultFillSource() {
    // Read once per process, so later edits to the files go unseen; if reading throws, the next
    // call tries again.
    static const std::string source = readModelSource(defaultFillFiles());
    return source;
}

const std::string& pushPullFillSource() {
    static const std::string source = readModelSource(pushPullFillFiles());
    return source;
}

} // namespace vx::tools
