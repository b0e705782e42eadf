/*
 * Exercises callable functions end to end: a call wraps its data in JSON, posts it to a URL built
 * from the app's template, and turns the reply into a value or a FunctionsError. The fixture owns
 * a loopback server whose reply the test sets first, then an app pointed at that server. Further
 * tests cover what happens around a request: refused names, missing configuration, time-outs,
 * reply size limits, completion on the worker pool, and one shared instance per region under
 * concurrent callers.
 */
#include "platform/backend/backend_app.h"
#include "platform/backend/functions.h"
#include "platform/concurrency/worker_pool.h"
#include "tests/support/http_server.h"

#include <barrier>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

using backend::BackendApp;
using backend::FunctionsError;
using backend::FunctionsErrorCode;
using nlohmann::json;
using vx::testing::HttpResponse;
using vx::testing::HttpServer;
using namespace std::chrono_literals;

constexpr const char* apiKey = "test-api-key-4c1d";

// The argument is the whole URL template and may hold placeholders such as {region}; an empty one
// stands for an app with no endpoint.
backend::Options optionsFor(const std::string& baseURL) {
    backend::Options options;
    options.projectID = "vestrix-test";
    options.apiKey = apiKey;
    options.appID = "app-1";
    options.functionsURLTemplate = baseURL;
    options.connectTimeout = 5s;
    options.functionsTimeout = 10s;
    return options;
}

// A loopback function server whose reply the test chooses.
class FunctionsTest : public ::testing::Test {
protected:
    // Declared before the server, whose threads read them until it is destroyed.
    std::mutex mutex;
    HttpResponse reply = HttpResponse::text(200, R"({"result": {"ok": true}})");
    // The handler runs on a server thread while replyWith() runs on the test's, so the reply is
    // copied out under the mutex.
    HttpServer server{[this](const vx::testing::HttpRequest&) {
        std::lock_guard lock(mutex);
        return reply;
    }};
    // Needs the server's URL, so it has to stay declared after the server: members are initialised
    // in declaration order.
    BackendApp app{optionsFor(server.url("/{project}/{region}"))};

    // Stays in force for later requests until replaced, so a test that makes several calls sets it
    // before each change.
    void replyWith(HttpResponse response) {
        std::lock_guard lock(mutex);
        reply = std::move(response);
    }
    json call(const json& data, const std::string& name = "removeWithMask") {
        return backend::Functions::functions(app, "us-central1").httpsCallable(name).call(data);
    }
    // Turns the expected exception into a value to inspect. If the call succeeds, the test is
    // marked failed but goes on, with the code ok, which none of the callers expect.
    FunctionsError callError(const json& data = json::object()) {
        try {
            call(data);
        } catch (const FunctionsError& error) {
            return error;
        }
        ADD_FAILURE() << "the call succeeded";
        return FunctionsError(FunctionsErrorCode::ok, "");
    }
};

TEST_F(FunctionsTest, PostsTheDataToTheFunctionOfItsRegionAndProject) {
    replyWith(HttpResponse::text(200, R"({"result": {"image": {"bytesBase64Encoded": "QUJD"}}})"));
    const json reply = call({{"baseImageB64", "AAAA"}, {"maskImageB64", "BBBB"}});
    EXPECT_EQ(reply, json({{"image", {{"bytesBase64Encoded", "QUJD"}}}}));

    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/vestrix-test/us-central1/removeWithMask");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("x-api-key"), apiKey);
    // The caller's JSON sits under "data" in the request, just as the returned value sat under
    // "result" in the reply.
    EXPECT_EQ(json::parse(request.body),
              json({{"data", {{"baseImageB64", "AAAA"}, {"maskImageB64", "BBBB"}}}}));
}

TEST_F(FunctionsTest, ANullResultIsData) {
    // The key is present, so null is a proper answer; a reply lacking the key fails, as the "no
    // result" case below shows.
    replyWith(HttpResponse::text(200, R"({"result": null})"));
    EXPECT_TRUE(call(json::object()).is_null());
}

