/*
 * Tests the HTTP layer below the backend classes: performing a request, downloading to a file, and
 * the URL helpers. The dividing line throughout is that a reply of any HTTP status is returned to
 * the caller, while a failure to get an acceptable reply throws an HttpError with a kind. Each
 * test builds a request with generous time-outs and then tightens the one setting it is about.
 */
#include "platform/backend/net/http_client.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using net::HttpError;
using vx::testing::HttpResponse;
using vx::testing::HttpServer;
using namespace std::chrono_literals;

// Callers change the method, limits or protocols afterwards; the time-outs are there so that a
// broken test ends instead of hanging.
net::HttpRequest get(std::string url) {
    net::HttpRequest request;
    request.url = std::move(url);
    request.connectTimeout = 5s;
    request.totalTimeout = 10s;
    return request;
}

// When the request unexpectedly succeeds, the recorded failure fails the test even where the
// caller expects the fallback kind, transport.
HttpError::Kind failureKind(const net::HttpRequest& request) {
    try {
        net::perform(request);
    } catch (const HttpError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "the request to " << request.url << " succeeded";
    return HttpError::Kind::transport;
}

TEST(HttpClient, PostSendsBodyAndHeadersAndReturnsReplyOfAnyStatus) {
    // An unusual status shows that perform() does not judge replies; that is left to the caller.
    HttpServer server([](const auto&) { return HttpResponse::text(418, "{\"a\":1}"); });
    net::HttpRequest request = get(server.url("/x?y=1"));
    request.method = "POST";
    request.body = "hello";
    request.headers = {{"X-Thing", "value"}};
    const net::HttpResponse response = net::perform(request);
    EXPECT_EQ(response.status, 418);
    EXPECT_EQ(response.body, "{\"a\":1}");
    EXPECT_EQ(response.contentType, "application/json");
    const auto received = server.requests().at(0);
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/x?y=1");
    EXPECT_EQ(received.body, "hello");
    EXPECT_EQ(received.header("x-thing"), "value");
}

TEST(HttpClient, RepliesPastTheLimitFailCleanly) {
    struct Case {
        const char* name;
        HttpResponse response;
    };
    HttpResponse declared = HttpResponse::text(200, "tiny");
    declared.declaredLength = std::uint64_t{1} << 40; // a terabyte announced, nothing sent
    HttpResponse streamed;
    // 256 KiB against a 64 KiB limit. With no length to check beforehand, the client has to count
    // bytes as they come.
    streamed.fillerBytes = 256 * 1024; // no length given, more than the limit sent
    const Case cases[] = {{"declared length", declared}, {"streamed body", streamed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server([&](const auto&) { return c.response; });
        net::HttpRequest request = get(server.url("/big"));
        request.maxResponseBytes = 64 * 1024;
        EXPECT_EQ(failureKind(request), HttpError::Kind::tooLarge);
    }
}

TEST(HttpClient, FailuresWithoutAReplyAreReportedByKind) {
    HttpResponse hang;
    hang.delay = 10s;
    HttpResponse dropped;
    dropped.closeWithoutReply = true;
    HttpServer hanging([&](const auto&) { return hang; });
    HttpServer dropping([&](const auto&) { return dropped; });

    net::HttpRequest slow = get(hanging.url("/"));
    // The server waits 10 s, so the 200 ms limit on the whole request is what ends it.
    slow.totalTimeout = 200ms;
    EXPECT_EQ(failureKind(slow), HttpError::Kind::timedOut);
    // A connection that opens and then closes without a reply is a transport error; a port where
    // nobody listens is unreachable.
    EXPECT_EQ(failureKind(get(dropping.url("/"))), HttpError::Kind::transport);
    EXPECT_EQ(failureKind(get(
                  "http://127.0.0.1:" + std::to_string(vx::testing::unusedLoopbackPort()) + "/")),
              HttpError::Kind::unreachable);
    EXPECT_EQ(failureKind(get("not a url")), HttpError::Kind::invalidURL);
    EXPECT_EQ(failureKind(get("file:///etc/hostname")), HttpError::Kind::invalidURL)
        << "file URLs are refused unless the request allows them";
}

TEST(HttpClient, FileURLsAreReadWhenAllowed) {
    vx::testing::TempDir folder;
    // The space in the name makes the request depend on fileURL() encoding the path correctly.
    std::ofstream(folder / "a file.json") << "{}";
    net::HttpRequest request = get(net::fileURL(folder / "a file.json"));
    // File URLs have to be opted into. A successful read then reports 200 like HTTP, but a missing
    // file throws notFound instead of returning a 404.
    request.protocols = "file";
    const net::HttpResponse response = net::perform(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{}");

    request.url = net::fileURL(folder / "missing.json");
    EXPECT_EQ(failureKind(request), HttpError::Kind::notFound);
}

TEST(HttpClient, DownloadLeavesNoFileBehindWhenItFails) {
    vx::testing::TempDir folder;
    HttpResponse missing = HttpResponse::text(404, "no");
    HttpResponse big;
    big.fillerBytes = 200 * 1024;
    HttpServer server([&](const vx::testing::HttpRequest& request) {
        return request.path == "/missing" ? missing : big;
    });

    net::HttpRequest request = get(server.url("/missing"));
    // A 404 is returned, not thrown, yet its body must not be left on disk as if it were the
    // wanted file.
    EXPECT_EQ(net::download(request, folder / "a").status, 404);
    EXPECT_FALSE(std::filesystem::exists(folder / "a"));

    request.url = server.url("/big");
    request.maxResponseBytes = 1024;
    // The body passes 1024 bytes part-way through the download, so whatever was written up to then
    // must be gone.
    EXPECT_THROW(net::download(request, folder / "b"), HttpError);
    EXPECT_FALSE(std::filesystem::exists(folder / "b"));

    // The same 200 KiB body fits under 1 MiB, which shows that the limit caused the failure above.
    request.maxResponseBytes = 1 << 20;
    EXPECT_EQ(net::download(request, folder / "c").status, 200);
    EXPECT_EQ(std::filesystem::file_size(folder / "c"), 200u * 1024u);
}

TEST(HttpClient, URLHelpers) {
    EXPECT_EQ(net::urlScheme("HTTPS://x"), "https");
    EXPECT_EQ(net::urlScheme("/just/a/path"), "");
    // The last segment, lookup, is dropped from the base, and ".." then removes b, leaving /a/ in
    // front of assets/m.bin.
    EXPECT_EQ(net::resolveURL("http://h:1/a/b/lookup", "../assets/m.bin"),
              "http://h:1/a/assets/m.bin");
    EXPECT_EQ(net::resolveURL("http://h/a", "https://other/x"), "https://other/x");
    // The space becomes %20 and the percent sign itself %25, while the slashes stay as separators.
    EXPECT_EQ(net::fileURL("/tmp/a b%"), "file:///tmp/a%20b%25");

    struct Case {
        const char* text;
        bool safe;
    };
    // Dots are allowed inside a name but not at its start, which rules out "..", and a percent
    // sign is refused so that an encoded slash cannot slip through.
    const Case cases[] = {{"3f2504e0-4f89-11d3-9a0c-0305e82c3301", true},
                          {"model_v2.ptl", true},
                          {"", false},
                          {".hidden", false},
                          {"..", false},
                          {"a/b", false},
                          {"a%2Fb", false},
                          {"a b", false},
                          {"a?b", false}};
    for (const Case& c : cases)
        EXPECT_EQ(net::isSafePathComponent(c.text), c.safe) << c.text;
}

} // namespace
