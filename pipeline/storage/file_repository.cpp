#include "pipeline/storage/file_repository.h"

#include <cassert>
#include <exception>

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
    fileManager_.moveItem(from, inside(library, to));
    co_return;
}

std::filesystem::path FileRepository::fullPath(const std::filesystem::path& path) const {
    return inside(libraryDirectory(), path);
}

} // namespace vx
