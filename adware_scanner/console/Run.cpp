// One run of orvane-scan: parse, scan, print, and on request purge and then
// scan again, because only a second look tells what a purge left behind.

#include "console/Run.h"
#include "detectors/BrowserInUse.h"

#include "AdwareScanner.h"
#include "console/Options.h"
#include "console/Report.h"
#include "console/Select.h"
#include "console/System.h"
#include "text/WinPath.h"
#include "trace/HistoryEvidence.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

namespace orvane::console {
namespace {

// Gives the root as this machine names it, for system_root in the records. SystemDrive is used
// only when it is two characters long and ends in a colon, so "D:" gives "D:\"; anything else
// falls back to C:\. If the native form comes out empty, the Windows form is returned instead.
std::string root_of_scanned_system(const AdwareScanner& scanner) {
    std::string root = "C:\\";
    if (const auto drive = scanner.platform().get_env("SystemDrive"); drive && drive->size() == 2 && (*drive)[1] == ':')
        root = *drive + "\\";
    // u8string() yields char8_t text, which std::string does not take directly, hence the copy by
    // iterators below.
    const std::u8string native = scanner.native(root).u8string();
    return native.empty() ? root : std::string(native.begin(), native.end());
}

std::string signature_version(const AdwareScanner& scanner) {
    const auto doc = scanner.signatures();
    // A missing version, or one that is not text, gives "" and does not stop the run.
    const auto it = doc->find("version");
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The backup file or restore point --restore names: as given (relative to
// the current folder), else beside the program, where every purge writes
// its backups, so "backup_logs/backup_<time>.json" works from anywhere.
std::string restore_file_path(const std::string& given, const AdwareScanner& scanner) {
    const std::string here = program_path(given);
    std::error_code ec;
    // With ec, a path that cannot be examined counts as not there instead of throwing.
    if (std::filesystem::exists(scanner.own_native(here), ec)) return here;
    // A colon anywhere rules a name out, so "D:x.json" is not joined to the program folder.
    const bool relative = !given.empty() && given[0] != '/' && given[0] != '\\' && given.find(':') == std::string::npos;
    if (relative) {
        const std::string beside = text::win_join(scanner.base_dir(), given);
        if (std::filesystem::exists(scanner.own_native(beside), ec)) return beside;
    }
    // Neither place has it: the first path is returned, so the caller's message names what was
    // asked for.
    return here;
}

bool confirmed_on_terminal(const std::string& question) {
    // The question goes to standard error because standard output may be carrying JSON records.
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    // End of input counts as no, and so does every answer not listed below.
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

// How a restore line ended, from the prefix every restore line starts with.
std::string restore_status(const std::string& line) {
    // The prefixes mean success, notice, conflict, failure and error. They have to match the start
    // of the engine's lines byte for byte: a reworded prefix would turn a result into "info",
    // which Printer::result leaves out of the counts.
    if (line.rfind("[성공]", 0) == 0) return "restored";
    if (line.rfind("[안내]", 0) == 0) return "skipped";
    if (line.rfind("[충돌]", 0) == 0) return "conflict";
    if (line.rfind("[실패]", 0) == 0 || line.rfind("[오류]", 0) == 0) return "failed";
    return "info";
}

// Everything one run prints, in one place: human lines or JSON records on
// standard output, and the summary that closes every --json run.
class Printer {
public:
    // Keeps a reference and a pointer, so the options and the scanner must outlive the printer. A
    // null scanner is allowed, for errors that occur before the engine exists.
    Printer(const Options& options, const AdwareScanner* scanner) : options_(options), scanner_(scanner) {}

    RunContext context;
    Summary summary;

    void finding(const ThreatItem& item) {
        if (options_.json) {
            out() << finding_line(item, context) << '\n';
        } else {
            out() << "[" << printable(item.risk_level) << "] " << printable(item.category) << " - "
                  << printable(item.name) << ": " << printable(item.reason) << '\n';
        }
        out().flush();  // a whole line per write (see write_whole_lines)
    }

    void chain(const trace::HistoryChain& chain, const ThreatList& findings) {
        if (options_.json) {
            out() << chain_line(chain, findings, context) << '\n';
        } else {
            // In this method --lang affects only the human form; chain_line writes its labels in
            // English.
            const auto lang = options_.lang == "ko" ? trace::Lang::Korean : trace::Lang::English;
            out() << "[History] " << printable(chain.browser + " - " + chain.profile_name) << ": "
                  << printable(trace::describe_chain(chain, lang)) << '\n';
            // The same lookup as in chain_line, so both forms show the same findings as evidence.
            for (const auto& id : chain.evidence)
                for (const auto& item : findings)
                    if (item.item_id == id) {
                        out() << "    -> " << (lang == trace::Lang::Korean ? "증거: " : "evidence: ") << "["
                              << printable(item.category) << "] " << printable(item.name) << " (" << printable(id)
                              << ")\n";
                        break;
                    }
        }
        out().flush();
    }

    // Findings that appeared together, after the findings themselves.
    void incident(const timeline::Incident& incident, const ThreatList& findings) {
        if (options_.json) {
            out() << incident_line(incident, findings, context) << '\n';
        } else {
            const bool ko = options_.lang == "ko";
            // front() needs at least one member, and the position is only valid in the list the
            // incident was grouped from.
            const ThreatItem& first = findings[incident.members.front()];
            out() << (ko ? "[사건] " : "[Incident] ") << timeline::format_utc(incident.first) << " ~ "
                  << timeline::format_utc(incident.last) << ": " << incident.members.size()
                  << (ko ? "개 항목, 처음: " : " findings, first: ") << printable(first.category) << " - "
                  << printable(first.name);
            if (incident.installer)
                out() << (ko ? "; 설치 파일: " : "; installer: ") << printable(incident.installer->path) << " ("
                      << timeline::format_utc(incident.installer->when) << ")";
            out() << '\n';
        }
        out().flush();
    }

    // Taken by value so that the status can be filled in. A record without one becomes "info": it
    // is printed but stays out of the summary's counts. An empty text prints no human line, yet
    // its status is still counted.
    void result(ResultRecord record) {
        if (record.status.empty()) record.status = "info";
        if (!record.status.empty() && record.status != "info") ++counts_[record.status];
        if (options_.json)
            out() << result_line(record, context) << '\n';
        else if (!record.text.empty())
            out() << printable(local_paths(record.text)) << '\n';
        out().flush();
    }

    // Ends the run: the summary record with --json, the exit code always.
    int finish(int exit_code, const std::string& outcome) {
        // To be called once, as the last step of a run: it appends the counts to the summary and
        // writes the closing record, so a second call would do both again.
        summary.exit_code = exit_code;
        summary.outcome = outcome;
        for (const auto& [status, n] : counts_) summary.counts.emplace_back(status, n);
        if (options_.json) out() << summary_line(summary, context) << '\n';
        out().flush();
        return exit_code;
    }

    // A set-up error: one line on standard error, and with --json the summary
    // saying so, so that a collector never files the host as clean.
    int fail(const std::string& why) {
        // Pending output goes first, so that the error appears after the lines it follows when
        // both streams share a terminal.
        out().flush();
        std::cerr << "orvane-scan: " << why << '\n' << std::flush;
        summary.error = why;
        // kExitUsage promises that nothing was changed, so fail() fits only where that still
        // holds; run_purge ends differently once its purge has begun.
        return finish(kExitUsage, "error");
    }

    // Offline, the program's own files (backups, restore points, quarantine)
    // have Windows paths on Z:; the human lines show them as this machine
    // names them, which is what a user types next (--restore FILE).
    std::string local_paths(std::string line) const {
        if (!scanner_) return line;
        const std::string windows = scanner_->backup_dir();
        const std::u8string native = scanner_->own_native(windows).u8string();
        const std::string local(native.begin(), native.end());
        if (local.empty() || local == windows) return line;
        // With the backup folder Z:\app\logs known here as /srv/app/logs, "saved
        // (Z:\app\logs\a.json)" becomes "saved (/srv/app/logs/a.json)". A path is taken to end at
        // a space, a closing parenthesis or a line break.
        for (std::size_t at = line.find(windows); at != std::string::npos; at = line.find(windows, at)) {
            std::size_t end = at + windows.size();
            std::string rest;
            // The separators after the folder become this machine's.
            while (end < line.size() && line[end] != ' ' && line[end] != ')' && line[end] != '\n') {
                rest += line[end] == '\\' ? '/' : line[end];
                ++end;
            }
            const std::string replacement = local + rest;
            line.replace(at, end - at, replacement);
            // Going on behind the inserted path keeps the loop from finding the folder again
            // inside its own replacement.
            at += replacement.size();
        }
        return line;
    }

    std::ostream& out() { return std::cout; }

private:
    const Options& options_;
    const AdwareScanner* scanner_;
    // Results per status, filled by result() and copied into the summary by finish().
    std::map<std::string, int> counts_;
};

int run_restore(const Options& options, AdwareScanner& scanner, Printer& print) {
    print.summary.mode = "restore";
    const std::string point = restore_file_path(*options.restore, scanner);
    // The question is asked only when a terminal can answer it: without one the restore goes
    // ahead, whereas run() refuses a purge in that case unless --yes is given.
    if (!options.yes && stdin_is_terminal() &&
        !confirmed_on_terminal("Restore what the purge of " + print.local_paths(point) + " removed?")) {
        std::cerr << "orvane-scan: nothing was restored\n";
        return print.finish(kExitFindings, "declined");
    }
    const auto outcome = scanner.restore_items(point, options.only);
    if (!outcome.point_found)
        return print.fail("no restore point was found for " + print.local_paths(point) +
                          " (give a backup file a purge wrote, or its .restore.json)");
    // Restore lines carry no item id or key here, so the status is read from the prefix alone.
    for (const auto& line : outcome.lines) print.result({line, {}, {}, restore_status(line), {}});
    // The engine's own count decides the exit code, not the statuses read from the lines.
    return outcome.left == 0 ? print.finish(kExitClean, "restored") : print.finish(kExitLeftBehind, "left_behind");
}

int run_trace(const Options& options, AdwareScanner& scanner, Printer& print) {
    print.summary.mode = "trace";
    TraceReport report;
    try {
        report = scanner.trace_url(*options.trace);
    } catch (const std::exception& e) {
        return print.fail(std::string("the trace failed: ") + e.what());
    }
    // Findings come before chains, because a chain's evidence refers to them by item id.
    for (const auto& item : report.findings) print.finding(item);
    for (const auto& chain : report.chains) print.chain(chain, report.findings);
    print.summary.findings = static_cast<int>(report.findings.size());
    // A chain without any finding is still a result, so "clean" needs both lists to be empty.
    return report.findings.empty() && report.chains.empty() ? print.finish(kExitClean, "clean")
                                                            : print.finish(kExitFindings, "findings");
}

// quiet is the flag that the log callback in run() reads; setting it here silences the engine
// during the second scan.
int run_purge(const Options& options, AdwareScanner& scanner, Printer& print, const ThreatList& findings, bool& quiet) {
    print.summary.mode = "purge";
    const Selection selection = select_findings(findings, options.only, options.yes);
    if (!selection.error.empty()) return print.fail(selection.error + "; nothing was purged");
    const ThreatList& chosen = selection.chosen;
    // Nothing chosen, so no question is asked and no purge is started.
    if (chosen.empty()) return print.finish(kExitClean, "clean");
    if (!options.yes &&
        !confirmed_on_terminal("Purge " + std::to_string(chosen.size()) + " finding(s)? A backup is written first.")) {
        std::cerr << "orvane-scan: nothing was purged\n";
        return print.finish(kExitFindings, "declined");
    }

    if (options.close_browsers) {
        for (const std::string& dir : detect::user_data_dirs_of(chosen)) {
            if (!detect::browser_using(scanner, dir)) continue;
            print.result({"⏳ 브라우저 종료 요청: " + dir, {}, {}, {}, {}});
            // close_browser returns a reason when the browser did not close and nothing when it
            // did. Either way the loop goes on to the next folder and then to the purge. The limit
            // of 30 s applies to each folder in use, so several waits can add up.
            if (const auto why = detect::close_browser(scanner, dir, std::chrono::seconds(30)))
                print.result({"[주의] 브라우저가 닫히지 않았습니다 (" + *why + "): " + dir, {}, {}, {}, {}});
            else
                print.result({"브라우저가 닫혔습니다: " + dir, {}, {}, {}, {}});
        }
    }

    // Declared outside the try because the count at the end needs both.
    ThreatList after;
    PurgeOutcome outcome;
    try {
        outcome = scanner.purge(chosen);
        // Each item's own line carries its outcome; the other lines (the
        // backup, a warning) are shown as they come.
        std::vector<bool> told(outcome.items.size(), false);
        for (const std::string& line : outcome.lines) {
            ResultRecord record{line, {}, {}, {}, {}};
            // Lines are matched to items by their exact text. Each item is used once, so when
            // items 0 and 1 have identical lines, the first line goes to item 0 and the second to
            // item 1. outcome.items[i] is taken to belong to chosen[i], so both lists must be in
            // the same order.
            for (std::size_t i = 0; i < outcome.items.size(); ++i) {
                const PurgeItemResult& r = outcome.items[i];
                if (told[i] || r.line.empty() || r.line != line) continue;
                told[i] = true;
                record = {line, r.item_id, finding_key(chosen[i]), r.status, r.reason};
                break;
            }
            print.result(record);
        }
        // Items whose line did not turn up above still get a record, so each entry of
        // outcome.items is reported.
        for (std::size_t i = 0; i < outcome.items.size(); ++i) {
            const PurgeItemResult& r = outcome.items[i];
            if (told[i]) continue;
            const std::string text = r.reason.empty() ? chosen[i].name : chosen[i].name + ": " + r.reason;
            print.result({"[" + r.status + "] " + text, r.item_id, finding_key(chosen[i]), r.status, r.reason});
        }
        print.summary.backup = print.local_paths(outcome.backup_path);
        print.summary.restore_point = print.local_paths(outcome.restore_point_path);
        quiet = true;
        // The same drives as in the first scan: with a narrower search, a file that is still there
        // would look removed.
        after = scanner.scan_all(std::nullopt, {}, options.drives);
        quiet = false;
    } catch (const std::exception& e) {
        // Reset here as well, since the exception may have come from the silent scan.
        quiet = false;
        print.summary.error = std::string("the purge could not be completed or checked: ") + e.what();
        std::cerr << "orvane-scan: " << print.summary.error << '\n';
        // Does not go through fail(), whose exit code would claim that nothing was changed; the
        // purge may have removed items before the exception.
        return print.finish(kExitLeftBehind, "left_behind");
    }
    // An item counts once if the purge gave up on it or the second scan finds it again. With A
    // removed and gone, B failed and still there, and C removed but found again, left is 2.
    int left = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const ThreatItem& item = chosen[i];
        // Compared by key because item ids are positions in one scan's list, and the second scan
        // numbers its own.
        const std::string key = finding_key(item);
        const bool still_there =
            std::any_of(after.begin(), after.end(), [&](const ThreatItem& a) { return finding_key(a) == key; });
        // The bounds check covers an outcome with fewer items than were chosen.
        const bool gave_up = i < outcome.items.size() && (outcome.items[i].status == purge_status::kFailed ||
                                                          outcome.items[i].status == purge_status::kSkipped);
        if (gave_up) ++left;
        if (!still_there) continue;
        if (!gave_up) ++left;
        // This record comes on top of the item's earlier one, so a failed item that is found again
        // adds to both "failed" and "kept" in the summary's counts.
        print.result({"[남음] 정리 후 다시 검사해도 발견됨: " + item.name, item.item_id, key, "kept", {}});
    }
    return left == 0 ? print.finish(kExitClean, "purged") : print.finish(kExitLeftBehind, "left_behind");
}

}  // namespace

// Each stage can end the run with its own exit code: parsing, starting the engine, checking that
// the system can be read, and then one of restore, trace, plain scan or scan with purge.
int run(const std::vector<std::string>& args) {
    const ParseResult parsed = parse_options(args);
    if (!parsed.options) {
        std::cerr << "orvane-scan: " << parsed.error << "\nTry 'orvane-scan --help'.\n";
        return kExitUsage;
    }
    // Both printers keep a reference to these options, so parsed has to live until run() returns.
    const Options& options = *parsed.options;
    // Checked after parsing has succeeded, so a bad option beside --help is still refused.
    if (options.help) {
        std::cout << usage_text() << std::flush;
        return kExitClean;
    }
    // Refused before the scan: a job without a terminal could never answer.
    if (options.purge && !options.yes && !stdin_is_terminal()) {
        std::cerr << "orvane-scan: --purge needs --yes when standard input is not a terminal\n";
        return kExitUsage;
    }

    // With --json, standard output must carry nothing but records.
    std::ostream& log_stream = options.json ? std::cerr : std::cout;
    bool quiet = false;  // the check after a purge is not shown
    // Declared after quiet and log_stream, which its callback holds by reference, so that it is
    // destroyed before them. It is an optional because the constructor can throw and the error
    // must still be reported.
    std::optional<AdwareScanner> scanner;
    // Used until the engine runs: there is no scanner to translate paths with, and no computer
    // name or system root yet.
    Printer early(options, nullptr);
    early.context = {host_name(), {}, {}, iso8601_utc(std::chrono::system_clock::now())};
    // parse_options lets at most one of the three through, so the order of these tests does not
    // matter.
    early.summary.mode = options.restore ? "restore" : options.trace ? "trace" : options.purge ? "purge" : "scan";
    try {
        scanner.emplace([&](const std::string& msg) {
            if (!quiet) log_stream << msg << '\n' << std::flush;
        });
    } catch (const std::exception& e) {
        // Without its workspace folders the engine cannot run at all.
        return early.fail(e.what());
    }
    Printer print(options, &*scanner);
    print.summary = early.summary;
    print.summary.signature_version = signature_version(*scanner);
    const std::string host = host_name();
    std::string computer = scanner->platform().computer_name();
    // When another system's volume is scanned, an unknown name stays empty; filling in this host's
    // name would credit the findings to the wrong machine.
    if (computer.empty() && !platform_is_offline()) computer = host;
    print.context = {host, computer, root_of_scanned_system(*scanner), iso8601_utc(std::chrono::system_clock::now())};

    // A purge or restore here would keep its backups where Windows may
    // delete them: say so and refuse, but let a scan go on.
    if (const auto problem = scanner->program_folder_problem()) {
        std::cerr << "orvane-scan: " << *problem << '\n';
        // The reason has already been printed above; this adds the summary record and the exit
        // code. A trace goes on, as a scan does.
        if (options.purge || options.restore) return print.fail("nothing was purged or restored");
    }

    // A system that cannot be seen whole is never reported as clean.
    if (const std::string why = scanner->platform().setup_error(); !why.empty()) return print.fail(why);

    if (options.restore) return run_restore(options, *scanner, print);
    if (options.trace) return run_trace(options, *scanner, print);

    // An empty list has nothing to check and goes on to the scan as it is. Names are compared as
    // whole text, which works because parse_options has brought them to the form C:\.
    if (options.drives) {
        const DriveList available = scanner->get_available_drives();
        for (const std::string& drive : *options.drives) {
            if (std::find(available.begin(), available.end(), drive) == available.end())
                return print.fail("drive " + drive + " is not available on this system");
        }
    }

    // --drives narrows the search for dropped files only; the findings of
    // every other step are kept wherever on the system they lie.
    ThreatList findings;
    try {
        findings = scanner->scan_all(std::nullopt, {}, options.drives);
    } catch (const std::exception& e) {
        return print.fail(std::string("the scan failed: ") + e.what());
    }
    for (const auto& item : findings) print.finding(item);
    // Incidents hold positions in findings, so that list must not be reordered or shortened until
    // they are printed.
    auto incidents = timeline::group(findings);
    timeline::find_installers(*scanner, incidents, timeline::installer_folders(*scanner));
    for (const auto& incident : incidents) print.incident(incident, findings);
    // The count of this first scan; a purge that follows does not change it.
    print.summary.findings = static_cast<int>(findings.size());
    if (!options.purge)
        return findings.empty() ? print.finish(kExitClean, "clean") : print.finish(kExitFindings, "findings");
    return run_purge(options, *scanner, print, findings, quiet);
}

}  // namespace orvane::console
