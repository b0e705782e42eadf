/*
 * Writes, replaces and moves files, flushing with fsync so that the result is meant to outlast a
 * crash. replaceFileDurably fills a temporary file through writeFileDurably, renames it over the
 * target and flushes the folder, because a rename changes the folder's entries and not the file.
 * renameDurably follows the same order for an existing file: contents, rename, folders. Errors
 * travel as errno values and end in fail, which the code relies on not to return.
 */
#include "platform/foundation/durable_file.h"

#include "platform/foundation/internal/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace foundation {

namespace fs = std::filesystem;

namespace internal {

// One write may take fewer bytes than offered, so the loop goes on from where it stopped: of 5000
// bytes, if 4096 are taken, the next call offers 904. On false, errno holds the reason; empty data
// succeeds without a write.
bool writeAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write of nothing would repeat forever and sets no errno, so an I/O error is supplied
        // for the caller to report.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace internal

namespace {

using internal::fail;

// Sole owner of a descriptor, closing it on any way out of the scope, exceptions included. A
// negative descriptor from a failed open is left alone.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failure of the close (a delayed write error) is seen.
    int close() {
        const int result = ::close(fd_);
        // Cleared even when the close failed: Linux has released the number by then, and a second
        // close could hit a file another thread has just opened.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

int fsyncRetrying(int fd) {
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result;
}

// The folder holding `path` ("." for a bare name).
fs::path folderOf(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Returns 0 or an error number, so callers need not read errno. Just EINVAL and ENOSYS lead to the
// fallback; other errors, EEXIST among them, are returned as they are.
int renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // The file system cannot refuse to replace: check first (a narrow race, no better way).
    struct stat target {};
    // lstat does not follow links, so a dangling symbolic link at the target also counts as
    // existing.
    if (::lstat(to.c_str(), &target) == 0)
        return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

void writeFileDurably(const fs::path& path, std::span<const std::uint8_t> data, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    // Whether this call makes the file decides whether a failure may remove it.
    struct stat existing {};
    // This has to come before the open, which creates the file. With `exclusive`, a successful
    // open already proves that the file is new.
    const bool existed = !exclusive && ::stat(path.c_str(), &existing) == 0;
    FileDescriptor fd(::open(path.c_str(), flags, 0644));
    if (fd.get() < 0)
        fail("cannot write", path, errno);
    int error = 0;
    // The error is saved at once because the close and unlink below may overwrite errno. The first
    // failure is the one reported.
    if (!internal::writeAll(fd.get(), data) || fsyncRetrying(fd.get()) != 0)
        error = errno;
    if (fd.close() != 0 && error == 0)
        error = errno;
    if (error != 0) {
        if (!existed)
            ::unlink(path.c_str());
        fail("cannot write", path, error);
    }
}

void replaceFileDurably(const fs::path& path, std::span<const std::uint8_t> data) {
    static std::atomic<unsigned> counter{0};
    // The temporary sits beside the target because rename cannot cross file systems. Process id
    // and counter keep concurrent writers apart: "a.json" in process 42 first gives
    // ".a.json.tmp-42-0".
    const fs::path temporary =
        folderOf(path) / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                          "-" + std::to_string(counter.fetch_add(1)));
    writeFileDurably(temporary, data, true);
    // The contents are already flushed, so the name never switches to unwritten data. Readers find
    // either the old file or the whole new one.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot write", path, error);
    }
    // A failure here is reported although the new file is already in place.
    syncDirectory(folderOf(path));
}

void syncFile(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        fail("cannot flush to disk", path, errno);
    struct stat status {};
    const bool isDirectory = ::fstat(fd.get(), &status) == 0 && S_ISDIR(status.st_mode);
    if (fsyncRetrying(fd.get()) != 0) {
        // Some file systems have nothing to flush for a folder and say so.
        if (isDirectory && (errno == EINVAL || errno == ENOTSUP))
            return;
        fail("cannot flush to disk", path, errno);
    }
}

void syncDirectory(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        fail("cannot flush folder to disk", path, errno);
    if (fsyncRetrying(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
        fail("cannot flush folder to disk", path, errno);
}

void renameDurably(const fs::path& from, const fs::path& to, bool replace) {
    // Flushed before the rename, so that the new name does not reach the disk ahead of the
    // contents.
    syncFile(from);
    const int error = replace ? (std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno)
                              : renameNoReplace(from, to);
    // Renaming onto a non-empty folder can give ENOTEMPTY; it is reported as EEXIST so that
    // callers have one code for an occupied target.
    if (error != 0)
        fail(error == EEXIST || error == ENOTEMPTY ? "cannot move: target exists" : "cannot move",
             from, to, error == ENOTEMPTY ? EEXIST : error);
    const fs::path target = folderOf(to);
    syncDirectory(target);
    // A move between folders changes both. The paths are compared as written, so two spellings of
    // one folder merely cost a second flush.
    if (const fs::path source = folderOf(from); source != target)
        syncDirectory(source);
}

} // namespace foundation
