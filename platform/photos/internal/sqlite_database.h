// A thin owner of one SQLite connection and its prepared statements, for the library's database.
// Every statement is a constant text with bound parameters: no SQL is ever put together from
// values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ph::detail {

/// An open connection. Failures throw `PHPhotosError` (libraryUnavailable or internalError).
///
/// THREAD-SAFETY: none; the library's store guards its one connection with its own mutex.
class SqliteDatabase {
public:
    /// Opens (creating when absent) the database file at `path`.
    explicit SqliteDatabase(const std::filesystem::path& path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    /// Runs one constant statement that returns no rows of interest (a pragma, BEGIN, COMMIT).
    void execute(const char* sql);
    /// The raw handle, for statements.
    sqlite3* handle() const { return db_; }
    /// The connection's last error text.
    std::string lastError() const;
    /// True once any operation found the file not a database or damaged.
    bool damaged() const { return damaged_; }
    /// Records that an operation found the file damaged.
    void markDamaged() { damaged_ = true; }

private:
    sqlite3* db_ = nullptr;
    bool damaged_ = false;
};

/// One prepared statement; parameters are numbered from 1, columns from 0.
class SqliteStatement {
public:
    /// Prepares the constant text `sql` on `database`.
    SqliteStatement(SqliteDatabase& database, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    /// Binds text.
    void bind(int index, std::string_view text);
    /// Binds an integer.
    void bind(int index, std::int64_t value);
    /// Binds a blob (an empty blob is stored as an empty blob, not as NULL).
    void bindBlob(int index, std::span<const std::uint8_t> data);
    /// Binds NULL.
    void bindNull(int index);
    /// Binds text or NULL.
    void bind(int index, const std::optional<std::string>& text);

    /// Runs one step: true when a row is ready, false when done. Errors throw.
    bool step();
    /// Runs to the end, for statements without rows.
    void run();

    /// True when the column holds NULL.
    bool isNull(int column) const;
    /// The column as text (empty for NULL).
    std::string text(int column) const;
    /// The column as an integer.
    std::int64_t integer(int column) const;
    /// The column as bytes.
    std::vector<std::uint8_t> blob(int column) const;

private:
    SqliteDatabase& database_;
    sqlite3_stmt* statement_ = nullptr;
};

/// A write transaction (BEGIN IMMEDIATE) that rolls back on destruction unless committed.
class SqliteTransaction {
public:
    /// Begins the transaction.
    explicit SqliteTransaction(SqliteDatabase& database);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    /// Commits; on failure the transaction is rolled back and the error thrown.
    void commit();

private:
    SqliteDatabase& database_;
    bool done_ = false;
};

} // namespace ph::detail
