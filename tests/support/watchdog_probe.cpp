// A test program whose only test hangs, to show that the watchdog linked into
// every test program ends it and names the test (tests/support/
// check_watchdog.cmake runs it with a short limit). It is no part of any suite.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(WatchdogProbe, PassesFirst) {}

TEST(WatchdogProbe, HangsOnPurpose) { std::this_thread::sleep_for(std::chrono::minutes(10)); }

TEST(WatchdogProbe, NeverReached) { FAIL() << "the watchdog let the program go on after a hang"; }
