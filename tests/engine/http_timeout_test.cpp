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
