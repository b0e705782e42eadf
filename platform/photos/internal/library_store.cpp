/*
 * Keeps photo assets as rows of an SQLite database whose image files lie in folders beside it, and
 * changes rows and files together. Construction locks the folder, opens and checks the database
 * and, if no other store holds the folder, removes files no row names; a failure there is kept in
 * `openError_` and thrown again by later asset calls. Those calls hold `mutex_`, pass
 * `requireOpen()` first and do their database work inside `guarded()`, which turns damage found
 * later into the same lasting error. A change stages its files, writes rows in a transaction,
 * moves the files into place, commits, and only then deletes what it replaced.
 */
#include "platform/photos/internal/library_store.h"

#include "platform/foundation/durable_file.h"
#include "platform/photos/internal/sqlite_database.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace ph::detail {

namespace fs = std::filesystem;

namespace {

constexpr int kSchemaVersion = 1;
constexpr std::size_t kRecordedLimit = 256;
// Only the `flock` held on this file matters; nothing is written into it.
constexpr const char* kLockFileName = "Photos.lock";

// Dates are nanosecond counts as `toStored()` gives them. The adjustment and rendered columns stay
// NULL until an asset is edited. IF NOT EXISTS leaves a table that is already there as it stands,
// whatever its columns.
constexpr const char* kCreateAssets = R"sql(
CREATE TABLE IF NOT EXISTS assets (
    local_identifier TEXT PRIMARY KEY NOT NULL,
    original_filename TEXT NOT NULL,
    uniform_type_identifier TEXT NOT NULL,
    original_file TEXT NOT NULL,
    original_orientation INTEGER NOT NULL DEFAULT 1,
    creation_date INTEGER NOT NULL,
    modification_date INTEGER NOT NULL,
    added_date INTEGER NOT NULL,
    adjustment_format_identifier TEXT,
    adjustment_format_version TEXT,
    adjustment_data BLOB,
    rendered_file TEXT,
    rendered_type TEXT,
    rendered_orientation INTEGER,
    edit_revision INTEGER NOT NULL DEFAULT 0
))sql";

// `readRecord()` reads columns by position, so the three full SELECT texts must list the same
// columns in the same order; a column added to one belongs in all of them and in `readRecord()`.
constexpr const char* kSelectColumns =
    "SELECT local_identifier, original_filename, uniform_type_identifier, original_file, "
    "original_orientation, creation_date, modification_date, added_date, "
    "adjustment_format_identifier, adjustment_format_version, adjustment_data, rendered_file, "
    "rendered_type, rendered_orientation, edit_revision FROM assets";
constexpr const char* kSelectOne =
    "SELECT local_identifier, original_filename, uniform_type_identifier, original_file, "
    "original_orientation, creation_date, modification_date, added_date, "
    "adjustment_format_identifier, adjustment_format_version, adjustment_data, rendered_file, "
    "rendered_type, rendered_orientation, edit_revision FROM assets WHERE local_identifier = ?1";
// Assets created by one change share the same `added_date`, so `rowid` settles their order.
constexpr const char* kSelectAll =
    "SELECT local_identifier, original_filename, uniform_type_identifier, original_file, "
    "original_orientation, creation_date, modification_date, added_date, "
    "adjustment_format_identifier, adjustment_format_version, adjustment_data, rendered_file, "
    "rendered_type, rendered_orientation, edit_revision FROM assets "
    "ORDER BY added_date, rowid";
constexpr const char* kSelectFiles = "SELECT original_file, rendered_file FROM assets";
// The columns left out take their defaults: no adjustment, no render and `edit_revision` 0.
constexpr const char* kInsert =
    "INSERT INTO assets (local_identifier, original_filename, uniform_type_identifier, "
    "original_file, original_orientation, creation_date, modification_date, added_date) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr const char* kUpdateEdit =
    "UPDATE assets SET adjustment_format_identifier = ?2, adjustment_format_version = ?3, "
    "adjustment_data = ?4, rendered_file = ?5, rendered_type = ?6, rendered_orientation = ?7, "
    "edit_revision = ?8, modification_date = ?9 WHERE local_identifier = ?1";
// `edit_revision` is deliberately absent from this list: it keeps its value through a revert, so
// the next edit gets a number higher than any before it.
constexpr const char* kUpdateRevert =
    "UPDATE assets SET adjustment_format_identifier = NULL, adjustment_format_version = NULL, "
    "adjustment_data = NULL, rendered_file = NULL, rendered_type = NULL, "
    "rendered_orientation = NULL, modification_date = ?2 WHERE local_identifier = ?1";
constexpr const char* kDelete = "DELETE FROM assets WHERE local_identifier = ?1";

// A signed 64-bit count of nanoseconds reaches about 292 years either side of the epoch; dates
// beyond that do not fit.
std::int64_t toStored(Date date) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}