TEST_F(FunctionsTest, ErrorsAndMalformedRepliesFailTheCall) {
    struct Case {
        const char* name;
        HttpResponse reply;
        FunctionsErrorCode code;
        const char* message; // a part of what()
    };
    // An error object wins over a 200 status and over a result beside it. Without a usable error
    // object a non-2xx status decides the code, even if a result is present: 503 gives
    // unavailable. An error with no message falls back to the status name, so 429 reads
    // RESOURCE_EXHAUSTED.
    const Case cases[] = {
        {"not JSON", HttpResponse::text(200, "<html>oops</html>", "text/html"),
         FunctionsErrorCode::internal, "not a JSON object"},
        {"JSON of another shape", HttpResponse::text(200, R"([1, 2, 3])"),
         FunctionsErrorCode::internal, "not a JSON object"},
        {"no result", HttpResponse::text(200, R"({"data": {}})"), FunctionsErrorCode::internal,
         "no result"},
        {"error object with a 200", HttpResponse::text(200, R"({"error": {"message": "bad mask",
         "status": "INVALID_ARGUMENT"}, "result": 1})"),
         FunctionsErrorCode::invalidArgument, "bad mask"},
        {"error object with a 500", HttpResponse::text(500, R"({"error": {"message": "boom",
         "status": "INTERNAL", "details": {"step": 2}}})"),
         FunctionsErrorCode::internal, "boom"},
        {"error without a message", HttpResponse::text(429, R"({"error": {}})"),
         FunctionsErrorCode::resourceExhausted, "RESOURCE_EXHAUSTED"},
        {"non-2xx without a body", HttpResponse::text(404, ""), FunctionsErrorCode::notFound,
         "HTTP status 404"},
        {"non-2xx with a result", HttpResponse::text(503, R"({"result": 1})"),
         FunctionsErrorCode::unavailable, "HTTP status 503"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replyWith(c.reply);
        const FunctionsError error = callError();
        EXPECT_EQ(error.code(), c.code);
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        // The HTTP status is kept beside the code, including 200 for replies that failed because
        // of their content.
        EXPECT_EQ(error.httpStatus(), c.reply.status);
        // Error text may end up in logs, so it must not carry the API key.
        EXPECT_EQ(std::string(error.what()).find(apiKey), std::string::npos);
    }
    replyWith(HttpResponse::text(500, R"({"error": {"message": "boom", "details": {"step": 2}}})"));
    EXPECT_EQ(callError().details(), json({{"step", 2}}));
}

TEST_F(FunctionsTest, AnAbsurdlyLargeReplyFailsCleanly) {
    HttpResponse huge = HttpResponse::text(200, R"({"result": ")");
    // Announces 2^40 bytes, so the call can be refused from the declared length under the default
    // limit.
    huge.declaredLength = std::uint64_t{1} << 40;
    replyWith(huge);
    EXPECT_EQ(callError().code(), FunctionsErrorCode::resourceExhausted);

    HttpResponse streamed = HttpResponse::text(200, R"({"result": ")");
    // 2 MiB of body against the 1 MiB limit set below, so the limit has to be enforced while data
    // is arriving.
    streamed.fillerBytes = std::uint64_t{2} << 20;
    replyWith(streamed);
    backend::Options small = optionsFor(server.url("/{project}/{region}"));
    small.maxReplyBytes = 1 << 20;
    BackendApp smallApp(small);
    try {
        backend::Functions::functions(smallApp, "us-central1").httpsCallable("f").call(1);
        ADD_FAILURE() << "the call succeeded";
    } catch (const FunctionsError& error) {
        EXPECT_EQ(error.code(), FunctionsErrorCode::resourceExhausted);
    }
}

TEST_F(FunctionsTest, ATimeOutIsAnErrorNotAHang) {
    HttpResponse slow = HttpResponse::text(200, R"({"result": 1})");
    slow.delay = 30s; // cut short when the server goes
    replyWith(slow);
    auto callable = backend::Functions::functions(app, "us-central1").httpsCallable("f");
    // Set on this callable alone; it is shorter than both the 10 s from optionsFor() and the
    // server's delay.
    callable.setTimeoutInterval(200ms);
    try {
        callable.call(json::object());
        ADD_FAILURE() << "the call succeeded";
    } catch (const FunctionsError& error) {
        EXPECT_EQ(error.code(), FunctionsErrorCode::deadlineExceeded);
    }
}

