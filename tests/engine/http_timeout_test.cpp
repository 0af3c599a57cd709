// The time-out of the build's own HTTP client (libcurl on Linux, WinHTTP on
// Windows) is a limit on each wait for the server, not on the whole
// download: a server that goes silent fails the request soon after the
// time-out, one that is slow but keeps sending does not.

#include "platform/Platform.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;

namespace {

std::string headers(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

struct Case {
    const char* what;
    LoopbackHttpServer::Paced reply;
    bool ok;
    std::string body;  // when ok
};

}  // namespace

TEST(HttpTimeout, EachWaitIsLimitedNotTheWholeDownload) {
    constexpr int kTimeout = 2;  // seconds
    const std::string body(60, 'b');
    const std::vector<Case> cases = {
        {"never answers", {{}, 0ms, true}, false, ""},
        {"stalls after the headers", {{headers(body.size())}, 0ms, true}, false, ""},
        {"stalls in the middle of the body", {{headers(body.size()) + body.substr(0, 10)}, 0ms, true}, false, ""},
        {"slow but steady, longer in all than the time-out",
         {{headers(body.size()), body.substr(0, 10), body.substr(10, 10), body.substr(20, 10), body.substr(30, 10),
           body.substr(40, 10), body.substr(50)},
          700ms,
          false},
         true,
         body},
    };
    const auto platform = make_default_platform();
    for (const auto& c : cases) {
        LoopbackHttpServer server(LoopbackHttpServer::PacedHandler([&c](const std::string&) { return c.reply; }));
        const auto start = std::chrono::steady_clock::now();
        const HttpResponse r = platform->http_get(server.url("/db"), {}, kTimeout);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.error;
        if (c.ok) {
            EXPECT_EQ(r.body, c.body) << c.what;
            continue;
        }
        EXPECT_FALSE(r.error.empty()) << c.what;
        EXPECT_TRUE(r.body.empty()) << c.what;
        // Not before the time-out, and not long after it.
        EXPECT_GE(waited, std::chrono::milliseconds(kTimeout * 1000 - 300)) << c.what;
        EXPECT_LT(waited, std::chrono::milliseconds(kTimeout * 1000 + 1800)) << c.what;
    }
}

// The bounds of one exchange: a body past the bound fails whether or not
// its length is announced (and one exactly at it does not), and a body that
// keeps trickling in fails at the deadline although no single wait lasts
// as long as the time-out.
TEST(HttpLimits, ABodyPastTheBoundOrTheDeadlineFails) {
    constexpr std::size_t kBound = 1000;
    const std::string at_bound(kBound, 'a');
    const std::string past_bound(kBound + 1, 'a');
    const std::string no_length = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    struct Limited {
        const char* what;
        LoopbackHttpServer::Paced reply;
        std::chrono::milliseconds deadline;
        bool ok;
        const char* error;  // a text the error holds
    };
    LoopbackHttpServer::Paced trickle{{headers(20)}, 300ms, false};
    for (int i = 0; i < 20; ++i) trickle.pieces.push_back("t");
    const std::vector<Limited> cases = {
        {"exactly at the bound", {{headers(kBound) + at_bound}}, 3000ms, true, ""},
        {"exactly at the bound, unannounced", {{no_length + at_bound}}, 3000ms, true, ""},
        {"past the bound, announced", {{headers(kBound + 1) + past_bound}}, 3000ms, false, "larger than 1000 bytes"},
        {"past the bound, unannounced", {{no_length + past_bound}}, 3000ms, false, "larger than 1000 bytes"},
        {"announced as small, sent past the bound", {{no_length, past_bound}, 100ms}, 3000ms, false, "larger than"},
        {"a byte every 300 ms for 6 s", trickle, 2000ms, false, "timed out"},
        {"a deadline already passed", {{headers(kBound) + at_bound}}, 0ms, false, "timed out"},
    };
    constexpr int kTimeout = 5;  // seconds for each wait: never the one that fires here
    const auto platform = make_default_platform();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackHttpServer server(LoopbackHttpServer::PacedHandler([&c](const std::string&) { return c.reply; }));
        const auto start = std::chrono::steady_clock::now();
        const HttpResponse r = platform->http_get(server.url("/db"), {}, kTimeout, {kBound, start + c.deadline});
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.ok, c.ok) << r.error;
        EXPECT_LT(waited, c.deadline + 1500ms);
        if (c.ok) {
            EXPECT_EQ(r.body.size(), kBound);
            continue;
        }
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_TRUE(r.body.empty());
    }
}
