#pragma once
// A scanner on a FakePlatform whose C: is a temporary folder, with every
// log line captured.

#include "AdwareScanner.h"
#include "support/FakePlatform.h"
#include "support/TempDir.h"

#include <memory>
#include <mutex>
#include <optional>

namespace orvane::testing {

class EngineFixture {
public:
    EngineFixture() : fake(std::make_shared<FakePlatform>()) {
        fake->folders['C'] = tmp.path() / "C";
        std::filesystem::create_directories(tmp.path() / "C");
    }

    // The folders of user "kim" as Windows names them, TEMP being LOCALAPPDATA\Temp.
    void use_user_env() {
        const std::string local = "C:\\Users\\kim\\AppData\\Local";
        fake->env = {{"LOCALAPPDATA", local},
                     {"TEMP", local + "\\Temp"},
                     {"APPDATA", "C:\\Users\\kim\\AppData\\Roaming"},
                     {"USERPROFILE", "C:\\Users\\kim"}};
    }

    // The C: folder of this machine that a Windows path below C:\ lands in.
    std::filesystem::path on_c(const std::string& windows_path) { return fake->to_native(windows_path); }

    AdwareScanner& scanner() {
        if (!scanner_) {
            scanner_ = std::make_unique<AdwareScanner>(
                [this](const std::string& msg) {
                    std::lock_guard<std::mutex> lock(log_mutex_);
                    logs_.push_back(msg);
                },
                fake);
            if (update_policy) scanner_->use_update_policy_for_tests(*update_policy);
        }
        return *scanner_;
    }

    std::vector<std::string> logs() const {
        std::lock_guard<std::mutex> lock(log_mutex_);
        return logs_;
    }
    void clear_logs() {
        std::lock_guard<std::mutex> lock(log_mutex_);
        logs_.clear();
    }

    TempDir tmp;
    std::shared_ptr<FakePlatform> fake;
    // What the engine's update demands once it is made (the release policy when unset).
    std::optional<UpdatePolicy> update_policy;

private:
    std::unique_ptr<AdwareScanner> scanner_;
    mutable std::mutex log_mutex_;
    std::vector<std::string> logs_;
};

}  // namespace orvane::testing
