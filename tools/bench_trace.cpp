// Benchmark of the reverse trace, one shape of volume at a time, so a shape
// where the trace is slow is not hidden behind one where it is fast:
//
//   small  tens of thousands of small extension files (per-file cost)
//   huge   one script of over 1 GiB in Temp (bytes per second)
//   deep   thousands of extension folders nested deep, few small files in
//          each (walking cost)
//
// Each shape is a volume of its own. For each, the trace's wall time and
// bytes searched per second are printed beside ripgrep searching the same
// folder for the same terms (when rg exists), and the ratio of the two.
//
//   bench_trace [--size quick|full] [--runs N] [--shape NAME]... [--steps] [--no-rg] [FOLDER]
//
// FOLDER defaults to /tmp/orvane-bench; volumes there are reused when they
// were written for the same size. ORVANE_BENCH_SIZE picks the size as well.

#include "AdwareScanner.h"
#include "platform/offline/OfflinePlatform.h"
#include "trace/UrlTerms.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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

const char* ending_of(int f) { return (f % 10 == 0) ? ".json" : (f % 10 == 1) ? ".html" : ".js"; }

// The folders every volume has, so the trace's other steps find a profile.
void make_profile(const fs::path& root) {
    fs::create_directories(root / "Users/kim/AppData/Local/Temp");
    fs::create_directories(root / "Users/kim/AppData/Roaming");
    fs::create_directories(root / "Windows/System32/Tasks");
}

const char* kExtensions = "Users/kim/AppData/Local/Google/Chrome/User Data/Default/Extensions";

struct Size {
    int small_files;           // in the small shape
    std::size_t small_bytes;   // each
    std::uint64_t huge_bytes;  // the one file of the huge shape
    int deep_chains;           // nested folder chains of the deep shape
    int deep_depth;            // folders in each chain
    int deep_files;            // files in each folder
    std::size_t deep_bytes;    // each
};

constexpr Size kFull{40000, 7680, (1ull << 30) + (64ull << 20), 200, 30, 2, 4096};
constexpr Size kQuick{5000, 7680, 256ull << 20, 50, 20, 2, 4096};

struct Shape {
    const char* name;
    const char* what;
    const char* searched;  // the folder the trace searches, below the volume
    std::function<void(const fs::path& root, const Size& size)> make;
};

void make_small(const fs::path& root, const Size& size) {
    std::mt19937 rng(7);
    const fs::path ext = root / kExtensions;
    constexpr int kPerExtension = 160;
    for (int f = 0; f < size.small_files; ++f) {
        std::string body = filler(rng, size.small_bytes);
        if (f == size.small_files - 1) body += " fetch('" + std::string(kUrl) + "')";
        write_file(ext / ("ext" + std::to_string(f / kPerExtension)) / "1.0.0_0" / ("dir" + std::to_string(f % 7)) /
                       ("f" + std::to_string(f) + ending_of(f)),
                   body);
    }
}

void make_huge(const fs::path& root, const Size& size) {
    std::mt19937 rng(11);
    std::ofstream huge(root / "Users/kim/AppData/Local/Temp/huge.js", std::ios::binary);
    const std::string block = filler(rng, 1 << 20);
    for (std::uint64_t written = 0; written < size.huge_bytes; written += block.size()) huge << block;
}

void make_deep(const fs::path& root, const Size& size) {
    std::mt19937 rng(13);
    const fs::path ext = root / kExtensions;
    for (int c = 0; c < size.deep_chains; ++c) {
        fs::path at = ext / ("ext" + std::to_string(c)) / "1.0.0_0";
        for (int d = 0; d < size.deep_depth; ++d) {
            at /= "d" + std::to_string(d);
            for (int f = 0; f < size.deep_files; ++f) {
                std::string body = filler(rng, size.deep_bytes);
                if (c == size.deep_chains - 1 && d == size.deep_depth - 1 && f == 0)
                    body += " fetch('" + std::string(kUrl) + "')";
                write_file(at / ("f" + std::to_string(f) + ending_of(f + d)), body);
            }
        }
    }
}

const Shape kShapes[] = {
    {"small", "many small extension files", kExtensions, make_small},
    {"huge", "one huge script in Temp", "Users/kim/AppData/Local/Temp", make_huge},
    {"deep", "deep extension folder trees", kExtensions, make_deep},
};

std::string size_key(const Size& s) {
    return std::to_string(s.small_files) + "x" + std::to_string(s.small_bytes) + "," + std::to_string(s.huge_bytes) +
           "," + std::to_string(s.deep_chains) + "x" + std::to_string(s.deep_depth) + "x" +
           std::to_string(s.deep_files) + "x" + std::to_string(s.deep_bytes);
}

// The volume of one shape, written unless it is there for this size already.
fs::path prepare(const fs::path& base, const Shape& shape, const Size& size) {
    const fs::path root = base / shape.name;
    const fs::path stamp = base / (std::string(shape.name) + ".done");
    std::string key;
    if (std::ifstream in(stamp); in) std::getline(in, key);
    if (key == size_key(size)) return root;
    std::cout << "writing the " << shape.name << " volume into " << root << " ..." << std::endl;
    fs::remove_all(root);
    make_profile(root);
    shape.make(root, size);
    std::ofstream(stamp) << size_key(size) << "\n";
    return root;
}

struct Content {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
};

Content count(const fs::path& folder) {
    Content c;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_directory()) {
            ++c.folders;
            continue;
        }
        const auto ext = e.path().extension();
        if (e.is_regular_file() && (ext == ".js" || ext == ".json" || ext == ".html")) {
            c.bytes += e.file_size();
            ++c.files;
        }
    }
    return c;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// Processor seconds (user and system) of this process or of its finished
