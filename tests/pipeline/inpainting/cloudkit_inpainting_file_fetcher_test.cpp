/*
 * Runs the model file fetcher against test containers and a temporary data folder, checking when
 * it answers from the file, when callers share a download and what gets logged. A typical test
 * publishes a record, builds a fetcher with its name and digest, and waits on the returned task.
 * Downloads run on the shared worker pool, so timing is forced in two ways: a gate in the file
 * manager's beforeMove hook holds a download at its last step, and PoolBlocker keeps one from
 * starting. Either has to be opened before a test waits for the held task, or the wait would never
 * end.
 */
#include "pipeline/inpainting/cloudkit_inpainting_file_fetcher.h"
#include "platform/cloudkit/error.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/worker_pool.h"
#include "services/general_error.h"
#include "tests/pipeline/inpainting/device_fixtures.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace vx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Event = testing::RecordingEventLogger::Event;
namespace fs = std::filesystem;

// Expected when a non-quiet call joins a download that is already running. Quiet calls don't log
// it, nor does the call that starts the download.
const Event kErasingBeforeDownload{"erasing_before_inpainting_download", std::nullopt};

// Puts the message in as given, so callers must pass it already cut to the logged length.
Event downloadFailed(const std::string& message) {
    return {"inpainting_download_failed", AnalyticsParameters{{"error_message", message}}};
}

// Occupies every thread of the shared pool until released, so that a spawned download has not
// started yet while the test arranges what it needs.
class PoolBlocker {
public:
    // Posts one waiting job per pool thread and returns only when all of them have arrived. From
    // then on no thread is free, and a download posted later stays queued.
    PoolBlocker() {
        const auto threads = int(concurrency::WorkerPool::shared().threadCount());
        for (int i = 0; i < threads; ++i)
            concurrency::WorkerPool::shared().post([gate = gate_] { gate->wait(); });
        gate_->awaitArrivals(threads);
    }
    // Opens the gate even if a test leaves early, so the shared pool isn't left blocked for later
    // tests. Calling release beforehand is fine: the gate is then simply opened twice.
    ~PoolBlocker() { release(); }
    void release() { gate_->open(); }

private:
    // Shared with the jobs: they may still be leaving `wait` when the blocker is gone.
    std::shared_ptr<testing::Gate> gate_ = std::make_shared<testing::Gate>();
};

class FetcherTest : public ::testing::Test {
protected:
    // The containers are shared between tests, which is why records are given unique names.
    void SetUp() override { containers = &testing::TestContainers::shared(); }

    // Fetchers made in one test share the file repository and the event log, so their events add
    // up in one list.
    std::shared_ptr<CloudKitInpaintingFileFetcher> makeFetcher(ModelDownloadSettings settings) {
        return std::make_shared<CloudKitInpaintingFileFetcher>(files, events, std::move(settings));
    }
    // A fetcher for a new record holding `bytes`, with their digest.
    std::shared_ptr<CloudKitInpaintingFileFetcher> fetcherServing(const std::string& bytes) {
        const std::string record = testing::uniqueRecordName();
        // The digest comes from the write itself, so it belongs to exactly these bytes and the
        // download passes the check.
        const std::string digest = containers->writeAssetRecord(record, bytes);
        return makeFetcher(testing::testSettings(record, digest));
    }

    fs::path modelPath() const { return data / "Library" / "inpainting.ptl"; }
    bool modelExists() const { return fs::exists(modelPath()); }
    std::string model() const { return testing::readFile(modelPath()); }

