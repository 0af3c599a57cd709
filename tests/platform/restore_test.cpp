// Undoing a purge on a real volume: the sample volume is purged whole and
// restored whole, and must then be as it was (hives compared value by value
// with type and bytes, every other file byte for byte); things re-created in
// an item's place meanwhile are never overwritten; a restore point that was
// edited to lead elsewhere leads nowhere.

#include "AdwareScanner.h"
#include "RestorePoint.h"
#include "detectors/BrowserFiles.h"
#include "platform/PurgeHarness.h"
#include "platform/offline/Hive.h"
#include "support/TempDir.h"
#include "text/Files.h"
#include "text/WinPath.h"
#include "volume/VolumeBuilder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

using namespace orvane;
using namespace orvane::testing;
namespace fs = std::filesystem;

namespace {

const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

Json sample_description() {
    std::ifstream in(ORVANE_SAMPLE_VOLUME_JSON, std::ios::binary);
    return text::parse_json_strict(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Every key below the root with its values (name -> type and bytes).
using HiveDump = std::map<std::string, std::map<std::string, std::pair<std::uint32_t, std::string>>>;
void dump_key(const fs::path& hive, const std::string& key, HiveDump& out) {
    const auto saved = hive::save_key(hive, key);
    ASSERT_TRUE(saved.has_value()) << key;
    auto& values = out[key];
    for (const auto& [name, v] : saved->values) values[name] = {v.type, v.bytes};
    const auto children = hive::sub_keys(hive, key);
    ASSERT_TRUE(children.has_value()) << key;
    for (const auto& child : *children) dump_key(hive, key.empty() ? child : key + "\\" + child, out);
}
HiveDump dump_hive(const fs::path& hive) {
    HiveDump out;
    dump_key(hive, "", out);
    return out;
}

bool is_hive(const std::string& rel) {
    return rel == "Users/kim/NTUSER.DAT" || rel == "Windows/System32/config/SOFTWARE";
}

// The volume as it matters: hives by content, everything else by bytes.
struct Snapshot {
    std::map<std::string, std::string> files;
    HiveDump user, machine;
    bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const fs::path& volume) {
    Snapshot s;
    for (auto& [rel, content] : fingerprint(volume))
        if (!is_hive(rel)) s.files[rel] = content;
    s.user = dump_hive(volume / "Users/kim/NTUSER.DAT");
    s.machine = dump_hive(volume / "Windows/System32/config/SOFTWARE");
    return s;
}

struct RestoreFixture {
    explicit RestoreFixture(const Json& description) {
        volume::build(description, volume());
        fs::create_directories(program());
        platform = std::make_shared<ProgramFolderPlatform>(volume_config(volume()), program());
        scanner = std::make_unique<AdwareScanner>([](const std::string&) {}, platform);
    }
    fs::path volume() const { return tmp.path() / "vol"; }
    fs::path program() const { return tmp.path() / "prog"; }
    ThreatList scan() const { return scanner->scan_all(DriveList{}); }
    // Purges everything found; the backup file's path.
    std::string purge_all() {
        const ThreatList found = scan();
        EXPECT_FALSE(found.empty());
        const auto [count, lines] = scanner->clean_threats(found);
        EXPECT_EQ(count, static_cast<int>(found.size())) << ::testing::PrintToString(lines);
        const std::string prefix = "복구용 백업 데이터 저장 완료: ";
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        ADD_FAILURE() << "no backup line";
        return {};
    }

    TempDir tmp;
    std::shared_ptr<ProgramFolderPlatform> platform;
    std::unique_ptr<AdwareScanner> scanner;
};

const std::string kRefused = "[오류] 복원 지점이 손상되었거나 허용되지 않은 곳을 가리켜";

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace

TEST(Restore, PurgeEverythingThenRestoreEverythingGivesTheVolumeBack) {
    RestoreFixture f(sample_description());
    const Snapshot before = snapshot(f.volume());
    const std::size_t found = f.scan().size();
    ASSERT_GE(found, 8u);  // tasks, Run values, startup files, shortcuts, an extension, a notification

    const std::string backup = f.purge_all();
    EXPECT_TRUE(f.scan().empty());
    ASSERT_NE(snapshot(f.volume()), before);

    const auto points = f.scanner->list_restore_points();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].backup, backup);
    ASSERT_EQ(points[0].items.size(), found);
    for (const auto& item : points[0].items) EXPECT_EQ(item.state, "removed") << item.name;

    const auto outcome = f.scanner->restore_items(backup);
    EXPECT_EQ(outcome.restored, static_cast<int>(found)) << ::testing::PrintToString(outcome.lines);
    EXPECT_EQ(outcome.left, 0);
    const Snapshot after = snapshot(f.volume());
    EXPECT_EQ(after.user, before.user);
    EXPECT_EQ(after.machine, before.machine);
    for (const auto& [rel, content] : before.files) {
        const auto it = after.files.find(rel);
        if (it == after.files.end())
            ADD_FAILURE() << rel << " is missing";
        else
            EXPECT_EQ(it->second, content) << rel;
    }
    for (const auto& [rel, content] : after.files)
        EXPECT_TRUE(before.files.count(rel)) << rel << " was not there before";
    EXPECT_EQ(f.scan().size(), found);

    // Twice does nothing the second time, and the point says why.
    const auto again = f.scanner->restore_items(backup);
    EXPECT_EQ(again.restored, 0);
    EXPECT_EQ(again.left, 0);
    EXPECT_EQ(count_starting(again.lines, "[안내] 이미 복원된 항목입니다: "), found);
    EXPECT_EQ(snapshot(f.volume()), after);
    const auto points_after = f.scanner->list_restore_points();
    for (const auto& item : points_after[0].items) EXPECT_EQ(item.state, "restored");
}

TEST(Restore, WhatIsInAnItemsPlaceNowIsNeverOverwritten) {
    RestoreFixture f(sample_description());
    const std::string backup = f.purge_all();
    const auto on_c = [&](const std::string& windows) { return f.platform->to_native(windows); };

    // Something new in the place of each kind of item.
    hive::set_values(f.volume() / "Users/kim/NTUSER.DAT", kRun,
                     {{"PopupUpdater", kRegSz, hive::string_data("C:\\new\\program.exe")}});
    const fs::path script =
        on_c("C:\\Users\\kim\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\adlaunch.vbs");
    text::write_new_file(script, "new script");
    const fs::path task = on_c("C:\\Windows\\System32\\Tasks\\AdPopHelper");
    text::write_new_file(task, "<Task/>");
    const fs::path link = on_c("C:\\Users\\kim\\Desktop\\Google Chrome.lnk");
    text::replace_file_contents(link, "changed by the user");
    const std::vector<std::pair<fs::path, std::string>> planted = {
        {script, "new script"}, {task, "<Task/>"}, {link, "changed by the user"}};

    const auto ids_of = [&](std::initializer_list<const char*> names) {
        std::vector<std::string> ids;
        const auto points = f.scanner->list_restore_points();
        for (const auto& item : points[0].items)
            for (const char* n : names)
                if (item.name.find(n) != std::string::npos) ids.push_back(item.item_id);
        return ids;
    };
    const auto conflicting = ids_of({"PopupUpdater", "adlaunch.vbs", "AdPopHelper", "Google Chrome.lnk"});
    ASSERT_EQ(conflicting.size(), 4u);
    const auto outcome = f.scanner->restore_items(backup, conflicting);
    EXPECT_EQ(outcome.restored, 0);
    EXPECT_EQ(outcome.left, 4);
    EXPECT_EQ(count_starting(outcome.lines, "[충돌] "), 4u) << ::testing::PrintToString(outcome.lines);
    for (const auto& [path, content] : planted) EXPECT_EQ(text::read_bytes(path), content) << path;
    const auto value = hive::read_value(f.volume() / "Users/kim/NTUSER.DAT", kRun, "PopupUpdater");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->data, "C:\\new\\program.exe");

