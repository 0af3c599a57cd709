// When each finding appeared and which appeared together: the time each
// kind of finding takes from the system, findings grouped into incidents,
// and the installer written shortly before an incident named.

#include "timeline/Timeline.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;

namespace {

// The instant on which the tests build their offsets, in Unix seconds. Expected times are written
// as sums from it, so `T - 9 * 3600` reads as nine hours earlier.
constexpr std::int64_t T = 1740924131;             // 2025-03-02 14:02:11 UTC
// Chromium counts microseconds from 1601-01-01. Dropping the last six digits gives 13385397731
// seconds, and taking off the 11644473600 seconds between 1601 and 1970 leaves 1740924131, which
// is `T`. Change one constant and the other has to follow, or the extension and permission cases
// fail.
const std::string kChromeT = "13385397731000000";  // the same moment as Chromium writes it
const std::string kProfile = "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data\\Default";
const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Only the category and the raw data vary between findings here. The other fields are fillers, so
// a time that comes out must have been found through those two.
ThreatItem item(const char* category, Json raw) {
    return ThreatItem("x_1", category, "name", "location", "", risk::kHigh, "reason", std::move(raw));
}

// Builds a task file as UTF-16 little-endian: the byte order mark FF FE, then each character
// followed by a zero byte. That widening is right for ASCII alone, so a date passed in must not
// hold other characters.
std::string utf16_task(const std::string& date) {
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task><RegistrationInfo><Date>" + date +
                            "</Date><Author>x</Author></RegistrationInfo><Actions/></Task>";
    std::string out = "\xFF\xFE";
    for (char c : xml) {
        out += c;
        out += '\0';
    }
    return out;
}

// One row of the table below. `plant` prepares the fake system and returns the finding to be
// dated, so a row can set file times, key times or real files before the lookup. `when` is not
// looked at if `source` is null.
struct Case {
    const char* what;
    std::function<ThreatItem(EngineFixture&)> plant;
    const char* source;  // nullptr: no time
    std::int64_t when;
};

}  // namespace

