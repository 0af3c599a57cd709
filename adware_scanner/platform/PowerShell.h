#pragma once

#include <string>
#include <vector>

namespace orvane {

// What every script is prefixed with, so that non-ASCII output (Korean file
// names) reaches us as UTF-8.
inline constexpr const char* kPowerShellPrefix =
    "$OutputEncoding = [System.Text.Encoding]::UTF8; [Console]::OutputEncoding = [System.Text.Encoding]::UTF8; ";

// The argument list after the program name, in order.
inline std::vector<std::string> powershell_arguments(const std::string& command) {
    return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", command};
}

}  // namespace orvane
