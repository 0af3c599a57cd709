// The console's command line and its JSON Lines, called directly; the built
// program itself is run by check_console_options.cmake.

#include "console/Options.h"
#include "console/Report.h"
#include "console/Select.h"
#include "text/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::console {
namespace {

using Args = std::vector<std::string>;
using Drives = std::vector<std::string>;

// A row of the accepted table: the arguments, then the options they must give. Rows are filled by
// position and four of the columns are plain bools, so a bool added or moved in the middle can
// still compile while it shifts what the later columns mean.
struct Accepted {
    Args args;
    bool json;
    // Three states that must stay apart: nullopt when no drive option was given, an empty list for
    // --no-drives, and a list of drive roots for --drives. The optional is compared whole, so an
    // empty list in place of nullopt fails the row.
    std::optional<Drives> drives;
    bool purge;
    // Ids in the order given, with repeats dropped: "reg_1,task_2,reg_1" gives reg_1, task_2.
    std::vector<std::string> only;
    bool yes;
    bool help;
};

TEST(ConsoleOptions, AcceptedCommandLines) {
    const Accepted cases[] = {
        {{}, false, std::nullopt, false, {}, false, false},
        {{"--json"}, true, std::nullopt, false, {}, false, false},
        {{"--drives", "C:,D:"}, false, Drives{"C:\\", "D:\\"}, false, {}, false, false},
        {{"--drives=c,d:\\,C:"}, false, Drives{"C:\\", "D:\\"}, false, {}, false, false},
        {{"--drives", "z:/"}, false, Drives{"Z:\\"}, false, {}, false, false},
        {{"--no-drives", "--json"}, true, Drives{}, false, {}, false, false},
        {{"--purge"}, false, std::nullopt, true, {}, false, false},
        {{"--purge", "--yes"}, false, std::nullopt, true, {}, true, false},
        {{"-y", "--purge", "--json"}, true, std::nullopt, true, {}, true, false},
        {{"--purge", "--only", "reg_1,task_2,reg_1"}, false, std::nullopt, true, {"reg_1", "task_2"}, false, false},
        {{"--only=startup_팝업_1", "--purge"}, false, std::nullopt, true, {"startup_팝업_1"}, false, false},
        {{"--help"}, false, std::nullopt, false, {}, false, true},
        {{"-h", "--json"}, true, std::nullopt, false, {}, false, true},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets keep the arguments apart in the failure message, so that an argument with a
        // comma or a backslash is seen as one piece.
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const ParseResult r = parse_options(c.args);
        // ASSERT, because the lines below dereference the options. A row that fails here ends the
        // whole test, and the rows after it do not run.
        ASSERT_TRUE(r.options) << r.error;
        EXPECT_TRUE(r.error.empty());
        EXPECT_EQ(r.options->json, c.json);
        EXPECT_EQ(r.options->drives, c.drives);
        EXPECT_EQ(r.options->purge, c.purge);
        EXPECT_EQ(r.options->only, c.only);
        EXPECT_EQ(r.options->yes, c.yes);
        EXPECT_EQ(r.options->help, c.help);
        // No row passes --close-browsers, so it must stay off by default, also when --purge and
        // --yes are given.
        EXPECT_FALSE(r.options->close_browsers);
    }
    // Tested outside the table, which has no column for this flag.
    const ParseResult closing = parse_options({"--purge", "--close-browsers", "--yes"});
    ASSERT_TRUE(closing.options) << closing.error;
    EXPECT_TRUE(closing.options->close_browsers);
    // A restore is confirmed like a purge, so a script says --yes to both.
    const ParseResult restore = parse_options({"--restore", "a.json", "--yes", "--only", "reg-0123456789abcdef"});
    // The refusal table turns down --yes and --only when they stand alone; here --restore is what
    // makes both valid.
    ASSERT_TRUE(restore.options) << restore.error;
    EXPECT_TRUE(restore.options->yes);
    EXPECT_EQ(restore.options->restore, "a.json");
    // A trace, with its chains in either language.
    const ParseResult trace = parse_options({"--trace", "https://pop.example/x?a=1", "--json", "--lang=ko"});
    ASSERT_TRUE(trace.options) << trace.error;
    EXPECT_EQ(trace.options->trace, "https://pop.example/x?a=1");
    EXPECT_EQ(trace.options->lang, "ko");
    EXPECT_TRUE(trace.options->json);
    // Without --lang a trace is given in English.
    EXPECT_EQ(parse_options({"--trace=https://pop.example/"}).options->lang, "en");
    // The address is an optional, so a command line without --trace can be told from one with an
    // address.
    EXPECT_FALSE(parse_options({}).options->trace);
}

// Each row must be refused as a whole. In "C:,,D:" two of the three entries are good, yet the
// empty one in the middle refuses the line; it is not run on C: and D: alone. Only a piece of the
// message is compared, so the wording around it can change without touching the table.
TEST(ConsoleOptions, RefusedCommandLinesSayWhy) {
    const struct {
        Args args;
        const char* says;  // a piece of the message that names the fault
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"scan"}, "unexpected argument \"scan\""},
        {{"--json=yes"}, "--json takes no value"},
        {{"--drives"}, "--drives needs a value"},
        {{"--drives="}, "\"\" is no drive letter"},
        {{"--drives", "C:,,D:"}, "\"\" is no drive letter"},
        {{"--drives", "CD:"}, "\"CD:\" is no drive letter"},
        {{"--drives", "1:"}, "\"1:\" is no drive letter"},
        {{"--drives", "C:\\Windows"}, "is no drive letter"},
        {{"--drives", "C:", "--drives", "D:"}, "--drives given twice"},
        {{"--drives", "C:", "--no-drives"}, "exclude each other"},
        {{"--only", "reg_1"}, "--only applies to --purge and --restore"},
        {{"--purge", "--only"}, "--only needs a value"},
        {{"--purge", "--only", "reg_1,"}, "an empty item id"},
        {{"--purge", "--only", "a", "--only", "b"}, "--only given twice"},
        {{"--yes"}, "--yes applies to --purge"},
        {{"--close-browsers"}, "--close-browsers applies to --purge"},
        {{"--restore", "a.json", "--close-browsers"}, "--close-browsers applies to --purge"},
        {{"--purge", "--close-browsers=yes"}, "--close-browsers takes no value"},
        {{"--restore"}, "--restore needs a value"},
        {{"--trace"}, "--trace needs a value"},
        {{"--trace", "  "}, "--trace needs an address"},
        {{"--trace", "a", "--trace", "b"}, "--trace given twice"},
        {{"--trace", "https://x.example/", "--purge"}, "--trace excludes --purge and --restore"},
        {{"--trace", "https://x.example/", "--restore", "a.json"}, "--trace excludes --purge and --restore"},
        {{"--trace", "https://x.example/", "--no-drives"}, "--trace searches no drives"},
        {{"--lang", "de"}, "\"de\" is neither en nor ko"},
        {{"--restore="}, "--restore needs the path of a backup file"},
        {{"--restore", "a.json", "--restore", "b.json"}, "--restore given twice"},
        {{"--restore", "a.json", "--purge"}, "exclude each other"},
        {{"--restore", "a.json", "--no-drives"}, "--restore scans no drives"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const ParseResult r = parse_options(c.args);
        // An error comes without options, so a caller has nothing to run after a refusal.
        EXPECT_FALSE(r.options);
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
}

TEST(ConsoleOptions, HelpNamesEveryOptionAndExitCode) {
    const std::string help = usage_text();
    // The exit codes are searched with two spaces on both sides, so that only a digit standing in
    // a column of its own matches, not one inside a sentence of the help. A change to that layout
    // breaks this test.
    for (const char* word : {"--json", "--drives", "--no-drives", "--purge", "--only", "--yes", "--restore", "--help",
                             "--close-browsers", "  0  ", "  1  ", "  2  ", "  3  "})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(ConsoleReport, TimesAreIso8601InUtc) {
    using namespace std::chrono;
    // The times are built from sys_days, which counts in UTC, so the expected text does not depend
    // on the time zone of the machine. The rows cover the epoch, a leap day at its last second,
    // and one-digit days, hours, minutes and seconds that need a leading zero.
    const struct {
        sys_seconds when;
        const char* text;
    } cases[] = {
        {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
        {sys_days{2031y / December / 5} + 7h + 3min + 9s, "2031-12-05T07:03:09Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso8601_utc(c.when), c.text);
    // Parts of a second are dropped, not rounded up into the next second.
    EXPECT_EQ(iso8601_utc(sys_days{2024y / May / 1} + 999ms), "2024-05-01T00:00:00Z");
}

TEST(ConsoleReport, LinesAreOneValidJsonDocumentWithTheRecordAndTheRun) {
    // Bytes a hostile volume can put into a name: an invalid byte, a lone
    // surrogate in WTF-8 form, a line break and a control character.
    const std::string hostile = std::string("ad\xff") + "\xed\xa0\x80" + "\n\x01 팝업.vbs";
    // The odd bytes go into name, location and command, while raw_data stays plain so that it can
    // be compared unchanged below.
    const ThreatItem item("startup_1", "Startup Folder", "시작 폴더: " + hostile, "C:\\Startup\\" + hostile,
                          "C:\\Startup\\" + hostile, "High", "reason", Json{{"file_path", "C:\\Startup\\x"}});
    // The host literal is split after \xfe because a hex escape takes every hex digit that
    // follows: "\xfe01" would be read as one escape, not as a byte and the text "01".
    const RunContext context{
        "pc-\xfe"
        "01",
        "KIM-DESKTOP", "/mnt/windows", "2024-05-01T09:30:00Z"};

    const std::string line = finding_line(item, context);
    // One record is one line. The name holds a line break, and written raw it would cut the record
    // in two for a reader that goes line by line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(text::is_valid(line));
    const Json parsed = Json::parse(line);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    // Compared as a list, so the order counts as well as the names: first the fields of the
    // finding, then those of the run. The order is not alphabetical, so it holds only while Json
    // keeps keys as they were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "item_id", "category", "name", "location", "command",
                                              "risk_level", "reason", "raw_data", "key", "host", "computer_name",
                                              "system_root", "scan_time"}));
    EXPECT_EQ(parsed["type"], "finding");
    // The key in the line must equal finding_key, since select_findings matches the keys given to
    // --only against the same function's result.
    EXPECT_EQ(parsed["key"], finding_key(item));
    EXPECT_EQ(parsed["computer_name"], "KIM-DESKTOP");
    // Invalid bytes become U+FFFD; line breaks and control characters are
    // escaped in the line and come back as themselves.
    const std::string name = parsed["name"].get<std::string>();
    // rfind with position 0 looks only at the start, so it tests a prefix. The prefix ends after
    // the replacement for \xff; how many replacement characters the surrogate's three bytes turn
    // into is left open.
    EXPECT_EQ(name.rfind("시작 폴더: ad\xef\xbf\xbd", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with("\n\x01 팝업.vbs")) << name;
    EXPECT_EQ(parsed["raw_data"], item.raw_data);
    EXPECT_EQ(parsed["host"],
              "pc-\xef\xbf\xbd"
              "01");
    EXPECT_EQ(parsed["system_root"], "/mnt/windows");
    EXPECT_EQ(parsed["scan_time"], "2024-05-01T09:30:00Z");

    // Fields without a value are left out, not written as empty strings. The first record belongs
    // to no item and has neither item_id nor key; the second has both but no reason; only the
    // failed one carries a reason.
    const struct {
        ResultRecord record;
        std::vector<std::string> keys;
    } results[] = {
        {{"[성공] 격리 완료: " + hostile, "", "", "info", ""},
         {"type", "result", "status", "host", "computer_name", "system_root", "scan_time"}},
        {{"[성공] 격리 완료: " + hostile, "startup_1", "startup-0123456789abcdef", "removed", ""},
         {"type", "result", "item_id", "key", "status", "host", "computer_name", "system_root", "scan_time"}},
        {{"[성공] 격리 완료: " + hostile, "startup_1", "startup-0123456789abcdef", "failed", "Access is denied."},
         {"type", "result", "item_id", "key", "status", "reason", "host", "computer_name", "system_root", "scan_time"}},
    };
    for (const auto& r : results) {
        const std::string result = result_line(r.record, context);
        EXPECT_EQ(result.find('\n'), std::string::npos);
        // ASSERT, because parsing text that is not valid UTF-8 would throw and hide which record
        // was at fault.
        ASSERT_TRUE(text::is_valid(result));
        const Json doc = Json::parse(result);
        std::vector<std::string> got;
        for (const auto& [key, value] : doc.items()) got.push_back(key);
        EXPECT_EQ(got, r.keys);
        const std::string text = doc["result"].get<std::string>();
        EXPECT_EQ(text.rfind("[성공] 격리 완료: ad\xef\xbf\xbd", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with("\n\x01 팝업.vbs")) << text;
        EXPECT_EQ(doc["type"], "result");
        EXPECT_EQ(doc["status"], r.record.status);
    }
}

TEST(ConsoleReport, TheSummaryNamesProgramSignaturesSystemAndOutcome) {
    const RunContext context{"rescue-pc", "KIM-DESKTOP", "/mnt/windows", "2024-05-01T09:30:00Z"};
    const struct {
        // The fourth value is the number of findings. Zero is a result and is written, as in the
        // clean scan; -1 means there is no count, and the key is left out, as in the scan that
        // failed. The error, results, backup and restore_point keys likewise appear only in rows
        // that have something to put there.
        Summary summary;
        std::vector<std::string> keys;
    } cases[] = {
        {{"scan", "clean", 0, 0, "2.7.0", "", "", "", {}},
         {"type", "program", "program_version", "signature_version", "mode", "outcome", "exit_code", "findings", "host",
          "computer_name", "system_root", "scan_time"}},
        {{"scan", "error", 2, -1, "2.7.0", "", "", "no Windows volume at /x", {}},
         {"type", "program", "program_version", "signature_version", "mode", "outcome", "exit_code", "error", "host",
          "computer_name", "system_root", "scan_time"}},
        {{"purge",
          "left_behind",
          3,
          4,
          "2.7.0",
          "/b/backup.json",
          "/b/backup.restore.json",
          "",
          {{"removed", 3}, {"kept", 1}}},
         {"type", "program", "program_version", "signature_version", "mode", "outcome", "exit_code", "findings",
          "results", "backup", "restore_point", "host", "computer_name", "system_root", "scan_time"}},
    };
    for (const auto& c : cases) {
        const std::string line = summary_line(c.summary, context);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const Json doc = Json::parse(line);
        std::vector<std::string> got;
        for (const auto& [key, value] : doc.items()) got.push_back(key);
        // Prints the whole line on a mismatch, since the key lists alone do not show which mode
        // and outcome failed.
        EXPECT_EQ(got, c.keys) << line;
        EXPECT_EQ(doc["type"], "summary");
        EXPECT_EQ(doc["program"], "orvane-scan");
        EXPECT_FALSE(doc["program_version"].get<std::string>().empty());
        EXPECT_EQ(doc["exit_code"], c.summary.exit_code);
        EXPECT_EQ(doc["outcome"], c.summary.outcome);
        EXPECT_EQ(doc["computer_name"], "KIM-DESKTOP");
    }
}

TEST(ConsoleReport, HumanLinesNeverSplitOrMoveTheCursor) {
    // Control characters are shown as escapes: \n and \r by letter, others as \x and two
    // upper-case hex digits, so the escape byte that starts a terminal sequence becomes \x1B and
    // "[2J" stays as harmless text. The NUL row passes its length, 6, because a string built from
    // the bare literal would end at the NUL.
    const struct {
        std::string raw;
        std::string shown;
    } cases[] = {
        {"ad.vbs", "ad.vbs"},
        {"a\nb.vbs", "a\\nb.vbs"},
        {"a\r\nb", "a\\r\\nb"},
        {std::string("x\x1b[2Jy"), "x\\x1B[2Jy"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        {"팝업 \xff.vbs", "팝업 \xff.vbs"},  // bytes that are no UTF-8 are kept, as before
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.raw), c.shown);
}

}  // namespace
}  // namespace orvane::console

namespace orvane::console {
namespace {

// Builds a Run value finding. The location says HKCU whatever the root is; the hive is carried
// only by root_hkey in raw_data. Two items that differ only in root therefore show whether a key
// is made from raw_data.
ThreatItem run_value(const std::string& id, const std::string& root, const std::string& name, const std::string& data) {
    return ThreatItem(id, "Registry Startup", "레지스트리: " + name, "HKCU\\Run\\" + name, data, "High", "reason",
                      Json{{"root_hkey", root},
                           {"key_path", "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
                           {"value_name", name}});
}

// A key has to survive a new scan, in which positions shift and a value's data may have changed,
// yet must differ for another hive, value name or category.
TEST(FindingKey, NamesTheItemNotItsPositionOrItsData) {
    const ThreatItem a = run_value("reg_1", "HKCU", "PopupUpdater", "cmd.exe /c start https://x");
    const std::string key = finding_key(a);
    EXPECT_TRUE(looks_like_key(key)) << key;
    EXPECT_EQ(key.rfind("reg-", 0), 0u) << key;
    const struct {
        ThreatItem other;
        bool same;
    } cases[] = {
        {run_value("reg_7", "HKCU", "PopupUpdater", "cmd.exe /c start https://x"), true},   // another position
        {run_value("reg_1", "HKCU", "PopupUpdater", "cmd.exe /c start https://y"), true},   // the value changed
        {run_value("reg_1", "HKLM", "PopupUpdater", "cmd.exe /c start https://x"), false},  // another hive
        {run_value("reg_1", "HKCU", "TempAgent", "cmd.exe /c start https://x"), false},
        {ThreatItem("task_1", "Scheduled Task", a.name, a.location, a.command, "High", "r", a.raw_data), false},
    };
    // Compares the outcome of the comparison with the expected bool, so one line serves both the
    // rows that must match and those that must not.
    for (const auto& c : cases) EXPECT_EQ(finding_key(c.other) == key, c.same) << c.other.item_id;
    // The form is a prefix, a hyphen and 16 lower-case hex digits. The texts break it one at a
    // time: an underscore id, too few digits, upper case, no prefix, and a last character that is
    // no hex digit.
    for (const char* text : {"reg_1", "reg-0123", "reg-0123456789ABCDEF", "-0123456789abcdef", "reg-0123456789abcdeg"})
        EXPECT_FALSE(looks_like_key(text)) << text;
}

// Reviewed: reg_1 PopupUpdater, reg_2 TempAgent. Before the purge someone
// removed PopupUpdater, so in the purge's own scan reg_1 is TempAgent.
TEST(SelectFindings, AnIdOrKeyNeverReachesAnotherItem) {
    const ThreatItem popup = run_value("reg_1", "HKCU", "PopupUpdater", "cmd.exe /c start https://x");
    const ThreatItem temp_then = run_value("reg_2", "HKCU", "TempAgent", "C:\\Temp\\agent.exe");
    // The same value as temp_then at another position: the ids differ, but both give the same key,
    // which is how the key from the earlier list still finds it.
    const ThreatItem temp_now = run_value("reg_1", "HKCU", "TempAgent", "C:\\Temp\\agent.exe");
    const ThreatItem other = run_value("reg_2", "HKLM", "Pop", "mshta https://y");
    const std::vector<ThreatItem> now{temp_now, other};
    const struct {
        std::vector<std::string> only;
        // True when nobody is asked after the list is shown. Position ids are then refused, and
        // only keys can choose.
        bool unattended;
        std::vector<std::string> chosen;  // names; empty with a refusal
        const char* refusal;              // a piece of the message, or nullptr
    } cases[] = {
        {{}, true, {"레지스트리: TempAgent", "레지스트리: Pop"}, nullptr},
        {{"reg_1"}, true, {}, "is a position in one scan's list"},
        {{finding_key(popup)}, true, {}, "no finding of this scan has the key"},
        {{finding_key(temp_then)}, true, {"레지스트리: TempAgent"}, nullptr},
        {{finding_key(other), finding_key(temp_then)}, true, {"레지스트리: TempAgent", "레지스트리: Pop"}, nullptr},
        {{finding_key(temp_then), finding_key(popup)}, true, {}, "no finding of this scan has the key"},
        {{"reg_1"}, false, {"레지스트리: TempAgent"}, nullptr},  // asked on the terminal after this list
        {{"reg_9"}, false, {}, "no finding of this scan has the id reg_9"},
    };
    for (const auto& c : cases) {
        // The chosen items follow the order of the scan, not of the request: asking for Pop and
        // then TempAgent gives TempAgent, Pop. An empty request chooses everything. One key
        // without a finding refuses the whole request, even when another key in it matches, so
        // there is no partial purge.
        const Selection s = select_findings(now, c.only, c.unattended);
        std::vector<std::string> names;
        for (const auto& t : s.chosen) names.push_back(t.name);
        if (c.refusal) {
            EXPECT_NE(s.error.find(c.refusal), std::string::npos) << s.error;
            // A refusal must leave the selection empty as well as set the error, so items matched
            // before the failing one are not handed on.
            EXPECT_TRUE(names.empty());
        } else {
            EXPECT_TRUE(s.error.empty()) << s.error;
            EXPECT_EQ(names, c.chosen);
        }
    }
}

}  // namespace
}  // namespace orvane::console
