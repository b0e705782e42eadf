#include "tools/inpainting_model/lite_model_writer.h"

#include "tools/compiled_model/compiled_model_writer.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace vx::tools {

void writeLiteModel(const std::string& name, const std::string& source, const std::string& path) {
    writeLiteModule(name, source, path);
}

std::string readModelSource(const std::vector<std::filesystem::path>& files) {
    std::string source;
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        if (in)
            text << in.rdbuf();
        if (!in || in.bad() || text.str().empty())
            throw std::runtime_error("cannot read the model source " + file.string());
        source += "# " + file.filename().string() + "\n" + text.str();
        if (source.back() != '\n')
            source += '\n';
        source += '\n';
    }
    return source;
}

std::string placeInFiles(const std::string& message,
                         const std::vector<std::filesystem::path>& files) {
    // Where each file starts in the joined source (its heading comment is that line).
    std::vector<std::pair<long, std::string>> starts;
    long line = 1;
    for (const std::filesystem::path& file : files) {
        starts.emplace_back(line, file.string());
        const std::string text = readModelSource({file});
        line += long(std::count(text.begin(), text.end(), '\n'));
    }
    static const std::regex mention(R"(line (\d+))");
    std::string out;
    auto at = message.cbegin();
    for (std::sregex_iterator it(message.begin(), message.end(), mention), end; it != end; ++it) {
        const long n = std::stol((*it)[1].str());
        out.append(at, (*it)[0].second);
        at = (*it)[0].second;
        for (auto start = starts.rbegin(); start != starts.rend(); ++start)
            if (start->first <= n) {
                out += " (" + start->second + ":" + std::to_string(n - start->first) + ")";
                break;
            }
    }
    out.append(at, message.cend());
    return out;
}

void writeLiteModelFromFiles(const std::string& name,
                             const std::vector<std::filesystem::path>& files,
                             const std::string& path) {
    const std::string source = readModelSource(files);
    try {
        writeLiteModel(name, source, path);
    } catch (const std::exception& error) {
        // The compiler's own errors are not all runtime errors.
        throw std::runtime_error(placeInFiles(error.what(), files));
    }
}

namespace {

// Given by the build: the stage files under models/inpainting/, in order.
const char* const kFillFiles[] = {VX_FILL_FILES};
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
    static const std::string source = readModelSource(defaultFillFiles());
    return source;
}

const std::string& pushPullFillSource() {
    static const std::string source = readModelSource(pushPullFillFiles());
    return source;
}

} // namespace vx::tools
