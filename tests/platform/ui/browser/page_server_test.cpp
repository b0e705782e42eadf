// The page server's framing and body reading, from raw sockets on 127.0.0.1: a request whose
// framing is in any doubt gets one 400 and its connection closes, so nothing after it is read as
// another request; bodies that trickle hold no worker and are closed by their deadline; and what
// goes wrong inside a handler stays in the log.
#include "platform/ui/browser/page_server.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ui::browser::PageRequest;
using ui::browser::PageResponse;
using ui::browser::PageServer;
using ui::browser::PageServerLimits;

// Raw TCP clients talk to a live server over loopback and check the status, headers, body and
// connection end of its answers. Served starts the server, trades its token for a cookie and a
// secret, and hands out the field lines that the tests paste into hand-written requests. Client
// sends those bytes as they stand and parses answers out of a buffer that lasts between calls, so
// pipelined answers come out in order. Trickle feeds slow bodies from its own thread while the
// test thread waits for answers. Clients must be created before the Trickle that writes to them
// and outlive it.
struct Answer {
    int status = 0;
    // Names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;
};

// One connection to the server, read with a bound on every wait.
class Client {
public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the server");
    }
    ~Client() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it twice. Tests that need
    // several clients keep them behind unique_ptr.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into a false result; a SIGPIPE would end the whole test process. Callers
    // ignore the result, because the server may refuse and close while a request is still being
    // sent.
    bool send(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next final answer; nothing when none is whole within `timeout` or the connection ends.
    std::optional<Answer> answer(std::chrono::milliseconds timeout = 10s) {
        // One deadline covers the whole answer, interim answers included, so many small reads
        // cannot stretch the wait.
        auto until = Clock::now() + timeout;
        for (;;) {
            std::size_t end;
            // The buffer is searched before the socket is read: an earlier read may already have
            // brought this answer in along with the one before it.
            while ((end = read_.find("\r\n\r\n")) == std::string::npos)
                if (!fill(until))
                    return std::nullopt;
            Answer a;
            // Two of the four bytes found are kept, so the last field still ends in the CRLF that
            // the field pattern requires. For "A: b\r\n\r\n" the find gives 4 and the head becomes
            // "A: b\r\n".
            std::string head = read_.substr(0, end + 2);
            std::smatch status;
            if (!std::regex_search(head, status, std::regex(R"(^HTTP/1\.1 (\d{3}) )")))
                throw std::runtime_error("not an answer: " + head);
            a.status = std::stoi(status[1]);
            static const std::regex field(R"(([^:\r\n]+):\s*([^\r\n]*)\r\n)");
            // Matching starts after the status line. The iterator refers to the head and the
            // pattern without copying them, so both must live as long as the loop.
            for (auto it =
                     std::sregex_iterator(head.begin() + head.find("\r\n") + 2, head.end(), field);
                 it != std::sregex_iterator(); ++it) {
                std::string name = (*it)[1];
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // A field that comes twice keeps its last value only.
                a.headers[name] = (*it)[2];
            }
            // An answer without Content-Length is taken to have an empty body; chunked answers are
            // not decoded here.
            std::size_t length =
                a.headers.count("content-length") ? std::stoul(a.headers["content-length"]) : 0;
            while (read_.size() < end + 4 + length)
                if (!fill(until))
                    return std::nullopt;
            a.body = read_.substr(end + 4, length);
            // Exactly one answer is removed: with the head ending at 100 and a length of 8, that
            // is 112 bytes. Whatever follows stays at the front for the next call.
            read_.erase(0, end + 4 + length);
            // Interim answers such as 100 Continue are dropped and the loop reads on to the final
            // one.
            if (a.status >= 200)
                return a;
        }
    }

    // True when the server ends the connection with nothing more said, within `timeout`.
    bool endsWithNothingMore(std::chrono::milliseconds timeout = 10s) {
        auto until = Clock::now() + timeout;
        // Bytes left over from an earlier read count as something more said. When no more can be
        // read, ended_ tells a closed connection from a wait that ran out.
        while (read_.empty())
            if (!fill(until))
                return ended_;
        return false;
    }

    // The server has neither said anything more nor ended the connection.
    bool open() {
        // A zero timeout makes poll look without waiting. POLLRDHUP also reports a server that has
        // closed its sending side, so a result of 0 means neither data nor an end has arrived.
        pollfd p{fd_, POLLIN | POLLRDHUP, 0};
        return read_.empty() && ::poll(&p, 1, 0) == 0;
    }

private:
    // False at the end of the stream (`ended_`) or at `until`.
    bool fill(Clock::time_point until) {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The time left is checked before poll, since a negative timeout would make poll wait
            // without limit. Less than a millisecond rounds down to 0 and counts as expired.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[16 * 1024];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                read_.append(buffer, static_cast<std::size_t>(n));
                return true;
            }
            // A signal interrupted the read; the loop tries again with the time left worked out
            // afresh.
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes is an orderly end, and other errors, such as a reset, count as an end as
            // well.
            ended_ = true;
            return false;
        }
    }

    int fd_ = -1;
    // Bytes received but not yet handed out; they may hold the start of a later answer.
    std::string read_;
    bool ended_ = false;
};

