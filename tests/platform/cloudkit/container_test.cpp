/*
 * Drives the container client end to end. Most cases talk to a local HTTP server whose two replies
 * the fixture holds; the others read a container laid out in a directory or point at an endpoint
 * that cannot serve them. A fetch posts a lookup, then gets the asset that the reply names and
 * leaves its bytes in a download directory the test can count files in. The server's handler
 * shares the reply variables with the test, so tests replace them through a locked setter.
 * Failures are compared by the code of the thrown ck::Error.
 */
#include "platform/cloudkit/container.h"
#include "platform/concurrency/worker_pool.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>

namespace {

using ck::ErrorCode;
using nlohmann::json;
using vx::testing::HttpResponse;
using vx::testing::HttpServer;
using namespace std::chrono_literals;

// Used both in the request and in the canned reply, because a reply about a different record is
// expected to be rejected as serverResponseBad.
constexpr const char* recordName = "6a1f3c2e-93b4-4d0e-8f55-0c1b2a3d4e5f";
// Expected in the x-api-key header of the lookup and expected to be absent from the text of
// errors.
constexpr const char* token = "records-token-99";

// Returns an empty string when the file cannot be opened, so a missing download shows up as a
// failed comparison and not as an exception.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream-buffer iterators copy the characters as they are; formatted input would skip
    // whitespace such as the space in "model bytes".
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts direct entries, subdirectories included, without descending. A missing folder makes the
// iterator's constructor throw.
std::size_t filesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

// The extra pair of braces around the record matters: it makes "records" an array holding one
// object, where one level fewer would make it the object itself.
json lookupReply(const json& fields) {
    return {
        {"records", {{{"recordName", recordName}, {"recordType", "Model"}, {"fields", fields}}}}};
}

// The size of 11 is the length of "model bytes" (5 + 1 + 5). The offline test reuses this helper
// for a 13-byte file and still expects the whole content.
json assetField(const std::string& url) {
    return {{"type", "ASSETID"}, {"value", {{"downloadURL", url}, {"size", 11}}}};
}

// A records server: the lookup reply and the asset replies are the test's to choose.
class RecordsServerTest : public ::testing::Test {
protected:
    // Held while the handler copies a reply and while `set` replaces one, since a request may be
    // served while the test runs.
    std::mutex mutex;
    // The asset URL is a path from the server's root, so it is expected to resolve to
    // /assets/model.ptl and not to something under /db/.
    HttpResponse lookup =
        HttpResponse::text(200, lookupReply({{"file", assetField("/assets/model.ptl")},
                                             {"digest", {{"type", "STRING"}, {"value", "abc"}}},
                                             {"version", {{"type", "INT64"}, {"value", 3}}}})
                                    .dump());
    HttpResponse asset = HttpResponse::text(200, "model bytes", "application/octet-stream");
    // Declared after the mutex and both replies, so they exist before the handler can run and are
    // destroyed only after the server has gone.
    HttpServer server{[this](const vx::testing::HttpRequest& request) {
        std::lock_guard lock(mutex);
        // `rfind` with position 0 is a starts-with test: /assets/model.ptl gets the asset reply,
        // while /db/public/records/lookup, like other paths, gets the lookup reply. The returned
        // copy is made before the lock is released.
        return request.path.rfind("/assets/", 0) == 0 ? asset : lookup;
    }};
    vx::testing::TempDir downloads;
    // Generous, so that a loaded machine passes; cases that wait for a time-out shorten it.
    std::chrono::milliseconds timeout = 10s;