TEST(Timeline, EachKindOfFindingTakesTheTimeTheSystemRecorded) {
    const std::string task = "C:\\Windows\\System32\\Tasks\\AdPop";
    const std::vector<Case> cases = {
        {"a task: its file's creation",
         [&](EngineFixture& f) {
             write_file(f.on_c(task), utf16_task("2019-01-01T00:00:00Z"));
             // The pair is creation time, then last write. Three different times are on offer here
             // (the 2019 date in the XML, `T` and `T + 999`), so only a lookup that prefers the
             // creation time passes.
             f.fake->file_time_plants[task] = {T, T + 999};
             return item(category::kScheduledTask, {{"full_name", "\\AdPop"}});
         },
         timeline::kFileCreated, T},
        {"a task on a system that keeps no creation time: the date it states, in its zone",
         [&](EngineFixture& f) {
             // The stated zone is nine hours ahead of UTC, so 14:02:11 there is 05:02:11 UTC, or
             // `T - 32400`. The seven digits of fraction must be accepted and dropped, since times
             // are whole seconds.
             write_file(f.on_c(task), utf16_task("2025-03-02T14:02:11.1234567+09:00"));
             f.fake->file_time_plants[task] = {std::nullopt, T + 999};
             return item(category::kScheduledTask, {{"full_name", "\\AdPop"}});
         },
         timeline::kTaskRegistered, T - 9 * 3600},
        {"a task whose date has no zone: the file's last write",
         [&](EngineFixture& f) {
             // Without a zone the date could mean any of many instants, so it is passed over and
             // the last write, `T + 7`, is used.
             write_file(f.on_c(task), utf16_task("2025-03-02T14:02:11"));
             f.fake->file_time_plants[task] = {std::nullopt, T + 7};
             return item(category::kScheduledTask, {{"full_name", "\\AdPop"}});
         },
         timeline::kFileChanged, T + 7},
        {"a task name that climbs out of the Tasks folder",
         [&](EngineFixture& f) {
             // A time is planted at the very path the name would lead to. The result can therefore
             // be empty only if the name is refused, not because nothing was there to read.
             f.fake->file_time_plants["C:\\Windows\\System32\\Tasks\\..\\evil"] = {T, T};
             return item(category::kScheduledTask, {{"full_name", "\\..\\evil"}});
         },
         nullptr, 0},
        {"a task date its month does not have: the file's last write, not the next month",
         [&](EngineFixture& f) {
             // Plain day arithmetic would carry 31 February over to 3 March and report a
             // believable but false time. The date has to be checked against the length of its
             // month first.
             write_file(f.on_c(task), utf16_task("2025-02-31T14:02:11Z"));
             f.fake->file_time_plants[task] = {std::nullopt, T + 5};
             return item(category::kScheduledTask, {{"full_name", "\\AdPop"}});
         },
         timeline::kFileChanged, T + 5},
        {"a task date loosely written: the file's last write",
         [&](EngineFixture& f) {
             write_file(f.on_c(task), utf16_task("2025-3-2T1:2:11Z"));
             f.fake->file_time_plants[task] = {std::nullopt, T + 6};
             return item(category::kScheduledTask, {{"full_name", "\\AdPop"}});
         },
         timeline::kFileChanged, T + 6},
        {"a key time after the scan is forgery, not a time",
         [&](EngineFixture& f) {
             f.fake->key_times["HKCU\\" + kRun] = 4102444800;  // 2100-01-01
             return item(category::kRegistryStartup,
                         {{"root_hkey", "HKCU"}, {"key_path", kRun}, {"value_name", "PopupUpdater"}});
         },
         nullptr, 0},
        {"a Run value: its key's last write",
         [&](EngineFixture& f) {
             f.fake->key_times["HKCU\\" + kRun] = T;
             return item(category::kRegistryStartup,
                         {{"root_hkey", "HKCU"}, {"key_path", kRun}, {"value_name", "PopupUpdater"}});
         },
         timeline::kKeyWritten, T},
        {"a key time before 1990 is damage, not a time",
         [&](EngineFixture& f) {
             // Zero is the start of 1970 in Unix seconds, so it lies below the 1990 floor and
             // counts as no time at all.
             f.fake->key_times["HKCU\\" + kRun] = 0;
             return item(category::kRegistryStartup,
                         {{"root_hkey", "HKCU"}, {"key_path", kRun}, {"value_name", "PopupUpdater"}});
         },
         nullptr, 0},
        {"an extension: its install time in Preferences",
         [&](EngineFixture& f) {
             // The install time is stored as a string of digits, nested under the extension's id.
             // No file times are planted in this case, so the answer has to come from the JSON.
             write_file(f.on_c(kProfile + "\\Preferences"),
                        R"({"extensions":{"settings":{"abcdefghijklmnopabcdefghijklmnop":{"install_time":")" +
                            kChromeT + R"("}}}})");
             return item(category::kBrowserExtension, {{"profile_path", kProfile},
                                                       {"ext_id", "abcdefghijklmnopabcdefghijklmnop"},
                                                       {"ext_root", kProfile + "\\Extensions\\abc"}});
         },
         timeline::kExtensionInstalled, T},
        {"an extension the Preferences do not date: its folder's creation",
         [&](EngineFixture& f) {
             // Preferences that do not parse must not end the lookup. It goes on to the folder
             // named by `ext_root`, and takes that folder's creation, `T + 3`, over its last
             // write, `T + 60`.
             write_file(f.on_c(kProfile + "\\Preferences"), "{not json");
             f.fake->file_time_plants[kProfile + "\\Extensions\\abc"] = {T + 3, T + 60};
             return item(category::kBrowserExtension, {{"profile_path", kProfile},
                                                       {"ext_id", "abcdefghijklmnopabcdefghijklmnop"},
                                                       {"ext_root", kProfile + "\\Extensions\\abc"}});
         },
         timeline::kFileCreated, T + 3},
        {"a notification permission: when it was granted",
         [&](EngineFixture&) {
             // The grant time travels inside the finding's own raw data. No Preferences file is
             // written here, so the lookup must manage without one.
             return item(category::kBrowserNotification,
                         {{"pref_path", kProfile + "\\Preferences"},
                          {"permission", {{"last_modified", kChromeT}, {"setting", 1}}}});
         },
         timeline::kPermissionGranted, T},
        {"a shortcut was there before: its last write is the tampering",
         [&](EngineFixture& f) {
             // The order of preference is turned round for shortcuts: the creation time, 300 days
             // earlier, is known and still loses to the last write. The dropped file in the next
             // case has it the other way.
             f.fake->file_time_plants["C:\\Users\\kim\\Desktop\\Chrome.lnk"] = {T - 86400 * 300, T};
             return item(category::kBrowserShortcut, {{"lnk_path", "C:\\Users\\kim\\Desktop\\Chrome.lnk"}});
         },
         timeline::kFileChanged, T},
        {"a dropped file: its creation, whatever write time it was given",
         [&](EngineFixture& f) {
             f.fake->file_time_plants["C:\\ProgramData\\helper.exe"] = {T, T - 86400 * 900};
             return item(category::kDriveThreat, {{"file_path", "C:\\ProgramData\\helper.exe"}});
         },
         timeline::kFileCreated, T},
        {"a file really on disk, on a system that keeps no creation time: its write time",
         [&](EngineFixture& f) {
             const auto file = f.on_c("C:\\ProgramData\\real.exe");
             write_file(file, "MZ");
             std::filesystem::last_write_time(
                 file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{T}}));
             // The qualified call goes past the fake's planted times to the base class, which
             // reads the real file. Its write time is then planted with no creation time, so the
             // case gives the same result on systems that do record one.
             const auto real = f.fake->Platform::file_times("C:\\ProgramData\\real.exe");
             f.fake->file_time_plants["C:\\ProgramData\\real.exe"] = {std::nullopt,
                                                                      real ? real->changed : std::nullopt};
             return item(category::kDriveThreat, {{"file_path", "C:\\ProgramData\\real.exe"}});
         },
         timeline::kFileChanged, T},
        {"a missing file",
         [](EngineFixture&) {
             return item(category::kDriveThreat, {{"file_path", "C:\\gone.exe"}});
         },
         nullptr, 0},
        {"a WMI subscription keeps no time (its repository's times are every subscription's)",
         [](EngineFixture& f) {
             // The finding carries a path whose times are known, yet no time may come out. This
             // pins that the category is turned down even when its raw data has a usable
             // `file_path`.
             const std::string repository = "C:\\Windows\\System32\\wbem\\Repository\\OBJECTS.DATA";
             f.fake->file_time_plants[repository] = {T, T};
             return item(category::kWmiSubscription, {{"consumer_name", "x"}, {"file_path", repository}});
         },
         nullptr, 0},
        {"a permission time of more digits than a number holds",
         [](EngineFixture&) {
             return item(category::kBrowserNotification, {{"permission", {{"last_modified", "9999999999999999999"}}}});
         },
         nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case keeps planted times apart. Several cases plant the same task
        // path or Run key, and a leftover creation time would change which source wins.
        EngineFixture f;
        const ThreatItem finding = c.plant(f);
        const auto appeared = timeline::appearance_of(f.scanner(), finding);
        if (!c.source) {
            // The streamed `appeared->source` is evaluated only when the expectation fails, which
            // is exactly when a value is there, so the empty optional is never dereferenced.
            EXPECT_FALSE(appeared.has_value()) << appeared->source;
            continue;
        }
        ASSERT_TRUE(appeared.has_value());
        EXPECT_EQ(appeared->source, c.source);
        EXPECT_EQ(appeared->when, c.when) << timeline::format_utc(appeared->when);
    }
}

