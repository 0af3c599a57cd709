// How the offline backend reads the engine's scripts: quoted literals by
// PowerShell's rules, and scripts recognised only whole.

#include "platform/PowerShell.h"
#include "FuzzCheck.h"
#include "detectors/scripts.h"
#include "platform/offline/OfflinePowerShell.h"
#include "platform/offline/ShellLink.h"
#include "text/WinPath.h"

#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace {

// An empty volume in a folder of its own: whatever path a script names
// lands inside it, never elsewhere on this machine.
const orvane::offline_ps::Volume& volume() {
    static const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("orvane-fuzz-ps-" + std::to_string(::getpid()));
    static const orvane::offline_ps::Volume v = [] {
        std::filesystem::create_directories(root / "tasks");
        orvane::offline_ps::Volume vol;
        vol.to_native = [](const std::string& p) {
            std::string flat = p;
            for (char& c : flat)
                if (c == '\\' || c == '/' || c == ':' || c == '\0') c = '_';
            return root / ("f" + flat.substr(0, 200));
        };
        vol.expand_env = [](const std::string& s) { return s; };
        vol.decode_ansi = [](std::string_view s) { return orvane::lnk::decode_latin1(s); };
        vol.tasks_root = root / "tasks";
        return vol;
    }();
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    const std::string input(fuzz::as_text(data, size));

    // Any literal text survives quoting and reading back, up to its own end.
    const std::string quoted = text::escape_ps_single_quoted(input) + "' rest";
    const auto read = offline_ps::read_single_quoted(quoted, 0);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(read->first == input);
    FUZZ_CHECK(quoted.compare(read->second, std::string::npos, " rest") == 0);
    (void)offline_ps::read_single_quoted(input, 0);

    // A script built around the text is recognised and reaches the link the
    // text names, whatever the text holds (as the shell, it opens only
    // names ending in .lnk).
    const std::string name = input + ".lnk";
    const std::filesystem::path link = volume().to_native(name);
    {
        std::ofstream out(link, std::ios::binary | std::ios::trunc);
        out << lnk::make_link({"C:\\fuzz\\target.exe", "--x", "", ""});
    }
    const auto query = offline_ps::run(volume(), std::string(kPowerShellPrefix) + scripts::query_shortcut(name));
    std::filesystem::remove(link);
    FUZZ_CHECK(query.exit_code == 0);
    FUZZ_CHECK(query.stdout_bytes.find("target.exe") != std::string::npos);

    // The raw text as a script is refused or answered, never crashes.
    const auto raw = offline_ps::run(volume(), input);
    FUZZ_CHECK(raw.exit_code == 0 || raw.exit_code == 1);
    return 0;
}
