// The per-test watchdog: it names the test that overran, only that one, and
// its clock starts again with every test.

#include "support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using orvane::testing::Watchdog;

namespace {

struct Step {
    const char* test;
    std::chrono::milliseconds runs;  // how long the test takes before it ends
};

struct Case {
    const char* what;
    std::chrono::milliseconds limit;
    std::vector<Step> steps;
    std::chrono::milliseconds then_idle;  // after the last step, with no test running
    std::vector<std::string> expired;     // what the watchdog must name
};

}  // namespace

TEST(Watchdog, NamesOnlyTheTestsThatOverrun) {
    const std::vector<Case> cases = {
        {"quick tests", 400ms, {{"A.one", 50ms}, {"A.two", 50ms}}, 600ms, {}},
        {"each test has its own clock", 1000ms, {{"A.one", 600ms}, {"A.two", 600ms}, {"A.three", 600ms}}, 0ms, {}},
        {"the overrunning test is named",
         150ms,
         {{"A.one", 20ms}, {"A.slow", 800ms}, {"A.after", 20ms}},
         0ms,
         {"A.slow"}},
        {"named once, however long it runs", 100ms, {{"A.stuck", 600ms}}, 0ms, {"A.stuck"}},
    };
    for (const auto& c : cases) {
        std::mutex m;
        std::vector<std::string> named;
        std::chrono::milliseconds told{};
        {
            Watchdog dog(c.limit, [&](const std::string& test, std::chrono::milliseconds limit) {
                std::lock_guard<std::mutex> lock(m);
                named.push_back(test);
                told = limit;
            });
            for (const auto& step : c.steps) {
                dog.start(step.test);
                std::this_thread::sleep_for(step.runs);
                dog.stop();
            }
            std::this_thread::sleep_for(c.then_idle);
        }
        EXPECT_EQ(named, c.expired) << c.what;
        if (!c.expired.empty()) {
            EXPECT_EQ(told, c.limit) << c.what;
        }
    }
}

TEST(Watchdog, FiresSoonAfterTheLimit) {
    std::mutex m;
    std::condition_variable fired;
    bool done = false;
    Watchdog dog(200ms, [&](const std::string&, std::chrono::milliseconds) {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        fired.notify_all();
    });
    const auto start = std::chrono::steady_clock::now();
    dog.start("A.hang");
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(fired.wait_for(lock, 10s, [&] { return done; }));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);
}
