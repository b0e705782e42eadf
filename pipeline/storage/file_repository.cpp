#include "pipeline/storage/file_repository.h"

#include "platform/foundation/uuid.h"

#include <cassert>
#include <exception>
#include <system_error>

namespace vx {

namespace {

std::filesystem::path inside(const std::filesystem::path& library,
                             const std::filesystem::path& path) {
    // An absolute path would silently replace the Library folder when appended.
    assert(path.is_relative() && "paths given to the file repository are relative");
    return library / path;
}

} // namespace

std::filesystem::path FileRepository::libraryDirectory() const {
    return fileManager_.libraryDirectory();
}

bool FileRepository::fileExists(const std::filesystem::path& path) const {
    std::filesystem::path library;
    try {
        library = libraryDirectory();
    } catch (const std::exception&) {
        return false;
    }
    return fileManager_.fileExists(inside(library, path));
}

concurrency::Task<void> FileRepository::moveFile(std::filesystem::path from,
                                                 std::filesystem::path to) {
    const std::filesystem::path library = libraryDirectory();
    fileManager_.createDirectory(library, true);
    const std::filesystem::path target = inside(library, to);
    if (fileManager_.fileExists(target))
        throw std::filesystem::filesystem_error("cannot move: target exists", from, target,
                                                std::make_error_code(std::errc::file_exists));
    // A move from another file system is a copy, and a copy cut short (or still running) must
    // never stand at `to`, where `fileExists` would take it for the whole file. So the item
    // first lands under a hidden name beside the target, and only a rename within this folder,
    // which is atomic and never replaces anything, puts it in place.
    const std::filesystem::path staging =
        target.parent_path() / ("." + target.filename().string() + "." +
                                foundation::UUID::random().uuidString() + ".moving");
    fileManager_.moveItem(from, staging);
    try {
        fileManager_.moveItem(staging, target);
    } catch (...) {
        // Give the item back where it was, or at least leave nothing hidden behind.
        try {
            fileManager_.moveItem(staging, from);
        } catch (const std::exception&) {
            std::error_code ignored;
            std::filesystem::remove_all(staging, ignored);
        }
        throw;
    }
    co_return;
}

std::filesystem::path FileRepository::fullPath(const std::filesystem::path& path) const {
    return inside(libraryDirectory(), path);
}

} // namespace vx
