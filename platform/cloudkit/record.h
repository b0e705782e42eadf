// A fetched record: its name, type and fields; asset fields hold the local file they were
// downloaded to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ck {

/// Names one record of a database.
struct RecordID {
    /// The record's name: letters, digits, '-', '_' and '.', not starting with '.' (checked when
    /// it is fetched).
    std::string recordName;

    explicit RecordID(std::string name) : recordName(std::move(name)) {}
    bool operator==(const RecordID&) const = default;
};

/// A file held by a record, downloaded to a temporary file of its own.
///
/// The file belongs to the asset: it is removed when the last copy of the asset goes, unless it
/// was moved away first (which is how a caller keeps it).
class Asset {
public:
    /// An asset without a local file.
    Asset() = default;
    /// An asset owning the file at `file`.
    explicit Asset(std::filesystem::path file);

    /// The local file holding the asset's bytes, or nothing when it has none.
    std::optional<std::filesystem::path> fileURL() const;

private:
    struct OwnedFile;
    std::shared_ptr<OwnedFile> file_;
};

/// A field's value: a string, an integer, a floating-point number, a Boolean or an asset.
using FieldValue = std::variant<std::string, std::int64_t, double, bool, Asset>;

/// A record's fields by name.
using Fields = std::map<std::string, FieldValue, std::less<>>;

/// One record. Copies share their asset files.
class Record {
public:
    Record(RecordID recordID, std::string recordType, Fields fields)
        : recordID_(std::move(recordID)), recordType_(std::move(recordType)),
          fields_(std::move(fields)) {}

    /// The record's identifier.
    const RecordID& recordID() const { return recordID_; }
    /// The record's type, as the server names it (may be empty).
    const std::string& recordType() const { return recordType_; }
    /// The field called `key`, or null when the record has none.
    const FieldValue* objectForKey(std::string_view key) const;
    /// Every field.
    const Fields& fields() const { return fields_; }

private:
    RecordID recordID_;
    std::string recordType_;
    Fields fields_;
};

} // namespace ck
