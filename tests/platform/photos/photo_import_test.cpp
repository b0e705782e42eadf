#include "platform/photos/photo_import.h"
#include "tests/platform/photos/photos_test_support.h"

#include <gtest/gtest.h>
#include <map>

namespace {

using namespace photos_test;
namespace fs = std::filesystem;

class PhotoImportTest : public LibraryTest {
protected:
    PhotoImportTest() {
        fs::create_directories(source() / "sub");
        writeFile(source() / "a.jpg", jpegBytes({0, "2015:05:05 10:00:00", "+00:00"}, 1));
        writeFile(source() / "b.png", pngBytes(std::nullopt, 2));
        fs::last_write_time(source() / "b.png",
                            std::chrono::file_clock::from_sys(utc(2018, 8, 8, 8, 8, 8)));
        writeFile(source() / "notes.txt", textBytes());
        writeFile(source() / ".hidden.jpg", jpegBytes());
        writeFile(source() / "sub" / "c.heic", heifBytes());
    }
    fs::path source() const { return dir_ / "Camera Roll"; }

    std::map<std::string, ph::PHAsset> assetsByName() {
        std::map<std::string, ph::PHAsset> byName;
        for (const auto& asset : library_->fetchAllAssets())
            byName.emplace(asset.originalFilename(), asset);
        return byName;
    }
};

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
    EXPECT_EQ(requestImage(assets.at("b.png")).data, pngBytes(std::nullopt, 2));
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
    EXPECT_EQ(assetsByName().at("c.heic").uniformTypeIdentifier(), "public.heic");
}

TEST_F(PhotoImportTest, MissingFolderOrUnusableLibraryThrows) {
    EXPECT_THROW(ph::importPhotos(*library_, dir_ / "nowhere"), ph::PHPhotosError);
    library_.reset();
    writeFile(libraryFolder() / "Photos.sqlite", textBytes());
    reopen();
    EXPECT_THROW(ph::importPhotos(*library_, source()), ph::PHPhotosError);
}

} // namespace