// Findings a few minutes apart are one incident; a lone finding is none.
TEST(Timeline, FindingsCloseInTimeAreOneIncident) {
    // The times are out of order on purpose, and the index of each item matters below. Sorted by
    // time the items run 1, 3, 0, 4, 2, 5. Item 6, given as -1, gets no time and may not appear in
    // an incident.
    std::vector<ThreatItem> items;
    for (std::int64_t at :
         std::initializer_list<std::int64_t>{T + 240, T, T + 20 * 60 + 300, T + 60, T + 20 * 60, T + 2 * 86400, -1}) {
        items.push_back(item(category::kDriveThreat, Json::object()));
        if (at >= 0) items.back().appeared = Appearance{at, timeline::kFileCreated, ""};
    }
    const auto incidents = timeline::group(items);
    ASSERT_EQ(incidents.size(), 2u);
    // Members are indexes into `items`, ordered by time and not by place in the list. From item 0
    // at `T + 240` to item 4 at `T + 1200` is 960 seconds, which starts a new incident.
    EXPECT_EQ(incidents[0].members, (std::vector<std::size_t>{1, 3, 0}));
    EXPECT_EQ(incidents[0].first, T);
    EXPECT_EQ(incidents[0].last, T + 240);
    // Exactly the gap apart is still together; the day after is alone.
    EXPECT_EQ(incidents[1].members, (std::vector<std::size_t>{4, 2}));

    // Items 4 and 2 are now 301 seconds apart instead of 300. Each is left alone, and a lone
    // finding forms no incident, so only the first group remains.
    items[2].appeared->when += 1;  // one second past the gap
    EXPECT_EQ(timeline::group(items).size(), 1u);
}

