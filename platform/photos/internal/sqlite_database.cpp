/*
 * Runs SQL on one SQLite connection and turns failed opens, prepares, binds and steps into
 * PHPhotosError. A statement is prepared, bound, stepped to a row and then read by column; it
 * borrows the connection, so it must be gone before the connection closes. Transactions are
 * ordinary statements sent down the same path, so damage met during BEGIN or COMMIT is remembered
 * on the connection just as it is for a query.
 */
#include "platform/photos/internal/sqlite_database.h"

#include "platform/photos/photos_error.h"

#include <cassert>
#include <limits>
#include <sqlite3.h>

namespace ph::detail {

namespace {

// Never returns, which is why step() can end on a call to it. The damage mark is set before the
// throw, so it outlasts the exception and can still be asked for once the error has been handled.
[[noreturn]] void fail(SqliteDatabase& database, int code, const char* what) {
    // A file that is not a database, or a damaged one, makes the library unusable; anything else
    // is a failure of this one operation.
    bool damaged = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
    if (damaged)
        database.markDamaged();
    throw PHPhotosError(
        damaged ? PHPhotosErrorCode::libraryUnavailable : PHPhotosErrorCode::internalError,
        std::string("Photo library database: ") + what + ": " + database.lastError());
}

} // namespace

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path) {
    int code =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        // SQLite can hand back a handle even when the open fails, and the destructor does not run
        // for a constructor that throws, so it is closed here. The message is copied first because
        // its memory belongs to the handle.
        sqlite3_close(db_);
        db_ = nullptr;
        throw PHPhotosError(PHPhotosErrorCode::libraryUnavailable,
                            "Photo library database: cannot open " + path.string() + ": " +
                                message);
    }
    // Another process (the import tool) may write while the app holds the library open.
    sqlite3_busy_timeout(db_, 5000);
    // Keeps result codes to their primary values, which fail() compares against:
    // SQLITE_CORRUPT_INDEX, for one, arrives as plain SQLITE_CORRUPT.
    sqlite3_extended_result_codes(db_, 0);
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close(db_);
}

void SqliteDatabase::execute(const char* sql) {
    SqliteStatement statement(*this, sql);
    while (statement.step()) {
    }
}

std::string SqliteDatabase::lastError() const {
    return db_ ? sqlite3_errmsg(db_) : "closed";
}

SqliteStatement::SqliteStatement(SqliteDatabase& database, const char* sql) : database_(database) {
    // The length -1 reads the text up to its terminating zero. On failure SQLite leaves the
    // statement null, so nothing has to be finalized.
    int code = sqlite3_prepare_v2(database.handle(), sql, -1, &statement_, nullptr);
    if (code != SQLITE_OK)
        fail(database, code, "prepare");
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

void SqliteStatement::bind(int index, std::string_view text) {
    assert(text.size() < std::size_t(std::numeric_limits<int>::max()) && "text too long to bind");
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before the
    // statement is stepped.
    int code =
        sqlite3_bind_text(statement_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        fail(database_, code, "bind");
}

void SqliteStatement::bind(int index, std::int64_t value) {
    int code = sqlite3_bind_int64(statement_, index, value);
    if (code != SQLITE_OK)
        fail(database_, code, "bind");
}

void SqliteStatement::bindBlob(int index, std::span<const std::uint8_t> data) {
    // A null pointer would bind NULL, and an empty span may carry one, hence the non-null pointer
    // with length zero.
    int code = sqlite3_bind_blob64(statement_, index, data.empty() ? "" : (const void*)data.data(),
                                   data.size(), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        fail(database_, code, "bind");
}

void SqliteStatement::bindNull(int index) {
    int code = sqlite3_bind_null(statement_, index);
    if (code != SQLITE_OK)
        fail(database_, code, "bind");
}

void SqliteStatement::bind(int index, const std::optional<std::string>& text) {
    if (text)
        bind(index, std::string_view(*text));
    else
        bindNull(index);
}

bool SqliteStatement::step() {
    int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    fail(database_, code, "step");
}

void SqliteStatement::run() {
    while (step()) {
    }
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string SqliteStatement::text(int column) const {
    // The text is fetched before its size, because the fetch may convert the value and so change
    // its byte count. Taking the size from SQLite keeps embedded zero bytes.
    const unsigned char* value = sqlite3_column_text(statement_, column);
    if (!value)
        return {};
    return std::string(reinterpret_cast<const char*>(value),
                       std::size_t(sqlite3_column_bytes(statement_, column)));
}

std::int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::vector<std::uint8_t> SqliteStatement::blob(int column) const {
    const auto* value = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    int size = sqlite3_column_bytes(statement_, column);
    if (!value || size <= 0)
        return {};
    return std::vector<std::uint8_t>(value, value + size);
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& database) : database_(database) {
    // Takes the write lock at once, waiting up to the connection's 5000 ms busy timeout, instead
    // of at the first write inside the transaction.
    database_.execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
    if (done_)
        return;
    try {
        database_.execute("ROLLBACK");
    } catch (...) {
        // A failed COMMIT may already have ended the transaction; nothing is left to undo.
    }
}

void SqliteTransaction::commit() {
    // When this throws, done_ stays false and the destructor attempts the rollback.
    database_.execute("COMMIT");
    done_ = true;
}

} // namespace ph::detail