    // Once the places are free again the same items come back.
    for (const auto& [path, content] : planted) fs::remove(path);
    ASSERT_TRUE(hive::delete_value(f.volume() / "Users/kim/NTUSER.DAT", kRun, "PopupUpdater").ok);
    // (A shortcut that is gone is written anew.)
    const auto retry = f.scanner->restore_items(backup, conflicting);
    EXPECT_EQ(retry.restored, 4) << ::testing::PrintToString(retry.lines);
    EXPECT_EQ(retry.left, 0);
    EXPECT_EQ(f.scanner->restore_items(backup, conflicting).restored, 0);
}

TEST(Restore, AnEditedRestorePointLeadsNowhereElse) {
    RestoreFixture f(sample_description());
    const std::string backup = f.purge_all();
    const auto point_path = f.scanner->list_restore_points()[0].path;
    const fs::path point_file = f.platform->own_file_native(point_path);
    Json doc = text::parse_json_strict(*text::read_bytes(point_file));

    // A file outside the volume that an edited point tries to reach, both
    // as a source ("quarantine") and as a destination ("original").
    const fs::path outside = f.tmp.path() / "outside.txt";
    text::write_new_file(outside, "not the volume's");
    const std::string outside_windows = windows_path_of_local(outside);
    std::vector<std::string> edited;
    for (auto& item : doc["items"]) {
        if (item["kind"] != "file") continue;
        if (edited.empty()) {
            item["quarantine"] = outside_windows;  // not in the quarantine folder
        } else {
            item["quarantine"] = f.scanner->quarantine_dir() + "\\..\\..\\outside.txt";
            item["original"] = "Z:\\tmp\\orvane-restore-target";
        }
        edited.push_back(item["item_id"]);
        if (edited.size() == 2) break;
    }
    ASSERT_EQ(edited.size(), 2u);
    text::replace_file_contents(point_file, text::write_json(doc));

    const auto outcome = f.scanner->restore_items(backup, edited);
    EXPECT_EQ(outcome.restored, 0);
    EXPECT_EQ(outcome.left, 1);
    EXPECT_EQ(count_starting(outcome.lines, kRefused), 1u) << ::testing::PrintToString(outcome.lines);
    EXPECT_EQ(text::read_bytes(outside), "not the volume's");
    EXPECT_FALSE(fs::exists("/tmp/orvane-restore-target"));
}

