// Imports run as processes: the import tool's exit status and what it names, and imports killed
// part way, after which every photo is whole or absent and nothing is left behind.
#include "platform/coreimage/ci_context.h"
#include "platform/photos/photo_import.h"
#include "tests/platform/photos/photos_test_support.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace photos_test;
namespace fs = std::filesystem;

struct Finished {
    int status = 0; // as waitpid gives it
    std::string output;
};

// Runs `arguments` with stdout and stderr on one pipe, until it ends.
Finished runToTheEnd(std::vector<std::string> arguments) {
    vx::testing::ChildProcess process(std::move(arguments),
                                      vx::testing::ChildProcess::Output::standardOutputAndError);
    Finished finished;
    finished.status = process.waitForExit();
    finished.output = process.output();
    return finished;
}

Bytes photoOfShade(double shade) {
    auto image = ci::CIImage::constantColor(ci::CIColor(shade, 0.5, 0.25)).cropped({0, 0, 8, 6});
    return ci::CIContext().encodePNG(image, cg::CGColorSpace::sRGB());
}

class ImportProcessTest : public LibraryTest {
protected:
    fs::path source() const { return dir_ / "source"; }
};

TEST_F(ImportProcessTest, ToolExitsNonZeroNamingEveryFileNotImported) {
    Bytes broken = photoOfShade(0.5);
    broken.resize(broken.size() / 2);
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Bytes>> files;
        bool succeeds;
        std::vector<const char*> named; // the files it names as not imported
    };
    const std::vector<Case> cases = {
        {"all imported", {{"a.png", photoOfShade(0.1)}, {".hidden.png", textBytes()}}, true, {}},
        {"one does not decode",
         {{"a.png", photoOfShade(0.1)}, {"broken.png", broken}},
         false,
         {"broken.png"}},
        {"every file skipped",
         {{"notes.txt", textBytes()}, {"broken.png", broken}},
         false,
         {"broken.png", "notes.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source());
        fs::create_directories(source());
        for (const auto& [name, data] : c.files)
            writeFile(source() / name, data);
        auto finished = runToTheEnd(
            {VX_PHOTOS_IMPORT, "--library", libraryFolder().string(), source().string()});
        ASSERT_TRUE(WIFEXITED(finished.status)) << finished.output;
        EXPECT_EQ(WEXITSTATUS(finished.status) == 0, c.succeeds) << finished.output;
        const auto list = finished.output.find("not imported:");
        EXPECT_EQ(list != std::string::npos, !c.named.empty()) << finished.output;
        for (const char* name : c.named)
            EXPECT_NE(finished.output.find("  " + (source() / name).string() + "\n", list),
                      std::string::npos)
                << name << " in " << finished.output;
    }
}

// Where an import is killed: the k-th time a change reaches a step.
struct Kill {
    ph::PHChangeStep step;
    int k;
};

class KilledImportTest : public ImportProcessTest, public ::testing::WithParamInterface<Kill> {};

TEST_P(KilledImportTest, EveryPhotoIsWholeOrAbsentAndNothingIsLeftBehind) {
    const std::vector<Bytes> photos = {photoOfShade(0.1), photoOfShade(0.3), photoOfShade(0.5),
                                       photoOfShade(0.7)};
    fs::create_directories(source());
    for (std::size_t i = 0; i < photos.size(); ++i)
        writeFile(source() / ("photo-" + std::to_string(i) + ".png"), photos[i]);
    library_.reset();
    auto finished =
        runToTheEnd({VX_IMPORT_KILLER, libraryFolder().string(), source().string(),
                     std::to_string(int(GetParam().step)), std::to_string(GetParam().k)});
    ASSERT_TRUE(WIFSIGNALED(finished.status) && WTERMSIG(finished.status) == SIGKILL)
        << finished.output;

    reopen();
    grantAll();
    // The photos before the killed one are in, whole; the killed one and those after are not.
    const std::size_t committed = std::size_t(GetParam().k - 1);
    auto assets = library_->fetchAllAssets();
    ASSERT_EQ(assets.count(), committed);
    for (std::size_t i = 0; i < committed; ++i) {
        EXPECT_EQ(assets.objectAtIndex(i).originalFilename(),
                  "photo-" + std::to_string(i) + ".png");
        EXPECT_EQ(requestImage(assets.objectAtIndex(i)).data, photos[i]);
    }
    EXPECT_EQ(filesIn(libraryFolder() / "Originals").size(), committed);
    EXPECT_TRUE(filesIn(libraryFolder() / "Temp").empty());
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, KilledImportTest,
                         ::testing::Values(Kill{ph::PHChangeStep::afterStaging, 1},
                                           Kill{ph::PHChangeStep::afterDatabaseWrites, 2},
                                           Kill{ph::PHChangeStep::afterFileMove, 3},
                                           Kill{ph::PHChangeStep::beforeCommit, 4}));

} // namespace
