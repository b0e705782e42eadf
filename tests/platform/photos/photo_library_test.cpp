/*
 * Drives the photo library through its public interface and checks both what it reports and which
 * files it leaves on disk. Most tests create a photo from generated bytes, fetch it again by
 * identifier, run a change or a read, and then look at the result, the error code, or the
 * Originals, Renders and Temp folders. The library, its folder and its clock live in the fixture
 * and can be closed and reopened within a test. Change blocks and requests describe work that is
 * committed as a whole, so failure tests compare the state before and after. Completions and
 * observers run on another thread, and tests wait on a future or flush before reading what these
 * recorded.
 */
#include "platform/coreimage/cg_image_source.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/ci_image.h"
#include "platform/photos/photo_library.h"
#include "tests/platform/photos/photos_test_support.h"
#include "tests/support/sample_photos.h"

#include <atomic>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace photos_test;
using ph::PHAccessLevel;
using ph::PHAuthorizationStatus;
using ph::PHPhotosErrorCode;
namespace fs = std::filesystem;

// Shared by the edit tests, which compare it by value with what the library hands back, also after
// a reopen.
const ph::PHAdjustmentData kAdjustment{"com.vestrix.app", "1.0", {'c', 'o', 'm'}};

// Starts with access granted, so tests built on it fail for the reason under test and not for
// missing authorization. Tests that set access themselves derive from LibraryTest directly.
class PhotoLibraryTest : public LibraryTest {
protected:
    PhotoLibraryTest() { grantAll(); }
};

// --- creating and reading ---

struct CreatedKind {
    const char* name;
    Bytes data;
    const char* uniformTypeIdentifier;
    // What the library must derive from the EXIF orientation in the bytes: 6 reads as right, 8 as
    // left, and a photo without one as up.
    ph::PHImageOrientation orientation;
};

// Runs each kind through create, fetch and image request. Reading must return the stored bytes
// untouched, with type and orientation reported beside them and not applied to the pixels.
TEST_F(PhotoLibraryTest, CreatedPhotoIsFetchedByIdentifierAndReadsBackTheSameBytes) {
    const CreatedKind kinds[] = {
        {"jpeg rotated", jpegBytes({6, "", ""}), "public.jpeg", ph::PHImageOrientation::right},
        {"jpeg plain", jpegBytes(), "public.jpeg", ph::PHImageOrientation::up},
        {"png with eXIf", pngBytes(Exif{8, "", ""}), "public.png", ph::PHImageOrientation::left},
        {"heic", heifBytes("heic"), "public.heic", ph::PHImageOrientation::up},
        {"heif", heifBytes("mif1"), "public.heif", ph::PHImageOrientation::up},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        auto id = create(kind.data);
        EXPECT_TRUE(ph::PHPhotoLibrary::isValidLocalIdentifier(id)) << id;
        auto asset = fetch(id);
        EXPECT_EQ(asset.localIdentifier(), id);
        EXPECT_EQ(asset.uniformTypeIdentifier(), kind.uniformTypeIdentifier);
        EXPECT_FALSE(asset.hasAdjustments());
        EXPECT_THAT(asset.originalFilename(), ::testing::StartsWith("IMG_"));

        // Both options are set explicitly so that the recorded request below can show they reached
        // the library.
        ph::PHImageRequestOptions options;
        options.deliveryMode = ph::PHImageRequestOptionsDeliveryMode::highQualityFormat;
        options.networkAccessAllowed = true;
        auto answer = requestImage(asset, options);
        ASSERT_TRUE(answer.data) << "no data";
        EXPECT_EQ(*answer.data, kind.data);
        EXPECT_EQ(answer.uniformTypeIdentifier, kind.uniformTypeIdentifier);
        EXPECT_EQ(answer.orientation, kind.orientation);

        // The newest record belongs to the image request just answered, so it has to be read
        // before another request is made.
        auto recorded = library_->recordedRequests().back();
        EXPECT_EQ(recorded.localIdentifier, id);
        EXPECT_EQ(recorded.imageOptions.deliveryMode,
                  ph::PHImageRequestOptionsDeliveryMode::highQualityFormat);
        EXPECT_TRUE(recorded.imageOptions.networkAccessAllowed);
    }
    // The library is not reset between kinds, so the five creations add up to five assets.
    EXPECT_EQ(library_->fetchAllAssets().count(), std::size(kinds));
}

