// The app stopped with SIGTERM or SIGINT while it keeps an unsaved 4032 × 3024 result: a real
// process (stop_after_home_app.cpp) sent to the background as Home does, then stopped at moments
// drawn from a seeded generator across the write. Each time it must exit 0, and the next start
// must find the result whole. (The sanitizer build uses a smaller result: stop_after_home.h.)
#include "pipeline/storage/file_pending_result_store.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "platform/foundation/file_manager.h"
#include "tests/editing/result/stop_after_home.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Only a hung process reaches these; the background time is 30 s.
constexpr auto kStartTimeout = 120s * stop_after_home::kSlowdown;
constexpr auto kExitTimeout = 60s * stop_after_home::kSlowdown;

// The app, started with its stdout on a pipe; it writes a line at each step it reaches.
class App {
public:
    App(const fs::path& folder, bool home) : process_(arguments(folder, home)) {}

    // Waits for the line `line`; false when the process ends or goes quiet first.
    bool waitFor(const std::string& line, std::chrono::seconds timeout) {
        return process_.waitForLine(line, timeout);
    }
    bool has(const std::string& line) const { return process_.hasLine(line); }

    void signal(int number) { process_.signal(number); }

    // The exit status once the process has ended by itself within `timeout`; -1 when it had to
    // be killed, -2 when a signal ended it.
    int exitStatus(std::chrono::seconds timeout) {
        const std::optional<int> status = process_.waitForExit(timeout);
        if (!status)
            return -1;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -2;
    }

private:
    static std::vector<std::string> arguments(const fs::path& folder, bool home) {
        std::vector<std::string> all = {VX_STOP_AFTER_HOME_APP, folder.string()};
        if (home)
            all.push_back("home");
        return all;
    }

    vx::testing::ChildProcess process_;
};

// What the next start finds in `folder`: nothing, or the result (checked whole).
std::optional<vx::PendingResult> nextStart(const fs::path& folder) {
    concurrency::MainExecutor::shared().bindToCurrentThread();
    auto store = std::make_shared<vx::FilePendingResultStore>(
        folder / vx::FilePendingResultStore::kDirectoryName, [] { return foundation::Date::now(); },
        foundation::FileManager::defaultManager());
    return concurrency::runOnMain([store] { return store->loadPending(); });
}

// The result as kept: its size, and its colour step in every band across, at two heights.
void expectWhole(const vx::PendingResult& kept, const std::string& trial) {
    EXPECT_EQ(kept.photoId, "photo-1") << trial;
    ASSERT_EQ(kept.image.extent(),
              cg::CGRect(0, 0, stop_after_home::kWidth, stop_after_home::kHeight))
        << trial;
    // One row rendered per height: each render of the kept file decodes it.
    for (double y : {40.0, double(stop_after_home::kHeight) - 44}) {
        auto row =
            ci::CIContext().createCGImage(kept.image, {0, y, double(stop_after_home::kWidth), 1},
                                          ci::CIFormat::RGBA8, cg::CGColorSpace::sRGB());
        ASSERT_TRUE(row) << trial;
        for (std::size_t x = stop_after_home::kBand / 2; x < stop_after_home::kWidth;
             x += stop_after_home::kBand) {
            const std::uint8_t* p = row->row(0) + 4 * x;
            EXPECT_NEAR(p[0], stop_after_home::redAt(x), 4) << trial << " at " << x << ", " << y;
            EXPECT_NEAR(p[1], 90, 4) << trial << " at " << x << ", " << y;
            EXPECT_NEAR(p[2], 160, 4) << trial << " at " << x << ", " << y;
        }
    }
}

class StopAfterHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ci::heifEncoderAvailable())
            GTEST_SKIP() << "no HEIF encoder on this machine";
    }
};

TEST_F(StopAfterHomeTest, AStopDuringTheWriteAfterHomeExitsZeroWithTheResultWhole) {
    // How long the write takes here, from a run left to finish it: the stops fall across it.
    Clock::duration write{};
    {
        vx::testing::TempDir folder;
        App app(folder.path(), true);
        ASSERT_TRUE(app.waitFor("home", kStartTimeout));
        const auto home = Clock::now();
        ASSERT_TRUE(app.waitFor("kept", kStartTimeout));
        write = Clock::now() - home;
        app.signal(SIGTERM);
        ASSERT_EQ(app.exitStatus(kExitTimeout), 0);
        auto kept = nextStart(folder.path());
        ASSERT_TRUE(kept);
        expectWhole(*kept, "the run left to finish");
    }

    std::mt19937 random(25);
    std::uniform_int_distribution<long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(write).count() * 6 / 5);
    for (int trial = 0; trial < stop_after_home::kTrials; ++trial) {
        const auto after = std::chrono::microseconds(moment(random));
        const int number = trial % 4 == 3 ? SIGINT : SIGTERM;
        const std::string name = "trial " + std::to_string(trial) + ": " +
                                 (number == SIGINT ? "SIGINT " : "SIGTERM ") +
                                 std::to_string(after.count() / 1000) + " ms after Home";
        SCOPED_TRACE(name);
        vx::testing::TempDir folder;
        App app(folder.path(), true);
        ASSERT_TRUE(app.waitFor("home", kStartTimeout));
        // The moment is the test's subject, drawn across the write; nothing is waited for here.
        std::this_thread::sleep_for(after);
        const bool keptBefore = app.has("kept");
        app.signal(number);
        ASSERT_EQ(app.exitStatus(kExitTimeout), 0) << "stopped within the background time";
        EXPECT_TRUE(app.has("kept")) << "the write ran to its end before the exit";
        EXPECT_FALSE(app.has("failed"));
        auto kept = nextStart(folder.path());
        ASSERT_TRUE(kept) << (keptBefore ? "written before the stop" : "stopped during the write");
        expectWhole(*kept, name);
    }
}

// Stopped in the foreground, the app goes to the background first, as leaving it does; a stop
// once the result is kept ends without writing it again.
TEST_F(StopAfterHomeTest, AStopInTheForegroundLeavesItFirstAndOneInTheBackgroundWritesNoMore) {
    {
        vx::testing::TempDir folder;
        App app(folder.path(), false);
        ASSERT_TRUE(app.waitFor("ready", kStartTimeout));
        app.signal(SIGTERM);
        ASSERT_EQ(app.exitStatus(kExitTimeout), 0);
        EXPECT_TRUE(app.has("kept"));
        auto kept = nextStart(folder.path());
        ASSERT_TRUE(kept);
        expectWhole(*kept, "stopped in the foreground");
    }
    {
        vx::testing::TempDir folder;
        App app(folder.path(), true);
        ASSERT_TRUE(app.waitFor("kept", kStartTimeout));
        fs::remove_all(folder.path() / vx::FilePendingResultStore::kDirectoryName);
        // Kept already: leaving the foreground again is not asked, nothing more is written.
        app.signal(SIGINT);
        ASSERT_EQ(app.exitStatus(kExitTimeout), 0);
        EXPECT_FALSE(nextStart(folder.path()));
    }
}

} // namespace