// The POST answer states the size of the body the handler was given, so a test can tell how the
// server decoded it. The /throw path is tested first, whatever the method, and its message holds a
// file name that must not reach the client.
PageResponse handle(const PageRequest& request) {
    if (request.path == "/throw")
        throw std::runtime_error("cannot open /home/someone/private/Photos.sqlite");
    if (request.method == "POST")
        return PageResponse::text(200, "took " + std::to_string(request.body.size()));
    return PageResponse::text(200, "the page");
}

// A server with the session already opened, as the page holds it.
class Served {
public:
    explicit Served(PageServerLimits limits = {}) : server_(handle, limits) {
        // Port 0 lets the system pick a free port, so port() is of use only after bind. serve()
        // has to return before the first client connects below, so requests are not served on this
        // thread.
        server_.bind(0);
        server_.serve();
        Client c(port());
        c.send("GET /?token=" + server_.token() + " HTTP/1.1\r\n" + host() +
               "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n\r\n");
        auto a = c.answer();
        if (!a || a->status != 303)
            throw std::runtime_error("the token was not taken");
        // Only the name=value pair before the first semicolon goes back in a Cookie field; the
        // attributes after it are for the browser.
        cookie_ = a->headers["set-cookie"].substr(0, a->headers["set-cookie"].find(';'));
        // The secret is what follows the 10 characters of "/#session=" in the redirect's address.
        secret_ = a->headers["location"].substr(std::string("/#session=").size());
    }

    std::uint16_t port() const { return server_.port(); }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }
    // The fields of the page's own requests, each line ending in CRLF.
    std::string session() const {
        return host() + "Cookie: " + cookie_ + "\r\nX-Vx-Session: " + secret_ +
               "\r\nOrigin: http://127.0.0.1:" + std::to_string(port()) +
               "\r\nSec-Fetch-Site: same-origin\r\n";
    }
    // The session's fields without Host, for heads that name their own.
    std::string sessionWithoutHost() const {
        std::string s = session();
        // This cut relies on session() beginning with exactly what host() returns; putting another
        // field first there would break it.
        return s.substr(host().size());
    }

private:
    PageServer server_;
    std::string cookie_;
    std::string secret_;
};