    // Built afresh for each fetch, so a change to `timeout` takes effect on the next one. The
    // connect time-out stays at 5 s regardless.
    ck::ContainerConfiguration configuration() {
        ck::ContainerConfiguration result;
        result.identifier = "iCloud.app.vestrix.test";
        result.endpoint = server.url("/db/");
        result.apiToken = token;
        result.downloadDirectory = downloads.path();
        result.connectTimeout = 5s;
        result.lookupTimeout = timeout;
        result.downloadTimeout = timeout;
        return result;
    }
    // `which` has to point at `lookup` or `asset`, the objects this mutex guards. Taking the value
    // by copy leaves the caller's table entry intact.
    void set(HttpResponse* which, HttpResponse value) {
        std::lock_guard lock(mutex);
        *which = std::move(value);
    }
    // The container and database are temporaries that end with the return statement, so the record
    // must remain usable without them.
    ck::Record fetch() {
        return ck::Container(configuration())
            .publicCloudDatabase()
            .fetchRecord(ck::RecordID(recordName));
    }
    // An unexpected success is reported twice: through the added failure, and through
    // internalError, a code that none of the callers expects. Exceptions of other types pass
    // through and fail the test.
    ErrorCode fetchError() {
        try {
            fetch();
        } catch (const ck::Error& error) {
            // Sitting here, the token check applies to each error case that goes through this
            // helper.
            EXPECT_EQ(std::string(error.what()).find(token), std::string::npos);
            return error.code();
        }
        ADD_FAILURE() << "the fetch succeeded";
        return ErrorCode::internalError;
    }
};

TEST_F(RecordsServerTest, LooksTheRecordUpAndDownloadsItsAsset) {
    const ck::Record record = fetch();

    const auto requests = server.requests();
    // Fatal on a mismatch, because the lines below index both requests.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/db/public/records/lookup");
    EXPECT_EQ(requests[0].header("x-api-key"), token);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // Compares parsed JSON, so key order and spacing in the body do not matter.
    EXPECT_EQ(json::parse(requests[0].body), json({{"records", {{{"recordName", recordName}}}}}));
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/assets/model.ptl");

    EXPECT_EQ(record.recordID().recordName, recordName);
    EXPECT_EQ(record.recordType(), "Model");
    // `std::get` throws if the field was decoded to another alternative, so this checks the type
    // as well as the value.
    EXPECT_EQ(std::get<std::string>(*record.objectForKey("digest")), "abc");
    EXPECT_EQ(std::get<std::int64_t>(*record.objectForKey("version")), 3);
    EXPECT_EQ(record.objectForKey("absent"), nullptr);
    // `get_if` returns null both for a null variant pointer and for another alternative, so a
    // single assertion covers a missing field and a mistyped one.
    const auto* file = std::get_if<ck::Asset>(record.objectForKey("file"));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->fileURL());
    EXPECT_EQ(file->fileURL()->parent_path(), downloads.path());
    EXPECT_EQ(readFile(*file->fileURL()), "model bytes");
}

// A record's downloaded file lives as long as the record. Moving the file elsewhere is how a
// caller keeps it.
TEST_F(RecordsServerTest, TheAssetFileGoesWithTheRecordUnlessMovedAway) {
    vx::testing::TempDir library;
    std::filesystem::path kept;
    {
        const ck::Record first = fetch();
        const ck::Record second = fetch();
        kept = library / "inpainting.ptl";
        // A rename works within one filesystem, so this relies on both temporary directories being
        // on the same one.
        std::filesystem::rename(*std::get<ck::Asset>(*first.objectForKey("file")).fileURL(), kept);
        // Two fetches of the same asset must have made two separate files: with one moved out, one
        // remains. A shared path would leave zero here.
        EXPECT_EQ(filesIn(downloads.path()), 1u);
    }
    EXPECT_EQ(filesIn(downloads.path()), 0u) << "the unmoved download is removed";
    EXPECT_EQ(readFile(kept), "model bytes");
}