// Adds the resource by path instead of by bytes. The asset then takes the name of that file, while
// photos made from bytes get a generated name starting with IMG_.
TEST_F(PhotoLibraryTest, SamplePhotoRoundTripsWithItsFileName) {
    VX_REQUIRE_SAMPLE_PHOTO(rocket, "rocket.jpg");
    std::string id;
    library_->performChangesAndWait([&](ph::PHChangeContext& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResource(ph::PHAssetResourceType::photo, rocket);
        // The placeholder already carries the final identifier inside the block, so it is copied
        // out here and used for the fetch after the commit.
        id = request.placeholderForCreatedAsset().localIdentifier;
    });
    auto asset = fetch(id);
    EXPECT_EQ(asset.originalFilename(), "rocket.jpg");
    std::ifstream in(rocket, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(requestImage(asset).data, expected);
}

// Checks the order of sources for the creation date. The modification date does not follow it and
// stays at the fixture's clock in each case.
TEST_F(PhotoLibraryTest, CreationDateIsTheRequestsElseTheCaptureDateElseNow) {
    struct Case {
        const char* name;
        Bytes data;
        std::optional<ph::Date> requested;
        ph::Date expected;
    };
    // An EXIF time is local, so its offset is subtracted to get UTC: 14:05:09 at +01:00 becomes
    // 13:05:09, and 23:30 at -05:30 becomes 05:00 on the next day, here also in the next year.
    // Month 13 and hour 99 make the date unreadable, which counts as having none, so the clock is
    // used.
    const Case cases[] = {
        {"requested wins over EXIF", jpegBytes({0, "2001:02:03 04:05:06", "+00:00"}),
         utc(2020, 1, 1, 0, 0, 0), utc(2020, 1, 1, 0, 0, 0)},
        {"EXIF with offset", jpegBytes({0, "2024:03:03 14:05:09", "+01:00"}), std::nullopt,
         utc(2024, 3, 3, 13, 5, 9)},
        {"EXIF behind UTC", jpegBytes({1, "2019:12:31 23:30:00", "-05:30"}), std::nullopt,
         utc(2020, 1, 1, 5, 0, 0)},
        {"PNG eXIf", pngBytes(Exif{0, "2010:06:07 08:09:10", "+02:00"}), std::nullopt,
         utc(2010, 6, 7, 6, 9, 10)},
        {"malformed EXIF date", jpegBytes({0, "2024:13:45 99:00:00", "+01:00"}), std::nullopt,
         fixedNow()},
        {"no dates at all", pngBytes(), std::nullopt, fixedNow()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asset = fetch(create(c.data, c.requested));
        EXPECT_EQ(asset.creationDate(), c.expected);
        EXPECT_EQ(asset.modificationDate(), fixedNow());
    }
}

// Pairs a good creation with a bad one in the same change. The bad one must give its own error
// code and also take the good one down with it.
TEST_F(PhotoLibraryTest, UnusableCreationRequestsFailAndAddNothing) {
    struct Case {
        const char* name;
        // Receives the second creation request of the change and puts the fault into it; leaving
        // it empty is a fault as well.
        std::function<void(ph::PHAssetCreationRequest&)> fill;
        PHPhotosErrorCode expected;
    };
    const Case cases[] = {
        {"no resource", [](auto&) {}, PHPhotosErrorCode::invalidResource},
        {"text, not an image",
         [](auto& r) { r.addResource(ph::PHAssetResourceType::photo, textBytes()); },
         PHPhotosErrorCode::invalidResource},
        {"empty data", [](auto& r) { r.addResource(ph::PHAssetResourceType::photo, Bytes{}); },
         PHPhotosErrorCode::invalidResource},
        {"video resource",
         [](auto& r) { r.addResource(ph::PHAssetResourceType::video, jpegBytes()); },
         PHPhotosErrorCode::changeNotSupported},
        {"two photos",
         [](auto& r) {
             r.addResource(ph::PHAssetResourceType::photo, jpegBytes());
             r.addResource(ph::PHAssetResourceType::photo, jpegBytes());
         },
         PHPhotosErrorCode::invalidResource},
        {"declared type does not match",
         [](auto& r) {
             // The declared type is compared with the actual data: JPEG bytes announced as PNG are
             // refused, not relabelled.
             ph::PHAssetResourceCreationOptions options;
             options.uniformTypeIdentifier = "public.png";
             r.addResource(ph::PHAssetResourceType::photo, jpegBytes(), options);
         },
         PHPhotosErrorCode::invalidResource},
        {"missing file",
         [](auto& r) {
             r.addResource(ph::PHAssetResourceType::photo, fs::path("/nonexistent/photo.jpg"));
         },
         PHPhotosErrorCode::missingResource},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A promise can be fulfilled once, so each case needs its own.
        std::promise<std::exception_ptr> outcome;
        auto future = outcome.get_future();
        library_->performChanges(
            [&](ph::PHChangeContext& changes) {
                // This photo is valid and comes first, so an implementation that stored requests
                // one by one would leave it behind and fail the checks after the loop.
                changes.creationRequestForAsset().addResource(ph::PHAssetResourceType::photo,
                                                              jpegBytes());
                c.fill(changes.creationRequestForAsset());
            },
            [&](bool success, std::exception_ptr error) {
                // Checked before the promise is fulfilled, since the test thread moves on to the
                // next case as soon as the future is ready.
                EXPECT_FALSE(success);
                outcome.set_value(error);
            });
        EXPECT_EQ(errorCode(await(future)), c.expected);
    }
    // Covers all the cases together: neither a row nor an original may remain from the valid photo
    // that accompanied each bad request.
    EXPECT_TRUE(library_->fetchAllAssets().empty());
    EXPECT_TRUE(filesIn(libraryFolder() / "Originals").empty());
}

// EXIF blocks come from any file a user has; cut or scrambled ones must read as "no metadata".
TEST_F(PhotoLibraryTest, DamagedExifBlocksNeverBreakACreation) {
    // Carries orientation, date and offset, so cuts and scrambles can land in different parts of
    // the EXIF block.
    const Bytes whole = jpegBytes({6, "2024:03:03 14:05:09", "+01:00"});
    // The fixed seed gives the same damaged inputs on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::vector<Bytes> damaged;
    // Cuts the photo at each length from 3 up to one byte short of whole. The first three bytes
    // stay because the data must still be recognised as JPEG; without them the creation would be
    // refused as an invalid resource.
    for (std::size_t length = 3; length < whole.size(); ++length)
        damaged.emplace_back(whole.begin(), whole.begin() + std::ptrdiff_t(length));
    for (int i = 0; i < 200; ++i) {
        Bytes scrambled = whole;
        // The index 3 + random % (size - 3) falls between 3 and size - 1, so the three leading
        // bytes survive here too. Positions may repeat, so up to four bytes change.
        for (int flips = 0; flips < 4; ++flips)
            scrambled[3 + random() % (scrambled.size() - 3)] = std::uint8_t(random());
        damaged.push_back(std::move(scrambled));
    }
    // An APP1 segment too short to hold its own "Exif" header, followed by one: a reader that
    // takes the header anyway sizes the block below zero and follows the far IFD offset.
    damaged.push_back({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02, 'E',  'x',  'i',  'f',  0,
                       0,    'M',  'M',  0x00, 0x2A, 0x7F, 0xFF, 0xFF, 0xF0, 0xFF, 0xD9});
    // One change holds all the damaged photos, so a single refused one would make the whole call
    // throw.
    library_->performChangesAndWait([&](ph::PHChangeContext& changes) {
        for (const auto& data : damaged)
            changes.creationRequestForAsset().addResource(ph::PHAssetResourceType::photo, data);
    });
    auto assets = library_->fetchAllAssets();
    ASSERT_EQ(assets.count(), damaged.size());
    for (const auto& asset : assets) {
        auto answer = requestImage(asset);
        ASSERT_TRUE(answer.data);
        // Scrambling can write an arbitrary orientation into the block. Whatever was stored, the
        // answer has to be one of the eight values EXIF defines, 1 to 8.
        auto orientation = std::uint32_t(answer.orientation);
        EXPECT_TRUE(orientation >= 1 && orientation <= 8) << orientation;
    }
}

// --- atomic changes ---

enum class Failure {
    // The order matters, because failureName uses the values as indexes. The first three failures
    // come from the change itself, the remaining five are thrown by the fault injector at a step
    // of the commit.
    blockThrows,
    unusableSecondResource,
    renderedContentNotWritten,
    afterStaging,
    afterDatabaseWrites,
    afterFirstFileMove,
    afterLastFileMove,
    beforeCommit,
};

// The state a failed change must not alter: the assets with their current bytes, and the names of
// the files in the three folders.
struct Snapshot {
    std::map<std::string, std::pair<bool, Bytes>> assets; // id -> (edited, current bytes)
    std::set<std::string> originals, renders, temp;
    // The defaulted comparison covers each member, so a field added later joins the check without
    // further code.
    bool operator==(const Snapshot&) const = default;
};

// Runs the same change once per kind of failure and compares snapshots taken around it.
class AtomicChangeTest : public PhotoLibraryTest, public ::testing::WithParamInterface<Failure> {
protected:
    // Reads each asset's current image through the library, so it also proves the files are still
    // readable. It expects each request to return data, because the result is dereferenced
    // unchecked.
    Snapshot snapshot() {
        Snapshot s;
        for (const auto& asset : library_->fetchAllAssets())
            s.assets[asset.localIdentifier()] = {asset.hasAdjustments(), *requestImage(asset).data};
        s.originals = filesIn(libraryFolder() / "Originals");
        s.renders = filesIn(libraryFolder() / "Renders");
        // The pending output's file appears after the first snapshot and is still there at the
        // second. Counting it would make the two differ even when the change was undone
        // completely.
        for (const auto& name : filesIn(libraryFolder() / "Temp"))
            if (name.rfind("edit-", 0) != 0)
                s.temp.insert(name); // the caller's own output
        return s;
    }
};

// Starts from two assets, one edited and one to be deleted, then tries two creations, an edit and
// a deletion in one change that fails at the chosen point. For injected faults the same change is
// run again to show that the undo left it repeatable.
TEST_P(AtomicChangeTest, FailedChangeLeavesNoRowAndNoFile) {
    auto edited = fetch(create(jpegBytes({}, 1)));
    edit(edited, jpegBytes({}, 2), kAdjustment);
    // Fetched again so that the asset describes the edited state that the next edit starts from.
    edited = fetch(edited.localIdentifier());
    auto doomed = fetch(create(pngBytes()));
    auto before = snapshot();
    // The render of the first edit has to exist, or the snapshot could not show whether a failed
    // second edit removed or replaced it.
    ASSERT_EQ(before.renders.size(), 1u);

    auto input = requestEditingInput(edited).input;
    ASSERT_TRUE(input);
    ph::PHContentEditingOutput output(*input);
    output.setAdjustmentData({"com.vestrix.app", "1.0", {'v', '2'}});
    // Leaving the file out gives an output that has adjustment data but no picture, which is the
    // failure wanted in that case.
    if (GetParam() != Failure::renderedContentNotWritten)
        writeFile(output.renderedContentURL(), jpegBytes({}, 3));

    // Counts the completed file moves of the first attempt, so that a fault can be placed after a
    // particular one.
    int moves = 0;
    // Called by the library at each step of a change; throwing from it stands for a failure at
    // that step. The three failures built into the change match no case and fall through to
    // default.
    library_->setFaultInjectorForTesting([&](ph::PHChangeStep step) {
        auto fail = [](const char* where) { throw std::runtime_error(where); };
        switch (GetParam()) {
        case Failure::afterStaging:
            if (step == ph::PHChangeStep::afterStaging)
                fail("staging");
            break;
        case Failure::afterDatabaseWrites:
            if (step == ph::PHChangeStep::afterDatabaseWrites)
                fail("database");
            break;
        // The step is tested before the counter is raised, so other steps do not count as moves.
        case Failure::afterFirstFileMove:
            if (step == ph::PHChangeStep::afterFileMove && ++moves == 1)
                fail("first move");
            break;
        case Failure::afterLastFileMove:
            // two originals and one render in; replaced and deleted files go after the commit
            if (step == ph::PHChangeStep::afterFileMove && ++moves == 3)
                fail("last move");
            break;
        case Failure::beforeCommit:
            if (step == ph::PHChangeStep::beforeCommit)
                fail("commit");
            break;
        default:
            break;
        }
    });
    // The counter is atomic because observers are called on the library's thread while the test
    // thread reads it.
    struct Counter : ph::PHPhotoLibraryChangeObserver {
        std::atomic<int> calls{0};
        void photoLibraryDidChange(const ph::PHChange&) override { ++calls; }
    };
    auto observer = std::make_shared<Counter>();
    library_->registerChangeObserver(observer);

    // Kept as a named lambda so the retry issues exactly the same requests, with the same output
    // object.
    auto change = [&](ph::PHChangeContext& changes) {
        changes.creationRequestForAsset().addResource(ph::PHAssetResourceType::photo, jpegBytes());
        auto& second = changes.creationRequestForAsset();
        second.addResource(ph::PHAssetResourceType::photo,
                           GetParam() == Failure::unusableSecondResource ? textBytes()
                                                                         : heifBytes());
        changes.changeRequestForAsset(edited).setContentEditingOutput(output);
        changes.deleteAssets({doomed});
        // Thrown after the requests have been made, so there is recorded work that must be
        // dropped.
        if (GetParam() == Failure::blockThrows)
            throw std::runtime_error("block gave up");
    };
    // The exception type is left open: depending on the case it is the block's or the injector's
    // runtime_error or an error from the library itself.
    EXPECT_ANY_THROW(library_->performChangesAndWait(change));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(observer->calls, 0);
    // The new adjustment data must not have reached the asset: it still reports that of the first
    // edit.
    EXPECT_EQ(requestEditingInput(edited).input->adjustmentData(), kAdjustment);

    // The same change goes through once the fault is gone: the output's file was put back.
    if (GetParam() == Failure::blockThrows || GetParam() == Failure::unusableSecondResource ||
        GetParam() == Failure::renderedContentNotWritten)
        return;
    // An empty function removes the injector, so the retry runs without faults.
    library_->setFaultInjectorForTesting({});
    library_->performChangesAndWait(change);
    // Two assets at the start, plus two created, minus one deleted, leaves three. Each has one
    // original, and only the edited one has a render.
    EXPECT_EQ(library_->fetchAllAssets().count(), 3u);
    EXPECT_EQ(requestImage(fetch(edited.localIdentifier())).data, jpegBytes({}, 3));
    EXPECT_TRUE(library_->fetchAssets({doomed.localIdentifier()}).empty());
    EXPECT_EQ(filesIn(libraryFolder() / "Renders").size(), 1u);
    EXPECT_EQ(filesIn(libraryFolder() / "Originals").size(), 3u);
    EXPECT_TRUE(filesIn(libraryFolder() / "Temp").empty());
    // Waits for outstanding callbacks. The failed attempt told observers nothing, so the retry
    // must account for the single call.
    library_->flush();
    EXPECT_EQ(observer->calls, 1);
}

// Names each run after its failure instead of a number. GoogleTest wants these names unique and
// without spaces or punctuation.
std::string failureName(const ::testing::TestParamInfo<Failure>& info) {
    static const char* const names[] = {
        "BlockThrows",         "UnusableSecondResource", "RenderedNotWritten", "AfterStaging",
        "AfterDatabaseWrites", "AfterFirstFileMove",     "AfterLastFileMove",  "BeforeCommit"};
    // Indexes by enum value, so a new Failure needs a name at the same position here and an entry
    // in the list of values below.
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryStep, AtomicChangeTest,
                         ::testing::Values(Failure::blockThrows, Failure::unusableSecondResource,
                                           Failure::renderedContentNotWritten,
                                           Failure::afterStaging, Failure::afterDatabaseWrites,
                                           Failure::afterFirstFileMove, Failure::afterLastFileMove,
                                           Failure::beforeCommit),
                         failureName);

// --- edits ---

TEST_F(PhotoLibraryTest, EditBecomesTheCurrentVersionWithItsAdjustmentData) {
    // The sideways orientation of the original lets the test tell its orientation from that of the
    // rendered JPEG, which is up.
    const Bytes original = jpegBytes({6, "", ""}, 1);
    auto asset = fetch(create(original));

    auto first = requestEditingInput(asset);
    ASSERT_TRUE(first.input);
    EXPECT_FALSE(first.input->adjustmentData());
    EXPECT_EQ(first.input->fullSizeImageData(), original);
    EXPECT_EQ(first.input->fullSizeImageOrientation(), ph::PHImageOrientation::right);
    EXPECT_EQ(library_->recordedRequests().back().kind,
              ph::PHRecordedRequest::Kind::contentEditingInput);
    EXPECT_TRUE(library_->recordedRequests().back().editingOptions.networkAccessAllowed);

    const Bytes rendered = jpegBytes({}, 2);
    // The adjustment data and the rendered picture are stored together, and the rendered bytes
    // become what an ordinary image request returns.
    edit(asset, rendered, kAdjustment);
    asset = fetch(asset.localIdentifier());
    EXPECT_TRUE(asset.hasAdjustments());
    auto current = requestImage(asset);
    EXPECT_EQ(current.data, rendered);
    EXPECT_EQ(current.orientation, ph::PHImageOrientation::up);
    ph::PHImageRequestOptions originalVersion;
    originalVersion.version = ph::PHImageRequestOptionsVersion::original;
    EXPECT_EQ(requestImage(asset, originalVersion).data, original);

    // An editing input for an edited asset starts from the rendered version and brings the earlier
    // adjustment data along.
    auto second = requestEditingInput(asset);
    ASSERT_TRUE(second.input);
    EXPECT_EQ(second.input->adjustmentData(), kAdjustment);
    EXPECT_EQ(second.input->fullSizeImageData(), rendered);

    // A second edit, in HEIF, replaces the first one's file.
    const Bytes heic = heifBytes();
    edit(asset, heic, {"com.vestrix.app", "1.0", {}}, "public.heic");
    asset = fetch(asset.localIdentifier());
    EXPECT_EQ(requestImage(asset).data, heic);
    EXPECT_EQ(requestImage(asset).uniformTypeIdentifier, "public.heic");
    // Empty adjustment data is still adjustment data: the optional holds a value whose bytes are
    // empty. After the revert below it holds none.
    EXPECT_EQ(requestEditingInput(asset).input->adjustmentData()->data, Bytes{});
    EXPECT_EQ(filesIn(libraryFolder() / "Renders").size(), 1u);

    // Reverting drops the adjustment data and the render file. The original was never overwritten,
    // so it becomes current again as it was.
    library_->performChangesAndWait([&](ph::PHChangeContext& changes) {
        changes.changeRequestForAsset(asset).revertAssetContentToOriginal();
    });
    asset = fetch(asset.localIdentifier());
    EXPECT_FALSE(asset.hasAdjustments());
    EXPECT_EQ(requestImage(asset).data, original);
    EXPECT_FALSE(requestEditingInput(asset).input->adjustmentData());
    EXPECT_TRUE(filesIn(libraryFolder() / "Renders").empty());
    EXPECT_TRUE(filesIn(libraryFolder() / "Temp").empty());
}

// A real JPEG of 8 × 6 grey pixels with `properties` written as EXIF.
Bytes encodedJPEG(const cg::ImageProperties& properties, float grey) {
    // The crop gives the plain colour its size of 8 by 6, and the properties are attached to the
    // image so that the encoder writes them into the file.
    const ci::CIImage image = ci::CIImage::constantColor({grey, grey, grey, 1})
                                  .cropped(cg::CGRect{0, 0, 8, 6})
                                  .settingProperties(properties);
    const auto data = ci::CIContext().jpegRepresentation(image, cg::CGColorSpace::sRGB());
    if (!data)
        throw std::runtime_error("the test photo could not be encoded");
    return *data;
}

// Reads the metadata back through the image source. The source is built on a span, so the bytes
// have to stay alive during the call, while the properties are returned by value.
cg::ImageProperties propertiesOfFile(const Bytes& data) {
    const auto source = cg::CGImageSource::create(std::span<const std::uint8_t>(data));
    if (!source)
        throw std::runtime_error("not an image");
    return source->properties();
}

// An edited photo must keep the camera's metadata although the app's render has none. Orientation
// is the exception: the render is already upright, so carrying over 6 would turn it a second time.
TEST_F(PhotoLibraryTest, EditKeepsTheOriginalsMetadataWithTheOrientationUp) {
    // Orientation appears twice, at the top level and under {TIFF}, and both copies have to be
    // reset by the edit.
    const cg::ImageProperties camera = {
        {"Orientation", 6},
        {"{TIFF}", {{"Make", "Maker"}, {"Model", "Camera 7"}, {"Orientation", 6}}},
        {"{Exif}",
         {{"DateTimeOriginal", "2023:07:01 04:05:06"},
          {"OffsetTimeOriginal", "+02:00"},
          {"SubsecTimeOriginal", "25"},
          {"LensModel", "Lens 4.2mm"}}},
        {"{GPS}",
         {{"Latitude", 48.5}, {"LatitudeRef", "N"}, {"Longitude", 2.25}, {"LongitudeRef", "E"}}}};
    // The three encodings use different greys, 0.5, 0.25 and 0.75, so the original and the two
    // renders are different pictures.
    const Bytes original = encodedJPEG(camera, 0.5f);
    auto asset = fetch(create(original));
    ASSERT_EQ(requestImage(asset).orientation, ph::PHImageOrientation::right);

    // The app renders the result upright and with no metadata of its own.
    const Bytes rendered = encodedJPEG(cg::ImageProperties::object(), 0.25f);
    edit(asset, rendered, kAdjustment);
    asset = fetch(asset.localIdentifier());
    const auto current = requestImage(asset);
    ASSERT_TRUE(current.data);
    EXPECT_EQ(current.orientation, ph::PHImageOrientation::up);

    const cg::ImageProperties kept = propertiesOfFile(*current.data);
    EXPECT_EQ(kept["Orientation"], 1);
    EXPECT_EQ(kept["{TIFF}"]["Orientation"], 1);
    EXPECT_EQ(kept["{TIFF}"]["Make"], "Maker");
    EXPECT_EQ(kept["{TIFF}"]["Model"], "Camera 7");
    EXPECT_EQ(kept["{Exif}"]["DateTimeOriginal"], "2023:07:01 04:05:06");
    EXPECT_EQ(kept["{Exif}"]["OffsetTimeOriginal"], "+02:00");
    EXPECT_EQ(kept["{Exif}"]["SubsecTimeOriginal"], "25");
    EXPECT_EQ(kept["{Exif}"]["LensModel"], "Lens 4.2mm");
    // ColorSpace is not among the camera's properties. The value 1 means sRGB in EXIF, the colour
    // space the render was encoded in.
    EXPECT_EQ(kept["{Exif}"]["ColorSpace"], 1);
    EXPECT_EQ(kept["{GPS}"], camera["{GPS}"]);
    // The picture is the rendered one, not re-encoded: its compressed data follows unchanged.
    const Bytes tail(rendered.end() - 64, rendered.end());
    EXPECT_TRUE(std::search(current.data->begin(), current.data->end(), tail.begin(), tail.end()) !=
                current.data->end());
    // The original is untouched, and the library's date is the original's capture moment.
    ph::PHImageRequestOptions originalVersion;
    originalVersion.version = ph::PHImageRequestOptionsVersion::original;
    EXPECT_EQ(requestImage(asset, originalVersion).data, original);
    // 04:05:06 at +02:00 is 02:05:06 UTC, and the subsecond digits "25" are a decimal fraction, so
    // 0.25 s or 250 ms, not 25 ms.
    EXPECT_EQ(asset.creationDate(), utc(2023, 7, 1, 2, 5, 6) + std::chrono::milliseconds(250));

    // A second edit keeps them again, from the original.
    edit(fetch(asset.localIdentifier()), encodedJPEG(cg::ImageProperties::object(), 0.75f),
         kAdjustment);
    // The temporary answer lives until the end of this full expression, long enough for its bytes
    // to be read.
    const cg::ImageProperties again =
        propertiesOfFile(*requestImage(fetch(asset.localIdentifier())).data);
    EXPECT_EQ(again["{GPS}"], camera["{GPS}"]);
    EXPECT_EQ(again["{TIFF}"]["Make"], "Maker");
    EXPECT_EQ(again["Orientation"], 1);
}

// Each case breaks one requirement of an edit: adjustment data with a format identifier and
// version, a written file, and contents of the type that was asked for.
TEST_F(PhotoLibraryTest, UnusableEditsAreRefused) {
    auto asset = fetch(create(jpegBytes()));
    struct Case {
        const char* name;
        std::optional<ph::PHAdjustmentData> adjustment;
        std::optional<Bytes> rendered;
        // The type passed when asking for the output's location; the bytes written there are later
        // checked against it.
        const char* type;
        PHPhotosErrorCode expected;
    };
    const Case cases[] = {
        {"no adjustment data", std::nullopt, jpegBytes(), "public.jpeg",
         PHPhotosErrorCode::invalidResource},
        {"no format identifier", ph::PHAdjustmentData{"", "1.0", {}}, jpegBytes(), "public.jpeg",
         PHPhotosErrorCode::invalidResource},
        {"no format version", ph::PHAdjustmentData{"com.vestrix.app", "", {}}, jpegBytes(),
         "public.jpeg", PHPhotosErrorCode::invalidResource},
        {"nothing rendered", kAdjustment, std::nullopt, "public.jpeg",
         PHPhotosErrorCode::missingResource},
        {"rendered text", kAdjustment, textBytes(), "public.jpeg",
         PHPhotosErrorCode::invalidResource},
        {"PNG where JPEG was asked for", kAdjustment, pngBytes(), "public.jpeg",
         PHPhotosErrorCode::invalidResource},
        {"JPEG where HEIF was asked for", kAdjustment, jpegBytes(), "public.heic",
         PHPhotosErrorCode::invalidResource},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh input and output, so nothing written for one can satisfy another.
        // The asset stays unedited throughout because each attempt is refused.
        ph::PHContentEditingOutput output(*requestEditingInput(asset).input);
        if (c.adjustment)
            output.setAdjustmentData(*c.adjustment);
        auto url = output.renderedContentURL(c.type);
        if (c.rendered)
            writeFile(url, *c.rendered);
        try {
            library_->performChangesAndWait([&](ph::PHChangeContext& changes) {
                changes.changeRequestForAsset(asset).setContentEditingOutput(output);
            });
            ADD_FAILURE() << "the edit went through";
        } catch (const ph::PHPhotosError& error) {
            EXPECT_EQ(error.code(), c.expected) << error.what();
        }
    }
    EXPECT_FALSE(fetch(asset.localIdentifier()).hasAdjustments());
    // PNG is not accepted for rendered content, and this is reported when the location is
    // requested, before a change is attempted.
    EXPECT_THROW(ph::PHContentEditingOutput(*requestEditingInput(asset).input)
                     .renderedContentURL("public.png"),
                 ph::PHPhotosError);
}

// An output owns its file until a change takes it. Dropping the output unused must clean up Temp.
TEST_F(PhotoLibraryTest, UnappliedOutputRemovesItsFile) {
    auto asset = fetch(create(jpegBytes()));
    fs::path url;
    {
        ph::PHContentEditingOutput output(*requestEditingInput(asset).input);
        // Copied out of the block, because the path is examined after the output has been
        // destroyed.
        url = output.renderedContentURL();
        writeFile(url, jpegBytes());
        EXPECT_EQ(url.parent_path(), libraryFolder() / "Temp");
    }
    EXPECT_FALSE(fs::exists(url));
}

// The output and the asset object outlive the row they refer to. Using them must give an error,
// both in a change and in the two kinds of read.
TEST_F(PhotoLibraryTest, ChangesOfAnAssetDeletedMeanwhileFailWithIdentifierNotFound) {
    auto asset = fetch(create(jpegBytes()));
    ph::PHContentEditingOutput output(*requestEditingInput(asset).input);
    output.setAdjustmentData(kAdjustment);
    writeFile(output.renderedContentURL(), jpegBytes({}, 9));
    library_->performChangesAndWait(
        [&](ph::PHChangeContext& changes) { changes.deleteAssets({asset}); });
    // Deleting the only asset removes its original as well as its row.
    EXPECT_TRUE(filesIn(libraryFolder() / "Originals").empty());

    try {
        library_->performChangesAndWait([&](ph::PHChangeContext& changes) {
            changes.changeRequestForAsset(asset).setContentEditingOutput(output);
        });
        ADD_FAILURE() << "the edit went through";
    } catch (const ph::PHPhotosError& error) {
        EXPECT_EQ(error.code(), PHPhotosErrorCode::identifierNotFound);
    }
    EXPECT_EQ(errorCode(requestImage(asset).error), PHPhotosErrorCode::identifierNotFound);
    EXPECT_EQ(errorCode(requestEditingInput(asset).error), PHPhotosErrorCode::identifierNotFound);
}

// --- access and confirmation ---

TEST_F(LibraryTest, AccessDecidesWhatChangesAndFetchesMayDo) {
    // Access is needed for the setup alone; each case below then sets both levels for itself.
    grantAll();
    auto existing = fetch(create(jpegBytes()));
    struct Case {
        PHAuthorizationStatus readWrite, addOnly;
        // No value means that the change goes through; otherwise this is the code it must fail
        // with.
        std::optional<PHPhotosErrorCode> create, edit;
        bool fetches;
    };
    using S = PHAuthorizationStatus;
    // Creating works when either level is authorized or limited. Editing and fetching need
    // read-write access, so add-only access does not help them. An undetermined status is refused
    // like a denied one, while a restricted one has its own code.
    const Case cases[] = {
        {S::notDetermined, S::authorized, std::nullopt, PHPhotosErrorCode::accessUserDenied, false},
        {S::denied, S::limited, std::nullopt, PHPhotosErrorCode::accessUserDenied, false},
        {S::limited, S::notDetermined, std::nullopt, std::nullopt, true},
        {S::authorized, S::denied, std::nullopt, std::nullopt, true},
        {S::denied, S::denied, PHPhotosErrorCode::accessUserDenied,
         PHPhotosErrorCode::accessUserDenied, false},
        {S::restricted, S::restricted, PHPhotosErrorCode::accessRestricted,
         PHPhotosErrorCode::accessRestricted, false},
        {S::notDetermined, S::notDetermined, PHPhotosErrorCode::accessUserDenied,
         PHPhotosErrorCode::accessUserDenied, false},
    };
    // Turns a change into a comparable result. Exceptions of other types are not caught and fail
    // the test.
    auto outcome =
        [&](const ph::PHPhotoLibrary::ChangeBlock& block) -> std::optional<PHPhotosErrorCode> {
        try {
            library_->performChangesAndWait(block);
            return std::nullopt;
        } catch (const ph::PHPhotosError& error) {
            return error.code();
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ph::toString(c.readWrite)) + " / " +
                     std::string(ph::toString(c.addOnly)));
        library_->setAuthorizationStatus(PHAccessLevel::readWrite, c.readWrite);
        library_->setAuthorizationStatus(PHAccessLevel::addOnly, c.addOnly);
        EXPECT_EQ(outcome([](ph::PHChangeContext& changes) {
                      changes.creationRequestForAsset().addResource(ph::PHAssetResourceType::photo,
                                                                    jpegBytes());
                  }),
                  c.create);
        EXPECT_EQ(outcome([&](ph::PHChangeContext& changes) {
                      // The asset was never edited, and reverting it is accepted all the same, so
                      // this can be repeated in each case without altering the photo.
                      changes.changeRequestForAsset(existing).revertAssetContentToOriginal();
                  }),
                  c.edit);
        // Without read access a fetch does not fail but comes back empty.
        EXPECT_EQ(!library_->fetchAssets({existing.localIdentifier()}).empty(), c.fetches);
    }
}

// A refusal by the confirmation handler cancels the change as a whole and is reported as a user
// cancellation, which callers can tell from a real error.
TEST_F(PhotoLibraryTest, RefusedConfirmationFailsWithCode3072AndChangesNothing) {
    auto asset = fetch(create(jpegBytes()));
    std::vector<ph::PHChangeSummary> asked;
    // Records each summary it is shown and answers no. The list is read after the completion has
    // arrived.
    library_->setChangeConfirmationHandler([&](const ph::PHChangeSummary& summary) {
        asked.push_back(summary);
        return false;
    });
    ph::PHContentEditingOutput output(*requestEditingInput(asset).input);
    output.setAdjustmentData(kAdjustment);
    writeFile(output.renderedContentURL(), jpegBytes({}, 5));

    std::promise<std::exception_ptr> outcome;
    auto future = outcome.get_future();
    library_->performChanges(
        [&](ph::PHChangeContext& changes) {
            changes.creationRequestForAsset().addResource(ph::PHAssetResourceType::photo,
                                                          pngBytes());
            changes.changeRequestForAsset(asset).setContentEditingOutput(output);
        },
        [&](bool success, std::exception_ptr error) {
            EXPECT_FALSE(success);
            outcome.set_value(error);
        });
    auto error = await(future);
    EXPECT_TRUE(ph::isUserCancelled(error));
    try {
        // Rethrowing is the way to reach the error object behind an exception_ptr and look at its
        // domain and raw code.
        std::rethrow_exception(error);
    } catch (const ph::PHPhotosError& photosError) {
        EXPECT_EQ(photosError.domain(), ph::kPHPhotosErrorDomain);
        EXPECT_EQ(photosError.domain(), "PHPhotosErrorDomain");
        EXPECT_EQ(photosError.rawCode(), 3072);
    }
    // The user is asked once per change, not once per request: one summary covers both the
    // creation and the edit.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].creations, 1u);
    EXPECT_EQ(asked[0].editedLocalIdentifiers, std::vector<std::string>{asset.localIdentifier()});
    EXPECT_EQ(library_->fetchAllAssets().count(), 1u);
    EXPECT_FALSE(fetch(asset.localIdentifier()).hasAdjustments());

    EXPECT_FALSE(ph::isUserCancelled(
        std::make_exception_ptr(ph::PHPhotosError(PHPhotosErrorCode::accessUserDenied, "no"))));
    // Recognition depends on the error's type and code, so a different exception whose text
    // happens to be 3072 does not count, and neither does a null pointer, which means success.
    EXPECT_FALSE(ph::isUserCancelled(std::make_exception_ptr(std::runtime_error("3072"))));
    EXPECT_FALSE(ph::isUserCancelled(nullptr));
}

// --- observers ---

class RecordingObserver : public ph::PHPhotoLibraryChangeObserver {
public:
    // Keeps a reference, not ownership, so the library has to outlive the callbacks made to this
    // observer.
    explicit RecordingObserver(ph::PHPhotoLibrary& library) : library_(library) {}
    // Stores the change and the calling thread under the lock. It then fetches the inserted assets
    // from inside the callback, which works only if the commit is finished and the library can be
    // queried from its own thread.
    void photoLibraryDidChange(const ph::PHChange& change) override {
        std::lock_guard lock(mutex_);
        changes.push_back(change);
        threads.push_back(std::this_thread::get_id());
        for (const auto& id : change.insertedLocalIdentifiers)
            visibleInCallback.push_back(!library_.fetchAssets({id}).empty());
    }
    std::vector<ph::PHChange> changes;
    std::vector<std::thread::id> threads;
    std::vector<bool> visibleInCallback;

private:
    ph::PHPhotoLibrary& library_;
    std::mutex mutex_;
};

// Checks who is told, when and on which thread. One observer is registered twice, one is
// unregistered and one is released, all before the first change.
TEST_F(PhotoLibraryTest, ObserversAreToldAfterTheCommitOnTheLibraryThread) {
    library_->flush(); // the fixture's grants are told before anyone listens
    auto observer = std::make_shared<RecordingObserver>(*library_);
    auto unregistered = std::make_shared<RecordingObserver>(*library_);
    auto destroyed = std::make_shared<RecordingObserver>(*library_);
    library_->registerChangeObserver(observer);
    library_->registerChangeObserver(observer); // once is enough
    library_->registerChangeObserver(unregistered);
    library_->registerChangeObserver(destroyed);
    library_->unregisterChangeObserver(unregistered.get());
    // Drops the test's last reference without unregistering; the changes that follow must still go
    // through.
    destroyed.reset();

    std::promise<std::size_t> completion;
    auto future = completion.get_future();
    std::string id;
    library_->performChanges(
        [&](ph::PHChangeContext& changes) {
            auto& request = changes.creationRequestForAsset();
            request.addResource(ph::PHAssetResourceType::photo, jpegBytes());
            id = request.placeholderForCreatedAsset().localIdentifier;
        },
        [&](bool success, std::exception_ptr) {
            EXPECT_TRUE(success);
            completion.set_value(observer->changes.size()); // told before the completion
        });
    // The count taken in the completion is 1, so the observer had been told before the completion
    // ran, and the double registration did not produce a second call.
    EXPECT_EQ(await(future), 1u);
    ASSERT_EQ(observer->changes.size(), 1u);
    EXPECT_EQ(observer->changes[0].insertedLocalIdentifiers, std::vector<std::string>{id});
    EXPECT_FALSE(observer->changes[0].authorizationChanged);
    EXPECT_NE(observer->threads[0], std::this_thread::get_id());
    EXPECT_EQ(observer->visibleInCallback, std::vector<bool>{true});
    EXPECT_TRUE(unregistered->changes.empty());

    // An edit and a deletion are reported as such; a change with no requests is not reported.
    auto asset = fetch(id);
    edit(asset, jpegBytes({}, 3), kAdjustment);
    // Makes no requests, so the total below is three: the creation, the edit and the deletion.
    library_->performChangesAndWait([](ph::PHChangeContext&) {});
    library_->performChangesAndWait(
        [&](ph::PHChangeContext& changes) { changes.deleteAssets({asset}); });
    library_->flush();
    ASSERT_EQ(observer->changes.size(), 3u);
    EXPECT_EQ(observer->changes[1].changedLocalIdentifiers, std::vector<std::string>{id});
    EXPECT_EQ(observer->changes[2].removedLocalIdentifiers, std::vector<std::string>{id});
    EXPECT_EQ(observer->threads[1], observer->threads[0]);
}

// --- persistence and damage ---

TEST_F(PhotoLibraryTest, ReopenedLibraryHasItsAssetsEditsAndAuthorization) {
    const Bytes original = jpegBytes({3, "2024:03:03 14:05:09", "+01:00"}, 1);
    auto id = create(original);
    edit(fetch(id), jpegBytes({}, 2), kAdjustment);
    library_->setAuthorizationStatus(PHAccessLevel::readWrite, PHAuthorizationStatus::limited);
    auto before = fetch(id);

    // Moving the clock forward shows that the dates are stored: dates set anew on opening would
    // differ from the earlier ones.
    now_ = utc(2030, 1, 1, 0, 0, 0);
    reopen();
    EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::readWrite),
              PHAuthorizationStatus::limited);
    auto asset = fetch(id);
    EXPECT_EQ(asset.creationDate(), before.creationDate());
    EXPECT_EQ(asset.modificationDate(), before.modificationDate());
    EXPECT_EQ(asset.originalFilename(), before.originalFilename());
    EXPECT_TRUE(asset.hasAdjustments());
    EXPECT_EQ(requestImage(asset).data, jpegBytes({}, 2));
    EXPECT_EQ(requestEditingInput(asset).input->adjustmentData(), kAdjustment);
    ph::PHImageRequestOptions originalVersion;
    // With one edit on the asset, the unadjusted version is the original file, so its orientation
    // 3 is reported as down and not as the up of the render.
    originalVersion.version = ph::PHImageRequestOptionsVersion::unadjusted;
    auto answer = requestImage(asset, originalVersion);
    EXPECT_EQ(answer.data, original);
    EXPECT_EQ(answer.orientation, ph::PHImageOrientation::down);
}

