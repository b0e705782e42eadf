// The person search's table of thresholds as the model writer reads it: every kind of value, and
// a clear error naming the line of what it cannot read.
#include "tools/default_models/yolact_model_writer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using vx::tools::SourceConstant;

// Writes the text to a file in the temporary directory and returns its path; the caller removes
// the file.
fs::path writtenTable(const std::string& name, const std::string& text) {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // tables.
    const fs::path file =
        fs::temp_directory_path() / ("vx-thresholds-" + std::to_string(::getpid()) + "-" + name);
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
    // closed before anyone reads the file.
    std::ofstream(file) << text;
    return file;
}

TEST(PersonThresholdsTest, ReadsIntegersFloatsAndListsInOrderPastComments) {
    const fs::path table = writtenTable("good.py", "# A table.\n"
                                                   "\n"
                                                   "FACE_SCORE = 0.6  # a face from here\n"
                                                   "  MIN_CELLS=12\n"
                                                   "HELD_FLOOR = -1.5e0\n"
                                                   "OUTLINE_SCALES = [1.25, 1.5, 2]\n");
    const std::vector<SourceConstant> read = vx::tools::readThresholds(table);
    fs::remove(table);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0].name, "FACE_SCORE");
    EXPECT_EQ(std::get<double>(read[0].value), 0.6);
    EXPECT_EQ(read[1].name, "MIN_CELLS");
    // The variant's type is checked along with its value: std::get throws if 12 was held as a
    // double.
    EXPECT_EQ(std::get<std::int64_t>(read[1].value), 12);
    EXPECT_EQ(std::get<double>(read[2].value), -1.5);
    // Inside a list the whole number 2 is a double like its neighbours.
    EXPECT_EQ(std::get<std::vector<double>>(read[3].value), (std::vector<double>{1.25, 1.5, 2}));
}

TEST(PersonThresholdsTest, ALineItCannotReadFailsWithItsFileAndLine) {
    // In turn: no equals sign, a lower-case name, no value, text after the number, a list element
    // that is no number, and no name.
    const struct {
        const char* line;
    } cases[] = {{"FACE_SCORE 0.6"},    {"face_score = 0.6"},   {"FACE_SCORE = "},
                 {"FACE_SCORE = 0.6x"}, {"SCALES = [1.25, a]"}, {"= 3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const fs::path table =
            writtenTable("bad.py", "# A table.\nMIN_CELLS = 12\n" + std::string(c.line) + "\n");
        try {
            (void)vx::tools::readThresholds(table);
            // ADD_FAILURE does not leave the test, so the file is still removed and the remaining
            // cases run.
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(table.string() + ":3"), std::string::npos)
                << error.what();
        }
        fs::remove(table);
    }
    EXPECT_THROW((void)vx::tools::readThresholds("/nonexistent/thresholds.py"), std::runtime_error);
}

} // namespace
