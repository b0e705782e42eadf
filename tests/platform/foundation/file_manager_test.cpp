/*
 * The shared FileManager is exercised against real files: where its folders lie, and how it moves,
 * removes, creates, reads, writes and marks items. Each test works in the fixture's temporary
 * folder, while the manager itself is the one default instance used by all of them. Failures are
 * expected as filesystem_error, and the move tests also check that nothing on disk changed. The
 * tests of folder locations steer the manager through environment variables.
 */
#include "platform/foundation/file_manager.h"
#include "tests/platform/foundation/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace foundation {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is closed before the function returns and the manager
// sees its full contents.
void writeText(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileManagerTest : public ::testing::Test {
protected:
    vx::testing::TempDir dir;
    FileManager& files = FileManager::defaultManager();
};

// VESTRIX_HOME names the data folder itself, and "Library" comes directly below it. The fixture
// fetched the manager before the variable was set, so the location has to be looked up when it is
// asked for.
TEST_F(FileManagerTest, FoldersLiveUnderVestrixHome) {
    vx::testing::ScopedEnvironment home("VESTRIX_HOME", dir.path().string());
    EXPECT_EQ(files.dataDirectory(), dir.path());
    EXPECT_EQ(files.libraryDirectory(), dir / "Library");
    EXPECT_EQ(files.applicationSupportDirectory(), dir / "Library" / "Application Support");
    EXPECT_EQ(files.preferencesDirectory(), dir / "Library" / "Preferences");
    EXPECT_FALSE(fs::exists(dir / "Library")) << "asking for a folder must not create it";
}

TEST_F(FileManagerTest, WithoutVestrixHomeTheDataFolderIsInHome) {
    vx::testing::ScopedEnvironment clear("VESTRIX_HOME", std::nullopt);
    vx::testing::ScopedEnvironment home("HOME", dir.path().string());
    EXPECT_EQ(files.dataDirectory(), dir / ".local" / "share" / "vestrix");
    // An empty VESTRIX_HOME counts as unset, so the answer is still the folder below HOME and not
    // a path relative to the working directory.
    vx::testing::ScopedEnvironment empty("VESTRIX_HOME", "");
    EXPECT_EQ(files.dataDirectory(), dir / ".local" / "share" / "vestrix");
}

TEST_F(FileManagerTest, MoveNeverReplacesWhatIsAtTheTarget) {
    struct Case {
        const char* name;
        bool sourceIsFolder;
        bool targetIsFolder;
    };
    // A plain POSIX rename would silently replace a file with a file, or an empty folder with a
    // folder, so those rows show that the move guards against it. For the two mixed rows rename
    // would fail by itself, but with other codes; here file_exists is expected for all four.
    for (const Case c :
         {Case{"fileOntoFile", false, false}, Case{"folderOntoEmptyFolder", true, true},
          Case{"fileOntoFolder", false, true}, Case{"folderOntoFile", true, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path from = dir / (std::string(c.name) + "-from");
        const fs::path to = dir / (std::string(c.name) + "-to");
        if (c.sourceIsFolder) {
            fs::create_directory(from);
            writeText(from / "inside", "source");
        } else {
            writeText(from, "source");
        }
        if (c.targetIsFolder)
            fs::create_directory(to);
        else
            writeText(to, "target");

        try {
            files.moveItem(from, to);
            // Reached only when the move did not throw. Without it, a move that replaced its
            // target could slip past the catch block unnoticed.
            ADD_FAILURE() << "the move replaced its target";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), std::errc::file_exists);
        }
        EXPECT_TRUE(fs::exists(from));
        if (!c.targetIsFolder)
            EXPECT_EQ(fileText(to), "target");
        else
            EXPECT_TRUE(fs::is_empty(to));
    }
}

TEST_F(FileManagerTest, MoveToAFreeNameMovesFoldersWithTheirContents) {
    const fs::path staging = dir / "PendingResult.staging";
    fs::create_directory(staging);
    writeText(staging / "manifest.plist", "m");
    // The folder is filled under a staging name and then moved to its final one, so its contents
    // appear there together.
    files.moveItem(staging, dir / "PendingResult");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(fileText(dir / "PendingResult" / "manifest.plist"), "m");
    EXPECT_THROW(files.moveItem(dir / "absent", dir / "elsewhere"), fs::filesystem_error);
}

TEST_F(FileManagerTest, RemoveTakesFoldersWholeAndFailsWhenNothingIsThere) {
    fs::create_directories(dir / "a" / "b");
    writeText(dir / "a" / "b" / "c", "x");
    files.removeItem(dir / "a");
    EXPECT_FALSE(files.fileExists(dir / "a"));
    // Removing something that is already gone is an error, unlike std::filesystem::remove_all,
    // which just returns 0.
    EXPECT_THROW(files.removeItem(dir / "a"), fs::filesystem_error);
}

TEST_F(FileManagerTest, CreateDirectoryWithAndWithoutIntermediates) {
    const fs::path deep = dir / "Library" / "Application Support" / "PendingResult.staging";
    // The parents are missing too, and without intermediates only the last folder may be created,
    // so this call has to fail. The next call then builds the whole chain.
    EXPECT_THROW(files.createDirectory(deep, false), fs::filesystem_error);
    files.createDirectory(deep, true);
    bool isDirectory = false;
    EXPECT_TRUE(files.fileExists(deep, isDirectory));
    EXPECT_TRUE(isDirectory);
    files.createDirectory(deep, true); // existing: fine with intermediates
    EXPECT_THROW(files.createDirectory(deep, false), fs::filesystem_error);
    writeText(dir / "file", "x");
    // The tolerance for an existing path covers folders only; a file in the way fails even with
    // intermediates.
    EXPECT_THROW(files.createDirectory(dir / "file", true), fs::filesystem_error);
}

TEST_F(FileManagerTest, WritesAtomicallyAndReadsBack) {
    const Data bytes = {0, 1, 2, 255};
    files.writeData(bytes, dir / "data.bin", true);
    EXPECT_EQ(files.contents(dir / "data.bin"), bytes);
    // One byte replaces four, so reading back exactly {9} shows that nothing of the old contents
    // remains.
    files.writeData({9}, dir / "data.bin", true);
    EXPECT_EQ(files.contents(dir / "data.bin"), Data{9});
    // This count has to come before plain.bin is written, while data.bin is the only entry
    // expected.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
    files.writeData({7, 7}, dir / "plain.bin", false);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(files.contents(dir / "plain.bin"), (Data{7, 7}));
    EXPECT_THROW(files.contents(dir / "missing"), fs::filesystem_error);
    EXPECT_THROW(files.writeData(bytes, dir / "no" / "folder", true), fs::filesystem_error);
}

TEST_F(FileManagerTest, ExcludedFromBackupIsRecordedAndReadBack) {
    const fs::path folder = dir / "PendingResult";
    fs::create_directory(folder);
    // A new folder starts out unmarked. The folder checks stand outside the try block below, so an
    // unsupported operation here fails the test and does not skip it.
    EXPECT_FALSE(files.isExcludedFromBackup(folder));
    files.setExcludedFromBackup(folder, true);
    EXPECT_TRUE(files.isExcludedFromBackup(folder));
    files.setExcludedFromBackup(folder, true); // again: still fine
    files.setExcludedFromBackup(folder, false);
    EXPECT_FALSE(files.isExcludedFromBackup(folder));
    EXPECT_THROW(files.setExcludedFromBackup(dir / "absent", true), fs::filesystem_error);

    writeText(dir / "model.pt", "m");
    // Marking a regular file may not be possible on every filesystem. Only operation_not_supported
    // turns into a skip, which also leaves the test at that point; any other error is rethrown and
    // fails it.
    try {
        files.setExcludedFromBackup(dir / "model.pt", true);
    } catch (const fs::filesystem_error& error) {
        if (error.code() == std::errc::operation_not_supported)
            GTEST_SKIP() << "no extended attributes here";
        throw;
    }
    EXPECT_TRUE(files.isExcludedFromBackup(dir / "model.pt"));
    files.setExcludedFromBackup(dir / "model.pt", false);
    EXPECT_FALSE(files.isExcludedFromBackup(dir / "model.pt"));
}

} // namespace
} // namespace foundation
