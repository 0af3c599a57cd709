// Benchmark of the reverse trace on a large synthetic profile: tens of
// thousands of extension files and one file of over 1 GiB in Temp. Prints
// the trace's wall time, bytes searched per second and peak memory, beside
// ripgrep searching the same folders for the same terms (when rg exists).
//
//   bench_trace [FOLDER]      (default: /tmp/orvane-bench; reused when present)

#include "AdwareScanner.h"
#include "platform/offline/OfflinePlatform.h"
#include "trace/UrlTerms.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kExtensions = 250;
constexpr int kFilesPerExtension = 120;
constexpr std::size_t kFileBytes = 12 * 1024;
constexpr std::uint64_t kHugeBytes = (1ull << 30) + (64ull << 20);
const char* kUrl = "https://pop.adnet-bench.example/landing/campaign?sdid=qq77zz11&mv=display";

std::string filler(std::mt19937& rng, std::size_t n) {
    static const char* kWords[] = {"function ",
                                   "return ",
                                   "var ",
                                   "const x = ",
                                   "document.",
                                   "window.",
                                   "{ ",
                                   "} ",
                                   "if (a) ",
                                   "\r\n",
                                   "Https://cdn.Example.org/lib.js ",
                                   "style ",
                                   "width: 10px; ",
                                   "광고 ",
                                   "ÀÉÎ ",
                                   "chrome.runtime ",
                                   "0x1f ",
                                   "/* comment */ "};
    std::string s;
    s.reserve(n + 32);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    while (s.size() < n) s += kWords[pick(rng)];
    s.resize(n);
    return s;
}

void write_file(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

std::uint64_t make_volume(const fs::path& root) {
    const fs::path local = root / "Users/kim/AppData/Local";
    const fs::path ext = local / "Google/Chrome/User Data/Default/Extensions";
    std::mt19937 rng(7);
    std::uint64_t bytes = 0;
    for (int e = 0; e < kExtensions; ++e) {
        for (int f = 0; f < kFilesPerExtension; ++f) {
            const char* ending = (f % 10 == 0) ? ".json" : (f % 10 == 1) ? ".html" : ".js";
            std::string body = filler(rng, kFileBytes);
            if (e == kExtensions - 1 && f == kFilesPerExtension - 1) body += " fetch('" + std::string(kUrl) + "')";
            write_file(ext / ("ext" + std::to_string(e)) / "1.0.0_0" / ("dir" + std::to_string(f % 7)) /
                           ("f" + std::to_string(f) + ending),
                       body);
            bytes += body.size();
        }
    }
    fs::create_directories(local / "Temp");
    std::ofstream huge(local / "Temp/huge.js", std::ios::binary);
    const std::string block = filler(rng, 1 << 20);
    for (std::uint64_t written = 0; written < kHugeBytes; written += block.size()) huge << block;
    bytes += 2 * kHugeBytes;  // TEMP and LOCALAPPDATA\Temp are one folder, searched twice
    fs::create_directories(root / "Users/kim/AppData/Roaming");
    fs::create_directories(root / "Windows/System32/Tasks");
    return bytes;
}

std::uint64_t searched_bytes(const fs::path& root) {
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(root / "Users/kim/AppData/Local/Google")) {
        const auto ext = e.path().extension();
        if (e.is_regular_file() && (ext == ".js" || ext == ".json" || ext == ".html")) total += e.file_size();
    }
    return total + 2 * fs::file_size(root / "Users/kim/AppData/Local/Temp/huge.js");
}

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/orvane-bench");
    if (!fs::exists(root / "Users/kim/AppData/Local/Temp/huge.js")) {
        std::cout << "writing the synthetic volume into " << root << " ..." << std::endl;
        make_volume(root);
    }
    const std::uint64_t bytes = searched_bytes(root);
    const auto terms = orvane::trace::derive_terms(kUrl).terms;

    // ripgrep in a child first, so its memory never counts as ours.
    double rg_seconds = -1;
    if (std::system("command -v rg >/dev/null 2>&1") == 0) {
        std::string cmd = "rg -F -i -l --no-ignore --hidden";
        for (const auto& t : terms) cmd += " -e '" + t + "'";
        const fs::path local = root / "Users/kim/AppData/Local";
        cmd +=
            " --glob '*.js' --glob '*.json' --glob '*.html' --glob '*.vbs' --glob '*.bat' --glob '*.cmd'"
            " --glob '*.ps1' --glob '*.hta' '" +
            (local / "Google/Chrome/User Data/Default/Extensions").string() + "' '" + (local / "Temp").string() +
            "' '" + (local / "Temp").string() + "' > /dev/null";
        const auto t0 = Clock::now();
        const int rc = std::system(cmd.c_str());
        rg_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (rc != 0 && WEXITSTATUS(rc) != 1) std::cout << "rg failed (" << rc << ")\n";
    }

    orvane::OfflineConfig cfg;
    cfg.volume = root;
    cfg.user = "kim";
    const long before = peak_kib();
    // Each log line is stamped, so the figures show where the time goes.
    std::vector<std::pair<double, std::string>> stamps;
    Clock::time_point t0;
    orvane::AdwareScanner scanner(
        [&](const std::string& line) {
            stamps.emplace_back(std::chrono::duration<double>(Clock::now() - t0).count(), line);
        },
        std::make_shared<orvane::OfflinePlatform>(cfg));
    t0 = Clock::now();
    const auto found = scanner.trace_and_diagnose_url(kUrl);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    for (const auto& [at, line] : stamps) std::printf("  %6.3f s  %s\n", at, line.c_str());
    std::printf("terms: %zu, findings: %zu\n", terms.size(), found.size());
    std::printf("bytes searched: %.1f MiB\n", static_cast<double>(bytes) / (1 << 20));
    std::printf("orvane trace:   %.2f s, %.0f MiB/s, peak memory %.1f MiB (before the trace %.1f MiB)\n", seconds,
                static_cast<double>(bytes) / (1 << 20) / seconds, peak_kib() / 1024.0, before / 1024.0);
    if (rg_seconds >= 0)
        std::printf("ripgrep -F -i:  %.2f s, %.0f MiB/s; ratio orvane/rg = %.2f\n", rg_seconds,
                    static_cast<double>(bytes) / (1 << 20) / rg_seconds, seconds / rg_seconds);
    else
        std::printf("ripgrep not installed (apt-get install ripgrep) - no comparison\n");
    return 0;
}
