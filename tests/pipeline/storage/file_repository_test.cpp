/*
 * Exercises a FileRepository on real files in a temporary folder: how names resolve under Library,
 * and how a move behaves when the target exists, the source is absent, the folder cannot be found
 * or the copy breaks off. The fixture hands the repository a substitute file manager, and tests
 * change that manager's public members afterwards, expecting later repository calls to follow.
 * Moves are tasks, so each is run through syncWait, which also brings their exceptions back to the
 * test.
 */
#include "pipeline/storage/file_repository.h"
#include "platform/concurrency/task_handle.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <system_error>

namespace vx {
namespace {

namespace fs = std::filesystem;

// The platform's file manager over a temporary data folder, or with none to be found. With
// `midwayThroughCopy` set, moves into the Library folder from outside it behave as moves from
// another file system do: the bytes are copied to the destination, and the hook runs when half
// of them are there (it may throw, as an interrupted copy would).
class RootedFileManager final : public foundation::FileManager {
public:
    explicit RootedFileManager(fs::path root) : root_(std::move(root)) {}
    bool missing = false;
    std::function<void()> midwayThroughCopy;

    fs::path dataDirectory() const override {
        if (missing)
            throw fs::filesystem_error("no home folder",
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        return root_;
    }
    void moveItem(const fs::path& from, const fs::path& to) const override {
        // Renames within one folder stay real moves even with the hook set, so a file copied under
        // a temporary name in Library can take its final name in one step.
        if (!midwayThroughCopy || from.parent_path() == to.parent_path())
            return FileManager::moveItem(from, to);
        // Opening the output stream would truncate an existing file, so the target is refused
        // before anything is written.
        if (fs::exists(to))
            throw fs::filesystem_error("target exists", from, to,
                                       std::make_error_code(std::errc::file_exists));
        std::ifstream in(from, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        {
            // The inner scope closes the stream, so the first half is on disk before the hook
            // looks. For the 15 bytes of "the whole model", 15 / 2 = 7 gives "the who" now and "le
            // model" later.
            std::ofstream out(to, std::ios::binary);
            out << bytes.substr(0, bytes.size() / 2);
        }
        // If the hook throws, the two steps below are skipped: the half file stays at the
        // destination and the source is not removed.
        midwayThroughCopy();
        std::ofstream(to, std::ios::binary | std::ios::app) << bytes.substr(bytes.size() / 2);
        fs::remove(from);
    }

private:
    fs::path root_;
};

// Creates the parent folder too, so writing into Library also makes Library exist. An existing
// file is overwritten.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string readWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FileRepositoryTest : public ::testing::Test {
protected:
    // Declaration order matters: the manager takes its root from data and the repository is built
    // on the manager, so each must be constructed after the one it uses and destroyed before it.
    testing::TempDir data;
    RootedFileManager fileManager{data.path()};
    FileRepository repository{fileManager};
    // Only a path; the folder does not exist until a test or a move creates it.
    fs::path library = data / "Library";
};

TEST_F(FileRepositoryTest, PathsAreInsideTheLibraryFolder) {
    EXPECT_EQ(repository.libraryDirectory(), library);
    EXPECT_EQ(repository.fullPath("inpainting.ptl"), library / "inpainting.ptl");
    EXPECT_FALSE(repository.fileExists("inpainting.ptl"));
    writeFile(library / "inpainting.ptl", "model");
    EXPECT_TRUE(repository.fileExists("inpainting.ptl"));
    EXPECT_FALSE(repository.fileExists("other.ptl"));
}

TEST_F(FileRepositoryTest, WithoutALibraryFolderExistsIsFalseAndTheRestFail) {
    writeFile(library / "inpainting.ptl", "model");
    writeFile(data / "download", "new");
    // The files written above are still on disk, so the false below comes from the failed folder
    // lookup and not from an absent file.
    fileManager.missing = true;
    EXPECT_FALSE(repository.fileExists("inpainting.ptl"));
    EXPECT_THROW(repository.libraryDirectory(), fs::filesystem_error);
    EXPECT_THROW(repository.fullPath("inpainting.ptl"), fs::filesystem_error);
    EXPECT_THROW(concurrency::syncWait(repository.moveFile(data / "download", "inpainting.ptl")),
                 fs::filesystem_error);
    // The failed move must leave the download where it was, so it can be tried again.
    EXPECT_TRUE(fs::exists(data / "download"));
}

TEST_F(FileRepositoryTest, MoveLandsInTheLibraryFolderMadeOnFirstUse) {
    ASSERT_FALSE(fs::exists(library));
    writeFile(data / "download", "model bytes");
    concurrency::syncWait(repository.moveFile(data / "download", "inpainting.ptl"));
    EXPECT_FALSE(fs::exists(data / "download"));
    std::ifstream in(library / "inpainting.ptl");
    std::string contents;
    std::getline(in, contents);
    EXPECT_EQ(contents, "model bytes");
}

TEST_F(FileRepositoryTest, MoveNeverReplacesAFileAndMissingSourcesFail) {
    writeFile(library / "inpainting.ptl", "kept");
    writeFile(data / "download", "new");
    // A try block is used because the error code matters too: a bare EXPECT_THROW would also
    // accept a filesystem_error raised for another reason.
    try {
        concurrency::syncWait(repository.moveFile(data / "download", "inpainting.ptl"));
        ADD_FAILURE() << "moved onto an existing file";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    EXPECT_TRUE(fs::exists(data / "download"));
    std::ifstream in(library / "inpainting.ptl");
    std::string contents;
    std::getline(in, contents);
    EXPECT_EQ(contents, "kept");

    EXPECT_THROW(concurrency::syncWait(repository.moveFile(data / "absent", "other.ptl")),
                 fs::filesystem_error);
}

TEST_F(FileRepositoryTest, AMoveThatCopiesShowsItsTargetOnlyWhole) {
    writeFile(data / "download", "the whole model");
    // Runs inside the move, so the repository must be able to answer fileExists while its own move
    // is still under way.
    fileManager.midwayThroughCopy = [&] {
        EXPECT_FALSE(repository.fileExists("inpainting.ptl")) << "half a file stands at the target";
    };
    concurrency::syncWait(repository.moveFile(data / "download", "inpainting.ptl"));
    EXPECT_EQ(readWholeFile(library / "inpainting.ptl"), "the whole model");
    EXPECT_FALSE(fs::exists(data / "download"));
    // Directory iteration includes dot files, so a leftover temporary copy would make the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(library), {}), 1) << "nothing hidden is left";

    // A copy cut off half-way leaves nothing at the target, so the next move can still land.
    writeFile(data / "download", "another model");
    fileManager.midwayThroughCopy = [] {
        throw fs::filesystem_error("interrupted", std::make_error_code(std::errc::io_error));
    };
    EXPECT_THROW(concurrency::syncWait(repository.moveFile(data / "download", "other.ptl")),
                 fs::filesystem_error);
    // Checks the final name only; whether a partial copy remains under another name is not
    // asserted.
    EXPECT_FALSE(repository.fileExists("other.ptl"));
}

} // namespace
} // namespace vx
