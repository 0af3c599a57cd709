// Stopping a service through the Service Control Manager, after its Start
// value has been set to disabled so that it cannot come back.

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Platform.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace orvane {
namespace {

struct ScHandle {
    SC_HANDLE h = nullptr;
    ~ScHandle() {
        if (h) CloseServiceHandle(h);
    }
};

// A service that does not stop within this time is reported as such; its
// Start value already keeps it from starting again.
constexpr auto kStopWait = std::chrono::seconds(20);

}  // namespace

OpResult Win32Platform::stop_service(const std::string& name) {
    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager.h) return {false, system_error_text(GetLastError())};
    ScHandle service{OpenServiceW(manager.h, win32::wide(name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS)};
    if (!service.h) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) return {true, {}};  // nothing to stop
        return {false, system_error_text(error)};
    }
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.h, &status)) return {false, system_error_text(GetLastError())};
    if (status.dwCurrentState == SERVICE_STOPPED) return {true, {}};
    if (status.dwCurrentState != SERVICE_STOP_PENDING && !ControlService(service.h, SERVICE_CONTROL_STOP, &status)) {
        const DWORD error = GetLastError();
        if (error != ERROR_SERVICE_NOT_ACTIVE) return {false, system_error_text(error)};
        return {true, {}};
    }
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!QueryServiceStatus(service.h, &status)) return {false, system_error_text(GetLastError())};
        if (status.dwCurrentState == SERVICE_STOPPED) return {true, {}};
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return {false, "the service did not stop within " + std::to_string(kStopWait.count()) + " seconds"};
}

}  // namespace orvane
