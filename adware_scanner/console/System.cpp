#include "console/System.h"

#include "text/Utf8.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#else
#include <unistd.h>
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

#endif

}  // namespace orvane::console