TEST_F(LibraryTest, DamagedDatabaseGivesErrorsNotACrash) {
    // The library is closed first, so the database file can be replaced while nothing holds it
    // open.
    library_.reset();
    writeFile(libraryFolder() / "Photos.sqlite", textBytes());
    reopen();
    // Granted again after the reopen, so the failures below come from the database and not from
    // missing access.
    grantAll();
    ASSERT_TRUE(library_->unavailableReason());
    EXPECT_EQ(library_->unavailableReason()->code(), PHPhotosErrorCode::libraryUnavailable);
    EXPECT_TRUE(library_->fetchAllAssets().empty());
    // A well-formed identifier, so the empty result does not come from rejecting its format.
    EXPECT_TRUE(library_->fetchAssets({"00000000-0000-4000-8000-000000000000/L0/001"}).empty());
    std::promise<std::exception_ptr> outcome;
    auto future = outcome.get_future();
    library_->performChanges(
        [](ph::PHChangeContext& changes) {
            changes.creationRequestForAsset().addResource(ph::PHAssetResourceType::photo,
                                                          jpegBytes());
        },
        [&](bool, std::exception_ptr error) { outcome.set_value(error); });
    EXPECT_EQ(errorCode(await(future)), PHPhotosErrorCode::libraryUnavailable);
    // Authorisation lives beside the database and still works.
    EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::readWrite),
              PHAuthorizationStatus::authorized);
}

