/*
 * Checks that a pending result saved to disk loads back whole, and that damaged, expired or
 * half-finished saves end in a defined state. A fixture owns a temporary folder, a clock that
 * stands still and a store on that folder; tests save through the store, then read or spoil the
 * files directly and load again. Failures come from a file manager that counts changes and throws
 * at a chosen one, which lets the parameterised test walk through a save step by step. Fresh
 * stores on the same folder stand in for a restarted process. The order of save, tampering and
 * load matters throughout, because a load itself cleans up and may delete what it finds.
 */
#include "pipeline/storage/file_pending_result_store.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/failure_injection.h"
#include "platform/foundation/property_list.h"
#include "services/general_error.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace vx {
namespace {

namespace fs = std::filesystem;
using foundation::Date;
using foundation::FileManager;
using foundation::PropertyListFormat;
using foundation::PropertyListSerialization;
using foundation::PropertyListValue;

// A photo-like bitmap whose pixels depend on `seed`, so that two results can be told apart.
ci::CIImage makeImage(std::size_t width, std::size_t height, int seed) {
    // Four bytes per pixel, rows packed without padding, which is why the bitmap below is created
    // with 32 bits per pixel and a row stride of width * 4.
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(y * width + x) * 4];
            // The gradient is scaled to the width, so it spans the same range at any size: for
            // width 64 and seed 0 the last column gives 63 * 200 / 64 = 196. The seeds used here
            // go up to 7, so no component passes 255 and wraps.
            p[0] = std::uint8_t(x * 200 / width + seed);
            p[1] = std::uint8_t(y * 200 / height + 2 * seed);
            p[2] = std::uint8_t(90 + seed);
            p[3] = 255;
        }
    // The fourth byte is declared as padding and not alpha, so the image counts as opaque.
    auto bitmap = cg::CGImage::create(width, height, 8, 32, width * 4, cg::CGColorSpace::sRGB(),
                                      {cg::CGImageAlphaInfo::noneSkipLast}, std::move(pixels));
    return ci::CIImage(*bitmap);
}

// The mean difference per 8-bit component between two images of the same extent.
double meanDifference(const ci::CIImage& a, const ci::CIImage& b) {
    // Both images are rendered over the extent of the first, so the loops can index the two
    // bitmaps alike. Comparing images of different extents would count the mismatch as pixel
    // difference.
    const ci::CIContext context;
    auto first = context.createCGImage(a, a.extent());
    auto second = context.createCGImage(b, a.extent());
    // A failed render counts as the largest possible difference, so a caller's upper bound fails
    // instead of passing on no data.
    if (!first || !second)
        return 255;
    double total = 0;
    for (std::size_t y = 0; y < first->height(); ++y)
        for (std::size_t i = 0; i < first->width() * 4; ++i)
            total += std::abs(int(first->row(y)[i]) - int(second->row(y)[i]));
    // All four components are averaged, the opaque fourth one included, so a difference confined
    // to the colours is diluted by a quarter.
    return total / double(first->width() * first->height() * 4);
}

// Fails the file-system change (create, write, move, remove, backup mark) with index `failAt`,
// counting from 0. In crash mode every later change fails as well, as though the process had
// died there and nothing more reached the disk.
class FaultyFileManager final : public FileManager {
public:
    // The two modes model different events: failOnce is an error the running save can still react
    // to, for instance by undoing its work; crash denies it any clean-up, so recovery is left to a
    // later load.
    enum class Mode { failOnce, crash };
    FaultyFileManager(int failAt, Mode mode) : failAt_(failAt), mode_(mode) {}

    // True once the change with index failAt_ has been attempted. A save that makes 8 changes ends
    // with count_ at 8, so failAt 7 has triggered and failAt 8 has not; the interrupted-save test
    // uses this to know when to stop.
    bool triggered() const { return count_ > failAt_; }
    // Names the first failure only; in crash mode the later ones do not replace it.
    std::string failedOperation() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

