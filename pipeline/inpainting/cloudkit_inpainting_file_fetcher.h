// Downloads the on-device model once from the records container and keeps it in the Library
// folder, sharing one running download among every caller.
#pragma once

#include "pipeline/inpainting/inpainting_file_fetcher.h"
#include "pipeline/inpainting/model_download_settings.h"
#include "pipeline/storage/file_repository.h"
#include "platform/concurrency/task.h"
#include "services/analytics_event_logging.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace vx {

/// Hands every caller a task that ends when "inpainting.ptl" is in the Library folder.
///
/// When the file is there, the task has ended already. Otherwise the first caller starts the
/// download (on the worker pool): the record of the settings is fetched from the container's
/// public database, its asset "file" is checked against the settings' SHA-256 digest and only
/// then moved into place. Callers that come while it runs get the same task; a caller that is
/// not quiet is counted as "erasing_before_inpainting_download". A failed download is logged
/// once as "inpainting_download_failed", reaches every waiter, and the next call starts anew.
///
///     auto fetcher = std::make_shared<CloudKitInpaintingFileFetcher>(files, analytics, settings);
///     co_await fetcher->fetchModelFile(false);   // the model file is present from here on
///
/// Make it with std::make_shared: the download holds the fetcher weakly and ends at once, with
/// no error, when the fetcher is gone by the time it starts.
///
/// THREAD-SAFETY: `fetchModelFile` may be called from any thread; the choice among present
/// file, running download and new download, and the store of a new download, happen under one
/// lock, which the download's end takes too to clear its own slot (and only its own).
class CloudKitInpaintingFileFetcher final
    : public InpaintingFileFetcher,
      public std::enable_shared_from_this<CloudKitInpaintingFileFetcher> {
public:
    /// A fetcher moving the model into place through `fileManager` and logging to `analytics`.
    CloudKitInpaintingFileFetcher(std::shared_ptr<FileRepository> fileManager,
                                  std::shared_ptr<AnalyticsEventLogging> analytics,
                                  ModelDownloadSettings settings);

    concurrency::TaskHandle<void> fetchModelFile(bool quietly) override;

private:
    struct RunningDownload {
        concurrency::TaskHandle<void> task;
        std::uint64_t generation;
    };

    static concurrency::Task<void> download(std::weak_ptr<CloudKitInpaintingFileFetcher> weak,
                                            std::uint64_t generation);
    concurrency::Task<void> fetchVerifyAndMove();
    void verifyDigest(const std::filesystem::path& file) const;
    void logFailure(const std::exception_ptr& error) const;
    void clearExistingTask(std::uint64_t generation);

    const std::shared_ptr<FileRepository> fileManager_;
    const std::shared_ptr<AnalyticsEventLogging> analytics_;
    const ModelDownloadSettings settings_;

    std::mutex mutex_;
    std::optional<RunningDownload> existingTask_; // guarded by mutex_
    std::uint64_t nextGeneration_ = 0;            // guarded by mutex_
};

/// The first 100 user-perceived characters of the error's description, as the failure event
/// carries it.
std::string downloadFailureMessage(const std::exception_ptr& error);

} // namespace vx
