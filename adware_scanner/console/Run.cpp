// One run of orvane-scan: parse, scan, print, and on request purge and then
// scan again, because only a second look tells what a purge left behind.

#include "console/Run.h"
#include "detectors/BrowserInUse.h"

#include "AdwareScanner.h"
#include "console/Options.h"
#include "console/Report.h"
#include "console/System.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>

namespace orvane::console {
namespace {

std::string root_of_scanned_system(const AdwareScanner& scanner) {
    std::string root = "C:\\";
    if (const auto drive = scanner.platform().get_env("SystemDrive"); drive && drive->size() == 2 && (*drive)[1] == ':')
        root = *drive + "\\";
    const std::u8string native = scanner.native(root).u8string();
    return native.empty() ? root : std::string(native.begin(), native.end());
}

// Two findings are the same when everything but the list-position id agrees.
bool same_finding(const ThreatItem& a, const ThreatItem& b) {
    Json da = a.to_dict();
    Json db = b.to_dict();
    da.erase("item_id");
    db.erase("item_id");
    return da == db;
}

bool confirmed_on_terminal(std::size_t count) {
    std::cerr << "Purge " << count << " finding(s)? A backup is written first. [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

}  // namespace

int run(const std::vector<std::string>& args) {
    const ParseResult parsed = parse_options(args);
    if (!parsed.options) {
        std::cerr << "orvane-scan: " << parsed.error << "\nTry 'orvane-scan --help'.\n";
        return kExitUsage;
    }
    const Options& options = *parsed.options;
    if (options.help) {
        std::cout << usage_text() << std::flush;
        return kExitClean;
    }
    // Refused before the scan: a job without a terminal could never answer.
    if (options.purge && !options.yes && !stdin_is_terminal()) {
        std::cerr << "orvane-scan: --purge needs --yes when standard input is not a terminal\n";
        return kExitUsage;
    }

    std::ostream& out = std::cout;
    std::ostream& log_stream = options.json ? std::cerr : std::cout;
    bool quiet = false;  // the check after a purge is not shown
    std::optional<AdwareScanner> scanner;
    try {
        scanner.emplace([&](const std::string& msg) {
            if (!quiet) log_stream << msg << '\n' << std::flush;
        });
    } catch (const std::exception& e) {
        // Without its workspace folders the engine cannot run at all.
        out.flush();
        std::cerr << "orvane-scan: " << e.what() << '\n';
        return kExitUsage;
    }

    // A purge or restore here would keep its backups where Windows may
    // delete them: say so and refuse, but let a scan go on.
    if (const auto problem = scanner->program_folder_problem()) {
        std::cerr << "orvane-scan: " << *problem << '\n';
        if (options.purge || options.restore) {
            std::cerr << "orvane-scan: nothing was purged or restored\n";
            return kExitUsage;
        }
    }

    if (options.restore) {
        const RunContext context{host_name(), root_of_scanned_system(*scanner),
                                 iso8601_utc(std::chrono::system_clock::now())};
        const auto print = [&](const std::string& line) {
            out << (options.json ? result_line(line, {}, context) : line) << '\n';
        };
        const std::string point = program_path(*options.restore);
        const auto outcome = scanner->restore_items(point, options.only);
        if (!outcome.point_found) {
            out.flush();
            std::cerr << "orvane-scan: no restore point was found for " << point
                      << " (give a backup file a purge wrote, or its .restore.json)\n";
            return kExitUsage;
        }
        for (const auto& line : outcome.lines) print(line);
        out.flush();
        return outcome.left == 0 ? kExitClean : kExitLeftBehind;
    }

    if (options.drives) {
        const DriveList available = scanner->get_available_drives();
        for (const std::string& drive : *options.drives) {
            if (std::find(available.begin(), available.end(), drive) == available.end()) {
                std::cerr << "orvane-scan: drive " << drive << " is not available on this system\n";
                return kExitUsage;
            }
        }
    }

    RunContext context{host_name(), root_of_scanned_system(*scanner), iso8601_utc(std::chrono::system_clock::now())};
    ThreatList findings;
    try {
        findings = scanner->scan_all(options.drives);
    } catch (const std::exception& e) {
        out.flush();
        std::cerr << "orvane-scan: the scan failed: " << e.what() << '\n';
        return kExitUsage;
    }
    for (const auto& item : findings) {
        if (options.json) {
            out << finding_line(item, context) << '\n';
        } else {
            out << "[" << item.risk_level << "] " << item.category << " - " << item.name << ": " << item.reason << '\n';
        }
    }
    out.flush();
    if (!options.purge) return findings.empty() ? kExitClean : kExitFindings;

    ThreatList chosen;
    for (const std::string& id : options.only) {
        const auto it = std::find_if(findings.begin(), findings.end(), [&](const auto& f) { return f.item_id == id; });
        if (it == findings.end()) {
            std::cerr << "orvane-scan: no finding of this scan has the id " << id << "; nothing was purged\n";
            return kExitUsage;
        }
        chosen.push_back(*it);
    }
    if (options.only.empty()) chosen = findings;
    if (chosen.empty()) return kExitClean;
    if (!options.yes && !confirmed_on_terminal(chosen.size())) {
        std::cerr << "orvane-scan: nothing was purged\n";
        return kExitFindings;
    }

    const auto print_result = [&](const std::string& line, const std::string& item_id) {
        out << (options.json ? result_line(line, item_id, context) : line) << '\n';
    };
    if (options.close_browsers) {
        for (const std::string& dir : detect::user_data_dirs_of(chosen)) {
            if (!detect::browser_using(*scanner, dir)) continue;
            print_result("⏳ 브라우저 종료 요청: " + dir, {});
            out.flush();
            if (const auto why = detect::close_browser(*scanner, dir, std::chrono::seconds(30)))
                print_result("[주의] 브라우저가 닫히지 않았습니다 (" + *why + "): " + dir, {});
            else
                print_result("브라우저가 닫혔습니다: " + dir, {});
        }
    }
    ThreatList after;
    try {
        for (const std::string& line : scanner->clean_threats(chosen).second) print_result(line, {});
        out.flush();
        quiet = true;
        after = scanner->scan_all(options.drives);
        quiet = false;
    } catch (const std::exception& e) {
        quiet = false;
        out.flush();
        std::cerr << "orvane-scan: the purge could not be completed or checked: " << e.what() << '\n';
        return kExitLeftBehind;
    }
    int left = 0;
    for (const auto& item : chosen) {
        if (std::none_of(after.begin(), after.end(), [&](const auto& a) { return same_finding(item, a); })) continue;
        ++left;
        print_result("[남음] 정리 후 다시 검사해도 발견됨: " + item.name, item.item_id);
    }
    out.flush();
    return left == 0 ? kExitClean : kExitLeftBehind;
}

}  // namespace orvane::console
