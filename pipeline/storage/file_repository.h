// The small file-system service beneath the model download: paths relative to the user Library
// folder, existence tests, moves into it and full paths.
#pragma once

#include "platform/concurrency/task.h"
#include "platform/foundation/file_manager.h"

#include <filesystem>

namespace vx {

/// Tells whether a file exists in the Library folder.
class FileExisting {
public:
    virtual ~FileExisting() = default;
    /// True when something exists at `path` (relative to the Library folder); false also when the
    /// Library folder cannot be found.
    virtual bool fileExists(const std::filesystem::path& path) const = 0;
};

/// Moves a file into the Library folder.
class FileMoving {
public:
    virtual ~FileMoving() = default;
    /// Moves the file at `from` to `to` (relative to the Library folder). Fails with the file
    /// system's error, also when something is already at `to`: nothing is ever replaced. The
    /// file appears at `to` whole or not at all, even when the move has to copy it.
    virtual concurrency::Task<void> moveFile(std::filesystem::path from,
                                             std::filesystem::path to) = 0;
};

/// Turns a path relative to the Library folder into an absolute one.
class FileFullPath {
public:
    virtual ~FileFullPath() = default;
    /// The absolute file-system path of `path` (relative to the Library folder); throws the file
    /// system's error when the Library folder cannot be found.
    virtual std::filesystem::path fullPath(const std::filesystem::path& path) const = 0;
};

/// The three services over the platform's file manager. Paths given to it are relative and
/// written by the app itself (the model's "inpainting.ptl"), never taken from outside input.
///
/// THREAD-SAFETY: stateless beyond the file manager, which may be used from any thread; every
/// method may be called from any thread.
class FileRepository : public FileExisting, public FileMoving, public FileFullPath {
public:
    /// A repository over `fileManager` (the default manager in the app; a double in tests), which
    /// must outlive it.
    explicit FileRepository(
        const foundation::FileManager& fileManager = foundation::FileManager::defaultManager())
        : fileManager_(fileManager) {}

    /// The user Library folder; throws the file manager's error when it cannot be found.
    std::filesystem::path libraryDirectory() const;

    bool fileExists(const std::filesystem::path& path) const override;
    /// Also makes the Library folder when it is missing (a fresh data folder has none), so that
    /// the first download can land.
    concurrency::Task<void> moveFile(std::filesystem::path from, std::filesystem::path to) override;
    std::filesystem::path fullPath(const std::filesystem::path& path) const override;

private:
    const foundation::FileManager& fileManager_;
};

} // namespace vx