// children: on a busy machine they vary less than wall time.
double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ripgrep in a child, so its memory never counts as ours; seconds, or -1.
double time_rg(const fs::path& folder, const std::vector<std::string>& terms, double& cpu) {
    std::string cmd = "rg -F -i -l --no-ignore --hidden";
    for (const auto& t : terms) cmd += " -e " + quoted(t);
    cmd +=
        " --glob '*.js' --glob '*.json' --glob '*.html' --glob '*.vbs' --glob '*.bat' --glob '*.cmd'"
        " --glob '*.ps1' --glob '*.hta' " +
        quoted(folder.string()) + " > /dev/null";
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu0;
    if (rc != 0 && WEXITSTATUS(rc) != 1) {
        std::cout << "rg failed (" << rc << ")\n";
        return -1;
    }
    return seconds;
}

double time_trace(const fs::path& root, bool print_steps, std::size_t& findings, double& cpu) {
    orvane::OfflineConfig cfg;
    cfg.volume = root;
    cfg.user = "kim";
    // Each log line is stamped, so the figures show where the time goes.
    // Lines logged while the scanner is built are not part of the trace.
    std::vector<std::pair<double, std::string>> stamps;
    std::optional<Clock::time_point> t0;
    orvane::AdwareScanner scanner(
        [&](const std::string& line) {
            if (t0) stamps.emplace_back(std::chrono::duration<double>(Clock::now() - *t0).count(), line);
        },
        std::make_shared<orvane::OfflinePlatform>(cfg));
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    t0 = Clock::now();
    findings = scanner.trace_and_diagnose_url(kUrl).size();
    const double seconds = std::chrono::duration<double>(Clock::now() - *t0).count();
    cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    if (print_steps)
        for (const auto& [at, line] : stamps) std::printf("      %6.3f s  %s\n", at, line.c_str());
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int usage() {
    std::cerr << "usage: bench_trace [--size quick|full] [--runs N] [--shape small|huge|deep]... [--steps] [--no-rg] "
                 "[FOLDER]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path base = "/tmp/orvane-bench";
    const char* env_size = std::getenv("ORVANE_BENCH_SIZE");
    std::string size_name = env_size != nullptr && *env_size != '\0' ? env_size : "full";
    int runs = 3;
    bool steps = false;
    bool skip_rg = false;  // for profiling the trace alone
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc)
            size_name = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--shape" && i + 1 < argc)
            only.push_back(argv[++i]);
        else if (a == "--steps")
            steps = true;
        else if (a == "--no-rg")
            skip_rg = true;
        else if (!a.empty() && a[0] != '-')
            base = a;
        else
            return usage();
    }
    if (size_name != "quick" && size_name != "full") return usage();
    const Size& size = size_name == "quick" ? kQuick : kFull;
    const auto terms = orvane::trace::derive_terms(kUrl).terms;
    const bool have_rg = !skip_rg && std::system("command -v rg >/dev/null 2>&1") == 0;
    std::printf("size %s, %d run(s) per shape, %zu terms\n", size_name.c_str(), runs, terms.size());
    if (!have_rg) std::printf("ripgrep not installed (apt-get install ripgrep): no comparison\n");

    struct Row {
        std::string name;
        double trace = -1, rg = -1;
        std::uint64_t bytes = 0;
    };
    std::vector<Row> rows;
    for (const Shape& shape : kShapes) {
        if (!only.empty() && std::find(only.begin(), only.end(), shape.name) == only.end()) continue;
        const fs::path root = prepare(base, shape, size);
        const fs::path folder = root / shape.searched;
        const Content content = count(folder);
        std::printf("\n%s: %s - %llu files, %llu folders, %.1f MiB\n", shape.name, shape.what,
                    static_cast<unsigned long long>(content.files), static_cast<unsigned long long>(content.folders),
                    static_cast<double>(content.bytes) / (1 << 20));
        std::vector<double> trace_times, rg_times;
        // Alternating, so a busy moment of the machine falls on both alike.
        for (int r = 0; r < runs; ++r) {
            std::size_t findings = 0;
            double t_cpu = 0, g_cpu = 0;
            const double t = time_trace(root, steps && r == 0, findings, t_cpu);
            trace_times.push_back(t);
            double g = -1;
            if (have_rg) {
                g = time_rg(folder, terms, g_cpu);
                if (g >= 0) rg_times.push_back(g);
            }
            std::printf("  run %d: trace %.3f s (cpu %.2f s, %zu findings)", r + 1, t, t_cpu, findings);
            if (g >= 0) std::printf(", rg %.3f s (cpu %.2f s)", g, g_cpu);
            std::printf("\n");
        }
        Row row{shape.name, median(trace_times), median(rg_times), content.bytes};
        const double mib = static_cast<double>(row.bytes) / (1 << 20);
        std::printf("  median: trace %.3f s, %.0f MiB/s", row.trace, mib / row.trace);
        if (row.rg > 0)
            std::printf("; rg %.3f s, %.0f MiB/s; ratio trace/rg = %.2f", row.rg, mib / row.rg, row.trace / row.rg);
        std::printf("\n");
        rows.push_back(row);
    }

    std::printf("\n%-6s %10s %10s %10s %7s\n", "shape", "MiB", "trace s", "rg s", "ratio");
    for (const Row& r : rows) {
        std::printf("%-6s %10.1f %10.3f", r.name.c_str(), static_cast<double>(r.bytes) / (1 << 20), r.trace);
        if (r.rg > 0)
            std::printf(" %10.3f %7.2f\n", r.rg, r.trace / r.rg);
        else
            std::printf(" %10s %7s\n", "-", "-");
    }
    std::printf("peak memory of the trace: %.1f MiB\n", peak_kib() / 1024.0);
    return 0;
}
