/*
 * Turns a call for the model file into one shared download task. fetchModelFile chooses the task
 * under the mutex, download runs the work on the pool and settles its outcome, and
 * fetchVerifyAndMove takes the asset from record to digest check to final place. The slot
 * existingTask_ is the state they share, and a generation number ties each download to the slot it
 * filled. Errors travel as exceptions through fetchVerifyAndMove into download, which logs them,
 * frees the slot and throws them on to the waiters.
 */
#include "pipeline/inpainting/cloudkit_inpainting_file_fetcher.h"

#include "pipeline/inpainting/file_digest.h"
#include "platform/cloudkit/container.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/continuation.h"
#include "platform/concurrency/worker_pool.h"
#include "services/general_error.h"

#include <cassert>
#include <filesystem>
#include <system_error>
#include <variant>

namespace vx {

namespace {

// An exception_ptr does not reveal its type, so the error is rethrown here and sorted by the
// handler that catches it. The pointer must not be null.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const concurrency::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

std::string downloadFailureMessage(const std::exception_ptr& error) {
    return errorParameterValue(error);
}

CloudKitInpaintingFileFetcher::CloudKitInpaintingFileFetcher(
    std::shared_ptr<FileRepository> fileManager, std::shared_ptr<AnalyticsEventLogging> analytics,
    ModelDownloadSettings settings)
    : fileManager_(std::move(fileManager)), analytics_(std::move(analytics)),
      settings_(std::move(settings)) {
    assert(fileManager_ && analytics_ && "the fetcher needs its file manager and analytics");
}

concurrency::TaskHandle<void> CloudKitInpaintingFileFetcher::fetchModelFile(bool quietly) {
    // Without a shared owner weak_from_this is empty, so download would find no fetcher and the
    // task would end without a file.
    assert(!weak_from_this().expired() && "make the fetcher with std::make_shared");
    concurrency::TaskHandle<void> task;
    {
        std::lock_guard lock(mutex_);
        if (fileManager_->fileExists(kInpaintingModelFileName))
            return concurrency::TaskHandle<void>::completed();
        // A cancelled task stays in the slot until its download ends. Handing it out would give
        // the new caller a cancellation it did not ask for, so it is replaced instead.
        if (existingTask_ && !existingTask_->task.isCancelled()) {
            task = existingTask_->task;
        } else {
            // Example: download 0 is cancelled and download 1 takes the slot. When 0 finally ends,
            // it finds generation 1 stored and leaves the slot alone.
            const std::uint64_t generation = nextGeneration_++;
            auto weak = weak_from_this();
            // The body cannot clear the slot before it is stored: its end takes this lock.
            existingTask_ = RunningDownload{
                concurrency::spawn(concurrency::WorkerPool::shared(),
                                   [weak, generation] { return download(weak, generation); }),
                generation};
            // The caller that starts a download leaves here, so only callers that join a running
            // one reach the event below.
            return existingTask_->task;
        }
    }
    // Logged after the lock is released, so analytics code never runs while the mutex is held.
    if (!quietly)
        analytics_->logEvent("erasing_before_inpainting_download");
    return task;
}

concurrency::Task<void>
CloudKitInpaintingFileFetcher::download(std::weak_ptr<CloudKitInpaintingFileFetcher> weak,
                                        std::uint64_t generation) {
    // From here the strong reference keeps the fetcher, its mutex and its settings alive across
    // every suspension.
    const std::shared_ptr<CloudKitInpaintingFileFetcher> self = weak.lock();
    if (!self)
        co_return;
    std::exception_ptr failure;
    try {
        co_await self->fetchVerifyAndMove();
    } catch (...) { // cancellation too: passed on below, unreported
        failure = std::current_exception();
    }
    // A cancelled download is abandoned by whoever cancelled it, not a failure to report.
    if (failure && !isCancellation(failure))
        self->logFailure(failure);
    // The slot is freed before the error is thrown on, so a waiter that sees the failure and calls
    // again gets a new download rather than this finished one.
    self->clearExistingTask(generation);
    if (failure)
        std::rethrow_exception(failure);
}

concurrency::Task<void> CloudKitInpaintingFileFetcher::fetchVerifyAndMove() {
    const ck::RecordID recordID(settings_.recordName);
    const ck::Database database =
        ck::Container(settings_.containerIdentifier).publicCloudDatabase();
    // The lambda may capture by reference because database and recordID live in the coroutine's
    // frame, which stays suspended until the callback resumes it.
    const ck::Record record = co_await concurrency::withContinuation<ck::Record>(
        [&database, &recordID](concurrency::Continuation<ck::Record> continuation) {
            database.fetchRecord(recordID, [continuation](std::optional<ck::Record> found,
                                                          std::exception_ptr error) {
                if (found)
                    continuation.resume(std::move(*found));
                else
                    continuation.resumeThrowing(error ? error
                                                      : std::make_exception_ptr(ck::Error(
                                                            ck::ErrorCode::internalError,
                                                            "The record fetch gave nothing")));
            });
        });

    // A missing field, a field of another type and an asset without a file all leave fileURL empty
    // and end in the same error.
    const ck::FieldValue* field = record.objectForKey("file");
    const ck::Asset* asset = field ? std::get_if<ck::Asset>(field) : nullptr;
    const std::optional<std::filesystem::path> fileURL = asset ? asset->fileURL() : std::nullopt;
    if (!fileURL)
        throw GeneralError::make("No file URL");

    verifyDigest(*fileURL);
    // A cancelled download may have been replaced by a newer one: only one of them may move.
    concurrency::checkCancellation();
    co_await fileManager_->moveFile(*fileURL, kInpaintingModelFileName);
}

void CloudKitInpaintingFileFetcher::verifyDigest(const std::filesystem::path& file) const {
    // The model is code the app runs: nothing unverified reaches the Library folder, and nothing
    // of a rejected download is left on disk.
    auto reject = [&](const char* message) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return GeneralError::make(message);
    };
    // A missing or malformed digest in the settings rejects the download; it does not switch the
    // check off.
    if (!ModelDownloadSettings::isValidDigest(settings_.sha256))
        throw reject("No valid SHA-256 digest is configured for the model download");
    std::string digest;
    try {
        digest = sha256OfFile(file);
    } catch (const std::exception&) {
        throw reject("The downloaded model file could not be read to check its SHA-256 digest");
    }
    // The comparison is exact and sha256OfFile writes lower-case digits, so a digest configured in
    // upper case would not match.
    if (digest != settings_.sha256)
        throw reject("The downloaded model file does not match its SHA-256 digest");
}

void CloudKitInpaintingFileFetcher::logFailure(const std::exception_ptr& error) const {
    analytics_->logEvent("inpainting_download_failed",
                         AnalyticsParameters{{"error_message", downloadFailureMessage(error)}});
}

void CloudKitInpaintingFileFetcher::clearExistingTask(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (existingTask_ && existingTask_->generation == generation)
        existingTask_.reset();
}

} // namespace vx