    // Waits for the task and turns its outcome into a value: null for success, otherwise the
    // exception. Keeping the pointer lets a test check that two waiters got the very same error.
    std::exception_ptr failureOf(const concurrency::TaskHandle<void>& task) {
        try {
            task.blockingGet();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    testing::TestContainers* containers = nullptr;
    testing::TempDir data;
    // Hooks set on this manager capture a test's local gates by reference, so a test must wait for
    // its downloads to end before it returns.
    testing::TestFileManager fileManager{data.path()};
    std::shared_ptr<FileRepository> files = std::make_shared<FileRepository>(fileManager);
    std::shared_ptr<testing::RecordingEventLogger> events =
        std::make_shared<testing::RecordingEventLogger>();
};

TEST_F(FetcherTest, APresentFileAnswersAtOnceAndSilently) {
    fs::create_directories(modelPath().parent_path());
    // The unnamed stream closes at the end of the statement, so the contents are on disk before
    // the fetcher looks.
    std::ofstream(modelPath()) << "model";
    // The record does not exist: any download attempt would fail and be logged.
    auto fetcher = makeFetcher(testing::testSettings("absent-record", std::string(64, '0')));
    for (bool quietly : {true, false, false}) {
        auto task = fetcher->fetchModelFile(quietly);
        // Checked before get, which could otherwise hide a wait: the task has to be complete when
        // it is returned.
        EXPECT_TRUE(task.isDone());
        EXPECT_NO_THROW(task.get());
    }
    EXPECT_TRUE(events->events().empty());
}

TEST_F(FetcherTest, OneDownloadServesEveryCallerAndOnlyWaitingErasesAreCounted) {
    auto fetcher = fetcherServing("the model's bytes");
    testing::Gate move;
    // Holds the download just before the file appears, so the calls below find no model but a
    // running download.
    fileManager.beforeMove = [&] { move.wait(); };

    // This quiet call starts the download; the others must be given the same task.
    auto first = fetcher->fetchModelFile(true);
    auto eraser = fetcher->fetchModelFile(false);
    auto quiet = fetcher->fetchModelFile(true);
    move.awaitArrivals(1); // the download is at its last step
    // Made when only the move is left, to show that even a very late caller joins instead of
    // starting over.
    auto secondEraser = fetcher->fetchModelFile(false);
    EXPECT_EQ(eraser, first);
    EXPECT_EQ(quiet, first);
    EXPECT_EQ(secondEraser, first);
    EXPECT_FALSE(first.isDone());
    // Four calls were made, but only the two non-quiet ones that joined are counted.
    EXPECT_EQ(events->events(),
              (std::vector<Event>{kErasingBeforeDownload, kErasingBeforeDownload}));

    move.open();
    EXPECT_NO_THROW(first.blockingGet());
    EXPECT_NO_THROW(eraser.blockingGet());
    EXPECT_EQ(model(), "the model's bytes");
    EXPECT_TRUE(containers->downloadedFiles().empty());

    // From now on the file answers.
    auto later = fetcher->fetchModelFile(false);
    EXPECT_TRUE(later.isDone());
    // The answer is a new, finished task, not the one kept from the download, and the event count
    // below stays at 2 because nobody had to wait.
    EXPECT_NE(later, first);
    EXPECT_EQ(events->events().size(), 2u);
}

TEST_F(FetcherTest, AFailureReachesEveryWaiterOnceAndTheNextCallStartsAnew) {
    auto fetcher = fetcherServing("model");
    testing::Gate move;
    // Atomic because the hook runs on pool threads. Only the first move fails; the gate stays open
    // once opened, so the retry passes straight through and succeeds.
    std::atomic<int> moves{0};
    fileManager.beforeMove = [&] {
        move.wait();
        if (moves++ == 0)
            throw fs::filesystem_error("cannot move the model",
                                       std::make_error_code(std::errc::no_space_on_device));
    };

    auto first = fetcher->fetchModelFile(false);
    auto second = fetcher->fetchModelFile(false);
    ASSERT_EQ(first, second);
    move.open();
    const std::exception_ptr a = failureOf(first), b = failureOf(second);
    ASSERT_TRUE(a && b);
    // Equal pointers mean the same exception object, not just the same type or message.
    EXPECT_EQ(a, b) << "both waiters receive the same error";
    EXPECT_THROW(std::rethrow_exception(a), fs::filesystem_error);
    EXPECT_FALSE(modelExists());
    EXPECT_TRUE(containers->downloadedFiles().empty()) << "the rejected download is removed";
    // The first call started the download and isn't counted, the second joined and is. The failure
    // appears once although two callers waited for it.
    EXPECT_EQ(events->events(), (std::vector<Event>{kErasingBeforeDownload,
                                                    downloadFailed(downloadFailureMessage(a))}));

    // A failed task must not be handed out again, or the model could never be fetched after one
    // error.
    auto retry = fetcher->fetchModelFile(false);
    EXPECT_NE(retry, first);
    EXPECT_NO_THROW(retry.blockingGet());
    EXPECT_EQ(model(), "model");
    EXPECT_EQ(events->events().size(), 2u) << "starting a download logs nothing";
}

TEST_F(FetcherTest, RecordsWithoutAUsableAssetFailWithNoFileURL) {
    // Three ways to have no usable asset: the field is absent, it has another type, or it is an
    // asset whose URL is null. All must end in the same error.
    const char* fields[] = {
        R"({})",
        R"({"file": {"type": "STRING", "value": "inpainting.ptl"}})",
        R"({"file": {"type": "ASSETID", "value": {"downloadURL": null}}})",
    };
    for (const char* recordFields : fields) {
        SCOPED_TRACE(recordFields);
        const std::string record = testing::uniqueRecordName();
        containers->writeRecord(record, recordFields);
        auto fetcher = makeFetcher(testing::testSettings(record, std::string(64, '0')));
        const std::exception_ptr error = failureOf(fetcher->fetchModelFile(false));
        ASSERT_TRUE(error);
        EXPECT_EQ(testing::messageOf(error), "No file URL");
        EXPECT_THROW(std::rethrow_exception(error), GeneralError);
        // Looks at the last event only, because the log grows with each turn of the loop.
        EXPECT_EQ(events->events().back(), downloadFailed("No file URL"));
    }
    EXPECT_FALSE(modelExists());
}

TEST_F(FetcherTest, RecordsClientErrorsPassThroughUnchanged) {
    // One case asks a configured container for a record it doesn't have, the other names a
    // container that isn't configured.
    const struct {
        ModelDownloadSettings settings;
        ck::ErrorCode code;
    } cases[] = {
        {testing::testSettings("no-such-record", std::string(64, '0')), ck::ErrorCode::unknownItem},
        {{testing::TestContainers::kUnconfigured, "any-record", std::string(64, '0')},
         ck::ErrorCode::badContainer},
    };
    for (const auto& c : cases) {
        auto fetcher = makeFetcher(c.settings);
        const std::exception_ptr error = failureOf(fetcher->fetchModelFile(false));
        // Caught by hand instead of with EXPECT_THROW, because the error's code has to be compared
        // as well as its type.
        try {
            std::rethrow_exception(error);
        } catch (const ck::Error& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(events->events().back(), downloadFailed(downloadFailureMessage(error)));
        } catch (...) {
            ADD_FAILURE() << "not the records client's error: " << testing::messageOf(error);
        }
    }
}

TEST_F(FetcherTest, AFileThatDoesNotMatchItsDigestIsDeletedAndNeverMoved) {
    const std::string record = testing::uniqueRecordName();
    const std::string digest = containers->writeAssetRecord(record, "the published model");
    // Overwrites the record after the digest was taken, so the server now offers bytes the digest
    // doesn't belong to.
    containers->writeAssetRecord(record, "a model changed on the server");
    const struct {
        const char* name;
        std::string digest;
        const char* message;
    } cases[] = {
        {"mismatch", digest, "The downloaded model file does not match its SHA-256 digest"},
        {"no digest", "", "No valid SHA-256 digest is configured for the model download"},
    };
    // Both cases use the same record and differ only in the configured digest.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fetcher = makeFetcher(testing::testSettings(record, c.digest));
        const std::exception_ptr error = failureOf(fetcher->fetchModelFile(false));
        ASSERT_TRUE(error);
        EXPECT_EQ(testing::messageOf(error), c.message);
        EXPECT_FALSE(modelExists());
        EXPECT_TRUE(containers->downloadedFiles().empty()) << "no file is left behind";
        EXPECT_EQ(events->events().back(), downloadFailed(c.message));
    }
}

TEST_F(FetcherTest, FailureMessagesAreCutToTheirFirst100Characters) {
    const std::string long150(150, 'x');
    // The e and its accent form the 100th character but take bytes 100 to 102, so the expected
    // text is 102 bytes long. Cutting at 100 bytes would lose the accent.
    const std::string accented = std::string(99, 'a') + "e\xCC\x81" + "tail"; // é as e + U+0301
    const struct {
        std::string description;
        std::string logged;
    } cases[] = {
        {long150, std::string(100, 'x')},
        {"short", "short"},
        {accented, std::string(99, 'a') + "e\xCC\x81"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            downloadFailureMessage(std::make_exception_ptr(std::runtime_error(c.description))),
            c.logged);

    // Through a real download.
    auto fetcher = fetcherServing("model");
    fileManager.beforeMove = [&] { throw std::runtime_error(long150); };
    // A quiet call, so the log holds the failure alone: quiet applies to waiting erases, not to
    // failed downloads.
    EXPECT_TRUE(failureOf(fetcher->fetchModelFile(true)));
    EXPECT_EQ(events->events(), std::vector<Event>{downloadFailed(std::string(100, 'x'))});
}

TEST_F(FetcherTest, ADownloadWhoseFetcherIsGoneEndsWithoutDoingAnything) {
    auto fetcher = fetcherServing("model");
    // Must exist before the fetch; otherwise the download could start while the fetcher is still
    // there.
    PoolBlocker blocker;
    auto task = fetcher->fetchModelFile(false);
    // Drops the test's only reference. The queued download must not keep the fetcher alive, or it
    // would go on to store the model.
    fetcher.reset();
    blocker.release();
    // The task ends without an error, so success alone doesn't prove that a file was stored.
    EXPECT_NO_THROW(task.blockingGet());
    EXPECT_FALSE(modelExists());
    EXPECT_TRUE(events->events().empty());
}

TEST_F(FetcherTest, ACancelledDownloadIsReplacedAndCannotClearItsSuccessor) {
    auto fetcher = fetcherServing("model");
    testing::Gate move;
    fileManager.beforeMove = [&] { move.wait(); };

    // Keeps both downloads queued, so the first is cancelled before it has done anything.
    PoolBlocker blocker;
    auto cancelled = fetcher->fetchModelFile(false);
    cancelled.cancel();
    // The cancelled task hasn't ended yet, but new callers must already get a fresh one.
    auto current = fetcher->fetchModelFile(false);
    EXPECT_NE(current, cancelled);
    blocker.release();

    // The cancelled download stops before the move, without a failure event.
    EXPECT_THROW(cancelled.blockingGet(), concurrency::CancellationError);
    // The current download is now held at its move, so it is certainly still running when the next
    // call tries to join.
    move.awaitArrivals(1);
    // Its end did not clear the slot of the running one.
    EXPECT_EQ(fetcher->fetchModelFile(false), current);
    move.open();
    EXPECT_NO_THROW(current.blockingGet());
    EXPECT_EQ(model(), "model");
    // Of three non-quiet calls the first two started downloads and only the last joined one, hence
    // a single event.
    EXPECT_EQ(events->events(), std::vector<Event>{kErasingBeforeDownload});
}

} // namespace
} // namespace vx
