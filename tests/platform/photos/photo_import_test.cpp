#include "platform/coreimage/ci_context.h"
#include "platform/photos/photo_import.h"
#include "tests/platform/photos/photos_test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>

namespace {

using namespace photos_test;
namespace fs = std::filesystem;

ci::CIImage tiny(double shade) {
    return ci::CIImage::constantColor(ci::CIColor(shade, 0.4, 0.6)).cropped({0, 0, 6, 4});
}

// A real JPEG of a few pixels carrying the EXIF block of `fake` (made by jpegBytes).
Bytes decodableJPEG(const Bytes& fake, double shade) {
    Bytes real = ci::CIContext().encodeJPEG(tiny(shade), cg::CGColorSpace::sRGB());
    std::size_t end = 2; // the fake's segments before its table
    while (end + 4 <= fake.size() && fake[end + 1] == 0xE1)
        end += 2 + ((std::size_t(fake[end + 2]) << 8) | fake[end + 3]);
    real.insert(real.begin() + 2, fake.begin() + 2, fake.begin() + std::ptrdiff_t(end));
    return real;
}

// A real PNG of a few pixels; with `exif`, an eXIf chunk too.
Bytes decodablePNG(std::optional<Exif> exif, double shade) {
    Bytes real = ci::CIContext().encodePNG(tiny(shade), cg::CGColorSpace::sRGB());
    if (!exif)
        return real;
    const Bytes fake = pngBytes(exif);
    // The fake's eXIf chunk goes before the real file's IEND (the last 12 bytes).
    for (std::size_t at = 8; at + 12 <= fake.size();) {
        const std::size_t length = (std::size_t(fake[at]) << 24) | (fake[at + 1] << 16) |
                                   (fake[at + 2] << 8) | fake[at + 3];
        if (std::memcmp(fake.data() + at + 4, "eXIf", 4) == 0)
            real.insert(real.end() - 12, fake.begin() + std::ptrdiff_t(at),
                        fake.begin() + std::ptrdiff_t(at + 12 + length));
        at += 12 + length;
    }
    return real;
}

class PhotoImportTest : public LibraryTest {
protected:
    PhotoImportTest() {
        fs::create_directories(source() / "sub");
        writeFile(source() / "a.jpg",
                  decodableJPEG(jpegBytes({0, "2015:05:05 10:00:00", "+00:00"}), 0.1));
        writeFile(source() / "b.png", decodablePNG(std::nullopt, 0.2));
        fs::last_write_time(source() / "b.png",
                            std::chrono::file_clock::from_sys(utc(2018, 8, 8, 8, 8, 8)));
        writeFile(source() / "notes.txt", textBytes());
        writeFile(source() / ".hidden.jpg", jpegBytes());
        writeFile(source() / "sub" / "c.heic",
                  ci::heifEncoderAvailable()
                      ? ci::CIContext().encodeHEIF(tiny(0.3), cg::CGColorSpace::sRGB())
                      : decodablePNG(std::nullopt, 0.3));
    }
    fs::path source() const { return dir_ / "Camera Roll"; }

    std::map<std::string, ph::PHAsset> assetsByName() {
        std::map<std::string, ph::PHAsset> byName;
        for (const auto& asset : library_->fetchAllAssets())
            byName.emplace(asset.originalFilename(), asset);
        return byName;
    }
};

TEST_F(PhotoImportTest, AStoppedImportEndsAfterThePhotoBeingWrittenAndNamesTheRest) {
    ph::PhotoImportOptions options;
    options.recursive = true;
    int asked = 0;
    // Asked once before a.jpg, then again, as a stop would come, while a.jpg is being written.
    options.stopRequested = [&] { return ++asked > 1; };
    auto report = ph::importPhotos(*library_, source(), options);
    ASSERT_EQ(report.imported.size(), 1u);
    EXPECT_EQ(report.imported[0].file, source() / "a.jpg");
    std::map<fs::path, std::string> skipped;
    for (const auto& item : report.skipped)
        skipped[item.file] = item.reason;
    const std::string stopped = "not imported: the import was stopped";
    EXPECT_EQ(skipped, (std::map<fs::path, std::string>{{source() / ".hidden.jpg", "hidden file"},
                                                        {source() / "b.png", stopped},
                                                        {source() / "notes.txt", stopped},
                                                        {source() / "sub" / "c.heic", stopped}}));
    grantAll();
    EXPECT_EQ(library_->fetchAllAssets().count(), 1u);
}

TEST_F(PhotoImportTest, ImportsThePhotosOfAFolderWithoutTheAppsAuthorization) {
    auto report = ph::importPhotos(*library_, source());
    ASSERT_EQ(report.imported.size(), 2u);
    EXPECT_EQ(report.imported[0].file, source() / "a.jpg");
    EXPECT_EQ(report.imported[1].file, source() / "b.png");
    ASSERT_EQ(report.skipped.size(), 2u);
    EXPECT_EQ(report.skipped[0].file, source() / ".hidden.jpg");
    EXPECT_EQ(report.skipped[1].file, source() / "notes.txt");
    EXPECT_EQ(report.skipped[1].reason, "not a JPEG, PNG or HEIF image");
    EXPECT_EQ(library_->authorizationStatus(ph::PHAccessLevel::readWrite),
              ph::PHAuthorizationStatus::notDetermined);

    grantAll();
    auto assets = assetsByName();
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets.at("a.jpg").localIdentifier(), report.imported[0].localIdentifier);
    EXPECT_EQ(assets.at("a.jpg").creationDate(), utc(2015, 5, 5, 10, 0, 0));
    EXPECT_EQ(assets.at("b.png").creationDate(), utc(2018, 8, 8, 8, 8, 8));
    EXPECT_EQ(requestImage(assets.at("b.png")).data, decodablePNG(std::nullopt, 0.2));
}