TEST(PageServerFraming, ARequestInDoubtGetsOneRefusalAndItsConnectionCloses) {
    Served served;
    // Every case starts from valid session fields, so that the framing is what decides the answer.
    const std::string s = served.session();
    const std::string next = "GET / HTTP/1.1\r\n" + s + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // In the first case both framings end at the same byte, since "0\r\n\r\n" is 5 bytes long, and
    // the request is still refused. In the last, "d" stands where the CRLF after a 3-byte chunk
    // belongs. The one 501 is for a well-formed list of codings that the server does not
    // implement.
    const Case cases[] = {
        {"Content-Length and Transfer-Encoding both",
         "POST /input HTTP/1.1\r\n" + s +
             "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"two different Content-Lengths",
         "POST /input HTTP/1.1\r\n" + s + "Content-Length: 3\r\nContent-Length: 30\r\n\r\nabc",
         400},
        {"a Content-Length that is no number",
         "POST /input HTTP/1.1\r\n" + s + "Content-Length: +3\r\n\r\nabc", 400},
        {"two Host fields", "GET / HTTP/1.1\r\n" + s + "Host: evil.example\r\n\r\n", 400},
        {"no Host", "GET / HTTP/1.1\r\n" + served.sessionWithoutHost() + "\r\n", 400},
        {"a malformed request line", "GARBAGE\r\n" + s + "X-One: 1\r\nX-Two: 2\r\n\r\n", 400},
        {"a method no one serves", "BREW / HTTP/1.1\r\n" + s + "\r\n", 400},
        {"a request line of two spaces", "GET  / HTTP/1.1\r\n" + s + "\r\n", 400},
        {"an unknown version", "GET / HTTP/2.0\r\n" + s + "\r\n", 400},
        {"a folded field", "GET / HTTP/1.1\r\n" + s + "X-Long: a\r\n b\r\n\r\n", 400},
        {"space before a field's colon", "GET / HTTP/1.1\r\n" + s + "X-Name : a\r\n\r\n", 400},
        {"a line ended by LF alone", "GET / HTTP/1.1\r\n" + s + "X-Bare: a\n\r\n", 400},
        {"a transfer coding before chunked",
         "POST /input HTTP/1.1\r\n" + s + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"chunked not last",
         "POST /input HTTP/1.1\r\n" + s + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400},
        {"a transfer coding in HTTP/1.0",
         "POST /input HTTP/1.0\r\n" + s + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"a chunk size that is not hex",
         "POST /input HTTP/1.1\r\n" + s +
             "Transfer-Encoding: chunked\r\n\r\n0x3\r\nabc\r\n0\r\n\r\n",
         400},
        {"a chunk without its CRLF",
         "POST /input HTTP/1.1\r\n" + s +
             "Transfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n",
         400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(served.port());
        // The next request comes at once, as a pipelining or smuggling client sends it.
        client.send(c.request + next);
        auto a = client.answer();
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->status, c.status) << a->body;
        EXPECT_EQ(a->headers["connection"], "close");
        // The valid request sent behind the bad one must stay unanswered; a second answer would
        // arrive as bytes and make this false.
        EXPECT_TRUE(client.endsWithNothingMore());
    }
}

TEST(PageServerFraming, RequestsWhoseFramingIsClearAreAnsweredInTurn) {
    Served served;
    const std::string s = served.session();
    const std::string next = "GET / HTTP/1.1\r\n" + s + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        std::string body;
    };
    const std::string big(60 * 1024, 'x');
    // Chunk sizes add up without their extensions, so 3 and 2 give "took 5". The large body is 60
    // * 1024 = 61440 bytes.
    const Case cases[] = {
        {"a body of its length", "POST /input HTTP/1.1\r\n" + s + "Content-Length: 3\r\n\r\nabc",
         "took 3"},
        {"the same length twice",
         "POST /input HTTP/1.1\r\n" + s + "Content-Length: 3\r\ncontent-length: 3\r\n\r\nabc",
         "took 3"},
        {"a chunked body with an extension",
         "POST /input HTTP/1.1\r\n" + s +
             "Transfer-Encoding: Chunked\r\n\r\n3;name=value\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         "took 5"},
        {"an empty line before the request", "\r\nGET / HTTP/1.1\r\n" + s + "\r\n", "the page"},
        {"a body larger than one read",
         "POST /input HTTP/1.1\r\n" + s + "Content-Length: " + std::to_string(big.size()) +
             "\r\n\r\n" + big,
         "took 61440"},
        {"a head that says it waits for 100-continue",
         "POST /input HTTP/1.1\r\n" + s + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\nab",
         "took 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(served.port());
        client.send(c.request + next);
        auto first = client.answer();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->status, 200) << first->body;
        EXPECT_EQ(first->body, c.body);
        // The second answer shows that the first request was consumed to its exact end: one byte
        // too many or too few would spoil the GET behind it.
        auto second = client.answer();
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->status, 200) << second->body;
        EXPECT_EQ(second->body, "the page");
    }
}

