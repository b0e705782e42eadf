// Damage done to the library from outside it: rows that name files outside it, a database
// damaged, emptied or lost, and the files a killed change leaves behind.
#include "platform/photos/photo_library.h"
#include "tests/platform/photos/photos_test_support.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sqlite3.h>

namespace {

using namespace photos_test;
namespace fs = std::filesystem;

class TamperedLibraryTest : public LibraryTest {
protected:
    void setOriginalFile(const std::string& id, const std::string& file) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((libraryFolder() / "Photos.sqlite").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "UPDATE assets SET original_file = ?1 WHERE "
                                     "local_identifier = ?2",
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(statement, 1, file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
};

TEST_F(TamperedLibraryTest, RecordNamingAFileOutsideTheLibraryIsRefused) {
    grantAll();
    auto id = create(jpegBytes());
    writeFile(dir_ / "secret.jpg", jpegBytes({}, 0x55));
    for (const std::string file : {"../../secret.jpg", "/etc/passwd", "..", "", "a/b.jpg"}) {
        SCOPED_TRACE(file);
        setOriginalFile(id, file);
        auto asset = fetch(id);
        auto answer = requestImage(asset);
        EXPECT_FALSE(answer.data);
        EXPECT_EQ(errorCode(answer.error), ph::PHPhotosErrorCode::libraryUnavailable);
        EXPECT_EQ(errorCode(requestEditingInput(asset).error),
                  ph::PHPhotosErrorCode::libraryUnavailable);
        try {
            library_->performChangesAndWait(
                [&](ph::PHChangeContext& changes) { changes.deleteAssets({asset}); });
            ADD_FAILURE() << "the deletion went through";
        } catch (const ph::PHPhotosError& error) {
            EXPECT_EQ(error.code(), ph::PHPhotosErrorCode::libraryUnavailable);
        }
    }
    EXPECT_TRUE(fs::exists(dir_ / "secret.jpg"));
}

Bytes contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A library of a few pages: a photo, and an edit whose adjustment data spills over pages.
class DamagedLibraryTest : public LibraryTest {
protected:
    DamagedLibraryTest() {
        grantAll();
        auto asset = fetch(create(jpegBytes({}, 1)));
        edit(asset, jpegBytes({}, 2), {"com.example", "1.0", Bytes(64 * 1024, 0x33)});
        create(pngBytes());
        library_.reset();
        database_ = libraryFolder() / "Photos.sqlite";
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'assets'", -1,
                           &statement, nullptr);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
        assetsPage_ = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        sqlite3_close(db);
        // Everything is in the database file itself, which the cases below damage.
        for (const char* suffix : {"-wal", "-shm"})
            fs::remove(database_.string() + suffix);
    }

    fs::path database_;
    int assetsPage_ = 0;
};

TEST_F(DamagedLibraryTest, DamagedDatabaseIsReportedAndNeverWrittenTo) {
    const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> damages = {
        {"first bytes overwritten",
         [](Bytes& data) { std::fill(data.begin(), data.begin() + 16, std::uint8_t('x')); }},
        {"truncated", [](Bytes& data) { data.resize(data.size() / 2); }},
        {"the assets table's page header broken",
         [this](Bytes& data) { data[std::size_t(assetsPage_ - 1) * 4096] = 0x77; }},
    };
    const Bytes healthy = contentsOf(database_);
    ASSERT_GT(healthy.size(), 8u * 4096);
    const auto originals = filesIn(libraryFolder() / "Originals");
    const auto renders = filesIn(libraryFolder() / "Renders");
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        Bytes damaged = healthy;
        damage(damaged);
        writeFile(database_, damaged);
        reopen();
        auto reason = library_->unavailableReason();
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->code(), ph::PHPhotosErrorCode::libraryUnavailable);
        const std::string message = reason->what();
        EXPECT_NE(message.find("cannot be read"), std::string::npos) << message;
        EXPECT_NE(message.find(libraryFolder().string()), std::string::npos) << message;
        EXPECT_TRUE(library_->fetchAllAssets().empty());
        try {
            library_->performChangesAndWait([](ph::PHChangeContext& changes) {
                changes.creationRequestForAsset().addResource(ph::PHAssetResourceType::photo,
                                                              jpegBytes());
            });
            ADD_FAILURE() << "a photo was added to a damaged library";
        } catch (const ph::PHPhotosError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
        library_.reset();
        EXPECT_EQ(contentsOf(database_), damaged);
        EXPECT_EQ(filesIn(libraryFolder() / "Originals"), originals);
        EXPECT_EQ(filesIn(libraryFolder() / "Renders"), renders);
    }
    // Put back as it was, the library is whole again.
    writeFile(database_, healthy);
    reopen();
    EXPECT_FALSE(library_->unavailableReason());
    EXPECT_EQ(library_->fetchAllAssets().count(), 2u);
}

TEST_F(DamagedLibraryTest, PhotosOfAnEmptiedOrLostDatabaseComeBackAsPhotos) {
    const std::vector<std::pair<const char*, std::function<void()>>> losses = {
        {"emptied to zero bytes", [this] { fs::resize_file(database_, 0); }},
        {"removed", [this] { fs::remove(database_); }},
    };
    const auto originals = filesIn(libraryFolder() / "Originals");
    const auto renders = filesIn(libraryFolder() / "Renders");
    ASSERT_EQ(originals.size(), 2u);
    ASSERT_EQ(renders.size(), 1u);
    const Bytes healthy = contentsOf(database_);
    for (const auto& [name, lose] : losses) {
        SCOPED_TRACE(name);
        writeFile(database_, healthy);
        fs::remove_all(libraryFolder() / "Recovered");
        fs::create_directories(libraryFolder() / "Renders");
        for (const auto& render : renders)
            writeFile(libraryFolder() / "Renders" / render, jpegBytes({}, 2));
        lose();
        reopen();
        grantAll();
        EXPECT_FALSE(library_->unavailableReason());
        auto assets = library_->fetchAllAssets();
        ASSERT_EQ(assets.count(), 2u);
        std::set<Bytes> contents;
        for (const auto& asset : assets)
            contents.insert(*requestImage(asset).data);
        EXPECT_EQ(contents, (std::set<Bytes>{jpegBytes({}, 1), pngBytes()}));
        EXPECT_EQ(filesIn(libraryFolder() / "Originals"), originals);
        // The edit's file is kept aside: which one was current went with the rows.
        EXPECT_TRUE(filesIn(libraryFolder() / "Renders").empty());
        EXPECT_EQ(filesIn(libraryFolder() / "Recovered"), renders);
        library_.reset();
    }
}

class LeftoverFilesTest : public LibraryTest {
protected:
    LeftoverFilesTest() {
        grantAll();
        auto asset = fetch(create(jpegBytes({}, 1)));
        edit(asset, jpegBytes({}, 2), {"com.example", "1.0", Bytes{1}});
        library_.reset();
        kept_ = {filesIn(libraryFolder() / "Originals"), filesIn(libraryFolder() / "Renders")};
        // What kills leave: a change's staged files, a file moved into place before its row
        // committed, and an edit's replaced render whose removal never ran. All just written.
        leftovers_ = {libraryFolder() / "Temp" / "new-0123456789ABCDEF0123456789ABCDEF.part",
                      libraryFolder() / "Temp" / "render-0123456789ABCDEF0123456789ABCDEF.part",
                      libraryFolder() / "Temp" / "edit-0123456789ABCDEF0123456789ABCDEF.jpg",
                      libraryFolder() / "Originals" / "ORPHAN.jpg",
                      libraryFolder() / "Renders" / "ORPHAN_1_ABCDEF01.jpg"};
        for (const auto& path : leftovers_)
            writeFile(path, jpegBytes());
    }

