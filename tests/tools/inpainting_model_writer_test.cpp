// The fill's writer over TorchScript kept in stage files: a stage it cannot read, and a compiler
// error traced back to the stage file and line it comes from.
#include "tests/support/temp_dir.h"
#include "tools/inpainting_model/lite_model_writer.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace vx {
namespace {

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read straight after. Binary mode keeps the newlines as given.
void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Returns the message of a runtime_error; an exception of another type passes through and fails
// the test. The text for no error contains no stage name, so the searches below fail on it too.
std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(InpaintingModelWriter, NamesAStageItCannotRead) {
    testing::TempDir folder;
    writeText(folder / "first.py", "def one(self) -> int:\n    return 1\n");
    writeText(folder / "empty.py", "");
    // The first name is never written and the second exists without text. A readable stage comes
    // before either one, so the message has to pick out the bad file.
    for (const char* bad : {"absent.py", "empty.py"}) {
        SCOPED_TRACE(bad);
        const std::string message = failureOf([&] {
            tools::readModelSource({folder / "first.py", folder / bad});
        });
        EXPECT_NE(message.find(bad), std::string::npos) << message;
    }
}

TEST(InpaintingModelWriter, TracesACompilerErrorToItsStageFileAndLine) {
    testing::TempDir folder;
    writeText(folder / "first.py", "# A helper.\ndef one(self) -> int:\n    return 1\n");
    writeText(folder / "second.py",
              "def forward(self, x: Tensor) -> Tensor:\n    return x * self.one() * undefined\n");
    const std::string message = failureOf([&] {
        tools::writeLiteModelFromFiles("Broken", {folder / "first.py", folder / "second.py"},
                                       (folder / "broken.ptl").string());
    });
    EXPECT_NE(message.find("second.py:2"), std::string::npos) << message;
    // A failed compile must not leave a model file behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "broken.ptl"));
}

TEST(InpaintingModelWriter, CompilesTheStagesOfBothFills) {
    testing::TempDir folder;
    EXPECT_NO_THROW(tools::writeLiteModelFromFiles("ClassicalFill", tools::defaultFillFiles(),
                                                   (folder / "fill.ptl").string()));
    EXPECT_NO_THROW(tools::writeLiteModelFromFiles("PushPull", tools::pushPullFillFiles(),
                                                   (folder / "push_pull.ptl").string()));
}

} // namespace
} // namespace vx
