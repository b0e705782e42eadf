/*
 * Carries out the app's file operations with std::filesystem and POSIX calls. A move first tries a
 * durable rename and falls back to copy, flush and remove only when source and target lie on
 * different file systems; syncTree does the flushing on that path. Writes go to the durable
 * writers in both modes. The backup mark takes two forms, chosen by whether the path is a folder,
 * and the setter and the getter must make that choice alike or a mark would go unseen.
 */
#include "platform/foundation/file_manager.h"

#include "platform/foundation/durable_file.h"
#include "platform/foundation/internal/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>

namespace foundation {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBackupMarkerFile = ".nobackup";
constexpr const char* kBackupAttribute = "user.vestrix.excluded_from_backup";

using internal::fail;

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, and the fixed size is used then. The
    // strings of the entry live in this buffer, so the path is built from pw_dir before the buffer
    // goes.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir)
        return result->pw_dir;
    throw fs::filesystem_error("no home folder: set HOME or VESTRIX_HOME",
                               std::make_error_code(std::errc::no_such_file_or_directory));
}

// Writes all of `data` to a new file at `path`; false with errno set on failure.
bool writeWholeFile(const fs::path& path, const Data& data, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return false;
    if (!internal::writeAll(fd, data)) {
        // close may overwrite errno, which the caller reads for the reason of the failure.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // write.
    if (::close(fd) != 0)
        return false;
    return true;
}

// Flushes a copied file, or a copied folder with everything in it, to disk.
void syncTree(const fs::path& path) {
    std::error_code error;
    // Links are copied as links, so flushing through one would reach a file outside the copy, or
    // fail on a dangling one.
    if (fs::is_symlink(fs::symlink_status(path, error)))
        return;
    if (fs::is_directory(path, error)) {
        for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
             it.increment(error))
            if (!it->is_symlink(error))
                syncFile(it->path());
        if (error)
            throw fs::filesystem_error("cannot flush to disk", path, error);
    }
    syncFile(path);
}

} // namespace

FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

fs::path FileManager::dataDirectory() const {
    if (const char* home = std::getenv("VESTRIX_HOME"); home && *home) {
        std::error_code ignored;
        fs::path absolute = fs::absolute(home, ignored);
        return absolute.empty() ? fs::path(home) : absolute;
    }
    return homeDirectory() / ".local" / "share" / "vestrix";
}

bool FileManager::fileExists(const fs::path& path) const {
    bool isDirectory = false;
    return fileExists(path, isDirectory);
}

bool FileManager::fileExists(const fs::path& path, bool& isDirectory) const {
    std::error_code error;
    // status follows links, so a dangling link counts as absent here; moveItem and removeItem use
    // symlink_status and do see it.
    const auto status = fs::status(path, error);
    isDirectory = !error && fs::is_directory(status);
    return !error && fs::exists(status);
}

void FileManager::createDirectory(const fs::path& path, bool withIntermediateDirectories) const {
    std::error_code error;
    if (withIntermediateDirectories) {
        fs::create_directories(path, error);
        if (error)
            throw fs::filesystem_error("cannot create folder", path, error);
        if (!fs::is_directory(path))
            fail("cannot create folder", path, ENOTDIR);
        return;
    }
    // create_directory returns false without an error when the folder is already there. Without
    // intermediates that counts as a failure, so EEXIST is thrown.
    if (!fs::create_directory(path, error)) {
        if (error)
            throw fs::filesystem_error("cannot create folder", path, error);
        fail("cannot create folder", path, EEXIST);
    }
}

void FileManager::moveItem(const fs::path& from, const fs::path& to) const {
    try {
        renameDurably(from, to, false);
        return;
    } catch (const fs::filesystem_error& error) {
        if (error.code() != std::errc::cross_device_link)
            throw;
    }
    std::error_code copyError;
    // A recursive copy would merge into a folder already at the target, so the target must be
    // free; symlink_status makes even a dangling link count as taken.
    if (fs::exists(fs::symlink_status(to, copyError)))
        fail("cannot move: target exists", from, to, EEXIST);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, copyError);
    if (!copyError) {
        // The copy must be on disk before the source goes, or a crash could leave neither.
        try {
            syncTree(to);
            syncDirectory(to.parent_path().empty() ? fs::path(".") : to.parent_path());
        } catch (const fs::filesystem_error& error) {
            copyError = error.code();
        }
    }
    if (copyError) {
        std::error_code ignored;
        // The source has not been touched yet at this point, so dropping the partial copy loses no
        // data.
        fs::remove_all(to, ignored);
        throw fs::filesystem_error("cannot move", from, to, copyError);
    }
    fs::remove_all(from, copyError);
}

void FileManager::removeItem(const fs::path& path) const {
    std::error_code error;
    // remove_all treats a missing path as success, so absence is checked here first. With
    // symlink_status a dangling link can be removed too; remove_all deletes the link, not its
    // target.
    if (!fs::exists(fs::symlink_status(path, error)))
        fail("cannot remove", path, ENOENT);
    fs::remove_all(path, error);
    if (error)
        throw fs::filesystem_error("cannot remove", path, error);
}

Data FileManager::contents(const fs::path& path) const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot read", path, errno);
    Data data;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            ::close(fd);
            fail("cannot read", path, saved);
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    ::close(fd);
    return data;
}

void FileManager::writeData(const Data& data, const fs::path& path, bool atomically) const {
    if (atomically)
        replaceFileDurably(path, data);
    else
        writeFileDurably(path, data);
}

void FileManager::setExcludedFromBackup(const fs::path& path, bool excluded) const {
    bool isDirectory = false;
    if (!fileExists(path, isDirectory))
        fail("cannot mark for backup", path, ENOENT);
    // Clearing a mark that is not there succeeds: ENOENT for the marker file and ENODATA for the
    // attribute are let through.
    if (isDirectory) {
        const fs::path marker = path / kBackupMarkerFile;
        if (excluded) {
            if (!writeWholeFile(marker, {}, O_TRUNC))
                fail("cannot mark for backup", path, errno);
        } else if (::unlink(marker.c_str()) != 0 && errno != ENOENT) {
            fail("cannot mark for backup", path, errno);
        }
        return;
    }
    if (excluded) {
        if (::setxattr(path.c_str(), kBackupAttribute, "1", 1, 0) != 0)
            fail("cannot mark for backup", path, errno);
    } else if (::removexattr(path.c_str(), kBackupAttribute) != 0 && errno != ENODATA) {
        fail("cannot mark for backup", path, errno);
    }
}

bool FileManager::isExcludedFromBackup(const fs::path& path) const {
    bool isDirectory = false;
    if (!fileExists(path, isDirectory))
        return false;
    if (isDirectory)
        return fs::exists(path / kBackupMarkerFile);
    char value = 0;
    // The buffer holds one byte, so a longer value makes getxattr fail with ERANGE and counts as
    // unmarked, as does a missing attribute.
    return ::getxattr(path.c_str(), kBackupAttribute, &value, 1) > 0 && value == '1';
}

} // namespace foundation
