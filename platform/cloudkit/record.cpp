/*
 * Ties a downloaded file's life to its asset: copies share one OwnedFile, whose destructor deletes
 * the file when the last copy goes.
 */
#include "platform/cloudkit/record.h"

#include <system_error>

namespace ck {

struct Asset::OwnedFile {
    std::filesystem::path path;
    explicit OwnedFile(std::filesystem::path file) : path(std::move(file)) {}
    ~OwnedFile() {
        // Gone already when the caller moved it away to keep it.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

Asset::Asset(std::filesystem::path file) : file_(std::make_shared<OwnedFile>(std::move(file))) {}

std::optional<std::filesystem::path> Asset::fileURL() const {
    if (!file_)
        return std::nullopt;
    return file_->path;
}

// The pointer refers into this record's map, so it dies with the record.
const FieldValue* Record::objectForKey(std::string_view key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : &it->second;
}

} // namespace ck
