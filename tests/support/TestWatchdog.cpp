// Linked into every GoogleTest program as an object file, so the static
// initializer below registers the watchdog whatever main the program has.

#include "support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace orvane::testing {

Watchdog::Watchdog(std::chrono::milliseconds limit, Expired on_expired)
    : limit_(limit), on_expired_(std::move(on_expired)), thread_([this] { watch(); }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Watchdog::start(std::string test) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        test_ = std::move(test);
        deadline_ = std::chrono::steady_clock::now() + limit_;
    }
    changed_.notify_all();
}

void Watchdog::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        test_.clear();
    }
    changed_.notify_all();
}

void Watchdog::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (test_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto deadline = deadline_;
        const std::string test = test_;
        if (changed_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
        // Still the same test, past the same deadline?
        if (quit_ || test_ != test || deadline_ != deadline) continue;
        test_.clear();
        lock.unlock();
        on_expired_(test, limit_);
        lock.lock();
    }
}

std::chrono::milliseconds test_time_limit() {
    if (const char* v = std::getenv("ORVANE_TEST_TIMEOUT")) {
        char* end = nullptr;
        const double seconds = std::strtod(v, &end);
        if (end != v && seconds > 0) return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
    return std::chrono::seconds(120);
}

void report_hang_and_exit(const std::string& test, std::chrono::milliseconds limit) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "\n[  TIMEOUT ] %s still running after %.1f s (the limit of one test; ORVANE_TEST_TIMEOUT "
                 "sets it); ending the test program\n",
                 test.c_str(), static_cast<double>(limit.count()) / 1000.0);
    std::fflush(stderr);
    std::_Exit(124);
}

namespace {

class WatchdogListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& info) override {
        dog().start(std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { dog().stop(); }

private:
    // Started at the first test, so a program that only lists its tests
    // starts no thread.
    Watchdog& dog() {
        if (!dog_) dog_ = std::make_unique<Watchdog>(test_time_limit(), report_hang_and_exit);
        return *dog_;
    }
    std::unique_ptr<Watchdog> dog_;
};

// GoogleTest owns the listener from here on.
[[maybe_unused]] const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener);
    return true;
}();

}  // namespace
}  // namespace orvane::testing
