/*
 * Files are written, replaced and renamed inside a temporary folder, and the tests check what is
 * on disk after each success and each refusal. The fixture supplies the folder, and the helpers
 * turn text into bytes, read a file back, count a folder's entries and match an error code. The
 * checks cover visible results only; whether data survives a power cut is not tested.
 */
#include "platform/foundation/durable_file.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace foundation {
namespace {

namespace fs = std::filesystem;

// The span points into the string and owns nothing. Passing bytesOf("new") straight to a call
// works because the temporary string lives until the call ends; storing the result would leave it
// dangling.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t entriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Only a filesystem_error with the expected code counts. A call that returns normally gives false,
// and any other exception escapes and fails the test.
bool failsWith(std::errc expected, const std::function<void()>& call) {
    try {
        call();
    } catch (const fs::filesystem_error& error) {
        return error.code() == expected;
    }
    return false;
}

class DurableFileTest : public ::testing::Test {
protected:
    vx::testing::TempDir dir;
};

TEST_F(DurableFileTest, WritesReplaceOrRefuseWhatIsThere) {
    const std::string old = "old contents that are longer";
    writeFileDurably(dir / "file", bytesOf(old));
    EXPECT_EQ(fileText(dir / "file"), old);

    EXPECT_TRUE(failsWith(std::errc::file_exists,
                          [&] { writeFileDurably(dir / "file", bytesOf("new"), true); }));
    EXPECT_EQ(fileText(dir / "file"), old) << "an exclusive write must not touch the file";

    // The new text is shorter than the old one, so leftover bytes would show up if the file were
    // not cut to length.
    writeFileDurably(dir / "file", bytesOf("new"));
    EXPECT_EQ(fileText(dir / "file"), "new") << "a rewrite truncates";

    replaceFileDurably(dir / "file", bytesOf("replaced"));
    EXPECT_EQ(fileText(dir / "file"), "replaced");
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "no temporary file stays behind";

    // The parent folder is not created on the way; its absence is reported to the caller.
    EXPECT_TRUE(failsWith(std::errc::no_such_file_or_directory,
                          [&] { replaceFileDurably(dir / "missing" / "file", bytesOf("x")); }));
    EXPECT_TRUE(
        failsWith(std::errc::no_such_file_or_directory, [&] { syncDirectory(dir / "missing"); }));
}

TEST_F(DurableFileTest, RenameReplacesOnlyWhenAsked) {
    struct Case {
        const char* name;
        bool targetExists;
        bool replace;
        bool moves;
    };
    for (const Case c :
         {Case{"toAFreeName", false, false, true}, Case{"ontoAFileRefused", true, false, false},
          Case{"ontoAFileReplacing", true, true, true}}) {
        SCOPED_TRACE(c.name);
        fs::create_directories(dir / c.name / "into");
        const fs::path from = dir / c.name / "from";
        // The target sits in a folder of its own, so each rename moves an entry between two
        // directories and not just within one.
        const fs::path to = dir / c.name / "into" / "to";
        writeFileDurably(from, bytesOf("source"));
        if (c.targetExists)
            writeFileDurably(to, bytesOf("target"));
        if (c.moves) {
            renameDurably(from, to, c.replace);
            EXPECT_FALSE(fs::exists(from));
            EXPECT_EQ(fileText(to), "source");
        } else {
            // A refused rename must leave both sides alone, so source and target are both read
            // back afterwards.
            EXPECT_TRUE(failsWith(std::errc::file_exists, [&] { renameDurably(from, to, false); }));
            EXPECT_EQ(fileText(from), "source");
            EXPECT_EQ(fileText(to), "target");
        }
    }
    // A folder moves with what it holds.
    fs::create_directories(dir / "folder");
    writeFileDurably(dir / "folder" / "inside", bytesOf("kept"));
    renameDurably(dir / "folder", dir / "moved", false);
    EXPECT_EQ(fileText(dir / "moved" / "inside"), "kept");
}

} // namespace
} // namespace foundation
