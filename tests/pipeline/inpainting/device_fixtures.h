// Shared pieces of the on-device erase tests: a file manager rooted in a temporary folder, records
// containers laid out on disk, gates that hold a download at a chosen step, the small models the
// tests write, and bitmaps in and out of images.
#pragma once

#include "pipeline/inpainting/model_download_settings.h"
#include "platform/coreimage/ci_image.h"
#include "platform/foundation/file_manager.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vx::testing {

/// A gate that threads wait at until the test opens it.
class Gate {
public:
    /// Blocks until `open`; counts the waiter first.
    void wait();
    /// Lets every waiter, present and future, through.
    void open();
    /// Blocks until `count` threads have arrived at `wait`.
    void awaitArrivals(int count);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int arrivals_ = 0;
};

/// The platform's file manager with its data folder at `root` (or none at all), and hooks
/// around moves.
class TestFileManager final : public foundation::FileManager {
public:
    explicit TestFileManager(std::filesystem::path root) : root_(std::move(root)) {}

    /// Throws as a missing home folder does while set.
    bool noDataDirectory = false;
    /// Runs before each move (on the moving thread); may block or throw.
    std::function<void()> beforeMove;

    std::filesystem::path dataDirectory() const override;
    void moveItem(const std::filesystem::path& from,
                  const std::filesystem::path& to) const override;

private:
    std::filesystem::path root_;
};

/// Test records containers, registered once per process with the records client together with
/// the build's own containers (CloudKitContainers.json of the build's resources bundle).
struct TestContainers {
    /// A container laid out on disk in a temporary folder.
    static constexpr const char* kFiles = "iCloud.test.device";
    /// An identifier with no configuration: its fetches fail.
    static constexpr const char* kUnconfigured = "iCloud.test.unconfigured";

    /// Registers the containers (first call only) and returns the shared instance.
    static TestContainers& shared();

    /// The folder of kFiles (public/records/*.json, public/assets/*).
    std::filesystem::path root;
    /// Where kFiles downloads its assets.
    std::filesystem::path downloads;

    /// Writes record `name` with `fields` (the JSON of its "fields" object).
    void writeRecord(const std::string& name, const std::string& fields) const;
    /// Writes record `name` with the asset "file" holding `bytes`; returns the bytes' SHA-256.
    std::string writeAssetRecord(const std::string& name, const std::string& bytes) const;
    /// Writes record `name` with the asset "file" holding a copy of `file`; returns its SHA-256.
    std::string writeAssetRecordFromFile(const std::string& name,
                                         const std::filesystem::path& file) const;
    /// The files now in the downloads folder.
    std::vector<std::filesystem::path> downloadedFiles() const;
};

/// Settings for record `recordName` of the kFiles container with `sha256`.
ModelDownloadSettings testSettings(const std::string& recordName, const std::string& sha256);

/// A fresh record name.
std::string uniqueRecordName();

/// The SHA-256 of `bytes`, in lower-case hexadecimal.
std::string sha256Of(const std::string& bytes);

/// The contents of a file.
std::string readFile(const std::filesystem::path& file);

/// TorchScript modules with forward(image, mask), for `writeModel`.
namespace models {
/// Gives the image back.
std::string identity();
/// Every pixel (red, green, blue).
std::string constant(double red, double green, double blue);
/// The mask in all three channels.
std::string maskEcho();
/// Division by zero per channel: red NaN, green +∞, blue −∞.
std::string nonFinite();
/// Only the top 8 rows.
std::string wrongShape();
/// The image in double precision.
std::string wrongElementType();
/// The image with its axes swapped (for square inputs: right sizes, not contiguous).
std::string transposed();
/// A list instead of a tensor.
std::string notATensor();
/// Fails an assertion: "the model failed on purpose".
std::string throwing();
} // namespace models

/// Writes a lite-interpreter model of `source` to `path`.
void writeModel(const std::filesystem::path& path, const std::string& source);

/// An 8-bit RGBA bitmap, rows top first.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    std::uint8_t* at(int x, int y) { return &rgba[(std::size_t(y) * width + x) * 4]; }
    const std::uint8_t* at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

/// An opaque sRGB photo-like picture: smooth gradients with some texture.
Bitmap makePhotoBitmap(int width, int height);
/// A mask: opaque white inside the ellipse (cx, cy, rx, ry in pixels from the top left),
/// transparent elsewhere.
Bitmap makeEllipseMask(int width, int height, double cx, double cy, double rx, double ry);
/// The bitmap as an image (sRGB, premultiplied).
ci::CIImage imageOf(const Bitmap& bitmap);
/// The image's extent rendered to 8-bit sRGB RGBA.
Bitmap render(const ci::CIImage& image);

/// The message of the exception behind `error` (what()).
std::string messageOf(const std::exception_ptr& error);

} // namespace vx::testing