    void createDirectory(const fs::path& path, bool intermediate) const override {
        // The step comes before the real call here and in the overrides below, so a failing change
        // leaves the disk untouched rather than half changed.
        step("createDirectory " + path.filename().string());
        FileManager::createDirectory(path, intermediate);
    }
    void moveItem(const fs::path& from, const fs::path& to) const override {
        step("moveItem " + from.filename().string() + " -> " + to.filename().string());
        FileManager::moveItem(from, to);
    }
    void removeItem(const fs::path& path) const override {
        step("removeItem " + path.filename().string());
        FileManager::removeItem(path);
    }
    void writeData(const foundation::Data& data, const fs::path& path,
                   bool atomically) const override {
        step("writeData " + path.filename().string());
        FileManager::writeData(data, path, atomically);
    }
    void setExcludedFromBackup(const fs::path& path, bool excluded) const override {
        step("setExcludedFromBackup " + path.filename().string());
        FileManager::setExcludedFromBackup(path, excluded);
    }

private:
    // Const because the overridden methods are const, which is also why the counter, the mutex and
    // the text are mutable.
    void step(const std::string& what) const {
        // The post-increment hands out the index before counting, so the first change gets 0, and
        // being atomic it gives no two threads the same index.
        const int index = count_++;
        // With failAt 2, changes 0 and 1 go through and 2 throws; change 3 then succeeds in
        // failOnce mode and throws in crash mode.
        if (index == failAt_ || (mode_ == Mode::crash && index > failAt_)) {
            {
                std::lock_guard lock(mutex_);
                if (failed_.empty())
                    failed_ = what;
            }
            // The type matters: the tests tell an injected failure from other errors by catching
            // filesystem_error.
            throw fs::filesystem_error("injected failure: " + what,
                                       std::make_error_code(std::errc::io_error));
        }
    }

    const int failAt_;
    const Mode mode_;
    mutable std::atomic<int> count_{0};
    mutable std::mutex mutex_;
    mutable std::string failed_;
};

// Shared set-up for the store tests: paths of the slot and its two files, helpers that go through
// the store, and helpers that read or write the manifest behind its back.
class FilePendingResultStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saving needs an HEVC encoder, so without one the tests are skipped rather than failed.
        // The skip in SetUp also keeps the test body from running.
        if (!ci::heifEncoderAvailable())
            GTEST_SKIP() << "libheif has no HEVC encoder here";
    }

    fs::path parent() const { return temp / "Application Support"; }
    fs::path directory() const { return parent() / "PendingResult"; }
    fs::path manifestPath() const { return directory() / "manifest.plist"; }
    fs::path imagePath() const { return directory() / "result.heic"; }

    // Builds a further store, by default on the real file system. The clock reads the fixture's
    // `now` when it is called, so the fixture must outlive the store; a test that passes its own
    // file manager declares it first for the same reason.
    std::unique_ptr<FilePendingResultStore>
    storeAt(const fs::path& folder, const FileManager& files = FileManager::defaultManager()) {
        return std::make_unique<FilePendingResultStore>(
            folder, [this] { return now; }, files);
    }

    // The seed changes the pixels and also the width, 64 + 2 * seed, so seed 5 gives 74 and the
    // image can be matched to its result by size alone. The age is in seconds before `now`; a
    // negative one puts the creation date in the future.
    PendingResult result(std::string photoId, int seed = 0, double age = 10) const {
        cg::ImageProperties metadata = {{"Orientation", 1},
                                        {"{Exif}", {{"DateTimeOriginal", "2024:05:06 07:08:09"}}},
                                        {"{TIFF}", {{"Make", "Vestrix"}, {"XResolution", 72.5}}}};
        return {std::move(photoId), makeImage(64 + 2 * seed, 48, seed), std::move(metadata),
                now.addingTimeInterval(-age)};
    }

    // Blocks until the save has finished and lets its exception through, which the failure tests
    // rely on.
    void save(FilePendingResultStore& into, PendingResult r) {
        concurrency::syncWait(into.savePending(std::move(r)));
    }
    std::optional<PendingResult> load(FilePendingResultStore& from) {
        return concurrency::syncWait(from.loadPending());
    }
    // Loads through a new store on the same folder with the real file manager, so the answer comes
    // from the disk and not from anything `store` may hold. It is a real load, with its clean-up
    // of leftovers, so checks on such leftovers have to come before it.
    std::optional<std::string> loadedPhotoId() {
        auto loaded = load(*storeAt(directory()));
        return loaded ? std::optional(loaded->photoId) : std::nullopt;
    }

    // Parses the manifest without the store. It must exist and hold a dictionary, as the result is
    // dereferenced unchecked; `format`, if given, receives the format found in the file.
    PropertyListValue::Dictionary readManifest(PropertyListFormat* format = nullptr) const {
        const auto bytes = FileManager::defaultManager().contents(manifestPath());
        return *PropertyListSerialization::propertyList(std::span(bytes), format).asDictionary();
    }
    // Overwrites the manifest in place. The slot folder has to exist already, so tests call this
    // after a save.
    void writeManifest(const PropertyListValue& value) const {
        FileManager::defaultManager().writeData(
            PropertyListSerialization::data(value, PropertyListFormat::binary), manifestPath(),
            false);
    }

    // Members are initialised in the order of declaration, and the store is built from a path
    // below `temp`, so `temp` has to stay ahead of `store`.
    vx::testing::TempDir temp;
    // A fixed time makes ages exact: nothing drifts between a save and the load that judges it.
    Date now = Date::sinceReferenceDate(740'000'000);
    std::unique_ptr<FilePendingResultStore> store = storeAt(directory());
};

