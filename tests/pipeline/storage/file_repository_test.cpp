#include "pipeline/storage/file_repository.h"
#include "platform/concurrency/task_handle.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <system_error>

namespace vx {
namespace {

namespace fs = std::filesystem;

// The platform's file manager over a temporary data folder, or with none to be found.
class RootedFileManager final : public foundation::FileManager {
public:
    explicit RootedFileManager(fs::path root) : root_(std::move(root)) {}
    bool missing = false;
    fs::path dataDirectory() const override {
        if (missing)
            throw fs::filesystem_error("no home folder",
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        return root_;
    }

private:
    fs::path root_;
};

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

class FileRepositoryTest : public ::testing::Test {
protected:
    testing::TempDir data;
    RootedFileManager fileManager{data.path()};
    FileRepository repository{fileManager};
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
    fileManager.missing = true;
    EXPECT_FALSE(repository.fileExists("inpainting.ptl"));
    EXPECT_THROW(repository.libraryDirectory(), fs::filesystem_error);
    EXPECT_THROW(repository.fullPath("inpainting.ptl"), fs::filesystem_error);
    EXPECT_THROW(concurrency::syncWait(repository.moveFile(data / "download", "inpainting.ptl")),
                 fs::filesystem_error);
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

} // namespace
} // namespace vx
