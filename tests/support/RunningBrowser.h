#pragma once
// A browser holding a user-data folder, as the engine sees one on either
// system: on Windows the folder's "lockfile" opened without sharing, as a
// running browser keeps it; elsewhere a process started on the folder that
// its SingletonLock names.

#include "support/FakeBrowser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane::testing {

// What a running browser leaves in its user-data folder for as long as it runs.
class RunningBrowser {
public:
    explicit RunningBrowser(const std::filesystem::path& user_data) {
#ifdef _WIN32
        handle_ = CreateFileW((user_data / L"lockfile").c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
#else
        holder_ = std::make_unique<BrowserHoldingFolder>(user_data);
#endif
    }
#ifdef _WIN32
    ~RunningBrowser() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
#endif
    RunningBrowser(const RunningBrowser&) = delete;
    RunningBrowser& operator=(const RunningBrowser&) = delete;

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    std::unique_ptr<BrowserHoldingFolder> holder_;
#endif
};

}  // namespace orvane::testing