TEST_F(FilePendingResultStoreTest, SaveWritesHeifAndBinaryManifestThatLoadBack) {
    const PendingResult original = result("photo-1");
    save(*store, original);

    PropertyListFormat format{};
    const auto manifest = readManifest(&format);
    EXPECT_EQ(format, PropertyListFormat::binary);
    const PropertyListValue::Dictionary metadata{
        {"Orientation", 1},
        {"{Exif}", PropertyListValue::Dictionary{{"DateTimeOriginal", "2024:05:06 07:08:09"}}},
        {"{TIFF}", PropertyListValue::Dictionary{{"Make", "Vestrix"}, {"XResolution", 72.5}}}};
    // Compares the whole dictionary, so an additional key in the manifest fails as much as a
    // missing or changed one.
    EXPECT_EQ(PropertyListValue(manifest),
              PropertyListValue(PropertyListValue::Dictionary{{"version", 1},
                                                              {"photoId", "photo-1"},
                                                              {"createdAt", original.createdAt},
                                                              {"metadata", metadata}}));

    // The image file is exactly the image layer's 8-bit RGBA HEIF at quality 0.95.
    const auto heif = FileManager::defaultManager().contents(imagePath());
    // Byte equality works because encoding the same image with the same settings is expected to
    // give the same file.
    EXPECT_EQ(heif, ci::CIContext().heifRepresentation(original.image, ci::CIFormat::RGBA8,
                                                       cg::CGColorSpace::sRGB(), {0.95}));
    // Shows that the quality does alter the bytes; otherwise the comparison above would say
    // nothing about 0.95.
    EXPECT_NE(heif, ci::CIContext().heifRepresentation(original.image, ci::CIFormat::RGBA8,
                                                       cg::CGColorSpace::sRGB(), {0.5}));

    EXPECT_TRUE(FileManager::defaultManager().isExcludedFromBackup(directory()));
    // Both helper folders are gone after a completed save, so only the slot itself remains.
    EXPECT_FALSE(fs::exists(parent() / "PendingResult.staging"));
    EXPECT_FALSE(fs::exists(parent() / "PendingResult.previous"));

    const auto loaded = load(*store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->photoId, "photo-1");
    EXPECT_EQ(loaded->createdAt, original.createdAt);
    EXPECT_EQ(loaded->metadata, original.metadata);
    EXPECT_EQ(loaded->image.extent(), original.image.extent());
    // HEIF at this quality is lossy, so the pixels are compared by a small mean difference, 3 of
    // 255, instead of exactly.
    EXPECT_LT(meanDifference(loaded->image, original.image), 3.0);
    // A load leaves the result in place.
    EXPECT_TRUE(load(*store));
}

TEST_F(FilePendingResultStoreTest, SaveReplacesBothFilesOfAnEarlierResult) {
    save(*store, result("first", 0));
    const auto firstImage = FileManager::defaultManager().contents(imagePath());
    // The second result is created 20 seconds before `now` and the first only 10, so the older one
    // is saved last. It still has to win: a save replaces whatever is there, without comparing
    // dates.
    save(*store, result("second", 5, 20));

    EXPECT_NE(FileManager::defaultManager().contents(imagePath()), firstImage);
    EXPECT_EQ(*readManifest().at("photoId").asString(), "second");
    const auto loaded = load(*store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->photoId, "second");
    // Seed 5 gives the width 64 + 2 * 5 = 74, against 64 for the first, so the manifest and the
    // image both come from the second save.
    EXPECT_EQ(loaded->image.extent().width(), 74);
    EXPECT_FALSE(fs::exists(parent() / "PendingResult.staging"));
    EXPECT_FALSE(fs::exists(parent() / "PendingResult.previous"));
}