// The cast truncates when `Date` counts in units coarser than a nanosecond, so a date read back is
// exact only to `Date`'s own resolution.
Date fromStored(std::int64_t nanoseconds) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds)));
}

// Builds a record from the current row of a statement prepared from one of the full SELECT texts.
// Orientations are clamped to the EXIF range, so a stored 0 reads as 1 and a stored 12 as 8.
AssetRecord readRecord(const SqliteStatement& row) {
    AssetRecord record;
    record.localIdentifier = row.text(0);
    record.originalFilename = row.text(1);
    record.uniformTypeIdentifier = row.text(2);
    record.originalFile = row.text(3);
    record.originalOrientation = std::uint32_t(std::clamp<std::int64_t>(row.integer(4), 1, 8));
    record.creationDate = fromStored(row.integer(5));
    record.modificationDate = fromStored(row.integer(6));
    record.addedDate = fromStored(row.integer(7));
    // The format identifier stands for all three adjustment columns, because an edit sets them
    // together and a revert clears them together.
    if (!row.isNull(8))
        record.adjustmentData = PHAdjustmentData{row.text(8), row.text(9), row.blob(10)};
    // Likewise the file name decides for the three rendered columns; without it the record has no
    // render and readers fall back to the original.
    if (!row.isNull(11)) {
        record.renderedFile = row.text(11);
        record.renderedType = row.text(12);
        record.renderedOrientation = std::uint32_t(std::clamp<std::int64_t>(row.integer(13), 1, 8));
    }
    record.editRevision = row.integer(14);
    return record;
}

// The database names files; a damaged or tampered row must not lead a path out of the folder.
bool isSafeFileName(std::string_view name) {
    // Refusing a leading dot rules out "." and "..", and the character set below has no separator,
    // so the name stays a single path component: "A-1.jpg" passes, "../x" and "a/b" do not.
    if (name.empty() || name.size() > 128 || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

// Turns a file name from a row into a path, or throws naming the asset. File names taken from a
// record go through here before they are opened or deleted.
fs::path fileIn(const fs::path& folder, const std::string& name,
                const std::string& localIdentifier) {
    if (!isSafeFileName(name))
        throw PHPhotosError(PHPhotosErrorCode::libraryUnavailable, "The library's record of " +
                                                                       localIdentifier +
                                                                       " names an unusable file");
    return folder / name;
}

// Cuts the "/L0/001" tail off a local identifier, leaving the 36 characters that name the asset's
// files; the tail's slashes could not be part of a file name.
std::string uuidOf(const std::string& localIdentifier) {
    return localIdentifier.substr(0, 36);
}

// A new file in the staging folder, on disk before any row can name it.
void writeStagedFile(const fs::path& path, std::span<const std::uint8_t> data) {
    // File system errors become `PHPhotosError` because that is the only type `guarded()` handles.
    // The exclusive mode asks for a new file rather than an overwrite of an existing one.
    try {
        foundation::writeFileDurably(path, data, /*exclusive=*/true);
    } catch (const fs::filesystem_error& error) {
        throw PHPhotosError(PHPhotosErrorCode::internalError,
                            "Could not write " + path.string() + ": " + error.code().message());
    }
}

// Flushing a folder makes the names in it durable, flushing a file its contents; a change needs
// both before its rows commit.
void syncOrFail(const fs::path& path, bool isFolder) {
    try {
        if (isFolder)
            foundation::syncDirectory(path);
        else
            foundation::syncFile(path);
    } catch (const fs::filesystem_error& error) {
        throw PHPhotosError(PHPhotosErrorCode::internalError,
                            "Could not flush " + path.string() + ": " + error.code().message());
    }
}

// The file moves of one change, undone in reverse when the change fails.
class MoveJournal {
public:
    // Undoes the change unless it was committed. The renames go back first, so that created files
    // stand under their staging names again when the second loop removes them. Files that were
    // moved but never registered as created, such as a render the app wrote, return to where they
    // were and are kept. Errors are ignored since a destructor has no one to report them to.
    ~MoveJournal() {
        if (committed_)
            return;
        std::error_code ignored;
        for (auto it = moves_.rbegin(); it != moves_.rend(); ++it)
            fs::rename(it->second, it->first, ignored);
        for (const auto& path : created_)
            fs::remove(path, ignored);
    }
    // Called before the file is written, so a file left half written by a failed write is removed
    // too.
    void created(fs::path path) { created_.push_back(std::move(path)); }
    void move(const fs::path& from, const fs::path& to) {
        std::error_code error;
        // A POSIX rename silently replaces an existing target, and the undo could not bring that
        // file back.
        if (fs::exists(to, error))
            throw PHPhotosError(PHPhotosErrorCode::internalError,
                                "Will not replace " + to.string());
        fs::rename(from, to, error);
        if (error)
            throw PHPhotosError(PHPhotosErrorCode::internalError,
                                "Could not move " + from.string() + ": " + error.message());
        // Noted only after the rename succeeded, so the undo touches only moves that took place.
        moves_.emplace_back(from, to);
    }
    void commit() { committed_ = true; }

private:
    std::vector<std::pair<fs::path, fs::path>> moves_;
    std::vector<fs::path> created_;
    bool committed_ = false;
};

} // namespace

// Gives 32 uppercase hex digits from two 64-bit draws: the first fills digits 0 to 15 from its top
// four bits down, the second digits 16 to 31. The generator is per thread, so callers need no
// lock.
std::string makeToken() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string token(32, '0');
    std::uint64_t high = generator(), low = generator();
    for (int i = 0; i < 16; ++i) {
        token[i] = kHex[(high >> (60 - 4 * i)) & 0xF];
        token[16 + i] = kHex[(low >> (60 - 4 * i)) & 0xF];
    }
    return token;
}