// The row is still there but its file is gone. Fetching works, and the loss is reported when the
// image or the editing input is requested.
TEST_F(PhotoLibraryTest, MissingFileGivesAnError) {
    auto asset = fetch(create(jpegBytes()));
    for (const auto& name : filesIn(libraryFolder() / "Originals"))
        fs::remove(libraryFolder() / "Originals" / name);
    EXPECT_EQ(errorCode(requestImage(asset).error), PHPhotosErrorCode::missingResource);
    auto editing = requestEditingInput(asset);
    EXPECT_FALSE(editing.input);
    EXPECT_EQ(errorCode(editing.error), PHPhotosErrorCode::missingResource);
}

// A valid identifier is 43 characters long, a 36-character UUID in capitals followed by /L0/001.
// Others must be turned away as identifiers and also match nothing in a fetch.
TEST_F(PhotoLibraryTest, MalformedIdentifiersFindNothing) {
    auto id = create(jpegBytes());
    std::string lower = id;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The variants each break one part of the form: the suffix is missing, something follows it,
    // the case is wrong, G is not a hexadecimal digit, or the length of 43 is right but the
    // separators are absent. The relative paths must not be taken for identifiers either, even
    // with the correct suffix.
    const std::vector<std::string> malformed = {"",
                                                "../Photos.sqlite",
                                                id.substr(0, 36),
                                                id + "/",
                                                lower,
                                                id.substr(0, 35) + "G/L0/001",
                                                "../../../../etc/passwd/L0/001",
                                                std::string(43, 'A')};
    for (const auto& bad : malformed) {
        EXPECT_FALSE(ph::PHPhotoLibrary::isValidLocalIdentifier(bad)) << bad;
        EXPECT_TRUE(library_->fetchAssets({bad}).empty()) << bad;
    }
    // Malformed entries are skipped without spoiling the rest, and the repeated identifier yields
    // one asset, not two.
    auto result = library_->fetchAssets({malformed[1], id, id, malformed[2]});
    ASSERT_EQ(result.count(), 1u);
    EXPECT_EQ(result.objectAtIndex(0).localIdentifier(), id);
}

