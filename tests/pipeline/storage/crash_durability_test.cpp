// Kills a process that is saving pending results and library photos at varied points, and checks
// after each kill that what it saved is there whole: the old pending result or the new one, and
// no library row without its file.
#include "pipeline/storage/file_pending_result_store.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "platform/photos/image_manager.h"
#include "platform/photos/photo_library.h"
#include "tests/pipeline/storage/crash_writer.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTrials = 32;
// Only a hung writer reaches these.
constexpr auto kFirstLineTimeout = std::chrono::seconds(60);
constexpr auto kLineTimeout = std::chrono::seconds(20);

// The writer, started with its stdout on a pipe.
class Writer {
public:
    Writer(const fs::path& folder, long first, const std::string& killPoint) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> arguments = {VX_CRASH_WRITER, folder.string(),
                                              std::to_string(first)};
        if (!killPoint.empty())
            arguments.push_back(killPoint);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string& program = arguments.front();
        const int error =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        if (error != 0) {
            ::close(out_);
            throw std::runtime_error("cannot start " + program);
        }
    }
    ~Writer() {
        if (pid_ > 0)
            kill();
        ::close(out_);
    }

    // Waits until `count` lines have come in all; false when the writer ends or goes quiet.
    bool waitForLines(std::size_t count, std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (lines_.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{out_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || !readSome())
                return false;
        }
        return true;
    }

    // Waits until the writer has closed its output (it has ended); false when it goes on.
    bool waitForEnd(std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{out_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                return false;
            if (ready < 0 || !readSome())
                return true;
        }
    }

    // Kills the writer with SIGKILL (unless it is dead already) and reaps it; true when it ended
    // by SIGKILL, not on its own.
    bool kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        // Lines written before the kill tell of writes that returned: read them all.
        while (readSome()) {
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // The round numbers of the lines starting with `what`, in order.
    std::vector<long> rounds(const std::string& what) const {
        std::vector<long> out;
        for (const auto& line : lines_)
            if (line.rfind(what + " ", 0) == 0)
                out.push_back(std::stol(line.substr(what.size() + 1)));
        return out;
    }
    std::size_t lineCount() const { return lines_.size(); }

private:
    bool readSome() {
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            lines_.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

// The blue of the pixel in the middle of the image, as an 8-bit sRGB value.
int middleBlue(const ci::CIImage& image) {
    const cg::CGRect extent = image.extent();
    auto bitmap = ci::CIContext().createCGImage(image, {extent.midX(), extent.midY(), 1, 1},
                                                ci::CIFormat::RGBA8, cg::CGColorSpace::sRGB());
    return bitmap ? bitmap->row(0)[2] : -1;
}

// The bytes of an asset's version, or nothing.
std::optional<std::vector<std::uint8_t>> versionData(const ph::PHAsset& asset,
                                                     ph::PHImageRequestOptionsVersion version) {
    ph::PHImageRequestOptions options;
    options.version = version;
    std::promise<std::optional<std::vector<std::uint8_t>>> promise;
    auto future = promise.get_future();
    ph::PHImageManager::defaultManager().requestImageDataAndOrientation(
        asset, options,
        [&](std::optional<std::vector<std::uint8_t>> data, std::string, ph::PHImageOrientation,
            const ph::PHImageRequestInfo&) { promise.set_value(std::move(data)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

TEST(CrashDurabilityTest, AKilledWriterLeavesTheOldOrTheNewResultWholeAndNoRowWithoutItsFile) {
    vx::testing::TempDir dir;
    std::mt19937 random(20240303);
    long lastPending = -1;  // the newest pending result a writer reported saved
    std::size_t photos = 0; // photos reported added, over all writers
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const long first = 1000L * (trial + 1);
        // The first writer is killed after it has saved something, so that there is an old
        // result from then on. Later ones are killed from outside after a varied time, or kill
        // themselves before a given file operation of the store or at a given step of a library
        // change (what a timed kill would hit only by luck).
        const int kind = trial == 0 ? 0 : trial % 3;
        const int index = trial / 3;
        std::string killPoint;
        if (kind == 1)
            killPoint = "store:" + std::to_string(1 + (index * 7) % 27);
        else if (kind == 2)
            killPoint =
                "library:" + std::to_string(index % 4) + ":" + std::to_string(1 + index % 5);
        SCOPED_TRACE("kill point " + (killPoint.empty() ? std::string("timed") : killPoint));
        Writer writer(dir.path(), first, killPoint);
        if (killPoint.empty()) {
            const std::size_t warmUp = 1 + static_cast<std::size_t>(index % 3);
            ASSERT_TRUE(writer.waitForLines(1, kFirstLineTimeout)) << "the writer never saved";
            const auto firstLine = Clock::now();
            ASSERT_TRUE(writer.waitForLines(warmUp + 1, kLineTimeout)) << "the writer went quiet";
            const auto perLine = (Clock::now() - firstLine) / static_cast<int>(warmUp);
            std::uniform_int_distribution<long> delay(
                0, std::chrono::duration_cast<std::chrono::microseconds>(perLine * 3).count());
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        } else {
            ASSERT_TRUE(writer.waitForEnd(kFirstLineTimeout)) << "the kill point was never reached";
        }
        ASSERT_TRUE(writer.kill()) << "the writer ended on its own";

        const std::vector<long> saved = writer.rounds("pending");
        // The newest result reported saved, and the one that may have been under way.
        const long newest = saved.empty() ? lastPending : saved.back();
        const long underWay = saved.empty() ? first : saved.back() + 1;
        photos += writer.rounds("photo").size();

        {
            FilePendingResultStore store(
                dir / FilePendingResultStore::kDirectoryName,
                [] { return foundation::Date::now(); }, foundation::FileManager::defaultManager());
            const std::optional<PendingResult> loaded = concurrency::syncWait(store.loadPending());
            ASSERT_TRUE(loaded) << "neither the old result nor the new one loads";
            ASSERT_EQ(loaded->photoId.rfind("photo-", 0), 0u) << loaded->photoId;
            const long round = std::stol(loaded->photoId.substr(6));
            EXPECT_TRUE(round == newest || round == underWay)
                << "loaded " << round << " after " << newest << " was reported saved";
            EXPECT_EQ(loaded->image.extent(),
                      (cg::CGRect{0, 0, crash_writer::kWidth, crash_writer::kHeight}));
            EXPECT_NEAR(middleBlue(loaded->image), crash_writer::blueOf(round), 6)
                << "the image is not the one of its manifest";
            EXPECT_EQ(loaded->metadata.value("round", -1L), round);
            lastPending = round;
        }

        ph::PHPhotoLibrary library(dir / "PhotoLibrary");
        ASSERT_FALSE(library.unavailableReason()) << library.unavailableReason()->what();
        const auto assets = library.fetchAllAssets();
        EXPECT_GE(assets.count(), photos) << "a photo reported added is gone";
        for (const ph::PHAsset& asset : assets) {
            for (auto version : {ph::PHImageRequestOptionsVersion::current,
                                 ph::PHImageRequestOptionsVersion::original}) {
                const auto data = versionData(asset, version);
                ASSERT_TRUE(data) << asset.localIdentifier() << " has a row but no file";
                EXPECT_TRUE(ci::CIImage::fromData(*data))
                    << asset.localIdentifier() << "'s file is damaged";
            }
        }
        if (::testing::Test::HasFailure())
            return;
    }
}

} // namespace
} // namespace vx