// What libheif's own tool says of a file.
std::string heifInfo(const fs::path& file) {
    // The quotes are needed because the path contains a space, in "Application Support". Error
    // output is joined in so that it shows up in the failure message.
    const std::string command = "heif-info '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        // A line longer than the buffer arrives in several pieces, which the appending joins
        // again. If the tool cannot be started the text stays empty and the caller's label search
        // fails.
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

TEST_F(FilePendingResultStoreTest, TheKeptImageCarriesItsColourSpaceInTheFile) {
    if (std::system("command -v heif-info >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "heif-info (Debian's libheif-examples) is not installed";
    // A result without a space of its own is kept in sRGB; one that has its own keeps it.
    struct Case {
        const char* name;
        std::optional<cg::CGColorSpace> space;
        const char* label; // as heif-info reports it
        cg::CGColorSpace::Kind loaded;
    };
    // Adobe RGB is expected as an embedded ICC profile (prof), the other two as coded colour
    // values (nclx). The label alone cannot tell sRGB from Display P3, which is why the loaded
    // kind is checked as well.
    const std::vector<Case> cases = {
        {"composite", std::nullopt, "color profile: nclx", cg::CGColorSpace::Kind::sRGB},
        {"displayP3", cg::CGColorSpace::displayP3(), "color profile: nclx",
         cg::CGColorSpace::Kind::displayP3},
        {"adobeRGB", cg::CGColorSpace::adobeRGB1998(), "color profile: prof",
         cg::CGColorSpace::Kind::adobeRGB1998},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingResult kept = result(c.name);
        // Rendering into the space and wrapping the bitmap again gives an image that carries that
        // space.
        if (c.space) {
            auto bitmap = ci::CIContext().createCGImage(kept.image, kept.image.extent(),
                                                        ci::CIFormat::RGBA8, *c.space);
            ASSERT_TRUE(bitmap);
            kept.image = ci::CIImage(*bitmap);
        } else {
            // Compositing drops the colour space. The constant colour has no bounds of its own, so
            // the crop brings back the finite extent a save needs.
            kept.image = kept.image.composited(ci::CIImage::constantColor(ci::CIColor::black()))
                             .cropped(kept.image.extent());
        }
        // Confirms that the arrangement worked before the save is judged; an image with the wrong
        // starting point would test another case.
        ASSERT_EQ(kept.image.colorSpace().has_value(), c.space.has_value());
        const ci::CIImage original = kept.image;
        save(*store, kept);

        const std::string info = heifInfo(imagePath());
        EXPECT_NE(info.find(c.label), std::string::npos) << info;
        const auto loaded = load(*store);
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(loaded->image.colorSpace());
        EXPECT_EQ(loaded->image.colorSpace()->kind(), c.loaded);
        EXPECT_LT(meanDifference(loaded->image, original), 3.0);
    }
}

TEST_F(FilePendingResultStoreTest, StagingFolderIsTheSiblingNamedWithStagingAppended) {
    EXPECT_EQ(store->stagingDirectory(), parent() / "PendingResult.staging");
    save(*store, result("old"));

    // A leftover staging folder is cleared before use, so its stray file does not move in.
    fs::create_directories(store->stagingDirectory());
    // Planted directly, since a completed save leaves no staging folder of its own behind.
    FileManager::defaultManager().writeData({1, 2, 3}, store->stagingDirectory() / "stray", false);
    save(*store, result("new"));
    EXPECT_FALSE(fs::exists(directory() / "stray"));

    // A save that fails while writing leaves its staging folder and the earlier result.
    FaultyFileManager failingManifestWrite(3, FaultyFileManager::Mode::failOnce);
    EXPECT_THROW(save(*storeAt(directory(), failingManifestWrite), result("newer")),
                 fs::filesystem_error);
    // Index 3 is the fourth change. Checking its name ties the number to the manifest write, so a
    // reordering of the save's steps shows up here instead of silently testing another failure.
    EXPECT_EQ(failingManifestWrite.failedOperation(), "writeData manifest.plist");
    // The image is written before the manifest, so it is already in staging when the manifest
    // fails. This has to be checked before loadedPhotoId, whose load removes the staging folder.
    EXPECT_TRUE(fs::exists(store->stagingDirectory() / "result.heic"));
    EXPECT_EQ(loadedPhotoId(), "new");
}

TEST_F(FilePendingResultStoreTest, LoadRemovesTheStagingFolderAFailedOrKilledSaveLeft) {
    // Empty, as a full disk leaves it, or half written, as a kill does; with a kept result or
    // without one.
    for (const bool kept : {false, true}) {
        for (const bool halfWritten : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "kept " << kept << ", half written " << halfWritten);
            // Empties the slot between rounds, or the result kept by one round would still be
            // there in the next one that expects none.
            concurrency::syncWait(store->removePending());
            if (kept)
                save(*store, result("photo"));
            // Comes after the save, which would otherwise have used up and removed the folder.
            fs::create_directories(store->stagingDirectory());
            if (halfWritten)
                FileManager::defaultManager().writeData(
                    {1, 2, 3}, store->stagingDirectory() / "result.heic", false);
            if (kept)
                EXPECT_EQ(loadedPhotoId(), "photo");
            else
                EXPECT_FALSE(load(*store));
            // Holds for a load that finds nothing too, so the clean-up does not depend on there
            // being a result.
            EXPECT_FALSE(fs::exists(store->stagingDirectory()));
        }
    }
}

TEST_F(FilePendingResultStoreTest, SaveCreatesTheMissingApplicationSupportFolder) {
    // Also shows that constructing the store, which the fixture has done by now, creates no
    // folders.
    ASSERT_FALSE(fs::exists(parent()));
    save(*store, result("photo"));
    EXPECT_EQ(loadedPhotoId(), "photo");
}

TEST_F(FilePendingResultStoreTest, MetadataNoPropertyListHoldsIsLeftOutAndTheSaveGoesOn) {
    // One unsuitable value costs the whole metadata: "Orientation" in the first case could be
    // stored but goes with the null beside it. The large number is 2^63, one more than a signed
    // 64-bit integer holds. The array in the last case is refused for its type, not for its
    // contents.
    const struct {
        const char* name;
        cg::ImageProperties metadata;
    } cases[] = {
        {"null value", {{"Orientation", 1}, {"Lens", nullptr}}},
        {"nested null", {{"{Exif}", {{"Values", {1, nullptr}}}}}},
        {"unsigned past int64", {{"Big", std::uint64_t(1) << 63}}},
        {"invalid UTF-8", {{"Make", std::string("\xff\xfe")}}},
        {"not a dictionary", cg::ImageProperties::array({1, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PendingResult r = result("photo");
        r.metadata = c.metadata;
        save(*store, r);
        EXPECT_FALSE(readManifest().contains("metadata"));
        const auto loaded = load(*store);
        ASSERT_TRUE(loaded);
        // Metadata left out of the manifest comes back as an empty object, not as null.
        EXPECT_EQ(loaded->metadata, cg::ImageProperties::object());
    }
}

TEST_F(FilePendingResultStoreTest, EncodingFailureIsAReportedGeneralErrorAndKeepsTheOldResult) {
    save(*store, result("old"));
    vx::testing::RecordingAnalyticsClients analytics;
    {
        // The encoder fails only within this block, so the load at the end of the test runs under
        // normal conditions.
        ci::testing::ScopedFailure noHeif(ci::testing::kHEIFEncoderFailure);
        try {
            save(*store, result("new"));
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test by itself.
            ADD_FAILURE() << "the save succeeded";
        } catch (const GeneralError& error) {
            EXPECT_EQ(error.message(), "Could not encode pending result");
        }
    }
    const auto reports = analytics.calls("product.captureException");
    // Exactly one report: the failure is neither swallowed nor reported again on its way to the
    // caller.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "Could not encode pending result");
    EXPECT_EQ(loadedPhotoId(), "old");
}

TEST_F(FilePendingResultStoreTest, ManifestSerialisationErrorReachesTheCallerAndKeepsTheOldResult) {
    save(*store, result("old"));
    // The photo id is not valid UTF-8, which a property list cannot hold. Unlike metadata, the id
    // is required, so the save fails instead of leaving it out.
    EXPECT_THROW(save(*store, result("\xc3\x28")), foundation::PropertyListError);
    EXPECT_EQ(loadedPhotoId(), "old");
}

TEST_F(FilePendingResultStoreTest, NoManifestGivesNothingAndRemovesNothing) {
    EXPECT_FALSE(load(*store));
    EXPECT_FALSE(fs::exists(directory()));

    save(*store, result("photo"));
    // With the manifest gone the slot counts as empty, and the image beside it stays. A manifest
    // that is present but invalid is treated differently: the next test expects the whole folder
    // to go.
    fs::remove(manifestPath());
    EXPECT_FALSE(load(*store));
    EXPECT_TRUE(fs::exists(imagePath()));
}

TEST_F(FilePendingResultStoreTest, InvalidOrCorruptContentRemovesTheSlot) {
    using Dictionary = PropertyListValue::Dictionary;
    const Date kept = now.addingTimeInterval(-10);
    // A manifest the store would accept, 10 seconds old, so that the one altered key of each case
    // is the sole reason for a refusal.
    const Dictionary valid{{"version", 1}, {"photoId", "photo"}, {"createdAt", kept}};
    // Works on a copy, so `valid` stays unchanged for the other cases.
    const auto with = [&](const char* key, PropertyListValue value) {
        Dictionary d = valid;
        d[key] = std::move(value);
        return PropertyListValue(d);
    };
    const auto without = [&](const char* key) {
        Dictionary d = valid;
        d.erase(key);
        return PropertyListValue(d);
    };
    const auto writeBytes = [](const fs::path& path, foundation::Data bytes) {
        FileManager::defaultManager().writeData(bytes, path, false);
    };
    // Each `spoil` runs on a freshly saved, valid slot and damages one thing. The version cases
    // show that the type counts as well as the value: text "1" and real 1.0 are refused where the
    // integer 1 is accepted.
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"version 2", [&] { writeManifest(with("version", 2)); }},
        {"version as text", [&] { writeManifest(with("version", "1")); }},
        {"version as real", [&] { writeManifest(with("version", 1.0)); }},
        {"no version", [&] { writeManifest(without("version")); }},
        {"no photoId", [&] { writeManifest(without("photoId")); }},
        {"photoId as integer", [&] { writeManifest(with("photoId", 7)); }},
        {"no createdAt", [&] { writeManifest(without("createdAt")); }},
        {"createdAt as real", [&] { writeManifest(with("createdAt", 740'000'000.0)); }},
        {"createdAt not a number",
         [&] { writeManifest(with("createdAt", Date::sinceReferenceDate(std::nan("")))); }},
        {"not a dictionary",
         [&] {
             writeManifest(PropertyListValue::Array{1, 2});
         }},
        {"not a property list",
         [&] {
             writeBytes(manifestPath(), {'h', 'e', 'l', 'l', 'o'});
         }},
        {"truncated binary manifest",
         [&] {
             auto bytes = PropertyListSerialization::data(valid, PropertyListFormat::binary);
             bytes.resize(bytes.size() / 2);
             writeBytes(manifestPath(), bytes);
         }},
        {"unreadable manifest",
         [&] {
             // A folder at the manifest's path makes it exist but not be readable as a file, which
             // must count as corrupt and not as a missing manifest.
             fs::remove(manifestPath());
             fs::create_directory(manifestPath());
         }},
        {"no image", [&] { fs::remove(imagePath()); }},
        {"corrupt image",
         [&] {
             auto bytes = FileManager::defaultManager().contents(imagePath());
             bytes.resize(bytes.size() / 3);
             writeBytes(imagePath(), bytes);
         }},
        {"image of noise", [&] { writeBytes(imagePath(), foundation::Data(4096, 0x5a)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved anew each time, since the load of the previous case has deleted the folder.
        save(*store, result("photo"));
        c.spoil();
        EXPECT_FALSE(load(*store));
        EXPECT_FALSE(fs::exists(directory()));
    }
}

TEST_F(FilePendingResultStoreTest, ResultIsOfferedForLessThanADay) {
    // The limit is 24 * 3,600 = 86,400 seconds and is exclusive: 86,399.9 is still offered,
    // exactly 86,400 is not.
    const struct {
        double age;
        bool offered;
    } cases[] = {{0, true},       {86'399, true}, {86'399.9, true}, {86'400, false},
                 {90'000, false}, {-3'600, true}}; // a date in the future counts as young
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        save(*store, result("photo", 0, c.age));
        EXPECT_EQ(load(*store).has_value(), c.offered);
        // A load that refuses a result for its age also deletes it; one that offers it leaves the
        // folder in place.
        EXPECT_EQ(fs::exists(directory()), c.offered);
    }
}

TEST_F(FilePendingResultStoreTest, MissingOrMistypedMetadataLoadsAsEmptyAndAnyFormatIsRead) {
    // No value for `metadata` means the key is absent from the manifest; text and an array are
    // present but of the wrong type.
    const struct {
        const char* name;
        std::optional<PropertyListValue> metadata;
        PropertyListFormat format;
    } cases[] = {
        {"absent", std::nullopt, PropertyListFormat::binary},
        {"text", PropertyListValue("Orientation 1"), PropertyListFormat::binary},
        {"array", PropertyListValue::Array{1}, PropertyListFormat::binary},
        {"xml manifest", std::nullopt, PropertyListFormat::xml},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save(*store, result("photo"));
        PropertyListValue::Dictionary manifest = readManifest();
        // Has to come before the emplace below, which would not replace an existing key and would
        // leave the saved metadata in place.
        manifest.erase("metadata");
        if (c.metadata)
            manifest.emplace("metadata", *c.metadata);
        // XML keeps whole seconds only.
        manifest["createdAt"] = Date::sinceReferenceDate(
            std::floor(manifest.at("createdAt").asDate()->timeIntervalSinceReferenceDate()));
        FileManager::defaultManager().writeData(PropertyListSerialization::data(manifest, c.format),
                                                manifestPath(), false);
        const auto loaded = load(*store);
        // Bad metadata is tolerated where a bad version, id or date would have cost the whole
        // result.
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->metadata, cg::ImageProperties::object());
    }
}

TEST_F(FilePendingResultStoreTest, RemoveEmptiesTheSlotLeavesStagingAndNeverFails) {
    // Removing from an empty slot is not an error.
    concurrency::syncWait(store->removePending()); // empty slot
    save(*store, result("photo"));
    // Made after the save, which clears staging, so that the removal is what gets tested.
    fs::create_directories(store->stagingDirectory());
    concurrency::syncWait(store->removePending());
    EXPECT_FALSE(fs::exists(directory()));
    // Must be checked before the load on the next line, since a load does remove the staging
    // folder.
    EXPECT_TRUE(fs::exists(store->stagingDirectory()));
    EXPECT_FALSE(load(*store));

    // Crash mode from index 0 refuses each change, so the removal can delete nothing. It must
    // swallow the error, and the result is then still there.
    FaultyFileManager everythingFails(0, FaultyFileManager::Mode::crash);
    save(*store, result("photo"));
    EXPECT_NO_THROW(concurrency::syncWait(storeAt(directory(), everythingFails)->removePending()));
    EXPECT_EQ(loadedPhotoId(), "photo");
}

// A folder set aside by a save that never finished: the kept result is wherever the manifest is.
TEST_F(FilePendingResultStoreTest, SetAsideFolderLeftByAnInterruptedSaveIsRecoveredOrCleared) {
    const fs::path setAside = parent() / "PendingResult.previous";
    ASSERT_EQ(store->setAsideDirectory(), setAside);
    // Produces a genuine set-aside folder by saving into an unrelated place and renaming the
    // outcome. The rename needs the parent to exist and no filled folder at the target, which
    // holds because each case starts with the parent removed.
    const auto keepAside = [&](const char* photoId) {
        const fs::path other = temp / "other" / "PendingResult";
        save(*storeAt(other), result(photoId));
        fs::create_directories(parent());
        fs::rename(other, setAside);
    };
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> loaded;
    } cases[] = {
        {"only the set-aside folder", [&] { keepAside("old"); }, "old"},
        {"the new folder in place too",
         [&] {
             // The new result is saved first, as a finished save leaves no set-aside folder
             // behind.
             save(*store, result("new"));
             keepAside("old");
         },
         "new"},
        {"a folder without manifest in place",
         [&] {
             // An existing slot folder is not enough to count as the kept result; without a
             // manifest in it the set-aside one has to win.
             keepAside("old");
             fs::create_directories(directory());
         },
         "old"},
        {"removed after the interruption",
         [&] {
             keepAside("old");
             // Removal has to clear the set-aside folder too, or the next load would bring back a
             // result that was already removed.
             concurrency::syncWait(store->removePending());
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(parent());
        c.arrange();
        EXPECT_EQ(loadedPhotoId(), c.loaded);
        EXPECT_FALSE(fs::exists(setAside));
        // The first load must have moved a recovered result into the slot, not merely read it from
        // the set-aside folder, which is gone by now.
        EXPECT_EQ(loadedPhotoId(), c.loaded) << "a second load";
    }
}

// Fails (or crashes at) each file-system change of a save in turn: a save that throws leaves the
// old result loadable, one that returns leaves the new one, and a later save still works.
class InterruptedSaveTest : public FilePendingResultStoreTest,
                            public ::testing::WithParamInterface<FaultyFileManager::Mode> {};

// Runs one save per failure index, each from a clean parent with an old result in place, until an
// index lies beyond the last change the save makes. No count of steps is written down, so steps
// added to the save are covered as well.
TEST_P(InterruptedSaveTest, LeavesTheOldOrTheNewResultNeverNeither) {
    for (int failAt = 0;; ++failAt) {
        SCOPED_TRACE("failing change " + std::to_string(failAt));
        fs::remove_all(parent());
        save(*store, result("old"));
        FaultyFileManager files(failAt, GetParam());
        bool threw = false;
        try {
            save(*storeAt(directory(), files), result("new", 3));
        } catch (const fs::filesystem_error&) {
            threw = true;
        }
        // The save finished without reaching the failing index, so there is nothing left to
        // interrupt.
        if (!files.triggered())
            break; // every change of the save has had its turn
        SCOPED_TRACE("at " + files.failedOperation());
        // A save may also return although a change failed; then the new result has to be there.
        // The load uses the real file manager, like a process started after the failure.
        EXPECT_EQ(loadedPhotoId(), threw ? "old" : "new");
        // Valid only after the load above, which recovers or clears a set-aside folder.
        EXPECT_FALSE(fs::exists(parent() / "PendingResult.previous"));

        save(*store, result("later", 1));
        EXPECT_EQ(loadedPhotoId(), "later");
        // Stops the loop with a failure if the number of changes keeps growing; a normal save ends
        // it through the break long before.
        ASSERT_LT(failAt, 50) << "the save never stopped making changes";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, InterruptedSaveTest,
                         ::testing::Values(FaultyFileManager::Mode::failOnce,
                                           FaultyFileManager::Mode::crash),
                         [](const auto& info) {
                             // The suffix becomes part of the test's name, so it may hold only
                             // letters, digits and underscores and must differ between modes.
                             return info.param == FaultyFileManager::Mode::crash ? "Crash"
                                                                                 : "FailOnce";
                         });

TEST_F(FilePendingResultStoreTest, OperationsFromManyThreadsRunOneAtATime) {
    std::vector<concurrency::TaskHandle<std::optional<PendingResult>>> handles;
    for (int i = 0; i < 8; ++i)
        handles.push_back(concurrency::spawnDetached(
            [this, i]() -> concurrency::Task<std::optional<PendingResult>> {
                // Other tasks may save between this save and the load after it, so a task may well
                // get another one's result. All of them read the fixture's `now`, which must not
                // change while they run.
                co_await store->savePending(result("photo-" + std::to_string(i), i));
                co_return co_await store->loadPending();
            }));
    for (auto& handle : handles) {
        std::optional<PendingResult> loaded;
        // An exception inside a task surfaces here, when its handle is waited for.
        ASSERT_NO_THROW(loaded = concurrency::syncWait(handle));
        // Whichever save came last, a load sees one whole result.
        ASSERT_TRUE(loaded);
        // Cuts off "photo-" and rebuilds the width the id implies: "photo-7" needs 64 + 2 * 7 =
        // 78. Another width would mean a manifest from one save beside the image of another.
        const int seed = std::stoi(loaded->photoId.substr(6));
        EXPECT_EQ(loaded->image.extent().width(), 64 + 2 * seed);
    }
}

} // namespace
} // namespace vx