TEST_F(RecordsServerTest, BadRepliesAndFailedDownloadsGiveErrorsAndLeaveNoFile) {
    HttpResponse tooLarge = asset;
    // Declares 1,099,511,627,776 bytes for an 11-byte body. The operand is widened first because
    // shifting a 32-bit int by 40 is undefined.
    tooLarge.declaredLength = std::uint64_t{1} << 40;
    HttpResponse hang = asset;
    // Far beyond the 200 ms allowed in the cases that use it, so the time-out ends the wait. It
    // serves as a lookup reply too, where its body is irrelevant.
    hang.delay = 30s;
    HttpResponse dropped;
    dropped.closeWithoutReply = true;
    HttpResponse redirectToFile = HttpResponse::text(302, "");
    redirectToFile.headers.emplace_back("Location", "file:///etc/hostname");
    HttpResponse hugeLookup = HttpResponse::text(200, "{");
    hugeLookup.declaredLength = std::uint64_t{1} << 40;
    struct Case {
        const char* name;
        HttpResponse lookup;
        HttpResponse asset;
        ErrorCode code;
        // Long enough not to interfere; just the two time-out rows override it.
        std::chrono::milliseconds timeout = 10s;
    };
    // Captured before the loop below starts overwriting both members.
    const HttpResponse goodLookup = lookup;
    const HttpResponse goodAsset = asset;
    // Status is fixed at 200, so these rows exercise the checks on the body and not those on the
    // status.
    auto reply = [](const json& body) { return HttpResponse::text(200, body.dump()); };
    // Rows that should fail during the lookup carry the good asset, and rows that should fail
    // during the download carry the good lookup, so each has one cause. Similar failures are told
    // apart: NOT_FOUND gives unknownItem but THROTTLED gives serverRejectedRequest, and an asset's
    // 404 gives assetFileNotFound but its 403 gives serverRejectedRequest.
    const Case cases[] = {
        {"record not found",
         reply({{"records",
                 {{{"recordName", recordName},
                   {"serverErrorCode", "NOT_FOUND"},
                   {"reason", "no such record"}}}}}),
         goodAsset, ErrorCode::unknownItem},
        {"other server error",
         reply({{"records", {{{"recordName", recordName}, {"serverErrorCode", "THROTTLED"}}}}}),
         goodAsset, ErrorCode::serverRejectedRequest},
        {"lookup status 500", HttpResponse::text(500, "{}"), goodAsset,
         ErrorCode::serverRejectedRequest},
        {"not JSON", HttpResponse::text(200, "<html/>", "text/html"), goodAsset,
         ErrorCode::serverResponseBad},
        {"no records", reply({{"items", json::array()}}), goodAsset, ErrorCode::serverResponseBad},
        {"another record", reply({{"records", {{{"recordName", "other"}}}}}), goodAsset,
         ErrorCode::serverResponseBad},
        {"field of the wrong type",
         reply(lookupReply({{"n", {{"type", "INT64"}, {"value", "x"}}}})), goodAsset,
         ErrorCode::serverResponseBad},
        {"malformed field", reply(lookupReply({{"n", 5}})), goodAsset,
         ErrorCode::serverResponseBad},
        {"asset URL of a file", reply(lookupReply({{"file", assetField("file:///etc/hostname")}})),
         goodAsset, ErrorCode::serverResponseBad},
        {"asset redirected to a file", goodLookup, redirectToFile, ErrorCode::serverResponseBad},
        {"lookup past the limit", hugeLookup, goodAsset, ErrorCode::limitExceeded},
        {"asset missing", goodLookup, HttpResponse::text(404, ""), ErrorCode::assetFileNotFound},
        {"asset refused", goodLookup, HttpResponse::text(403, ""),
         ErrorCode::serverRejectedRequest},
        {"asset past the limit", goodLookup, tooLarge, ErrorCode::limitExceeded},
        {"asset download times out", goodLookup, hang, ErrorCode::networkFailure, 200ms},
        {"asset connection dropped", goodLookup, dropped, ErrorCode::networkFailure},
        {"lookup times out", hang, goodAsset, ErrorCode::networkFailure, 200ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(&lookup, c.lookup);
        set(&asset, c.asset);
        // Needs no lock: the handler does not read it, and `configuration` runs on this thread.
        timeout = c.timeout;
        EXPECT_EQ(fetchError(), c.code);
        // Zero is the exact count because the directory starts empty; a file left by one row would
        // also fail the rows after it.
        EXPECT_EQ(filesIn(downloads.path()), 0u);
    }
}

TEST_F(RecordsServerTest, AnAssetDeclaredLargerThanTheLimitIsNotFetched) {
    set(&lookup,
        HttpResponse::text(
            200, lookupReply({{"file",
                               {{"type", "ASSETID"},
                                {"value", {{"downloadURL", "/assets/x"}, {"size", 5000000000}}}}}})
                     .dump()));
    // The declared size of 5,000,000,000 does not fit in 32 bits, so it must be parsed as a wider
    // number to be seen as too large.
    EXPECT_EQ(fetchError(), ErrorCode::limitExceeded);
    // The single request is the lookup; the limit has to be applied before the asset is asked for.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(RecordsServerTest, RecordNamesThatCouldChangeAPathAreRefusedBeforeAnyRequest) {
    const ck::Database database = ck::Container(configuration()).publicCloudDatabase();
    // The percent-encoded slash in a%2Fb must be refused just like the plain one in a/b.
    for (const char* name : {"", "../secrets", "a/b", ".hidden", "a%2Fb", "x y", "a\\b"}) {
        SCOPED_TRACE(name);
        try {
            database.fetchRecord(ck::RecordID(name));
            ADD_FAILURE() << "fetched";
        } catch (const ck::Error& error) {
            EXPECT_EQ(error.code(), ErrorCode::invalidArguments);
        }
    }
    // Checked once after the loop, so a request made for any of the names would show.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RecordsServerTest, TheCompletionRunsOnceOnTheWorkerPool) {
    // The callback fills this from another thread. A promise accepts one value, so a second
    // completion would make `set_value` throw.
    std::promise<std::tuple<std::optional<ck::Record>, std::exception_ptr, bool>> done;
    auto future = done.get_future();
    ck::Container(configuration())
        .publicCloudDatabase()
        .fetchRecord(ck::RecordID(recordName),
                     [&](std::optional<ck::Record> record, std::exception_ptr error) {
                         // Pool membership has to be read inside the callback, the one place where
                         // the delivering thread is the current one.
                         done.set_value({std::move(record), error,
                                         concurrency::WorkerPool::shared().isCurrent()});
                     });
    // Blocks until the completion has run, which also keeps `done` alive while the callback refers
    // to it.
    auto [record, error, onPool] = future.get();
    EXPECT_TRUE(onPool);
    EXPECT_FALSE(error);
    ASSERT_TRUE(record);
    EXPECT_EQ(readFile(*std::get<ck::Asset>(*record->objectForKey("file")).fileURL()),
              "model bytes");
}

TEST(Records, UnreachableOrUnconfiguredContainersFailAtOnce) {
    ck::ContainerConfiguration refused;
    refused.identifier = "c";
    // With nothing listening on the port, the connection is refused at once and does not use up
    // the 5 s allowance.
    refused.endpoint = "http://127.0.0.1:" + std::to_string(vx::testing::unusedLoopbackPort());
    refused.connectTimeout = 5s;
    ck::ContainerConfiguration empty;
    empty.identifier = "c";
    // The containers are constructed outside the `try`, so a bad or unknown configuration must
    // surface at the fetch and not in the constructor.
    const std::pair<ck::Container, ErrorCode> cases[] = {
        {ck::Container(refused), ErrorCode::networkUnavailable},
        {ck::Container(empty), ErrorCode::badContainer},
        {ck::Container("iCloud.never.registered"), ErrorCode::badContainer},
    };
    for (const auto& [container, code] : cases) {
        try {
            container.publicCloudDatabase().fetchRecord(ck::RecordID(recordName));
            ADD_FAILURE() << "fetched";
        } catch (const ck::Error& error) {
            EXPECT_EQ(error.code(), code) << error.what();
        }
    }
}

// A container laid out on disk, as the app ships its default one.
TEST(Records, AFileContainerServesLookupsAndAssetsOffline) {
    vx::testing::TempDir resources;
    // Lookups in a file container are files named after the record, under the same public/records
    // path the HTTP form uses.
    const auto records = resources / "CloudKit" / "iCloud.app.vestrix" / "public" / "records";
    std::filesystem::create_directories(records);
    std::filesystem::create_directories(resources / "CloudKit" / "iCloud.app.vestrix" / "assets");
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // anything reads it.
    std::ofstream(resources / "CloudKit" / "iCloud.app.vestrix" / "assets" / "model file.ptl")
        << "offline model";
    // The URL is relative to the record's own folder: two steps up from public/records is the
    // container's root, then assets. The %20 must be decoded to match the space in the file name.
    std::ofstream(records / (std::string(recordName) + ".json"))
        << lookupReply({{"file", assetField("../../assets/model%20file.ptl")}}).dump();
    std::ofstream(records / "remote.json")
        << json({{"records",
                  {{{"recordName", "remote"},
                    {"fields", {{"file", assetField("https://127.0.0.1:1/x")}}}}}}})
               .dump();
    std::ofstream(resources / "containers.json")
        << json({{"containers",
                  {{{"identifier", "iCloud.app.vestrix"},
                    {"endpoint", "CloudKit/iCloud.app.vestrix"}}}}})
               .dump();

    const auto loaded = ck::ContainerConfiguration::load(resources / "containers.json");
    ASSERT_EQ(loaded.size(), 1u);
    // The configuration gave a relative endpoint, so loading has to turn it into an absolute file
    // URL, based here on the folder of containers.json.
    EXPECT_EQ(loaded[0].endpoint.rfind("file:///", 0), 0u) << loaded[0].endpoint;
    ck::ContainerConfiguration configuration = loaded[0];
    vx::testing::TempDir downloads;
    configuration.downloadDirectory = downloads.path();
    const ck::Database database = ck::Container(configuration).publicCloudDatabase();

    const ck::Record record = database.fetchRecord(ck::RecordID(recordName));
    EXPECT_EQ(readFile(*std::get<ck::Asset>(*record.objectForKey("file")).fileURL()),
              "offline model");

    const std::pair<const char*, ErrorCode> failures[] = {
        {"absent", ErrorCode::unknownItem},      // no such record file
        {"remote", ErrorCode::serverResponseBad} // a file container's assets are files only
    };
    for (const auto& [name, code] : failures) {
        try {
            database.fetchRecord(ck::RecordID(name));
            ADD_FAILURE() << "fetched " << name;
        } catch (const ck::Error& error) {
            EXPECT_EQ(error.code(), code) << name << ": " << error.what();
        }
    }
}

TEST(Records, ConfigurationFilesAndTheProcessRegistry) {
    vx::testing::TempDir folder;
    // The entry lacks an identifier, which is enough for loading to throw.
    std::ofstream(folder / "bad.json") << R"({"containers": [{"endpoint": "x"}]})";
    std::ofstream(folder / "ftp.json")
        << R"({"containers": [{"identifier": "a", "endpoint": "ftp://x", "api_token": "tok-secret"}]})";
    EXPECT_THROW(ck::ContainerConfiguration::load(folder / "bad.json"), ck::Error);
    try {
        ck::ContainerConfiguration::load(folder / "ftp.json");
        ADD_FAILURE() << "loaded";
    } catch (const ck::Error& error) {
        // This entry is rejected while it carries a token, so the error must describe the problem
        // without quoting the entry whole.
        EXPECT_EQ(std::string(error.what()).find("tok-secret"), std::string::npos);
    }
    const auto shipped = ck::ContainerConfiguration::load(std::filesystem::path(VX_RESOURCES_DIR) /
                                                          "CloudKitContainers.json");
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(shipped[0].endpoint.rfind("file://", 0), 0u) << "the default container is on disk";

    // The one test that uses the process-wide registry.
    EXPECT_FALSE(ck::Container::configure(folder / "bad.json"));
    ck::ContainerConfiguration registered;
    registered.identifier = "iCloud.registered";
    registered.endpoint = "http://127.0.0.1:1";
    // `configure` reports through its result: it gave false above for the file that `load` throws
    // on, and gives false below for an empty list.
    EXPECT_TRUE(ck::Container::configure(std::vector{registered}));
    EXPECT_FALSE(ck::Container::configure(std::vector<ck::ContainerConfiguration>{}));
    EXPECT_EQ(ck::Container("iCloud.registered").containerIdentifier(), "iCloud.registered");
    try {
        ck::Container("iCloud.other").publicCloudDatabase().fetchRecord(ck::RecordID(recordName));
        ADD_FAILURE() << "fetched";
    } catch (const ck::Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::badContainer);
        // The message has to name the identifier that was asked for, so that a missing
        // registration can be traced.
        EXPECT_NE(std::string(error.what()).find("iCloud.other"), std::string::npos);
    }
}

} // namespace