TEST_F(PhotoImportTest, RecursiveImportTakesSubFoldersAndTellsObservers) {
    struct Counter : ph::PHPhotoLibraryChangeObserver {
        std::atomic<int> inserted{0};
        void photoLibraryDidChange(const ph::PHChange& change) override {
            inserted += int(change.insertedLocalIdentifiers.size());
        }
    };
    auto counter = std::make_shared<Counter>();
    library_->registerChangeObserver(counter);
    ph::PhotoImportOptions options;
    options.recursive = true;
    auto report = ph::importPhotos(*library_, source(), options);
    EXPECT_EQ(report.imported.size(), 3u);
    library_->flush();
    EXPECT_EQ(counter->inserted, 3);
    grantAll();
    if (ci::heifEncoderAvailable())
        EXPECT_EQ(assetsByName().at("c.heic").uniformTypeIdentifier(), "public.heic");
}

// Files that start as photos but do not decode whole are kept out, each with a reason that names
// it, and nothing of them reaches the library; the good file beside them goes in.
TEST_F(PhotoImportTest, FilesThatDoNotDecodeWholeAreKeptOutWithTheirNames) {
    fs::remove_all(source());
    fs::create_directories(source());
    const Bytes jpeg = decodableJPEG(jpegBytes({0, "2015:05:05 10:00:00", "+00:00"}), 0.5);
    Bytes badCRC = decodablePNG(std::nullopt, 0.5);
    const std::size_t idat = std::string(badCRC.begin(), badCRC.end()).find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    badCRC[idat + 4] ^= 0x55; // the compressed data no longer matches its checksum
    Bytes huge = decodablePNG(std::nullopt, 0.5);
    for (std::size_t at : {16, 20}) // the header's width and height: 30000 × 30000
        huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 0x75, huge[at + 3] = 0x30;
    std::uint32_t crc = 0xFFFFFFFF; // the header's checksum, so that only the size is wrong
    for (std::size_t at = 12; at < 29; ++at) {
        crc ^= huge[at];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    for (int k = 0; k < 4; ++k)
        huge[29 + std::size_t(k)] = std::uint8_t(crc >> (24 - 8 * k));
    struct Case {
        std::string name;
        Bytes data;
    } cases[] = {
        {"cut.jpg", Bytes(jpeg.begin(), jpeg.end() - 60)},
        {"crc.png", badCRC},
        {"huge.png", huge},
        {"broken.heic", heifBytes()},
        {"signature.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0}},
    };
    for (const Case& c : cases)
        writeFile(source() / c.name, c.data);
    writeFile(source() / "good.jpg", jpeg);

    auto report = ph::importPhotos(*library_, source());
    ASSERT_EQ(report.imported.size(), 1u);
    EXPECT_EQ(report.imported[0].file, source() / "good.jpg");
    std::map<std::string, std::string> reasons;
    for (const auto& skipped : report.skipped)
        reasons[skipped.file.filename().string()] = skipped.reason;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(reasons.count(c.name)) << "imported";
        EXPECT_EQ(reasons[c.name].rfind(c.name + " could not be read: ", 0), 0u) << reasons[c.name];
        EXPECT_GT(reasons[c.name].size(), c.name.size() + 20) << "says why";
        // Added one by one, as the picker adds uploads: refused, and the library unchanged.
        EXPECT_THROW(ph::importPhoto(*library_, c.data, c.name, std::nullopt), ph::PHPhotosError);
    }
    EXPECT_NE(reasons["huge.png"].find("larger than the limit"), std::string::npos);
    grantAll();
    EXPECT_EQ(assetsByName().size(), 1u);
}

// The capture date keeps the second's fraction the camera wrote beside it.
TEST_F(PhotoImportTest, TheCreationDateKeepsTheSubSecondCaptureTime) {
    using std::chrono::microseconds;
    struct Case {
        std::string subsec;
        microseconds fraction;
    } cases[] = {
        {"37", microseconds(370000)},     {"5", microseconds(500000)},
        {"123456", microseconds(123456)}, {"12 ", microseconds(120000)},
        {"x1", microseconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("SubsecTimeOriginal \"" + c.subsec + "\"");
        const ci::ImageProperties properties = {{"{Exif}",
                                                 {{"DateTimeOriginal", "2015:05:05 12:00:00"},
                                                  {"OffsetTimeOriginal", "+02:00"},
                                                  {"SubsecTimeOriginal", c.subsec}}}};
        const Bytes file = ci::CIContext().encodeJPEG(tiny(0.5).settingProperties(properties),
                                                      cg::CGColorSpace::sRGB());
        const std::string id = ph::importPhoto(*library_, file, "subsec.jpg", std::nullopt);
        grantAll();
        bool found = false;
        for (const auto& asset : library_->fetchAllAssets())
            if (asset.localIdentifier() == id) {
                found = true;
                EXPECT_EQ(asset.creationDate(), utc(2015, 5, 5, 10, 0, 0) + c.fraction);
            }
        EXPECT_TRUE(found);
    }
}

TEST_F(PhotoImportTest, MissingFolderOrUnusableLibraryThrows) {
    EXPECT_THROW(ph::importPhotos(*library_, dir_ / "nowhere"), ph::PHPhotosError);
    library_.reset();
    writeFile(libraryFolder() / "Photos.sqlite", textBytes());
    reopen();
    EXPECT_THROW(ph::importPhotos(*library_, source()), ph::PHPhotosError);
}

} // namespace
