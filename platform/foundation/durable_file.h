// Writes that survive a crash of the process and a loss of power: file contents flushed to disk
// before the rename that publishes them, and the folder flushed after it, so that a reader after
// a restart finds the old file or the new one, whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace foundation {

/// Writes `data` to `path` and flushes it to disk before returning. `exclusive` refuses a file
/// that is already there; otherwise an existing file is truncated and rewritten in place (a
/// crash meanwhile can leave a part of it: publish it with `renameDurably` afterwards, or use
/// `replaceFileDurably`). The folder is not flushed. Throws `std::filesystem::filesystem_error`;
/// a file that could not be written whole is removed when this call created it.
void writeFileDurably(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                      bool exclusive = false);

/// Replaces `path` with `data` so that it holds the old bytes or the new ones whatever happens:
/// a temporary file beside it, flushed, renamed over it, and the folder flushed. Throws
/// `std::filesystem::filesystem_error`; the temporary file is removed on failure.
void replaceFileDurably(const std::filesystem::path& path, std::span<const std::uint8_t> data);

/// Flushes what is already written to a file, or a folder's own entries (the names made, renamed
/// or removed in it; not the contents of what it holds), to disk. Throws
/// `std::filesystem::filesystem_error`. A file system that cannot flush a folder is no error.
void syncFile(const std::filesystem::path& path);

/// Flushes a folder's entries to disk; as `syncFile` on a folder.
void syncDirectory(const std::filesystem::path& path);

/// Renames `from` to `to` within one file system; the item itself is flushed first (a file's
/// contents, a folder's entries) and both folders after, so that once this returns the item is
/// under its new name on disk. Without `replace` something already at `to` is never replaced
/// and the call throws with `errc::file_exists`. Throws `std::filesystem::filesystem_error` (a
/// move across file systems fails with `errc::cross_device_link`).
void renameDurably(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool replace);

} // namespace foundation
