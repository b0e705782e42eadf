// The app's folders and the file operations the app makes on them. Everything lives under one
// data folder standing for the app's container:
//
//     <data>/Library/                        the model file
//     <data>/Library/Application Support/    the kept result
//     <data>/Library/Preferences/            the user-defaults property list
//
// <data> is $VESTRIX_HOME when set, else ~/.local/share/vestrix; it is read anew on every call
// so that a test can point it at a temporary folder.
#pragma once

#include "platform/foundation/property_list.h"

#include <filesystem>

namespace foundation {

/// File operations with the platform's rules: a move never replaces what is at its target, and
/// a removal of something absent is an error. Failures are `std::filesystem::filesystem_error`.
/// Methods are virtual so that a test can put a failing double in place of the real one.
///
/// THREAD-SAFETY: stateless; every method may be called from any thread.
class FileManager {
public:
    virtual ~FileManager() = default;

    /// The process-wide instance.
    static FileManager& defaultManager();

    /// $VESTRIX_HOME (made absolute), else ~/.local/share/vestrix. Not created.
    virtual std::filesystem::path dataDirectory() const;
    /// <data>/Library. Not created.
    std::filesystem::path libraryDirectory() const { return dataDirectory() / "Library"; }
    /// <data>/Library/Application Support. Not created.
    std::filesystem::path applicationSupportDirectory() const {
        return libraryDirectory() / "Application Support";
    }
    /// <data>/Library/Preferences. Not created.
    std::filesystem::path preferencesDirectory() const {
        return libraryDirectory() / "Preferences";
    }

    /// True when something (file, folder, or a link to one) exists at `path`.
    virtual bool fileExists(const std::filesystem::path& path) const;
    /// Like `fileExists`, also saying whether it is a folder.
    virtual bool fileExists(const std::filesystem::path& path, bool& isDirectory) const;
    /// Makes a folder; with `withIntermediateDirectories` also its missing parents, and an existing
    /// folder is then no error. Throws when it cannot be made.
    virtual void createDirectory(const std::filesystem::path& path,
                                 bool withIntermediateDirectories) const;
    /// Moves a file or folder to `to`. Throws (with `errc::file_exists`) when something is already
    /// at `to`: it is never replaced. Durable: the item (a file's contents, a folder's entries) is
    /// flushed to disk before the rename and both folders after it. Moves across file systems
    /// copy, flush the copy, then remove the source.
    virtual void moveItem(const std::filesystem::path& from, const std::filesystem::path& to) const;
    /// Removes a file, or a folder with everything in it. Throws when nothing is there.
    virtual void removeItem(const std::filesystem::path& path) const;
    /// The bytes of a file. Throws when it cannot be read.
    virtual Data contents(const std::filesystem::path& path) const;
    /// Writes `data` to a file, replacing it, and flushes it to disk before returning;
    /// `atomically` writes a flushed temporary file beside it, renames it into place and flushes
    /// the folder, so that readers (also after a crash) see the old or the new file, never a part.
    virtual void writeData(const Data& data, const std::filesystem::path& path,
                           bool atomically) const;

    /// Marks a file or folder as excluded from backups (or not). On a folder the mark is a
    /// ".nobackup" file inside it; on a file, the extended attribute
    /// "user.vestrix.excluded_from_backup". Throws when `path` does not exist or the mark cannot be
    /// set.
    virtual void setExcludedFromBackup(const std::filesystem::path& path, bool excluded) const;
    /// Whether `path` carries the mark.
    virtual bool isExcludedFromBackup(const std::filesystem::path& path) const;
};

} // namespace foundation
