#pragma once
// A time limit for each test. Under Wine one ctest entry runs a whole test
// program, so ctest's own time-out would only say "the program hung"; the
// watchdog says which test, and ends the program at once so the rest of the
// run goes on.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::testing {

class Watchdog {
public:
    // Called on the watchdog's own thread with the test that ran too long.
    using Expired = std::function<void(const std::string& test, std::chrono::milliseconds limit)>;

    Watchdog(std::chrono::milliseconds limit, Expired on_expired);
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog();

    void start(std::string test);  // a test begins; its clock starts now
    void stop();                   // it ended in time

private:
    void watch();

    const std::chrono::milliseconds limit_;
    const Expired on_expired_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string test_;  // empty between tests
    std::chrono::steady_clock::time_point deadline_;
    bool quit_ = false;
    std::thread thread_;
};

// The limit for one test: ORVANE_TEST_TIMEOUT (seconds) when set to a
// positive number, else 120 s.
std::chrono::milliseconds test_time_limit();

// What the watchdog of every test program does: names the test on standard
// error and ends the program with exit code 124.
[[noreturn]] void report_hang_and_exit(const std::string& test, std::chrono::milliseconds limit);

}  // namespace orvane::testing
