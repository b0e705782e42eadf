// Kills a process that is saving pending results and library photos at varied points, and checks
// after each kill that what it saved is there whole: the old pending result or the new one, and
// no library row without its file.
#include "pipeline/storage/file_pending_result_store.h"
#include "platform/concurrency/task_handle.h"
#include "platform/coreimage/ci_context.h"
#include "platform/photos/image_manager.h"
#include "platform/photos/photo_library.h"
#include "tests/pipeline/storage/crash_writer.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace vx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTrials = 32;
// Only a hung writer reaches these.
constexpr auto kFirstLineTimeout = std::chrono::seconds(60);
constexpr auto kLineTimeout = std::chrono::seconds(20);

// The writer, started with its stdout on a pipe; each line tells of one write that returned.
class Writer {
public:
    Writer(const fs::path& folder, long first, const std::string& killPoint)
        : process_(arguments(folder, first, killPoint)) {}

    // Waits until `count` lines have come in all; false when the writer ends or goes quiet.
    bool waitForLines(std::size_t count, std::chrono::seconds timeout) {
        return process_.waitForLines(count, timeout);
    }
    // Waits until the writer has closed its output (it has ended); false when it goes on.
    bool waitForEnd(std::chrono::seconds timeout) { return process_.waitForEndOfOutput(timeout); }
    // Kills the writer with SIGKILL (unless it is dead already) and reaps it; true when it ended
    // by SIGKILL, not on its own.
    bool kill() {
        const int status = process_.kill();
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // The round numbers of the lines starting with `what`, in order.
    std::vector<long> rounds(const std::string& what) const {
        std::vector<long> out;
        for (const auto& line : process_.lines())
            if (line.rfind(what + " ", 0) == 0)
                out.push_back(std::stol(line.substr(what.size() + 1)));
        return out;
    }
    std::size_t lineCount() const { return process_.lines().size(); }

private:
    static std::vector<std::string> arguments(const fs::path& folder, long first,
                                              const std::string& killPoint) {
        std::vector<std::string> all = {VX_CRASH_WRITER, folder.string(), std::to_string(first)};
        if (!killPoint.empty())
            all.push_back(killPoint);
        return all;
    }

    vx::testing::ChildProcess process_;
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