// The installer is the newest program written to Downloads or Temp (or a
// folder right below) within the lead time before the incident began.
TEST(Timeline, TheInstallerIsTheNewestProgramWrittenJustBefore) {
    // Each planted file that must lose breaks one rule, and several are newer than the right
    // answer at `T - 30`. Were depth, file type or links ignored, `deep.exe`, `notes.txt` or
    // `link.exe` would win.
    EngineFixture f;
    f.use_user_env();
    const std::string downloads = "C:\\Users\\kim\\Downloads";
    const std::string temp = "C:\\Users\\kim\\AppData\\Local\\Temp";
    const auto plant = [&](const std::string& path, std::int64_t created) {
        write_file(f.on_c(path), "MZ");
        f.fake->file_time_plants[path] = {created, created};
    };
    plant(downloads + "\\FreeVideoSetup.exe", T - 600);
    plant(temp + "\\is-K2J1.tmp\\FreeVideoSetup.tmp.exe", T - 30);  // the newest before the incident
    plant(temp + "\\later.exe", T + 10);                            // after it began
    plant(downloads + "\\old.msi", T - 16 * 60);                    // too long before
    plant(downloads + "\\notes.txt", T - 5);                        // no program
    plant(temp + "\\a\\b\\deep.exe", T - 1);                        // two folders down
#ifndef _WIN32                                                      // links need rights on Windows
    std::filesystem::create_symlink("/usr/bin/env", f.on_c(downloads + "\\link.exe"));
    f.fake->file_time_plants[downloads + "\\link.exe"] = {T - 2, T - 2};
#endif

    // Two findings are needed because one alone makes no incident. The incident then begins at
    // `T`, the moment from which the lead time is counted back.
    std::vector<ThreatItem> items(2, item(category::kDriveThreat, Json::object()));
    items[0].appeared = Appearance{T, timeline::kFileCreated, ""};
    items[1].appeared = Appearance{T + 60, timeline::kFileCreated, ""};
    auto incidents = timeline::group(items);
    ASSERT_EQ(incidents.size(), 1u);
    const auto folders = timeline::installer_folders(f.scanner());
    EXPECT_EQ(folders, (std::vector<std::string>{downloads, temp, "C:\\Windows\\Temp"}));
    timeline::find_installers(f.scanner(), incidents, folders);
    ASSERT_TRUE(incidents[0].installer.has_value());
    EXPECT_EQ(incidents[0].installer->path, temp + "\\is-K2J1.tmp\\FreeVideoSetup.tmp.exe");
    EXPECT_EQ(incidents[0].installer->when, T - 30);

    // Without that one, the download before it.
    std::filesystem::remove(f.on_c(temp + "\\is-K2J1.tmp\\FreeVideoSetup.tmp.exe"));
    // The earlier answer is cleared so that it cannot pass for a new one. The removed file's times
    // are still planted in the fake, so it has to drop out because it is gone from the folder.
    incidents[0].installer.reset();
    timeline::find_installers(f.scanner(), incidents, folders);
    ASSERT_TRUE(incidents[0].installer.has_value());
    EXPECT_EQ(incidents[0].installer->path, downloads + "\\FreeVideoSetup.exe");
}