// Whoever can write the backup folder can edit a restore point, and a
// restore may run as administrator: each forged shape must be refused as a
// whole before any item is put back, and nothing on the volume may change.
TEST(Restore, AForgedRestorePointChangesNothing) {
    const std::string ifeo =
        "Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\chrome.exe";
    struct Case {
        const char* what;
        const char* why;   // what the refusal must name
        const char* kind;  // the first item of this kind is edited
        std::function<void(Json& item, const AdwareScanner& scanner)> edit;
    };
    const Case cases[] = {
        {"restorable as text", "'restorable' is not true or false", "registry",
         [](Json& i, const AdwareScanner&) { i["restorable"] = "yes"; }},
        {"restorable as a number", "'restorable' is not true or false", "file",
         [](Json& i, const AdwareScanner&) { i["restorable"] = 1; }},
        {"restorable as null", "'restorable' is not true or false", "task",
         [](Json& i, const AdwareScanner&) { i["restorable"] = nullptr; }},
        {"data as a number", "'data_hex' is missing or not hex", "registry",
         [](Json& i, const AdwareScanner&) { i["data_hex"] = 5; }},
        {"data as no hex", "'data_hex' is missing or not hex", "registry",
         [](Json& i, const AdwareScanner&) { i["data_hex"] = "zz"; }},
        {"a Run value moved to an image hijack", "never removes", "registry",
         [&](Json& i, const AdwareScanner&) {
             i["key"] = ifeo;
             i["value"] = "Debugger";
         }},
        {"a task cache entry moved to an image hijack", "outside the task cache", "task",
         [&](Json& i, const AdwareScanner&) {
             i["cache"] = Json::array(
                 {Json{{"key", ifeo},
                       {"values", Json::array({Json{{"name", "Debugger"}, {"type", 1}, {"data_hex", "6100"}}})}}});
         }},
        {"a task cache entry of another task", "outside the task cache", "task",
         [&](Json& i, const AdwareScanner&) {
             i["cache"] =
                 Json::array({Json{{"key", "Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tree\\Other"},
                                   {"values", Json::array()}}});
         }},
        {"a shortcut that is a script", "names no shortcut", "shortcut",
         [](Json& i, const AdwareScanner&) {
             i["path"] = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\run.vbs";
         }},
        {"a shortcut whose bytes are no shortcut", "is no shortcut", "shortcut",
         [](Json& i, const AdwareScanner&) { i["before_hex"] = restore::to_hex("CreateObject(\"WScript.Shell\")"); }},
        {"a quarantine folder in another letter case", "no entry of this program's quarantine", "file",
         [](Json& i, const AdwareScanner& s) {
             std::string q = i["quarantine"];
             const std::string folder = s.quarantine_dir();
             std::string upper = folder;
             upper[upper.size() - 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper.back())));
             i["quarantine"] = upper + q.substr(folder.size());
         }},
        {"a quarantined file put back under another name", "was not made from", "file",
         [](Json& i, const AdwareScanner&) {
             i["original"] = text::win_parent(i["original"].get<std::string>()) + "\\ctfmon.exe";
         }},
        {"a kind its category never has", "never of kind", "file",
         [](Json& i, const AdwareScanner&) { i["kind"] = "task"; }},
        {"an unknown state", "unknown state", "file", [](Json& i, const AdwareScanner&) { i["state"] = "weird"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestoreFixture f(sample_description());
        const std::string backup = f.purge_all();
        const fs::path point_file = f.platform->own_file_native(f.scanner->list_restore_points()[0].path);
        Json doc = text::parse_json_strict(*text::read_bytes(point_file));
        bool edited = false;
        for (auto& item : doc["items"]) {
            if (item["kind"] != c.kind) continue;
            c.edit(item, *f.scanner);
            edited = true;
            break;
        }
        ASSERT_TRUE(edited);
        text::replace_file_contents(point_file, text::write_json(doc));
        const Snapshot before = snapshot(f.volume());
        const auto quarantine = fingerprint(f.program());

        const auto outcome = f.scanner->restore_items(backup);
        EXPECT_EQ(outcome.restored, 0);
        EXPECT_GT(outcome.left, 0);
        ASSERT_EQ(count_starting(outcome.lines, kRefused), 1u) << ::testing::PrintToString(outcome.lines);
        const auto refusal = std::find_if(outcome.lines.begin(), outcome.lines.end(),
                                          [](const std::string& l) { return l.rfind(kRefused, 0) == 0; });
        EXPECT_NE(refusal->find(c.why), std::string::npos) << *refusal;
        EXPECT_EQ(snapshot(f.volume()), before);
        EXPECT_EQ(fingerprint(f.program()), quarantine);
    }
}

