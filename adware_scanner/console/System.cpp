#include "console/System.h"

#include "text/Utf8.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#else
#include "platform/offline/OfflinePlatform.h"

#include <unistd.h>

#include <filesystem>
#endif

#include <memory>

namespace orvane::console {

#ifdef _WIN32

std::vector<std::string> utf8_arguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    if (!argv) return args;
    for (int i = 1; i < count; ++i) {
        const std::wstring_view arg(argv.get()[i]);
        args.push_back(
            text::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(arg.data()), arg.size())));
    }
    return args;
}

std::string host_name() {
    wchar_t name[256];
    DWORD size = static_cast<DWORD>(std::size(name));
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return text::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(name), size));
}

bool stdin_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::string program_path(const std::string& given) {
    const std::u16string wide = text::to_utf16(given);
    const auto* in = reinterpret_cast<const wchar_t*>(wide.c_str());
    const DWORD n = GetFullPathNameW(in, 0, nullptr, nullptr);
    if (n == 0) return given;
    std::wstring full(n, L'\0');
    full.resize(GetFullPathNameW(in, n, full.data(), nullptr));
    return text::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(full.data()), full.size()));
}

#else

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

std::string program_path(const std::string& given) {
    // Already a Windows path (as the result lines print it).
    if (given.size() >= 3 && given[1] == ':' && given[2] == '\\') return given;
    std::error_code ec;
    const auto full = std::filesystem::absolute(std::filesystem::path(given), ec);
    return windows_path_of_local(ec ? std::filesystem::path(given) : full);
}

#endif

}  // namespace orvane::console