TEST(Timeline, TimesAreWrittenInUtc) {
    EXPECT_EQ(timeline::format_utc(T), "2025-03-02 14:02:11 UTC");
    EXPECT_EQ(timeline::iso_utc(T), "2025-03-02T14:02:11Z");
    // Negative seconds must round down to the previous day. Division that truncates toward zero
    // would put -1 on 1 January 1970. The next line checks a leap day in a century year that is
    // divisible by 400.
    EXPECT_EQ(timeline::iso_utc(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(timeline::iso_utc(951782400), "2000-02-29T00:00:00Z");
    // The value may arrive as a string of digits or as a number, and both must give `T`. The loop
    // below covers signs, trailing letters, fractions and values too large for 64 bits, none of
    // which may turn into a time.
    EXPECT_EQ(timeline::from_chromium_time(Json(kChromeT)), T);
    EXPECT_EQ(timeline::from_chromium_time(Json(std::stoll(kChromeT))), T);
    for (const Json& bad : {Json("0"), Json("-5"), Json("+5"), Json("12x"), Json(""), Json("9999999999999999999"),
                            Json("99999999999999999999"), Json(1.5)})
        EXPECT_FALSE(timeline::from_chromium_time(bad).has_value()) << bad.dump();
}

// One finding's damaged record costs that finding its time, never the scan.
TEST(Timeline, AHostileRecordLeavesTheOthersTimed) {
    EngineFixture f;
    f.fake->key_times["HKCU\\" + kRun] = T;
    // Items 0 to 2 hold raw data of the wrong shape or size, and item 5, added below, has an array
    // where an object is expected. The two good ones sit between them, so stopping at the first
    // bad record would leave them undated.
    std::vector<ThreatItem> items = {
        item(category::kBrowserNotification, {{"permission", {{"last_modified", "9999999999999999999"}}}}),
        item(category::kBrowserNotification, {{"permission", "not an object"}}),
        item(category::kBrowserExtension, {{"profile_path", 5}, {"ext_id", Json::array()}}),
        item(category::kRegistryStartup, {{"root_hkey", "HKCU"}, {"key_path", kRun}, {"value_name", "A"}}),
        item(category::kRegistryStartup, {{"root_hkey", "HKCU"}, {"key_path", kRun}, {"value_name", "B"}}),
    };
    items.push_back(ThreatItem("x_9", category::kDriveThreat, "n", "l", "", risk::kHigh, "r", Json::array()));
    ASSERT_NO_THROW(timeline::stamp(f.scanner(), items));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(items[i].appeared.has_value()) << i;
    EXPECT_FALSE(items[5].appeared.has_value());
    ASSERT_TRUE(items[3].appeared && items[4].appeared);
    EXPECT_EQ(items[3].appeared->when, T);
    // Both values live in one Run key, so `of` names the key that was dated and not the single
    // value.
    EXPECT_EQ(items[4].appeared->of, "HKCU\\" + kRun);
}
