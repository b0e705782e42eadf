/*
 * Gives the erase tests surroundings they can control. Threads can be held and counted at a gate,
 * file moves can be intercepted, and records with their assets are laid out as JSON and raw bytes
 * in a folder registered under a file URL. Model sources are built as TorchScript text for
 * writeModel, while bitmaps travel to images and back through imageOf and render. One container
 * set serves the whole process, so tests stay apart by using different record names.
 */
#include "tests/pipeline/inpainting/device_fixtures.h"

#include "pipeline/inpainting/file_digest.h"
#include "platform/cloudkit/container.h"
#include "platform/coreimage/ci_context.h"
#include "platform/foundation/uuid.h"
#include "tests/support/temp_dir.h"
#include "tools/inpainting_model/lite_model_writer.h"

#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vx::testing {

void Gate::wait() {
    std::unique_lock lock(mutex_);
    // Arrivals are counted before blocking and never taken back, so awaitArrivals sees the running
    // total, including threads that have already passed through.
    ++arrivals_;
    // Waiters and awaitArrivals callers share one condition variable. Waking a single thread could
    // pick one whose condition is still false and leave the right one asleep.
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
}

void Gate::open() {
    std::lock_guard lock(mutex_);
    // Nothing sets this back to false, so a gate serves for one opening; a new hold needs a new
    // Gate.
    open_ = true;
    changed_.notify_all();
}

void Gate::awaitArrivals(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrivals_ >= count; });
}

std::filesystem::path TestFileManager::dataDirectory() const {
    if (noDataDirectory)
        throw std::filesystem::filesystem_error(
            "no home folder", std::make_error_code(std::errc::no_such_file_or_directory));
    return root_;
}

void TestFileManager::moveItem(const std::filesystem::path& from,
                               const std::filesystem::path& to) const {
    // The hook runs first, so an exception from it leaves the item unmoved, and a hook that blocks
    // on a Gate holds the move while the source is still in place.
    if (beforeMove)
        beforeMove();
    FileManager::moveItem(from, to);
}

namespace {

void writeText(const std::filesystem::path& file, const std::string& text) {
    // An ofstream creates a missing file but not missing folders; the assets folder, for one,
    // first comes into being here.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("could not write " + file.string());
}

} // namespace

TestContainers& TestContainers::shared() {
    // Declared before the containers so that it is destroyed after them; being static, it keeps
    // the folder for the rest of the process.
    static TempDir folder;
    static TestContainers containers = [] {
        TestContainers made;
        made.root = folder / "container";
        made.downloads = folder / "downloads";
        std::filesystem::create_directories(made.root / "public" / "records");
        std::filesystem::create_directories(made.downloads);

        // The build's own containers and the test one go into a single configure call, because a
        // refused registration is treated as an error below. kUnconfigured is deliberately absent
        // from the list.
        std::vector<ck::ContainerConfiguration> configurations = ck::ContainerConfiguration::load(
            std::filesystem::path(VX_BUNDLE_RESOURCES_DIR) / "CloudKitContainers.json");
        ck::ContainerConfiguration files;
        files.identifier = kFiles;
        files.endpoint = "file://" + made.root.string();
        files.downloadDirectory = made.downloads;
        configurations.push_back(files);
        if (!ck::Container::configure(std::move(configurations)))
            throw std::runtime_error("the records containers were configured before");
        return made;
    }();
    return containers;
}

void TestContainers::writeRecord(const std::string& name, const std::string& fields) const {
    // Name and fields are pasted in unescaped, so the name must be valid both inside a JSON string
    // and as a file name, and fields must already be a complete JSON object.
    writeText(root / "public" / "records" / (name + ".json"),
              R"({"records": [{"recordName": ")" + name +
                  R"(", "recordType": "InpaintingModel", "fields": )" + fields + "}]}");
}

std::string TestContainers::writeAssetRecord(const std::string& name,
                                             const std::string& bytes) const {
    // The bytes are written before the record, so a record that can be found already has its
    // asset. The URL is relative to the records folder, hence the step up to reach assets.
    writeText(root / "public" / "assets" / name, bytes);
    writeRecord(name, R"({"file": {"type": "ASSETID", "value": {"downloadURL": "../assets/)" +
                          name + R"("}}})");
    return sha256Of(bytes);
}

std::string TestContainers::writeAssetRecordFromFile(const std::string& name,
                                                     const std::filesystem::path& file) const {
    return writeAssetRecord(name, readFile(file));
}

std::vector<std::filesystem::path> TestContainers::downloadedFiles() const {
    // Lists the direct entries in no particular order. The folder is shared by the tests of a
    // process, so it can also hold downloads made by earlier ones.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(downloads))
        files.push_back(entry.path());
    return files;
}

ModelDownloadSettings testSettings(const std::string& recordName, const std::string& sha256) {
    return {TestContainers::kFiles, recordName, sha256};
}

std::string uniqueRecordName() {
    // Records of different tests land in the same folder, where a repeated name would overwrite
    // the earlier record and asset.
    return foundation::UUID::random().uuidString();
}

std::string sha256Of(const std::string& bytes) {
    TempDir folder;
    writeText(folder / "bytes", bytes);
    return sha256OfFile(folder / "bytes");
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("could not read " + file.string());
    std::ostringstream text;
    // Streaming an empty file's buffer sets the fail bit on text, but str() still gives the empty
    // string, so empty files read correctly.
    text << in.rdbuf();
    return text.str();
}