// Gives an identifier of 43 characters: a 36-character UUID in the usual 8-4-4-4-12 grouping and
// the fixed tail "/L0/001".
std::string makeLocalIdentifier() {
    std::string hex = makeToken();
    hex[12] = '4'; // a version-4 UUID
    // The variant digit must be 8, 9, A or B. The old digit's character code picks one: '7' is 55,
    // 55 % 4 is 3, which gives 'B'.
    hex[16] = "89AB"[hex[16] % 4];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12) + "/L0/001";
}

// Checks the shape only: 36 characters of UUID plus the 7 of the tail, with uppercase digits.
// Lowercase identifiers are refused, while the version and variant digits are not looked at.
bool isValidLocalIdentifier(std::string_view id) {
    if (id.size() != 43 || id.substr(36) != "/L0/001")
        return false;
    for (std::size_t i = 0; i < 36; ++i) {
        char c = id[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Reads a whole file, checking its size against `limit` before allocating memory. The error codes
// matter to callers: an absent or unreadable file gives `missingResource`, on which
// `readVersion()` retries, while a folder or an oversized file gives `invalidResource`. An empty
// file gives an empty vector.
std::vector<std::uint8_t> readFile(const fs::path& path, std::uintmax_t limit) {
    std::error_code error;
    auto status = fs::status(path, error);
    if (error || !fs::exists(status))
        throw PHPhotosError(PHPhotosErrorCode::missingResource, "No file at " + path.string());
    if (!fs::is_regular_file(status))
        throw PHPhotosError(PHPhotosErrorCode::invalidResource, path.string() + " is not a file");
    auto size = fs::file_size(path, error);
    if (error || size > limit)
        throw PHPhotosError(PHPhotosErrorCode::invalidResource,
                            path.string() + " is too large for the photo library");
    std::vector<std::uint8_t> data(size);
    std::ifstream in(path, std::ios::binary);
    // A file that shrank after its size was taken fails here, since `read` must deliver all `size`
    // bytes.
    if (!in || !in.read(reinterpret_cast<char*>(data.data()), std::streamsize(size)))
        throw PHPhotosError(PHPhotosErrorCode::missingResource, "Could not read " + path.string());
    return data;
}

// A `PHPhotosError` does not leave the constructor: it is kept in `openError_` and the store
// exists in a refusing state. The exclusive lock, when obtained, covers both opening and sweeping.
LibraryStore::LibraryStore(fs::path folder) : folder_(std::move(folder)) {
    try {
        bool alone = lockFolder();
        open();
        // Files no row names are left-overs only while no other store over the folder may be
        // between moving a file into place and committing its row.
        if (alone)
            sweep();
        // Steps down from exclusive to shared, which lets waiting stores in. The shared lock stays
        // for the life of this store and keeps later ones from finding themselves alone and
        // sweeping.
        if (lockDescriptor_ >= 0)
            ::flock(lockDescriptor_, LOCK_SH);
    } catch (const PHPhotosError& error) {
        openError_ = error;
        database_.reset();
        // An unusable library is never written to, so it holds no one else up.
        if (lockDescriptor_ >= 0)
            ::close(lockDescriptor_);
        lockDescriptor_ = -1;
        std::fprintf(stderr, "photo library: %s\n", error.what());
    }
}

// The database closes while the lock is still held, so this store's connection is gone before
// another can hold the folder alone.
LibraryStore::~LibraryStore() {
    database_.reset();
    if (lockDescriptor_ >= 0)
        ::close(lockDescriptor_);
}

// Takes the lock because `guarded()` can set the error long after construction; the caller gets a
// copy.
std::optional<PHPhotosError> LibraryStore::openError() const {
    std::lock_guard lock(mutex_);
    return openError_;
}

// Gives true when this store holds the folder exclusively. False means either that it waited for
// and shares the lock, or that the lock file could not be opened and `lockDescriptor_` is
// negative.
bool LibraryStore::lockFolder() {
    std::error_code error;
    fs::create_directories(folder_, error);
    // Close-on-exec matters for the lock: a program started from this process would otherwise
    // inherit the descriptor and keep the folder locked after the store is gone.
    lockDescriptor_ = ::open((folder_ / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockDescriptor_ < 0)
        return false; // the open below says why the folder cannot be used
    if (::flock(lockDescriptor_, LOCK_EX | LOCK_NB) == 0)
        return true;
    // Another store holds the folder; one that is sweeping it holds it only for a moment.
    while (::flock(lockDescriptor_, LOCK_SH) != 0 && errno == EINTR) {
    }
    return false;
}

// The closing advice relies on `createSchema()`, which turns the files in Originals back into rows
// when it finds a new database.
[[noreturn]] void LibraryStore::failDamaged(const std::string& detail) {
    throw PHPhotosError(PHPhotosErrorCode::libraryUnavailable,
                        "The photo library at " + folder_.string() +
                            " cannot be read: its database Photos.sqlite is damaged (" + detail +
                            "). Nothing is written to it; restore it from a backup, or move it "
                            "away to start the library again from its photo files.");
}

// Runs `body` and lets its errors through unchanged unless the database reports damage, in which
// case the damage error replaces them. Callers must hold `mutex_`, since this may write
// `openError_`.
template <typename Body>
auto LibraryStore::guarded(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const PHPhotosError&) {
        if (!database_ || !database_->damaged())
            throw;
        // Damage found after the open: from now on the library refuses everything, as if it had
        // been found at the open.
        try {
            // Thrown and caught at once, only to have the error object built in one place. The
            // first damage found is the one that stays.
            failDamaged(database_->lastError());
        } catch (const PHPhotosError& damaged) {
            if (!openError_) {
                openError_ = damaged;
                std::fprintf(stderr, "photo library: %s\n", damaged.what());
            }
        }
        throw *openError_;
    }
}

// Needs `lockFolder()` to have run, and throws on the first step that fails. The order is fixed:
// folders before the database file, the integrity check before any write, the schema version
// before the table is used.
void LibraryStore::open() {
    std::error_code error;
    for (const auto& path : {folder_, originalsFolder(), rendersFolder(), stagingFolder()}) {
        fs::create_directories(path, error);
        if (error)
            throw PHPhotosError(PHPhotosErrorCode::libraryUnavailable,
                                "Cannot create the photo library folder " + path.string() + ": " +
                                    error.message());
    }
    database_ = std::make_unique<SqliteDatabase>(folder_ / "Photos.sqlite");
    // Read whole before anything is written: a damaged database stays as it was found, for
    // whoever repairs it, and its photo files are not taken for left-overs.
    checkIntegrity();
    database_->execute("PRAGMA journal_mode = WAL");
    // In WAL mode only FULL flushes the log at every commit: a committed change survives a loss
    // of power, not only a crash of the process.
    database_->execute("PRAGMA synchronous = FULL");
    // SQLite gives 0 for a database whose version was never set, so a new or emptied one counts as
    // older than version 1 and goes through `createSchema()`.
    std::int64_t version = 0;
    {
        SqliteStatement statement(*database_, "PRAGMA user_version");
        if (statement.step())
            version = statement.integer(0);
    }
    if (version > kSchemaVersion)
        throw PHPhotosError(PHPhotosErrorCode::libraryUnavailable,
                            "The photo library was made by a newer version");
    if (version < kSchemaVersion)
        createSchema();
    // A table of the same name but another shape fails here rather than on first use.
    SqliteStatement check(*database_, kSelectColumns);
}

// Returns only when SQLite answers "ok". The argument 1 stops the check at the first problem,
// which is enough to refuse the library.
void LibraryStore::checkIntegrity() {
    std::string verdict;
    try {
        SqliteStatement statement(*database_, "PRAGMA integrity_check(1)");
        verdict = statement.step() ? statement.text(0) : "no answer to the check";
    } catch (const PHPhotosError&) {
        // A failure that is not damage keeps its own error, so that an otherwise sound database is
        // not reported as damaged.
        if (!database_->damaged())
            throw;
        verdict = database_->lastError();
    }
    if (verdict == "ok")
        return;
    // The check's report spans lines under a heading: one line of it is enough to say why.
    const std::string heading = "*** in database main ***\n";
    // `rfind` with position 0 tests for a prefix. A verdict of the heading followed by "Page 3: x"
    // comes out as "Page 3: x".
    if (verdict.rfind(heading, 0) == 0)
        verdict.erase(0, heading.size());
    std::replace(verdict.begin(), verdict.end(), '\n', ' ');
    failDamaged(verdict);
}

// Table, recovered rows and version number commit together. If the process dies before the commit,
// the version is still 0 and the next open runs all of this again; originals already renamed by
// then have valid names and keep them.
void LibraryStore::createSchema() {
    SqliteTransaction transaction(*database_);
    database_->execute(kCreateAssets);
    // A new database beside photo files (it was lost, or emptied to zero bytes): the files are
    // the photos, and come back as rows instead of being swept as left-overs.
    std::size_t recovered = recoverOriginals();
    database_->execute("PRAGMA user_version = 1");
    transaction.commit();
    if (recovered)
        std::fprintf(stderr,
                     "photo library: the database in %s was new or empty; %zu photos found in "
                     "Originals were added back (edits and other files kept in %s)\n",
                     folder_.c_str(), recovered, recoveredFolder().c_str());
}

// Must run inside the caller's transaction. Lists both folders before touching them, since
// renaming files during a directory walk could upset it. Readable images from Originals become
// rows; everything else is moved to the recovered folder. Gives the number of rows added.
std::size_t LibraryStore::recoverOriginals() {
    std::vector<fs::path> originals, others;
    std::error_code error;
    for (const auto& folder : {originalsFolder(), rendersFolder()})
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code ignored;
            if (it->is_regular_file(ignored))
                (folder == originalsFolder() ? originals : others).push_back(it->path());
        }
    // Directory order is unspecified; sorting makes the insertion order, and so the `rowid` order
    // among equal dates, repeatable.
    std::sort(originals.begin(), originals.end());
    std::size_t recovered = 0;
    for (const auto& path : originals) {
        std::optional<ImageFormat> format;
        std::vector<std::uint8_t> data;
        // An unreadable or oversized file leaves `format` empty and so joins the files kept aside,
        // instead of failing the whole recovery.
        try {
            data = readFile(path, kMaxResourceBytes);
            format = sniffImageFormat(data);
        } catch (const PHPhotosError&) {
        }
        if (!format) {
            others.push_back(path);
            continue;
        }
        std::string name = path.filename().string();
        // Files the library named carry the UUID as their stem, so these photos get back the
        // identifier they had, and identifiers saved elsewhere still find them.
        std::string localIdentifier = path.stem().string() + "/L0/001";
        if (!isValidLocalIdentifier(localIdentifier) || !isSafeFileName(name)) {
            // A foreign name such as "holiday.jpg" yields no valid identifier, so the file is
            // renamed after a fresh one, keeping to the rule that an original is named by its
            // asset's UUID.
            localIdentifier = makeLocalIdentifier();
            name = uuidOf(localIdentifier) + "." + std::string(fileExtension(*format));
            std::error_code moved;
            fs::rename(path, originalsFolder() / name, moved);
            if (moved) {
                others.push_back(path);
                continue;
            }
        }
        auto metadata = readEmbeddedMetadata(data, *format);
        std::error_code ignored;
        auto modified = fs::last_write_time(originalsFolder() / name, ignored);
        Date fileDate =
            std::chrono::time_point_cast<Date::duration>(std::chrono::file_clock::to_sys(modified));
        SqliteStatement insert(*database_, kInsert);
        insert.bind(1, std::string_view(localIdentifier));
        // The name the photo was imported under went with the old row; the file's present name
        // stands in for it.
        insert.bind(2, std::string_view(name));
        insert.bind(3, uniformTypeIdentifier(*format));
        insert.bind(4, std::string_view(name));
        insert.bind(5, std::int64_t(metadata.orientation));
        insert.bind(6, toStored(metadata.captureDate ? std::chrono::time_point_cast<Date::duration>(
                                                           *metadata.captureDate)
                                                     : fileDate));
        // The true dates are lost as well. Using the file's own time lets `fetchAll()` list
        // recovered photos by file age.
        insert.bind(7, toStored(fileDate));
        insert.bind(8, toStored(fileDate));
        insert.run();
        ++recovered;
    }
    // Which render was an asset's current one is lost with its row: the renders, and files that
    // are no photo, are kept aside rather than swept.
    for (const auto& path : others) {
        std::error_code ignored;
        fs::create_directories(recoveredFolder(), ignored);
        fs::path target = recoveredFolder() / path.filename();
        // A rename would replace the file already there, so a second "x.jpg" is stored with eight
        // random digits in front, as in "0A1B2C3D-x.jpg".
        if (fs::exists(target, ignored)) // kept from an earlier loss
            target =
                recoveredFolder() / (makeToken().substr(0, 8) + "-" + path.filename().string());
        fs::rename(path, target, ignored);
    }
    return recovered;
}

// Must run only while the lock is exclusive and after `open()`, whose recovery has by then given
// rows to originals found beside a new database.
void LibraryStore::sweep() {
    std::set<std::string> referenced;
    {
        SqliteStatement files(*database_, kSelectFiles);
        while (files.step()) {
            referenced.insert(files.text(0));
            if (!files.isNull(1))
                referenced.insert(files.text(1));
        }
    }
    std::size_t swept = 0;
    // Collects first and deletes afterwards, because removing entries during a directory walk may
    // disturb it. A file that cannot be removed is not counted and stays for a later sweep.
    auto sweepFolder = [&](const fs::path& folder, bool keepReferenced) {
        std::error_code error;
        std::vector<fs::path> leftovers;
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code ignored;
            if (!it->is_regular_file(ignored))
                continue;
            if (keepReferenced && referenced.count(it->path().filename().string()))
                continue;
            leftovers.push_back(it->path());
        }
        for (const auto& path : leftovers) {
            std::error_code ignored;
            swept += fs::remove(path, ignored) ? 1 : 0;
        }
    };
    // Rows name files in Originals and Renders only, so whatever lies in staging belongs to
    // unfinished work and goes without a look at the rows.
    sweepFolder(stagingFolder(), false);
    sweepFolder(originalsFolder(), true);
    sweepFolder(rendersFolder(), true);
    if (swept)
        std::fprintf(stderr, "photo library: removed %zu left-over files of unfinished changes\n",
                     swept);
}

// Call with `mutex_` held, before touching `database_`, which is null after a failed open.
void LibraryStore::requireOpen() const {
    if (openError_)
        throw *openError_;
}

// Call with `mutex_` held and the library open. A malformed identifier simply counts as not found,
// without a query.
std::optional<AssetRecord> LibraryStore::findLocked(const std::string& localIdentifier) {
    if (!isValidLocalIdentifier(localIdentifier))
        return std::nullopt;
    SqliteStatement statement(*database_, kSelectOne);
    statement.bind(1, std::string_view(localIdentifier));
    if (!statement.step())
        return std::nullopt;
    return readRecord(statement);
}

// Results follow the order asked for, each asset once, with unknown identifiers skipped: asking
// for A, B, A, C where B does not exist gives A, C.
std::vector<AssetRecord> LibraryStore::fetch(const std::vector<std::string>& localIdentifiers) {
    std::lock_guard lock(mutex_);
    requireOpen();
    return guarded([&] {
        std::vector<AssetRecord> records;
        std::set<std::string> seen;
        for (const auto& id : localIdentifiers) {
            if (!seen.insert(id).second)
                continue;
            if (auto record = findLocked(id))
                records.push_back(std::move(*record));
        }
        return records;
    });
}

std::vector<AssetRecord> LibraryStore::fetchAll() {
    std::lock_guard lock(mutex_);
    requireOpen();
    return guarded([&] {
        std::vector<AssetRecord> records;
        SqliteStatement statement(*database_, kSelectAll);
        while (statement.step())
            records.push_back(readRecord(statement));
        return records;
    });
}

// With `current` set, an asset that has no render gives its original. The lock ends with this
// call, so the file may be gone by the time the caller opens it.
VersionFile LibraryStore::versionFile(const std::string& localIdentifier, bool current) {
    std::lock_guard lock(mutex_);
    requireOpen();
    auto record = guarded([&] { return findLocked(localIdentifier); });
    if (!record)
        throw PHPhotosError(PHPhotosErrorCode::identifierNotFound,
                            "No asset with identifier " + localIdentifier);
    if (current && record->renderedFile)
        return {fileIn(rendersFolder(), *record->renderedFile, localIdentifier),
                record->renderedType.value_or("public.jpeg"), record->renderedOrientation};
    return {fileIn(originalsFolder(), record->originalFile, localIdentifier),
            record->uniformTypeIdentifier, record->originalOrientation};
}

// Reads outside the lock, so a large file does not hold up other calls. A missing file is looked
// up afresh and tried once more; a second miss, or any other error, goes to the caller. `fileOut`
// is written only on success and describes the file actually read.
std::vector<std::uint8_t> LibraryStore::readVersion(const std::string& localIdentifier,
                                                    bool current, VersionFile* fileOut) {
    for (int attempt = 0;; ++attempt) {
        VersionFile file = versionFile(localIdentifier, current);
        try {
            auto data = readFile(file.path, kMaxResourceBytes);
            if (fileOut)
                *fileOut = std::move(file);
            return data;
        } catch (const PHPhotosError& error) {
            // An edit committed between the lookup and the read moves the old render away.
            if (attempt > 0 || error.code() != PHPhotosErrorCode::missingResource)
                throw;
        }
    }
}

// Works without `requireOpen()`, since it touches only memory. Past 256 entries the oldest are
// dropped.
void LibraryStore::record(PHRecordedRequest request) {
    std::lock_guard lock(mutex_);
    recorded_.push_back(std::move(request));
    while (recorded_.size() > kRecordedLimit)
        recorded_.pop_front();
}

std::vector<PHRecordedRequest> LibraryStore::recorded() const {
    std::lock_guard lock(mutex_);
    return {recorded_.begin(), recorded_.end()};
}

// `faultInjector` may be empty. It runs with `mutex_` held, and an exception from it unwinds the
// change just as a real failure at that step would.
PHChange LibraryStore::apply(const ChangeSet& changes, Date now,
                             const std::function<void(PHChangeStep)>& faultInjector) {
    auto step = [&](PHChangeStep at) {
        if (faultInjector)
            faultInjector(at);
    };
    std::lock_guard lock(mutex_);
    requireOpen();
    return guarded([&] { return applyLocked(changes, now, step); });
}

// Call with `mutex_` held. Everything up to the database commit can be undone; nothing existing is
// deleted before it. A deletion wins over an edit or revert of the same asset in the same change.
PHChange LibraryStore::applyLocked(const ChangeSet& changes, Date now,
                                   const std::function<void(PHChangeStep)>& step) {
    std::set<std::string> deleted(changes.deletions.begin(), changes.deletions.end());
    std::vector<AssetRecord> edited, reverted, removed;
    // All assets are looked up before any file is written, so an unknown identifier fails at no
    // cost. The records hold the state before the change, from which the old file names are later
    // taken.
    auto existing = [&](const std::string& id) {
        auto record = findLocked(id);
        if (!record)
            throw PHPhotosError(PHPhotosErrorCode::identifierNotFound,
                                "No asset with identifier " + id);
        return std::move(*record);
    };
    for (const auto& edit : changes.edits)
        edited.push_back(existing(edit.localIdentifier));
    for (const auto& id : changes.reverts)
        reverted.push_back(existing(id));
    for (const auto& id : changes.deletions)
        removed.push_back(existing(id));

    // Declared before the transaction and therefore destroyed after it: on failure the transaction
    // object ends first, and then the files move back.
    MoveJournal journal;
    std::vector<fs::path> staged;
    for (const auto& creation : changes.creations) {
        fs::path path = stagingFolder() / ("new-" + makeToken() + ".part");
        journal.created(path);
        writeStagedFile(path, creation.data);
        staged.push_back(path);
    }
    std::vector<fs::path> renders; // the file each edit stores
    for (const auto& edit : changes.edits) {
        if (edit.rendered) {
            fs::path path = stagingFolder() / ("render-" + makeToken() + ".part");
            journal.created(path);
            writeStagedFile(path, *edit.rendered);
            renders.push_back(std::move(path));
            continue;
        }
        // Without rendered bytes, the app is expected to have written the file itself, at the path
        // its output gives for this format.
        std::error_code error;
        if (!fs::is_regular_file(edit.output->path(edit.format), error))
            throw PHPhotosError(PHPhotosErrorCode::missingResource,
                                "The edit's rendered content was not written");
        // Written by the app, which need not have flushed it.
        syncOrFail(edit.output->path(edit.format), false);
        // Not registered with the journal as created: if the change fails, the app's file returns
        // to staging and is still there for another try.
        renders.push_back(edit.output->path(edit.format));
    }
    step(PHChangeStep::afterStaging);

    // Begun only after staging, so no transaction stays open while image data is written and
    // flushed.
    SqliteTransaction transaction(*database_);
    std::vector<std::pair<fs::path, fs::path>> moves; // staged -> final, in order
    std::vector<fs::path> retired;                    // files of replaced versions and deletions
    for (std::size_t i = 0; i < changes.creations.size(); ++i) {
        const auto& creation = changes.creations[i];
        std::string file =
            uuidOf(creation.localIdentifier) + "." + std::string(fileExtension(creation.format));
        SqliteStatement insert(*database_, kInsert);
        insert.bind(1, std::string_view(creation.localIdentifier));
        insert.bind(2, std::string_view(creation.originalFilename));
        insert.bind(3, uniformTypeIdentifier(creation.format));
        insert.bind(4, std::string_view(file));
        insert.bind(5, std::int64_t(creation.orientation));
        // The date the caller set comes first, then the capture date, then the time of the change.
        insert.bind(6,
                    toStored(creation.creationDate.value_or(creation.captureDate.value_or(now))));
        insert.bind(7, toStored(now));
        insert.bind(8, toStored(now));
        insert.run();
        moves.emplace_back(staged[i], originalsFolder() / file);
    }
    // `edited[i]` and `renders[i]` belong to `changes.edits[i]`: both were filled in the same
    // order, with one entry per edit, deleted assets included.
    for (std::size_t i = 0; i < changes.edits.size(); ++i) {
        const auto& edit = changes.edits[i];
        const auto& record = edited[i];
        if (deleted.count(edit.localIdentifier))
            continue;
        // An asset at revision 2 gets a file named like "<UUID>_3_1A2B3C4D.heic".
        std::int64_t revision = record.editRevision + 1;
        // A change that died before its commit may have left a file of this revision behind;
        // a name of its own keeps the next edit from colliding with it.
        std::string file = uuidOf(record.localIdentifier) + "_" + std::to_string(revision) + "_" +
                           makeToken().substr(0, 8) + "." + std::string(fileExtension(edit.format));
        SqliteStatement update(*database_, kUpdateEdit);
        update.bind(1, std::string_view(record.localIdentifier));
        update.bind(2, std::string_view(edit.adjustmentData.formatIdentifier));
        update.bind(3, std::string_view(edit.adjustmentData.formatVersion));
        update.bindBlob(4, edit.adjustmentData.data);
        update.bind(5, std::string_view(file));
        update.bind(6, uniformTypeIdentifier(edit.format));
        update.bind(7, std::int64_t(edit.orientation));
        update.bind(8, revision);
        update.bind(9, toStored(now));
        update.run();
        if (record.renderedFile)
            retired.push_back(
                fileIn(rendersFolder(), *record.renderedFile, record.localIdentifier));
        moves.emplace_back(renders[i], rendersFolder() / file);
    }
    // Reverting an asset that has no render changes nothing; the same test below keeps it out of
    // the reported changes.
    for (const auto& record : reverted) {
        if (deleted.count(record.localIdentifier) || !record.renderedFile)
            continue;
        SqliteStatement update(*database_, kUpdateRevert);
        update.bind(1, std::string_view(record.localIdentifier));
        update.bind(2, toStored(now));
        update.run();
        retired.push_back(fileIn(rendersFolder(), *record.renderedFile, record.localIdentifier));
    }
    for (const auto& record : removed) {
        SqliteStatement remove(*database_, kDelete);
        remove.bind(1, std::string_view(record.localIdentifier));
        remove.run();
        retired.push_back(fileIn(originalsFolder(), record.originalFile, record.localIdentifier));
        if (record.renderedFile)
            retired.push_back(
                fileIn(rendersFolder(), *record.renderedFile, record.localIdentifier));
    }
    step(PHChangeStep::afterDatabaseWrites);

    // Files move after the rows are written but before they commit. A failure here is undone by
    // the journal; a crash leaves files that no committed row names.
    for (const auto& [from, to] : moves) {
        journal.move(from, to);
        step(PHChangeStep::afterFileMove);
    }
    // The moved names must be on disk before the rows naming them commit.
    if (!changes.creations.empty())
        syncOrFail(originalsFolder(), true);
    if (!changes.edits.empty())
        syncOrFail(rendersFolder(), true);
    step(PHChangeStep::beforeCommit);
    // If this throws, the journal is still uncommitted and moves the files back, so the two
    // commits must stay in this order.
    transaction.commit();
    journal.commit();

    // Replaced and deleted files go only once no committed row names them: a crash before this
    // leaves them unreferenced, for the sweep.
    std::error_code ignored;
    // The change is already final, so a file that cannot be removed is no failure.
    for (const auto& path : retired)
        fs::remove(path, ignored);

    PHChange change;
    for (const auto& creation : changes.creations)
        change.insertedLocalIdentifiers.push_back(creation.localIdentifier);
    // An asset both edited and deleted is reported only as removed.
    for (const auto& record : edited)
        if (!deleted.count(record.localIdentifier))
            change.changedLocalIdentifiers.push_back(record.localIdentifier);
    for (const auto& record : reverted)
        if (!deleted.count(record.localIdentifier) && record.renderedFile)
            change.changedLocalIdentifiers.push_back(record.localIdentifier);
    for (const auto& record : removed)
        change.removedLocalIdentifiers.push_back(record.localIdentifier);
    return change;
}

} // namespace ph::detail

namespace ph {

// The name depends only on the token and the type, so the app writing the file and `applyLocked()`
// looking for it arrive at the same path.
std::filesystem::path PHContentEditingOutput::State::path(detail::ImageFormat type) const {
    return store->stagingFolder() /
           ("edit-" + token + "." + std::string(detail::fileExtension(type)));
}

// Removes output that no change took; a file moved into Renders is no longer at this path, and
// removing a missing file does nothing. `store` must still be alive, since `path()` asks it for
// the folder.
PHContentEditingOutput::State::~State() {
    std::error_code ignored;
    for (auto type : {detail::ImageFormat::jpeg, detail::ImageFormat::heic})
        std::filesystem::remove(path(type), ignored);
}

} // namespace ph
