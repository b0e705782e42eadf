// Writes the description of the inpainting model the resources bundle serves, for
// stage_bundle.cmake at build time:
//   - <bundle>/CloudKit/<container>/public/records/<record>.json: the record whose asset field
//     "file" is public/assets/inpainting.ptl, of <size> bytes;
//   - <bundle>/ModelDownload.json: the container, the record name and the SHA-256 digest the
//     downloaded file must have.
// Each only when its content changes, so that nothing downstream rebuilds for nothing.
//
//     write_model_download <bundle> <container> <record> <size> <sha256>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

void writeIfChanged(const fs::path& file, const std::string& content) {
    // Never through a link: that would write into the repository's resources/.
    if (fs::is_symlink(file))
        fs::remove(file);
    if (std::ifstream in(file, std::ios::binary); in) {
        std::ostringstream old;
        old << in.rdbuf();
        if (old.str() == content)
            return;
    }
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <bundle> <container> <record> <size> <sha256>\n", argv[0]);
        return 2;
    }
    try {
        const fs::path bundle = argv[1];
        const std::string container = argv[2];
        const std::string record = argv[3];
        const std::string size = argv[4];
        const std::string digest = argv[5];
        if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("the model's size is not a number: " + size);

        const Json records = {
            {"records", Json::array({{{"recordName", record},
                                      {"recordType", "InpaintingModel"},
                                      {"fields",
                                       {{"file",
                                         {{"type", "ASSETID"},
                                          {"value",
                                           {{"downloadURL", "../assets/inpainting.ptl"},
                                            {"size", std::stoull(size)}}}}}}}}})}};
        writeIfChanged(bundle / "CloudKit" / container / "public" / "records" / (record + ".json"),
                       records.dump(2) + "\n");

        const Json download = {
            {"_comment",
             "Where the on-device inpainting model is downloaded from: the records container, the "
             "record whose asset field 'file' holds the model, and the SHA-256 digest the "
             "downloaded file must have. Written by the build for the model it embeds."},
            {"container_identifier", container},
            {"record_name", record},
            {"sha256", digest}};
        writeIfChanged(bundle / "ModelDownload.json", download.dump(2) + "\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "write_model_download: %s\n", error.what());
        return 1;
    }
    return 0;
}