namespace models {

namespace {
// The body must bring its own indentation and final newline; result must match what the body
// returns, since TorchScript checks the declared type.
std::string forward(const std::string& body, const std::string& result = "Tensor") {
    return "def forward(self, image: Tensor, mask: Tensor) -> " + result + ":\n" + body;
}
std::string number(double value) {
    std::ostringstream text;
    // Seventeen significant digits let a double survive the trip through text unchanged.
    text.precision(17);
    text << value;
    std::string written = text.str();
    // Keeps the literal a float: 1 prints as "1" and becomes "1.0", while 0.5 and 1e-20 already
    // carry a point or exponent. The value must be finite, as "inf" would turn into "inf.0".
    if (written.find_first_of(".e") == std::string::npos)
        written += ".0";
    return written;
}
} // namespace

std::string identity() {
    return forward("    return image\n");
}

std::string constant(double red, double green, double blue) {
    // The mask has one channel, so three filled copies joined along dimension 1 make an RGB tensor
    // of the mask's size, type and device.
    return forward("    return torch.cat([torch.full_like(mask, " + number(red) +
                   "), torch.full_like(mask, " + number(green) + "), torch.full_like(mask, " +
                   number(blue) + ")], 1)\n");
}

std::string maskEcho() {
    return forward("    return torch.cat([mask, mask, mask], 1)\n");
}

std::string nonFinite() {
    // Tensor division follows IEEE rules and yields NaN or infinity, where dividing plain Python
    // numbers by zero would raise an error instead.
    return forward("    zero = torch.zeros_like(mask)\n"
                   "    one = torch.ones_like(mask)\n"
                   "    return torch.cat([zero / 0.0, one / 0.0, -one / 0.0], 1)\n");
}

std::string wrongShape() {
    // Slicing clamps to the size, so the input must be taller than 8 rows for the shape to come
    // out wrong.
    return forward("    return image[:, :, :8, :]\n");
}

std::string wrongElementType() {
    return forward("    return image.double()\n");
}

std::string transposed() {
    // The result is a view on the same storage with swapped strides; reading its data pointer
    // straight through would give the pixels untransposed.
    return forward("    return image.transpose(2, 3)\n");
}

std::string notATensor() {
    return forward("    return [image]\n", "List[Tensor]");
}

std::string throwing() {
    // The condition depends on the input, so the failure comes when the model runs on a non-empty
    // batch, not when it is compiled or loaded.
    return forward("    assert image.size(0) == 0, \"the model failed on purpose\"\n"
                   "    return image\n");
}

} // namespace models

void writeModel(const std::filesystem::path& path, const std::string& source) {
    std::filesystem::create_directories(path.parent_path());
    tools::writeLiteModel("TestModel", source, path.string());
}

Bitmap makePhotoBitmap(int width, int height) {
    Bitmap bitmap{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bitmap.at(x, y);
            // The low four bits give 0 to 15. With that added, red peaks at 30 + 179 + 15 = 224,
            // green at 214 and blue at 175, so no channel wraps around.
            const int texture = ((x * 7) ^ (y * 13)) & 15;
            p[0] = std::uint8_t(30 + 180 * x / width + texture);
            p[1] = std::uint8_t(50 + 150 * y / height + texture);
            p[2] = std::uint8_t(100 + 60 * std::sin(x * 0.05) * std::cos(y * 0.04) + texture);
            p[3] = 255;
        }
    return bitmap;
}

Bitmap makeEllipseMask(int width, int height, double cx, double cy, double rx, double ry) {
    Bitmap bitmap{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Distances are taken from pixel centres: with cx 10 and rx 5, column 5 gives -0.9 and
            // is inside, column 4 gives -1.1 and is outside. Both radii must be non-zero.
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            if (dx * dx + dy * dy <= 1)
                std::fill_n(bitmap.at(x, y), 4, std::uint8_t(255));
        }
    return bitmap;
}

ci::CIImage imageOf(const Bitmap& bitmap) {
    auto image = cg::CGImage::create(std::size_t(bitmap.width), std::size_t(bitmap.height), 8, 32,
                                     std::size_t(bitmap.width) * 4, cg::CGColorSpace::sRGB(),
                                     {cg::CGImageAlphaInfo::premultipliedLast}, bitmap.rgba);
    if (!image)
        throw std::runtime_error("bad test bitmap");
    return ci::CIImage(*image);
}

Bitmap render(const ci::CIImage& image) {
    const cg::CGRect extent = image.extent();
    auto bitmap = ci::CIContext().createCGImage(image, extent);
    if (!bitmap)
        throw std::runtime_error("render failed");
    Bitmap out{int(bitmap->width()), int(bitmap->height()), {}};
    out.rgba.resize(std::size_t(out.width) * out.height * 4);
    // Copied row by row so that the result is tightly packed, as Bitmap::at expects, whatever the
    // row stride of the source.
    for (int y = 0; y < out.height; ++y)
        std::copy_n(bitmap->row(std::size_t(y)), std::size_t(out.width) * 4,
                    &out.rgba[std::size_t(y) * out.width * 4]);
    return out;
}

std::string messageOf(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to reach the exception's type. The pointer must not be null, which
        // rethrow_exception requires.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown";
    }
}

} // namespace vx::testing