TEST(Restore, UnknownPointsAndItemsAreRefused) {
    RestoreFixture f(sample_description());
    const std::string backup = f.purge_all();
    const auto missing = f.scanner->restore_items(f.scanner->backup_dir() + "\\backup_19990101_000000.json");
    EXPECT_FALSE(missing.point_found);
    EXPECT_EQ(missing.restored, 0);
    const auto unknown = f.scanner->restore_items(backup, {"no_such_item"});
    EXPECT_TRUE(unknown.point_found);
    EXPECT_EQ(unknown.left, 1);
    EXPECT_EQ(unknown.lines, std::vector<std::string>{"[실패] 복원 지점에 없는 항목입니다: no_such_item"});
    // The point itself, named directly, works as well as its backup file.
    const auto direct = f.scanner->restore_items(f.scanner->list_restore_points()[0].path);
    EXPECT_GT(direct.restored, 0);
    EXPECT_EQ(direct.left, 0);
}

TEST(RestoreNotification, EntryGoesBackWhereItWas) {
    const std::string entry = R"({"last_modified":"13350000000000000","setting":1})";
    struct Case {
        const char* what;
        std::string preferences;  // with the entry in place
    };
    const std::string head = R"({"profile":{"content_settings":{"exceptions":{"notifications":{)";
    const std::string tail = "}}}},\"n\":123456789012345678901234567890}";
    const std::string ad = "\"https://ad.example:443,*\":" + entry;
    const std::string keep = R"("https://keep.example:443,*":{"setting":2})";
    const Case cases[] = {
        {"alone", head + ad + tail},
        {"first of two", head + ad + "," + keep + tail},
        {"last of two", head + keep + "," + ad + tail},
        {"between", head + keep + "," + ad + R"(,"https://z.example:443,*":{"setting":1})" + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto saved = detect::notification_entry(c.preferences, "https://ad.example:443,*");
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->text, entry);
        const auto removed = detect::without_notification(c.preferences, "https://ad.example:443,*");
        ASSERT_TRUE(removed.has_value());
        const auto back = detect::with_notification(*removed, "https://ad.example:443,*", saved->text, saved->after);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.preferences);  // byte for byte, numbers included
        // Never over an entry that is there now.
        EXPECT_FALSE(detect::with_notification(c.preferences, "https://ad.example:443,*", saved->text, saved->after));
    }
    // The member it followed is gone: it goes first.
    const auto back = detect::with_notification(head + keep + tail, "https://ad.example:443,*", entry,
                                                std::string("https://gone.example:443,*"));
    EXPECT_EQ(back, head + ad + "," + keep + tail);
    // A saved entry that is no object is refused, not written.
    EXPECT_THROW(detect::with_notification(head + keep + tail, "x", "[1]", std::nullopt), detect::PreferencesError);
    EXPECT_THROW(detect::with_notification(head + keep + tail, "x", "{", std::nullopt), detect::PreferencesError);
}

// A restore point in a folder anyone may write could have been forged by
// anyone: the restore says so (and still goes on, the checks holding).
TEST(Restore, AFolderOthersCanWriteIsNamed) {
    RestoreFixture f(sample_description());
    const std::string backup = f.purge_all();
    const auto warned = [](const std::vector<std::string>& lines) {
        return count_starting(lines, "[주의] 다른 사용자도 쓸 수 있는 폴더라 복원 지점이 위조되었을 수 있습니다");
    };
    const auto folder = f.platform->own_file_native(f.scanner->backup_dir());
    fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
    const auto open = f.scanner->restore_items(backup, {"no_such_item"});
    EXPECT_EQ(warned(open.lines), 1u) << ::testing::PrintToString(open.lines);
    fs::permissions(folder, fs::perms::others_write, fs::perm_options::remove);
    const auto closed = f.scanner->restore_items(backup, {"no_such_item"});
    EXPECT_EQ(warned(closed.lines), 0u) << ::testing::PrintToString(closed.lines);
}
