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

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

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

bool platform_is_offline() { return false; }

void write_whole_lines() {
    // Large enough for any one line; std::cout and std::cerr write through
    // these streams (synchronised with stdio), and each line ends in a flush.
    static char out_buffer[1 << 16];
    static char err_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    std::setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
}

void wait_if_alone_on_console() {
    DWORD ids[2] = {};
    if (GetConsoleProcessList(ids, 2) != 1) return;  // a shell shares it, or there is no console
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return;
    std::fflush(stdout);
    std::fputs("\nPress Enter to close this window.\n", stderr);
    std::fflush(stderr);
    std::string line;
    std::getline(std::cin, line);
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

bool platform_is_offline() { return true; }

void write_whole_lines() {}

void wait_if_alone_on_console() {}

std::string program_path(const std::string& given) {
    // Already a Windows path (as the result lines print it).
    if (given.size() >= 3 && given[1] == ':' && given[2] == '\\') return given;
    std::error_code ec;
    const auto full = std::filesystem::absolute(std::filesystem::path(given), ec);
    return windows_path_of_local(ec ? std::filesystem::path(given) : full);
}

#endif

}  // namespace orvane::console
