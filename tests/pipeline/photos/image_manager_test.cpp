// Writes to the photo library: the date rewrite, new photos with and without the original's
// dates, the edit with its adjustment data, the access checks and every failure's message, the
// user's refusal, and that nothing reaches the library before the final change block.
#include "pipeline/photos/image_manager.h"
#include "platform/coreimage/cg_image_source.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/failure_injection.h"
#include "platform/photos/image_manager.h"
#include "platform/photos/photo_import.h"
#include "services/general_error.h"
#include "tests/pipeline/photos/photos_fixtures.h"
#include "tests/support/camera_metadata.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <system_error>

namespace vx {
namespace {

using testing::Bytes;
using Status = ph::PHAuthorizationStatus;

// 2024-03-03 13:05:09 UTC.
const foundation::Date kNow = foundation::Date::since1970(1709471109);
// 19800 seconds east of UTC, so kNow reads 18:35:09 here, still on 3 March. The half hour makes an
// offset written without its minutes show up.
const foundation::TimeZone kIndia = foundation::TimeZone::fixed(5 * 3600 + 30 * 60);
// Expected twice in an edit's adjustment data: as its identifier and, byte for byte, as its
// content.
const std::string kBundleIdentifier = "com.vestrix.tests";

// Blocks until the library answers. The callback writes to a promise on this stack, so the
// function must not return before get() does, and the callback must run exactly once because a
// second set_value throws. An answer without data becomes an empty file.
Bytes currentFile(const ph::PHAsset& asset) {
    std::promise<std::optional<Bytes>> answer;
    ph::PHImageManager::defaultManager().requestImageDataAndOrientation(
        asset, {}, [&answer](auto data, auto, auto, const auto&) { answer.set_value(data); });
    auto data = answer.get_future().get();
    return data ? *data : Bytes{};
}

// Waits in the same way as currentFile, but the input must exist: the optional is dereferenced
// unchecked. Call it while the asset's file is still in place.
ph::PHContentEditingInput editingInput(const ph::PHAsset& asset) {
    std::promise<std::optional<ph::PHContentEditingInput>> answer;
    asset.requestContentEditingInput(
        {}, [&answer](auto input, const auto&) { answer.set_value(std::move(input)); });
    return *answer.get_future().get();
}

// Needs bytes that open as an image, since the source is dereferenced without a check.
ci::ImageProperties propertiesOf(const Bytes& file) {
    return cg::CGImageSource::create(file)->properties();
}

// Each row is compared as a whole property tree, so a key that is wrongly added or left behind
// fails the test just as a wrong date does.
TEST(MetadataWithDatesRewrittenTest, SetsTheFiveExifDatesAndTheTIFFDateAndDropsSubseconds) {
    const std::string india = "2024:03:03 18:35:09", utc = "2024:03:03 13:05:09";
    // The five EXIF keys a rewrite must leave: two local times without a zone, and three offsets
    // that say which zone they are in.
    auto dates = [](const std::string& text, const std::string& offset) {
        return ci::ImageProperties{{"DateTimeOriginal", text},
                                   {"DateTimeDigitized", text},
                                   {"OffsetTime", offset},
                                   {"OffsetTimeOriginal", offset},
                                   {"OffsetTimeDigitized", offset}};
    };
    struct Case {
        const char* name;
        ci::ImageProperties in;
        foundation::TimeZone zone;
        ci::ImageProperties out;
    } cases[] = {
        {"nothing, India",
         ci::ImageProperties::object(),
         kIndia,
         {{"{Exif}", dates(india, "+05:30")}, {"{TIFF}", {{"DateTime", india}}}}},
        {"nothing, UTC writes +00:00 not Z",
         ci::ImageProperties::object(),
         foundation::TimeZone::utc(),
         {{"{Exif}", dates(utc, "+00:00")}, {"{TIFF}", {{"DateTime", utc}}}}},
        {"sub-seconds dropped, the rest kept",
         {{"Orientation", 6},
          {"{Exif}",
           {{"DateTimeOriginal", "2001:02:03 10:00:00"},
            {"SubsecTime", "1"},
            {"SubsecTimeOriginal", "12"},
            {"SubsecTimeDigitized", "123"},
            {"FNumber", 1.8}}},
          {"{TIFF}", {{"Make", "Phone"}, {"DateTime", "2001:02:03 10:00:00"}}},
          {"{GPS}", {{"Latitude", 48.1}}}},
         kIndia,
         {{"Orientation", 6},
          {"{Exif}",
           [&] {
               // Built from the five new dates plus FNumber alone, so the three sub-second keys of
               // the input are expected to be gone, while a key that has nothing to do with dates
               // survives.
               auto exif = dates(india, "+05:30");
               exif["FNumber"] = 1.8;
               return exif;
           }()},
          {"{TIFF}", {{"Make", "Phone"}, {"DateTime", india}}},
          {"{GPS}", {{"Latitude", 48.1}}}}},
        {"dictionaries of another kind are replaced",
         {{"{Exif}", "text"}, {"{TIFF}", 3}},
         kIndia,
         {{"{Exif}", dates(india, "+05:30")}, {"{TIFF}", {{"DateTime", india}}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(metadataWithDatesRewritten(c.in, kNow, c.zone), c.out) << c.name;
}

TEST(MetadataWithDatesRewrittenTest, TheDeviceLocaleNeverChangesCalendarOrDigits) {
    // Null when the variable is not set, which is kept apart from set but empty so that the right
    // state is restored below.
    const char* previous = std::getenv("LC_ALL");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = previous ? previous : "";
    // A formatter that followed this locale would count years in the Islamic calendar, giving 1445
    // instead of 2024, and could write Arabic digits. EXIF dates need the Gregorian calendar and
    // ASCII digits.
    setenv("LC_ALL", "ar_SA@calendar=islamic-umalqura", 1);
    // Only the rewrite runs under the changed locale. The result is checked after the environment
    // is back, so the setting does not leak into the check or into later tests.
    const auto rewritten = metadataWithDatesRewritten(ci::ImageProperties::object(), kNow,
                                                      foundation::TimeZone::utc());
    if (previous)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
    EXPECT_EQ(rewritten["{Exif}"]["DateTimeOriginal"], "2024:03:03 13:05:09");
}

// A real library over a temporary folder; every change that reaches it is counted where the
// library asks for the user's confirmation.
class ImageManagerTest : public ::testing::Test {
public:
    // Starts with both access levels authorised. The handler counts each request for confirmation
    // before it answers with `confirms`, so a refused change is counted too.
    ImageManagerTest() {
        photos.setBoth(Status::authorized);
        photos.library->setChangeConfirmationHandler([this](const ph::PHChangeSummary&) {
            ++confirmations;
            return confirms.load();
        });
    }

    // Fixes the clock, the time zone and the bundle identifier, so that the expected dates and
    // adjustment data do not depend on the machine. The other options keep their defaults.
    ImageManager::Options options() const {
        ImageManager::Options o;
        o.now = [] { return kNow; };
        o.timeZone = [] { return kIndia; };
        o.bundleIdentifier = [] { return std::optional<std::string>(kBundleIdentifier); };
        return o;
    }
    // Builds a fresh manager for each call, so `adjust` affects that one alone. Tests call it
    // inside the syncWait expression, where the temporary lives until the whole expression ends
    // and so outlasts the work it started.
    ImageManager manager(std::function<void(ImageManager::Options&)> adjust = {}) const {
        auto o = options();
        if (adjust)
            adjust(o);
        return ImageManager(photos.library, o);
    }
    // The count goes back to zero after the set-up, so that a test counts only the changes made by
    // the manager.
    std::string addPhoto() {
        const std::string id = photos.addPhoto(testing::jpegPhoto());
        confirmations = 0;
        return id;
    }
    // A snapshot: later changes show up only in a new call. Tests that take back() as the newest
    // photo rely on the library listing new photos last.
    std::vector<ph::PHAsset> assets() const {
        const auto all = photos.library->fetchAllAssets();
        return {all.begin(), all.end()};
    }
    // The identifier must still be in the library, as the first result is dereferenced unchecked.
    // Tests call it again after a write to see the photo's new state.
    ph::PHAsset asset(const std::string& id) const {
        return *photos.library->fetchAssets({id}).firstObject();
    }

    testing::TempLibrary photos;
    // Atomic, like the flag below, so that the handler may run on another thread than the test.
    // Zero after a failed write is the proof that no change was put to the library.
    std::atomic<int> confirmations{0};
    // The user's answer to every change; false stands for a refusal.
    std::atomic<bool> confirms{true};
};

// Orientation 6 stands in both places that can hold it. The date is 10:00:00.12 at +01:00, or
// 09:00:00.12 UTC. OffsetTime and the TIFF DateTime are left out on purpose for the checks: if
// they turn up in a written file, the date rewrite has run.
const ci::ImageProperties kOriginalMetadata = {{"Orientation", 6},
                                               {"{Exif}",
                                                {{"DateTimeOriginal", "2001:02:03 10:00:00"},
                                                 {"OffsetTimeOriginal", "+01:00"},
                                                 {"SubsecTimeOriginal", "12"},
                                                 {"FNumber", 1.8}}},
                                               {"{TIFF}", {{"Orientation", 6}, {"Make", "Phone"}}},
                                               {"{GPS}", {{"LatitudeRef", "N"}}}};

// The last argument, false, asks for today's date. It must show up in two places that are set
// separately, the EXIF of the stored file and the library's own creation date.
TEST_F(ImageManagerTest, ANewPhotoDatedNowCarriesNowInItsFileAndAsItsCreationDate) {
    const ci::CIImage result = testing::twoColourImage(10, 6, {0, 1, 0, 1}, {1, 1, 0, 1});
    concurrency::syncWait(manager().createImage(result, kOriginalMetadata, false));

    const auto added = assets();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(foundation::Date::fromTimePoint(added[0].creationDate()).timeIntervalSince1970(),
              kNow.timeIntervalSince1970());
    // Read back from the library, so the checks cover what was really stored and not what the
    // manager was given.
    const ci::ImageProperties written = propertiesOf(currentFile(added[0]));
    // Already upright: the orientation is reset in both places.
    EXPECT_EQ(written["Orientation"], 1);
    EXPECT_EQ(written["{TIFF}"]["Orientation"], 1);
    EXPECT_EQ(written["{Exif}"]["DateTimeOriginal"], "2024:03:03 18:35:09");
    EXPECT_EQ(written["{Exif}"]["DateTimeDigitized"], "2024:03:03 18:35:09");
    EXPECT_EQ(written["{Exif}"]["OffsetTimeOriginal"], "+05:30");
    EXPECT_EQ(written["{TIFF}"]["DateTime"], "2024:03:03 18:35:09");
    // The old fraction, .12, belonged to the old time and would be wrong beside the new one.
    EXPECT_FALSE(written["{Exif}"].contains("SubsecTimeOriginal"));
    // Everything else stays.
    EXPECT_EQ(written["{Exif}"]["FNumber"], 1.8);
    EXPECT_EQ(written["{TIFF}"]["Make"], "Phone");
    EXPECT_EQ(written["{GPS}"]["LatitudeRef"], "N");
    // One confirmation: the photo and its creation date go in as a single change.
    EXPECT_EQ(confirmations, 1);
}

TEST_F(ImageManagerTest, ANewPhotoFromAnImportedFileKeepsTheDateTheLibraryGaveIt) {
    // A file without a capture date of its own is dated by the import from the file, and the
    // picked photo's properties must carry that date for the new photo to keep it; a file with
    // its own date keeps that one.
    const ci::CIImage original = testing::twoColourImage(10, 6, {0, 1, 0, 1}, {1, 1, 0, 1});
    const ci::CIContext context;
    // 2001-02-03 09:00:00 UTC, given to the import as the file's date. It is far from kNow, so a
    // photo dated today by mistake cannot pass.
    const ph::Date fileDate = ph::Date(std::chrono::seconds(981190800));
    const ph::Date taken = ph::Date(std::chrono::seconds(1286705410)); // 2010-10-10 10:10:10 UTC
    // `date` is what both photos of a case must end up with, the imported one and the one made
    // from it.
    struct Case {
        std::string name;
        Bytes file;
        ph::Date date;
    };
    // The first three files carry no capture date and must take fileDate. The last one has its
    // own, which must win over fileDate.
    std::vector<Case> cases = {
        {"PNG", context.encodePNG(original, cg::CGColorSpace::sRGB()), fileDate},
        {"JPEG without EXIF", context.encodeJPEG(original, cg::CGColorSpace::sRGB()), fileDate},
        {"JPEG whose EXIF has no date",
         testing::jpegPhoto({{"Orientation", 6}, {"{TIFF}", {{"Make", "Phone"}}}}), fileDate},
        {"JPEG with its own date",
         testing::jpegPhoto(
             {{"{Exif}",
               {{"DateTimeOriginal", "2010:10:10 10:10:10"}, {"OffsetTimeOriginal", "+00:00"}}},
              {"{TIFF}", {{"Make", "Phone"}}}}),
         taken},
    };
    // HEIF is added only where an encoder is present, so that the test still runs on machines
    // without one.
    if (ci::heifEncoderAvailable())
        cases.push_back({"HEIF", context.encodeHEIF(original, cg::CGColorSpace::sRGB()), fileDate});

    // Kept across the cases, because the library is not emptied between them: the second case sees
    // four photos and must check only the two it added.
    std::set<std::string> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = ph::importPhoto(*photos.library, c.file, "old", fileDate);
        // Goes through the picker and not through c.file, because the date given by the import has
        // to be in the bytes the picker hands over. That is the only way it can reach the new
        // photo.
        const auto picked = ph::PhotosPickerItem::fromAsset(asset(id)).loadTransferableAndWait();
        ASSERT_TRUE(picked);
        const ci::ImageProperties metadata = propertiesOf(*picked);
        // The rest of the original's metadata comes along with the date.
        EXPECT_EQ(
            metadata.value("{TIFF}", ci::ImageProperties::object()).value("Make", ""),
            propertiesOf(c.file).value("{TIFF}", ci::ImageProperties::object()).value("Make", ""));
        // With true the manager leaves the dates to the metadata, so the new photo's creation date
        // can come only from what the picked file carried.
        concurrency::syncWait(manager().createImage(original, metadata, true));

        int added = 0;
        for (const auto& photo : assets()) {
            // insert reports false for a photo from an earlier case, whose expected date was a
            // different one.
            if (!seen.insert(photo.localIdentifier()).second)
                continue;
            ++added;
            EXPECT_EQ(photo.creationDate(), c.date) << photo.localIdentifier();
        }
        // The imported photo and the new one. Without this count, a save that added nothing would
        // pass, since the loop would have nothing to compare.
        EXPECT_EQ(added, 2);
    }
}

// The counterpart of the test for a photo dated now: same image and metadata, but with true as the
// last argument. The creation date is compared with a small tolerance because .12 has no exact
// binary form.
TEST_F(ImageManagerTest, ANewPhotoKeepingTheOriginalDateLeavesTheDatesToTheFile) {
    const ci::CIImage result = testing::twoColourImage(10, 6, {0, 1, 0, 1}, {1, 1, 0, 1});
    concurrency::syncWait(manager().createImage(result, kOriginalMetadata, true));

    const auto added = assets();
    ASSERT_EQ(added.size(), 1u);
    // No creation date was set: the library took 10:00:00.12 at +01:00 from the file.
    EXPECT_NEAR(foundation::Date::fromTimePoint(added[0].creationDate()).timeIntervalSince1970(),
                981190800.12, 1e-6);
    const ci::ImageProperties written = propertiesOf(currentFile(added[0]));
    // The orientation is reset here too, since it describes the new pixels and has nothing to do
    // with which date is kept.
    EXPECT_EQ(written["Orientation"], 1);
    EXPECT_EQ(written["{TIFF}"]["Orientation"], 1);
    EXPECT_EQ(written["{Exif}"]["DateTimeOriginal"], "2001:02:03 10:00:00");
    EXPECT_EQ(written["{Exif}"]["SubsecTimeOriginal"], "12");
    // The original had neither this key nor the TIFF DateTime, and a rewrite would have added
    // both. Their absence shows that the dates were left alone.
    EXPECT_FALSE(written["{Exif}"].contains("OffsetTime"));
    EXPECT_FALSE(written["{TIFF}"].contains("DateTime"));
}

TEST_F(ImageManagerTest, AnEditKeepsTheAppsAdjustmentDataAndTheNewImage) {
    const std::string id = addPhoto();
    const ci::CIImage edited = testing::twoColourImage(10, 6, {0, 1, 0, 1}, {1, 1, 0, 1});
    concurrency::syncWait(manager().editImage(id, edited));

    // Fetched again after the edit, so that it shows the adjusted photo.
    const ph::PHAsset after = asset(id);
    EXPECT_TRUE(after.hasAdjustments());
    // The adjustment data is read back as an editor would get it, through a new editing input for
    // the edited photo.
    const auto input = editingInput(after);
    ASSERT_TRUE(input.adjustmentData());
    EXPECT_EQ(*input.adjustmentData(),
              (ph::PHAdjustmentData{kBundleIdentifier, "1.0",
                                    Bytes(kBundleIdentifier.begin(), kBundleIdentifier.end())}));
    const auto current = ci::CIImage::fromData(currentFile(after));
    ASSERT_TRUE(current);
    // The size of the edited image, which shows that the current file is the new rendering.
    EXPECT_EQ(current->extent(), cg::CGRect(0, 0, 10, 6));
    EXPECT_EQ(confirmations, 1);

    // The input was asked for with network access, so a cloud-only original is downloaded.
    bool sawInputRequest = false;
    // All three conditions must hold for one and the same request: an editing input, for this
    // photo, with network access.
    for (const auto& request : photos.library->recordedRequests())
        if (request.kind == ph::PHRecordedRequest::Kind::contentEditingInput &&
            request.localIdentifier == id && request.editingOptions.networkAccessAllowed)
            sawInputRequest = true;
    EXPECT_TRUE(sawInputRequest);
}

// Follows the metadata through two saves in a row, an edit and then a new photo made from the
// edited one. What the first save lost, the second could not bring back.
TEST_F(ImageManagerTest, AnEditedPhotoKeepsItsMetadataForEveryLaterSave) {
    const ci::ImageProperties camera = {
        {"Orientation", 6},
        {"{TIFF}", {{"Make", "Maker"}, {"Model", "Camera 7"}, {"Orientation", 6}}},
        {"{Exif}",
         {{"DateTimeOriginal", "2023:07:01 04:05:06"},
          {"OffsetTimeOriginal", "+02:00"},
          {"FNumber", 1.8}}},
        {"{GPS}",
         {{"Latitude", 48.5}, {"LatitudeRef", "N"}, {"Longitude", 2.25}, {"LongitudeRef", "E"}}}};
    const std::string id = photos.addPhoto(testing::jpegPhoto(camera));
    const ci::CIImage edited = testing::twoColourImage(8, 16, {0, 1, 0, 1}, {1, 1, 0, 1});
    concurrency::syncWait(manager().editImage(id, edited));

    // The edited photo, picked again, reads as the camera's, upright.
    const auto picked = ph::PhotosPickerItem::fromAsset(asset(id)).loadTransferableAndWait();
    ASSERT_TRUE(picked);
    const ci::ImageProperties metadata = propertiesOf(*picked);
    // The camera's file said 6. The edit's pixels are already turned, so keeping 6 would make
    // viewers turn them again.
    EXPECT_EQ(metadata["Orientation"], 1);
    EXPECT_EQ(metadata["{TIFF}"]["Make"], "Maker");
    EXPECT_EQ(metadata["{GPS}"], camera["{GPS}"]);

    // Saved again as a new photo with the original's date, it keeps the local time and offset.
    const std::size_t before = assets().size();
    concurrency::syncWait(manager().createImage(edited, metadata, true));
    const auto all = assets();
    // Stops the test when no photo was added, because back() would then be an older one and the
    // checks below would say nothing about this save.
    ASSERT_EQ(all.size(), before + 1);
    const ci::ImageProperties written = propertiesOf(currentFile(all.back()));
    EXPECT_EQ(written["{Exif}"]["DateTimeOriginal"], "2023:07:01 04:05:06");
    EXPECT_EQ(written["{Exif}"]["OffsetTimeOriginal"], "+02:00");
    EXPECT_EQ(written["{TIFF}"]["Make"], "Maker");
    EXPECT_EQ(written["{TIFF}"]["Model"], "Camera 7");
    EXPECT_EQ(written["{Exif}"]["FNumber"], 1.8);
    EXPECT_EQ(written["{GPS}"], camera["{GPS}"]);
    // The creation date checked next is 02:05:06 UTC: 1688169600 for midnight plus 7506 seconds.
    EXPECT_EQ(written["Orientation"], 1);
    // 04:05:06 at +02:00.
    EXPECT_EQ(foundation::Date::fromTimePoint(all.back().creationDate()).timeIntervalSince1970(),
              1688177106);
}

// exiftool's reading of `data`, written to a file in `dir` under `name`.
nlohmann::json exiftoolReading(const vx::testing::TempDir& dir, const std::string& name,
                               const Bytes& data) {
    // The stream below is a temporary that is closed at the end of its statement, so the file is
    // complete on disk before exiftool opens it.
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // A failed reading becomes an empty object, which holds none of the tags a caller looks for.
    return vx::testing::exiftoolTags(path).value_or(nlohmann::json::object());
}

// Uses an independent reader to compare a camera's photo before and after each kind of save. For
// every source format it makes a new photo with the old date, one with today's, an edit, and a new
// photo from that edit.
TEST_F(ImageManagerTest, EverySaveMethodKeepsWhatExiftoolReadsOfACamerasPhoto) {
    namespace t = vx::testing;
    if (!t::exiftoolAvailable())
        GTEST_SKIP() << "exiftool is not installed (scripts/install-deps.sh installs it)";
    t::TempDir dir;
    // The camera's photo: its EXIF as the camera laid it out, then keywording.
    const ci::CIContext context;
    const ci::CIImage pixels = testing::twoColourImage(64, 48, {0, 0, 1, 1}, {1, 0, 0, 1});
    // A small JPEG of its own, to be embedded in the camera's EXIF.
    const Bytes thumbnail = context.encodeJPEG(
        testing::twoColourImage(16, 12, {0, 0, 1, 1}, {1, 0, 0, 1}), cg::CGColorSpace::sRGB());
    // Returns the path once the file is closed, so exiftool can change it in place straight away.
    const auto write = [&](const std::string& name, const Bytes& data) {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return path;
    };
    // The encoder supplies only the pixels here; the EXIF is put in afterwards as a ready block,
    // so it does not depend on how our own encoder writes metadata.
    const auto cameraPath =
        write("camera.jpg", t::jpegWithExif(context.encodeJPEG(pixels, cg::CGColorSpace::sRGB()),
                                            t::cameraExif(t::CameraColour::sRGB, thumbnail)));
    ASSERT_TRUE(t::exiftoolWrite(cameraPath, t::keywordingArguments()));

    // The same photo converted to PNG and HEIF as a converter does: our encoder's pixels, then
    // the camera's EXIF and the XMP keywording by exiftool (neither format has a place for IPTC
    // that the other tools read).
    std::vector<std::filesystem::path> sources = {cameraPath};
    std::vector<std::pair<std::string, Bytes>> converted = {
        {"camera.png", context.encodePNG(pixels, cg::CGColorSpace::sRGB())}};
    if (ci::heifEncoderAvailable())
        converted.emplace_back("camera.heic", context.encodeHEIF(pixels, cg::CGColorSpace::sRGB()));
    const auto& keywording = t::keywordingArguments();
    for (const auto& [name, data] : converted) {
        sources.push_back(write(name, data));
        // The EXIF is copied from the finished camera JPEG, so that file must be complete before
        // this loop runs.
        std::vector<std::string> arguments = {"-TagsFromFile", cameraPath.string(), "-EXIF:all"};
        // Leaves out the last six keywording arguments for PNG and HEIF. The cut is by position,
        // so the list needs at least six entries, and adding to its end changes which ones are
        // dropped.
        arguments.insert(arguments.end(), keywording.begin(), keywording.end() - 6);
        ASSERT_TRUE(t::exiftoolWrite(sources.back(), arguments)) << name;
    }

    for (const auto& source : sources) {
        SCOPED_TRACE(source.filename().string());
        std::ifstream in(source, std::ios::binary);
        const Bytes camera(std::istreambuf_iterator<char>(in), {});
        const nlohmann::json before = t::exiftoolTags(source).value_or(nlohmann::json::object());
        // One tag from each kind of metadata that must be there at the start: XMP, GPS, the main
        // EXIF directory and the maker's note. A tag missing from the source could not be missed
        // later, and the comparison would prove too little.
        for (const char* key :
             {"XMP-dc:Subject", "GPS:GPSLatitude", "IFD0:Make", "Canon:OwnerName"})
            ASSERT_TRUE(before.contains(key)) << key << " in " << before.dump(1);
        const bool iptc = before.contains("IPTC:By-line");
        // Only the JPEG has IPTC, which decides below whether IPTC dates are expected.
        EXPECT_EQ(iptc, source.extension() == ".jpg");

        const std::string id = photos.addPhoto(camera);
        // Fetches the photo anew at each call: before the edit it gives the camera's metadata,
        // after it the edited file's.
        const auto pick = [&] {
            auto data = ph::PhotosPickerItem::fromAsset(asset(id)).loadTransferableAndWait();
            return propertiesOf(data.value_or(Bytes{}));
        };
        const auto newest = [&] { return currentFile(assets().back()); };
        // The source's full name, as in "camera.png-edit.jpg", keeps the outputs of the three
        // formats from overwriting each other in the shared folder.
        const std::string stem = source.filename().string() + "-";
        const ci::CIImage result = testing::twoColourImage(64, 48, {0, 1, 0, 1}, {1, 1, 0, 1});
        // The only tags allowed to differ when the original's date is kept: the orientation, in
        // EXIF and in XMP. The rest must read as before.
        const nlohmann::json upright = {{"IFD0:Orientation", 1}, {"XMP-tiff:Orientation", 1}};

        concurrency::syncWait(manager().createImage(result, pick(), true));
        t::expectCarried(before, exiftoolReading(dir, stem + "original-date.jpg", newest()),
                         upright);

        concurrency::syncWait(manager().createImage(result, pick(), false));
        // Adds to the orientation the tags that change with today's date. Each standard has its
        // own form: EXIF splits the time from its offset, XMP joins them, and IPTC splits the day
        // from the time.
        nlohmann::json today = upright;
        for (const char* key :
             {"IFD0:ModifyDate", "ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate"})
            today[key] = "2024:03:03 18:35:09";
        for (const char* key :
             {"ExifIFD:OffsetTime", "ExifIFD:OffsetTimeOriginal", "ExifIFD:OffsetTimeDigitized"})
            today[key] = "+05:30";
        // Null means that the tag must be gone, not that it is empty.
        for (const char* key :
             {"ExifIFD:SubSecTime", "ExifIFD:SubSecTimeOriginal", "ExifIFD:SubSecTimeDigitized"})
            today[key] = nullptr;
        for (const char* key :
             {"XMP-exif:DateTimeOriginal", "XMP-photoshop:DateCreated", "XMP-xmp:CreateDate"})
            today[key] = "2024:03:03 18:35:09+05:30";
        // Expected only when the source had IPTC, as a save is not meant to bring in IPTC dates
        // that were not there.
        if (iptc) {
            today["IPTC:DateCreated"] = "2024:03:03";
            today["IPTC:TimeCreated"] = "18:35:09+05:30";
        }
        t::expectCarried(before, exiftoolReading(dir, stem + "today.jpg", newest()), today);

        // Comes after the two new photos, because from here on pick() returns the edited file and
        // no longer the camera's.
        concurrency::syncWait(manager().editImage(id, result));
        t::expectCarried(before, exiftoolReading(dir, stem + "edit.jpg", currentFile(asset(id))),
                         upright);
        // And a new photo made from the edit keeps them all again.
        concurrency::syncWait(manager().createImage(result, pick(), true));
        t::expectCarried(before, exiftoolReading(dir, stem + "from-edit.jpg", newest()), upright);
    }
}

// Creating a photo is judged by the add-only level and editing by read-write, each with its own
// message. Limited access is enough for both.
TEST_F(ImageManagerTest, EachWriteNeedsItsAccessLevelAuthorisedOrLimited) {
    const ci::CIImage image = testing::twoColourImage(4, 4, {0, 1, 0, 1}, {1, 1, 0, 1});
    struct Case {
        bool edit;
        Status status;
        std::string message; // empty: the write succeeds
    } cases[] = {
        {false, Status::denied, "Unauthorised"},
        {false, Status::restricted, "Unauthorised"},
        {false, Status::limited, ""},
        {false, Status::authorized, ""},
        {true, Status::denied, "No access"},
        {true, Status::restricted, "No access"},
        {true, Status::limited, ""},
        {true, Status::authorized, ""},
    };
    for (const Case& c : cases) {
        // Added before the statuses are changed, while both levels are still authorised, so that
        // the set-up does not depend on the access under test.
        const std::string id = addPhoto();
        // Only the level the write needs is granted or refused; the other one is refused.
        photos.library->setAuthorizationStatus(ph::PHAccessLevel::addOnly,
                                               c.edit ? Status::denied : c.status);
        photos.library->setAuthorizationStatus(ph::PHAccessLevel::readWrite,
                                               c.edit ? c.status : Status::denied);
        // A new recorder for each case, so that only this write's errors are compared.
        testing::RecordingAnalyticsClients clients;
        const std::string message = testing::thrownMessage([&] {
            concurrency::syncWait(c.edit ? manager().editImage(id, image)
                                         : manager().createImage(image, {}, false));
        });
        const std::string label =
            std::string(c.edit ? "edit " : "create ") + std::string(ph::toString(c.status));
        EXPECT_EQ(message, c.message) << label;
        // A write without access must stop before the library is asked: no confirmation at all,
        // against exactly one for a write that succeeds.
        EXPECT_EQ(confirmations, c.message.empty() ? 1 : 0) << label;
        // An error is reported once and with the same text the caller gets; a success reports
        // nothing.
        EXPECT_EQ(testing::reportedErrors(clients), c.message.empty()
                                                        ? std::vector<std::string>{}
                                                        : std::vector<std::string>{c.message})
            << label;
        // Undone at the end of each round, since the next one starts by adding a photo.
        photos.setBoth(Status::authorized);
    }
}

TEST_F(ImageManagerTest, AWriteWhileNotDeterminedAsksAndFollowsTheAnswer) {
    const ci::CIImage image = testing::twoColourImage(4, 4, {0, 1, 0, 1}, {1, 1, 0, 1});
    photos.setBoth(Status::notDetermined);
    // The answer the library gives when it is asked for add-only access, in place of a real
    // prompt.
    photos.library->setDefaultAuthorizationAnswer(ph::PHAccessLevel::addOnly, Status::denied);
    EXPECT_EQ(testing::thrownMessage(
                  [&] { concurrency::syncWait(manager().createImage(image, {}, false)); }),
              "Unauthorised");
    // The refusal is now the stored status, which shows that the question was really put.
    EXPECT_EQ(photos.library->authorizationStatus(ph::PHAccessLevel::addOnly), Status::denied);

    // Set back first: with the status left at denied, the manager would have no reason to ask
    // again, and the new answer would not be used.
    photos.library->setAuthorizationStatus(ph::PHAccessLevel::addOnly, Status::notDetermined);
    photos.library->setDefaultAuthorizationAnswer(ph::PHAccessLevel::addOnly, Status::limited);
    concurrency::syncWait(manager().createImage(image, {}, false));
    // Counts both attempts together, so the refused one added nothing.
    EXPECT_EQ(confirmations, 1);
}

// Fails each write the way a full disk does and inherits everything else, so a test can break the
// saving of the encoded image alone.
class FailingWrites final : public foundation::FileManager {
public:
    void writeData(const foundation::Data&, const std::filesystem::path& path,
                   bool) const override {
        throw std::filesystem::filesystem_error(
            "disk full", path, std::make_error_code(std::errc::no_space_on_device));
    }
};

TEST_F(ImageManagerTest, AFailureBeforeTheFinalBlockLeavesTheLibraryUntouched) {
    // Static, so that the lambda in the table can name it without a capture and the pointer stays
    // valid for every manager that holds it.
    static const FailingWrites failingWrites;
    const ci::CIImage image = testing::twoColourImage(4, 4, {0, 1, 0, 1}, {1, 1, 0, 1});
    // The defaults describe a working edit of a photo in the library. Each row changes just what
    // makes it fail, so the message can be traced to that one cause.
    struct Case {
        std::string message;
        bool edit = true;
        std::function<std::string(ImageManagerTest&)> photo = [](ImageManagerTest& t) {
            return t.addPhoto();
        };
        std::function<void(ImageManager::Options&)> adjust = {};
        std::string failurePoint = "";
    } cases[] = {
        {.message = "No asset",
         .photo =
             [](ImageManagerTest& t) {
                 // Deleted since it was picked.
                 const std::string id = t.addPhoto();
                 // Fetched before the deletion, as the change needs the asset itself and not its
                 // identifier.
                 const ph::PHAsset doomed = t.asset(id);
                 t.photos.library->performChangesAndWait(
                     [&](ph::PHChangeContext& changes) { changes.deleteAssets({doomed}); });
                 // The deletion went through the confirmation handler as well, and must not count
                 // against the write under test.
                 t.confirmations = 0;
                 return id;
             }},
        {.message = "No editing input found",
         .photo =
             [](ImageManagerTest& t) {
                 const std::string id = t.addPhoto();
                 // The photo stays in the library but the file behind its editing input is gone,
                 // so the edit finds the asset and fails one step later than in the case above.
                 std::filesystem::remove(editingInput(t.asset(id)).fullSizeImageURL());
                 return id;
             }},
        {.message = "No bundle id",
         .adjust =
             [](ImageManager::Options& o) {
                 // An app without a bundle identifier: the adjustment data could not be marked as
                 // its own.
                 o.bundleIdentifier = [] { return std::optional<std::string>(); };
             }},
        {.message = "Could not convert new image to data",
         .failurePoint = std::string(ci::testing::kJPEGEncoderFailure)},
        {.message = "Could not save image data",
         .adjust = [](ImageManager::Options& o) { o.fileManager = &failingWrites; }},
        {.message = "Could not convert new image to data",
         .edit = false,
         .failurePoint = std::string(ci::testing::kJPEGEncoderFailure)},
    };
    for (const Case& c : cases) {
        const std::string id = c.photo(*this);
        // Taken after the set-up and anew for each case, because the photos of earlier cases stay
        // in the library.
        const std::size_t count = assets().size();
        testing::RecordingAnalyticsClients clients;
        // Optional, because only some cases name a failure point. It is set after the photo has
        // been added, so that the set-up is not hit by the same failure.
        std::optional<ci::testing::ScopedFailure> failure;
        if (!c.failurePoint.empty())
            failure.emplace(c.failurePoint);
        const std::string message = testing::thrownMessage([&] {
            concurrency::syncWait(c.edit ? manager(c.adjust).editImage(id, image)
                                         : manager(c.adjust).createImage(image, {}, false));
        });
        // Ends the injected failure before the checks, so that nothing they do can run into it.
        failure.reset();
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(testing::reportedErrors(clients), std::vector<std::string>{c.message})
            << c.message;
        // The stronger half of the check: the library is not merely unchanged, it was never asked
        // for a change.
        EXPECT_EQ(confirmations, 0) << c.message;
        EXPECT_EQ(assets().size(), count) << c.message;
        // Looks at every photo, those of earlier cases included, so an edit that landed on the
        // wrong one is found too.
        for (const auto& photo : assets())
            EXPECT_FALSE(photo.hasAdjustments()) << c.message;
    }
}

TEST_F(ImageManagerTest, TheUsersRefusalBecomesUserCancelledAndOtherLibraryErrorsPassUnchanged) {
    const ci::CIImage image = testing::twoColourImage(4, 4, {0, 1, 0, 1}, {1, 1, 0, 1});
    // Added while changes are still confirmed; with `confirms` false the set-up would be refused
    // as well.
    const std::string id = addPhoto();
    confirms = false;
    for (bool edit : {true, false}) {
        try {
            concurrency::syncWait(edit ? manager().editImage(id, image)
                                       : manager().createImage(image, {}, true));
            // Reached only when the write did not throw. ADD_FAILURE records the failure without
            // leaving the loop, so the other kind of write is still tried.
            ADD_FAILURE() << "no error";
        } catch (const ImageError& error) {
            EXPECT_EQ(error, ImageError::userCancelled());
        }
    }
    EXPECT_FALSE(asset(id).hasAdjustments());
    // Just the photo from the set-up: the refused creation left none behind.
    EXPECT_EQ(assets().size(), 1u);

    // The user agrees again, so the next failure can come only from the library itself.
    confirms = true;
    // Throws after the user has agreed but before anything is stored. The manager must tell this
    // from a refusal, although both come out of the same change request.
    photos.library->setFaultInjectorForTesting([](ph::PHChangeStep step) {
        if (step == ph::PHChangeStep::beforeCommit)
            throw std::runtime_error("disk gave up");
    });
    try {
        concurrency::syncWait(manager().editImage(id, image));
        ADD_FAILURE() << "no error";
    } catch (const ImageError&) {
        // This handler stands first, so an error turned into an ImageError is reported as such and
        // cannot slip into the more general one below.
        ADD_FAILURE() << "taken for a refusal";
    } catch (const std::runtime_error& error) {
        // The library's own text, unchanged: replacing it would hide the real cause from the
        // caller.
        EXPECT_STREQ(error.what(), "disk gave up");
    }
    // The failed commit must leave no half-made edit on the photo.
    EXPECT_FALSE(asset(id).hasAdjustments());
}

} // namespace
} // namespace vx