// Opening the library clears files that no asset refers to. One real photo is present to show that
// files in use are left alone.
TEST_F(PhotoLibraryTest, OldLeftoversOfACrashedChangeAreSwept) {
    create(jpegBytes());
    library_.reset();
    // The leftovers are dated two hours back, after being written, because writing would set their
    // time to now and they would not look old.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const std::vector<fs::path> leftovers = {libraryFolder() / "Temp" / "new-ABC.part",
                                             libraryFolder() / "Originals" / "ORPHAN.jpg",
                                             libraryFolder() / "Renders" / "ORPHAN_1.jpg"};
    for (const auto& path : leftovers) {
        writeFile(path, jpegBytes());
        fs::last_write_time(path, old);
    }
    // The listing is taken with the orphan already planted, so its name is removed to get the
    // files expected to remain.
    auto kept = filesIn(libraryFolder() / "Originals");
    kept.erase("ORPHAN.jpg");
    reopen();
    for (const auto& path : leftovers)
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(filesIn(libraryFolder() / "Originals"), kept);
    EXPECT_EQ(library_->fetchAllAssets().count(), 1u);
}

// Covers the two sources of the default folder, the environment variable first and the home folder
// next, and then the process-wide shared library.
TEST(PhotoLibraryShared, DefaultFolderIsUnderTheAppDataFolder) {
    const char* saved = std::getenv("VESTRIX_HOME");
    // Copied at once, because changing the variable may invalidate the pointer from getenv.
    // Afterwards the pointer only tells whether there was a value to restore.
    std::string restore = saved ? saved : "";
    setenv("VESTRIX_HOME", "/data/vestrix-home", 1);
    EXPECT_EQ(ph::PHPhotoLibrary::defaultFolder(), fs::path("/data/vestrix-home/PhotoLibrary"));
    unsetenv("VESTRIX_HOME");
    // Checked only when HOME is set, as there is no expected path to build without it.
    if (const char* home = std::getenv("HOME"))
        EXPECT_EQ(ph::PHPhotoLibrary::defaultFolder(),
                  fs::path(home) / ".local/share/vestrix/PhotoLibrary");
    if (saved)
        setenv("VESTRIX_HOME", restore.c_str(), 1);

    vx::testing::TempDir dir;
    auto library = std::make_shared<ph::PHPhotoLibrary>(dir.path());
    ph::PHPhotoLibrary::setShared(library);
    EXPECT_EQ(ph::PHPhotoLibrary::shared(), library);
    // The shared pointer outlasts the test, so it is cleared here. The library can then be
    // destroyed before its temporary folder, which was declared earlier and so goes last.
    ph::PHPhotoLibrary::setShared(nullptr);
}

} // namespace