// Sends each of `clients` a byte every `pause` until stopped: bodies that come too slowly.
class Trickle {
public:
    // The list is captured by reference, so it must not change while the thread runs. Sending
    // touches only the descriptor, while reading uses the buffer and ended_, so the two threads
    // share no changing member of a Client.
    Trickle(std::vector<std::unique_ptr<Client>>& clients, std::chrono::milliseconds pause)
        : thread_([this, &clients, pause] {
              while (!stop_) {
                  for (auto& c : clients)
                      c->send("x");
                  ++rounds_;
                  std::this_thread::sleep_for(pause);
              }
          }) {}
    ~Trickle() {
        // The flag must be set before the join, or the loop would not end. The join also waits out
        // a sleep already under way.
        stop_ = true;
        thread_.join();
    }
    int rounds() const { return rounds_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    // Declared last so that the flag and the counter are initialized before the thread that uses
    // them starts.
    std::thread thread_;
};

TEST(PageServerBodies, SlowBodiesOfTheSessionHoldNoWorker) {
    PageServerLimits limits;
    // Fewer workers than the 20 slow clients below: if each unfinished body held one, none would
    // be left for the page's request.
    limits.workers = 16;
    // Long enough that the slow bodies are all still open when the page's request is answered.
    limits.headTimeout = 60s;
    Served served(limits);
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<Client>(served.port()));
        slow.back()->send("POST /input HTTP/1.1\r\n" + served.session() +
                          "Content-Length: 1000\r\n\r\n");
    }
    // At a byte every 200 ms, 1000 bytes take 200 seconds, far longer than the 10 seconds the page
    // waits for its answer.
    Trickle trickle(slow, 200ms);
    Client page(served.port());
    page.send("GET / HTTP/1.1\r\n" + served.session() + "\r\n");
    auto a = page.answer();
    ASSERT_TRUE(a.has_value()) << "the page waited behind the slow bodies";
    EXPECT_EQ(a->status, 200);
    // The slow connections must still be open, or the page might have been answered only because
    // they had been dropped.
    for (auto& c : slow)
        EXPECT_TRUE(c->open());
}

TEST(PageServerBodies, ABodyTooSlowIsRefusedWhileItStillComes) {
    struct Case {
        const char* name;
        std::chrono::milliseconds headTimeout;
        std::chrono::milliseconds bodyTimeout;
    };
    // The rate's grace is the head's time; the whole body has its own deadline.
    const Case cases[] = {
        {"below the minimum rate", 1s, 120s},
        {"past the whole body's deadline", 60s, 1s},
    };
    // Each case sets the other limit beyond the 30-second wait, so only the limit under test can
    // bring the refusal. The trickle of 10 bytes a second would need 100 seconds for the whole
    // body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageServerLimits limits;
        limits.headTimeout = c.headTimeout;
        limits.bodyTimeout = c.bodyTimeout;
        Served served(limits);
        std::vector<std::unique_ptr<Client>> slow;
        slow.push_back(std::make_unique<Client>(served.port()));
        slow[0]->send("POST /input HTTP/1.1\r\n" + served.session() +
                      "Content-Length: 1000\r\n\r\n");
        Trickle trickle(slow, 100ms);
        auto a = slow[0]->answer(30s);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->status, 408);
        EXPECT_EQ(a->headers["connection"], "close");
        // A round sends at most one byte to the client, so fewer than 1000 rounds means that the
        // body was incomplete.
        EXPECT_LT(trickle.rounds(), 1000) << "refused before the body was whole";
        EXPECT_TRUE(slow[0]->endsWithNothingMore(30s));
    }
}

TEST(PageServerBodies, ABodyPastItsLimitIsRefusedWhateverItsFraming) {
    PageServerLimits limits;
    limits.messageBytes = 1000;
    Served served(limits);
    const std::string s = served.session();
    std::string chunks;
    for (int i = 0; i < 1001; ++i)
        chunks += "1\r\nx\r\n";
    // The first two bodies are one byte over the limit; in the second no single chunk is too
    // large, only their sum. The third announces a huge chunk and sends one byte of it, so the
    // refusal has to come from the size line alone.
    const std::string cases[] = {
        "POST /input HTTP/1.1\r\n" + s + "Content-Length: 1001\r\n\r\n" + std::string(1001, 'x'),
        "POST /input HTTP/1.1\r\n" + s + "Transfer-Encoding: chunked\r\n\r\n" + chunks +
            "0\r\n\r\n",
        "POST /input HTTP/1.1\r\n" + s + "Transfer-Encoding: chunked\r\n\r\nffffffffff\r\nx",
    };
    for (const std::string& request : cases) {
        SCOPED_TRACE(request.substr(0, 400));
        Client client(served.port());
        client.send(request);
        auto a = client.answer();
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->status, 413);
        EXPECT_NE(a->body.find("larger than the limit"), std::string::npos) << a->body;
    }
}

TEST(PageServerAnswers, WhatFailsInsideStaysInTheLog) {
    Served served;
    Client client(served.port());
    client.send("GET /throw HTTP/1.1\r\n" + served.session() + "\r\n");
    auto a = client.answer();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, 500);
    EXPECT_EQ(a->body, "The request failed.");
    // The body is compared whole above, so only the headers remain to be searched for the file
    // name in the exception.
    for (const auto& [name, value] : a->headers)
        EXPECT_EQ(value.find("Photos.sqlite"), std::string::npos) << name;
}

} // namespace