    std::pair<std::set<std::string>, std::set<std::string>> kept_;
    std::vector<fs::path> leftovers_;
};

TEST_F(LeftoverFilesTest, FilesNoRowNamesAreSweptAtTheOpen) {
    reopen();
    for (const auto& path : leftovers_)
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(filesIn(libraryFolder() / "Originals"), kept_.first);
    EXPECT_EQ(filesIn(libraryFolder() / "Renders"), kept_.second);
    grantAll();
    auto assets = library_->fetchAllAssets();
    ASSERT_EQ(assets.count(), 1u);
    EXPECT_EQ(requestImage(assets.objectAtIndex(0)).data, jpegBytes({}, 2));
}

TEST_F(LeftoverFilesTest, NothingIsSweptWhileAnotherLibraryHasTheFolderOpen) {
    reopen(); // sweeps what is there now
    for (const auto& path : leftovers_)
        writeFile(path, jpegBytes()); // the other library's change under way
    ph::PHPhotoLibrary second(libraryFolder());
    EXPECT_FALSE(second.unavailableReason());
    for (const auto& path : leftovers_)
        EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(LeftoverFilesTest, NothingIsSweptFromADamagedLibrary) {
    const fs::path database = libraryFolder() / "Photos.sqlite";
    Bytes damaged = contentsOf(database);
    std::fill(damaged.begin(), damaged.begin() + 16, std::uint8_t('x'));
    writeFile(database, damaged);
    reopen();
    EXPECT_TRUE(library_->unavailableReason());
    for (const auto& path : leftovers_)
        EXPECT_TRUE(fs::exists(path)) << path;
}

} // namespace