// Missing configuration and a missing endpoint are failedPrecondition, whereas a configured
// address where nothing listens is unavailable.
TEST(Functions, UnreachableOrUnconfiguredBackendsFailAtOnce) {
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(vx::testing::unusedLoopbackPort()) + "/{region}";
    backend::Options noEndpoint = optionsFor("");
    BackendApp unconfigured;
    BackendApp withoutEndpoint(noEndpoint);
    BackendApp unreachable(optionsFor(refused));
    const std::pair<BackendApp*, FunctionsErrorCode> cases[] = {
        {&unconfigured, FunctionsErrorCode::failedPrecondition},
        {&withoutEndpoint, FunctionsErrorCode::failedPrecondition},
        {&unreachable, FunctionsErrorCode::unavailable},
    };
    for (const auto& [app, code] : cases) {
        try {
            backend::Functions::functions(*app, "us-central1").httpsCallable("f").call(1);
            ADD_FAILURE() << "the call succeeded";
        } catch (const FunctionsError& error) {
            EXPECT_EQ(error.code(), code) << error.what();
            EXPECT_EQ(std::string(error.what()).find(apiKey), std::string::npos);
        }
    }
}

TEST_F(FunctionsTest, NamesThatWouldChangeTheURLAreRefusedBeforeAnyRequest) {
    // The name becomes part of the URL path, so separators, dots, a query mark and an encoded
    // slash are all refused, as is an empty name. The request count of zero shows that the check
    // precedes any traffic.
    for (const char* name : {"", "../admin", "a/b", "a.b", "a?b=1", "a%2Fb"}) {
        SCOPED_TRACE(name);
        try {
            call(1, name);
            ADD_FAILURE() << "the call succeeded";
        } catch (const FunctionsError& error) {
            EXPECT_EQ(error.code(), FunctionsErrorCode::invalidArgument);
        }
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(FunctionsTest, CompletionRunsOnceOnTheWorkerPoolWithDataOrError) {
    auto callable = backend::Functions::functions(app, "us-central1").httpsCallable("f");
    struct Outcome {
        backend::CallResult result;
        bool onPool;
    };
    // Makes the asynchronous call look synchronous. It blocks until the completion has delivered,
    // because the lambda refers to the local promise. The pool check is made inside the completion
    // since it concerns the thread running it.
    auto callAsync = [&] {
        std::promise<Outcome> done;
        auto future = done.get_future();
        callable.call({{"x", 1}}, [&done](backend::CallResult result) {
            done.set_value({std::move(result), concurrency::WorkerPool::shared().isCurrent()});
        });
        return future.get();
    };

    Outcome success = callAsync();
    EXPECT_TRUE(success.onPool);
    // get() consumes the result: it returns the data or throws the stored error, as the second
    // half shows.
    EXPECT_EQ(std::move(success.result).get(), json({{"ok", true}}));

    replyWith(
        HttpResponse::text(400, R"({"error": {"message": "nope", "status": "INVALID_ARGUMENT"}})"));
    Outcome failure = callAsync();
    EXPECT_TRUE(failure.onPool);
    try {
        std::move(failure.result).get();
        ADD_FAILURE() << "no error";
    } catch (const FunctionsError& error) {
        EXPECT_EQ(error.code(), FunctionsErrorCode::invalidArgument);
        EXPECT_STREQ(error.what(), "nope");
    }
}

// No request is made, so the address does not matter; what is tested is the lookup that creates an
// instance on first use.
TEST(Functions, TwoCallersRacingForARegionGetTheOneInstance) {
    BackendApp app(optionsFor("http://127.0.0.1:1/{region}"));
    constexpr int callers = 8;
    for (int round = 0; round < 20; ++round) {
        // A new region each round, because the race exists just while that region has no instance
        // yet.
        const std::string region = "region-" + std::to_string(round);
        // Releases all eight threads together to make their lookups overlap.
        std::barrier start(callers);
        std::vector<backend::Functions*> seen(callers);
        std::vector<std::thread> threads;
        for (int i = 0; i < callers; ++i) {
            // The index is captured by value since the loop goes on changing it. Each thread
            // writes its own slot, and the joins come before the slots are read, so no lock is
            // needed.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[i] = &backend::Functions::functions(app, region);
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(std::set<backend::Functions*>(seen.begin(), seen.end()).size(), 1u) << region;
        EXPECT_EQ(seen[0]->region(), region);
    }
}

TEST(Functions, TheURLTemplateMayPlaceTheName) {
    HttpServer server([](const auto&) { return HttpResponse::text(200, R"({"result": 2})"); });
    // With {name} in the template the function name goes there instead of being appended, and
    // {project} is filled in even inside the query.
    BackendApp app(optionsFor(server.url("/fn/{name}/at/{region}?p={project}")));
    EXPECT_EQ(backend::Functions::functions(app, "eu-west1").httpsCallable("echo").call(1), 2);
    EXPECT_EQ(server.requests().at(0).path, "/fn/echo/at/eu-west1?p=vestrix-test");
}

} // namespace
