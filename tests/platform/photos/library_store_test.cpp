// Damage done to the database from outside the library: rows that name files outside it.
#include "platform/photos/photo_library.h"
#include "tests/platform/photos/photos_test_support.h"

#include <gtest/gtest.h>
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

} // namespace
