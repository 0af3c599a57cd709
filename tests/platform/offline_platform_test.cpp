// The offline backend: drive letters onto folders, a case-insensitive
// volume, and the environment of the chosen profile.

#include "platform/offline/OfflinePlatform.h"
#include "support/TempDir.h"
#include "volume/VolumeBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace orvane;
using namespace orvane::testing;

namespace {

OfflineConfig config_for(const std::filesystem::path& volume, const std::string& user) {
    OfflineConfig c;
    c.volume = volume;
    c.user = user;
    return c;
}

}  // namespace

TEST(OfflinePlatform, ResolvesWindowsPathsCaseInsensitively) {
    TempDir t;
    write_file(t.path() / "Users/Kim/AppData/Local/Temp/a.txt", "x");
    OfflinePlatform p(config_for(t.path(), "Kim"));
    EXPECT_EQ(p.to_native("C:\\users\\KIM\\appdata\\local\\temp\\A.TXT"),
              t.path() / "Users/Kim/AppData/Local/Temp/a.txt");
    EXPECT_EQ(p.to_native("c:/Users/Kim/AppData"), t.path() / "Users/Kim/AppData");
    // A missing tail keeps its spelling below the last folder that exists.
    EXPECT_EQ(p.to_native("C:\\users\\kim\\New\\File.txt"), t.path() / "Users/Kim/New/File.txt");
    EXPECT_EQ(p.to_native("C:\\Users\\..\\..\\..\\etc"), t.path() / "etc");
    EXPECT_TRUE(p.to_native("Q:\\x").empty());
}

TEST(OfflinePlatform, ExposesThisMachineAsZ) {
    TempDir t;
    OfflinePlatform p(config_for(t.path(), "kim"));
    const std::string exe = p.executable_dir();
    ASSERT_EQ(exe.rfind("Z:\\", 0), 0u) << exe;
    EXPECT_TRUE(std::filesystem::is_directory(p.own_file_native(exe)));
    // Only for the program's own files: a path from the volume's data that
    // names Z: is no part of the scanned system.
    EXPECT_TRUE(p.to_native(exe).empty());
    EXPECT_TRUE(p.to_native("Z:\\etc\\passwd").empty());
    EXPECT_EQ(windows_path_of_local("/tmp/x/y"), "Z:\\tmp\\x\\y");
    EXPECT_EQ(p.current_dir(), "C:\\");
    EXPECT_FALSE(p.root_accessible("Z:\\"));  // reachable, but never a drive to scan
}

TEST(OfflinePlatform, ListsTheVolumeAndExtraDrivesButNotZ) {
    TempDir t;
    std::filesystem::create_directories(t.path() / "c");
    std::filesystem::create_directories(t.path() / "e");
    OfflineConfig c = config_for(t.path() / "c", "kim");
    c.extra_drives['E'] = t.path() / "e";
    c.extra_drives['F'] = t.path() / "missing";
    c.volume_label = " WIN ";
    OfflinePlatform p(c);
    EXPECT_EQ(p.logical_drive_mask(), (1u << 2) | (1u << 4) | (1u << 5));
    EXPECT_TRUE(p.root_accessible("C:\\"));
    EXPECT_TRUE(p.root_accessible("E:\\"));
    EXPECT_FALSE(p.root_accessible("F:\\"));
    EXPECT_EQ(p.drive_type("C:\\"), 3u);
    EXPECT_EQ(p.volume_label("C:\\"), " WIN ");
}

TEST(OfflinePlatform, EnvironmentFollowsTheProfile) {
    TempDir t;
    OfflinePlatform p(config_for(t.path(), "kim"));
    EXPECT_EQ(p.get_env("LOCALAPPDATA"), "C:\\Users\\kim\\AppData\\Local");
    EXPECT_EQ(p.get_env("localappdata"), "C:\\Users\\kim\\AppData\\Local");
    EXPECT_EQ(p.get_env("APPDATA"), "C:\\Users\\kim\\AppData\\Roaming");
    EXPECT_EQ(p.get_env("TEMP"), "C:\\Users\\kim\\AppData\\Local\\Temp");
    EXPECT_EQ(p.get_env("PUBLIC"), "C:\\Users\\Public");
    EXPECT_EQ(p.get_env("ProgramData"), "C:\\ProgramData");
    EXPECT_EQ(p.get_env("SystemRoot"), "C:\\Windows");
    EXPECT_FALSE(p.get_env("PATH").has_value());
}

TEST(OfflinePlatform, PicksPeopleProfilesOnly) {
    TempDir t;
    for (const char* u : {"Public", "Default", "Default User", "All Users", "defaultuser0", "zed", "amy"})
        std::filesystem::create_directories(t.path() / "Users" / u);
    EXPECT_EQ(list_user_profiles(t.path()), (std::vector<std::string>{"amy", "zed"}));
}

TEST(OfflinePlatform, StoppedSystemHasNoPowerShellOrProcesses) {
    TempDir t;
    OfflinePlatform p(config_for(t.path(), "kim"));
    const auto out = p.run_powershell("Get-Process | ConvertTo-Json");
    EXPECT_TRUE(out.started);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_NE(p.end_process(1234), 0);
}

TEST(OfflinePlatform, SaysWhichOfSeveralProfilesIsScanned) {
    TempDir t;
    volume::build(Json{{"user", "amy"}}, t.path());
    OfflineConfig c;
    c.volume = t.path();
    c.user = "amy";
    c.profiles_found = 2;
    EXPECT_NE(OfflinePlatform(c).startup_notice().find("'amy'"), std::string::npos);
    c.profiles_found = 1;
    EXPECT_EQ(OfflinePlatform(c).startup_notice(), "");
}

// A scan that cannot see the system must say so before it starts, so that
// nobody takes a blind scan for a clean system.
TEST(OfflinePlatform, SaysWhatOfTheVolumeCannotBeRead) {
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        std::string user;
        const char* says;
    };
    const Row rows[] = {
        {"empty mount", [](const auto& v) { std::filesystem::remove_all(v), std::filesystem::create_directory(v); },
         "amy", "Windows 폴더가 없습니다"},
        {"mistyped user", [](const auto&) {}, "amz", "ORVANE_USER"},
        {"no profile at all", [](const auto&) {}, "", "사용자 프로필을 찾지 못해"},
        {"empty user hive", [](const auto& v) { write_file(v / "Users/amy/NTUSER.DAT", ""); }, "amy", "NTUSER.DAT"},
        {"corrupt user hive", [](const auto& v) { write_file(v / "Users/amy/NTUSER.DAT", std::string(8192, 'x')); },
         "amy", "NTUSER.DAT"},
        {"missing software hive",
         [](const auto& v) { std::filesystem::remove(v / "Windows/System32/config/SOFTWARE"); }, "amy", "SOFTWARE"},
    };
    for (const auto& r : rows) {
        TempDir t;
        volume::build(Json{{"user", "amy"}}, t.path());
        r.damage(t.path());
        const std::string notice = OfflinePlatform(config_for(t.path(), r.user)).startup_notice();
        EXPECT_NE(notice.find(r.says), std::string::npos) << r.name << ": " << notice;
    }
}

TEST(OfflinePlatform, SaysWhenTheVolumeFolderIsMissing) {
    OfflineConfig c;
    c.volume = "/surely/not/a/volume";
    EXPECT_NE(OfflinePlatform(c).startup_notice().find("/surely/not/a/volume"), std::string::npos);
}

// What cannot be scanned is a set-up error, never a clean host: each fault
// has one line that names it, and an intact volume has none.
TEST(OfflinePlatform, SetUpErrorsNameWhatCannotBeScanned) {
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        std::string user;
        bool user_given;
        const char* says;  // nullptr: no set-up error
    };
    const Row rows[] = {
        {"intact", [](const auto&) {}, "amy", false, nullptr},
        {"no such volume", [](const auto& v) { std::filesystem::remove_all(v); }, "amy", false, "no Windows volume at"},
        {"empty mount", [](const auto& v) { std::filesystem::remove_all(v), std::filesystem::create_directory(v); },
         "amy", false, "SOFTWARE"},
        {"no such user", [](const auto&) {}, "nobody", true, "no user profile nobody"},
        {"no profile at all", [](const auto&) {}, "", false, "no user profile under"},
        {"profile without hive", [](const auto& v) { std::filesystem::remove(v / "Users/amy/NTUSER.DAT"); }, "amy",
         false, "NTUSER.DAT"},
        {"corrupt user hive", [](const auto& v) { write_file(v / "Users/amy/NTUSER.DAT", std::string(8192, 'x')); },
         "amy", false, "NTUSER.DAT"},
        {"missing software hive",
         [](const auto& v) { std::filesystem::remove(v / "Windows/System32/config/SOFTWARE"); }, "amy", false,
         "SOFTWARE"},
    };
    for (const auto& r : rows) {
        TempDir t;
        volume::build(Json{{"user", "amy"}}, t.path());
        r.damage(t.path());
        OfflineConfig c = config_for(t.path(), r.user);
        c.user_given = r.user_given;
        const std::string error = OfflinePlatform(c).setup_error();
        if (!r.says) {
            EXPECT_EQ(error, "") << r.name;
            continue;
        }
        EXPECT_NE(error.find(r.says), std::string::npos) << r.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << r.name;
    }
}

// Without ORVANE_USER, a profile folder without a user hive (first by name)
// is passed over for the first one that has one.
TEST(OfflinePlatform, PicksTheFirstProfileWithAUserHive) {
    TempDir t;
    volume::build(Json{{"user", "zed"}}, t.path());
    std::filesystem::create_directories(t.path() / "Users/amy/Desktop");
    const char* saved = std::getenv("ORVANE_VOLUME");
    const std::string before = saved ? saved : "";
    const char* saved_user = std::getenv("ORVANE_USER");
    const std::string before_user = saved_user ? saved_user : "";
    setenv("ORVANE_VOLUME", t.path().c_str(), 1);
    unsetenv("ORVANE_USER");
    const OfflineConfig c = offline_config_from_environment();
    if (saved)
        setenv("ORVANE_VOLUME", before.c_str(), 1);
    else
        unsetenv("ORVANE_VOLUME");
    if (saved_user) setenv("ORVANE_USER", before_user.c_str(), 1);
    EXPECT_EQ(c.user, "zed");
    EXPECT_EQ(c.profiles_found, 2u);
    EXPECT_FALSE(c.user_given);
    EXPECT_EQ(OfflinePlatform(c).setup_error(), "");
}

// The summary names the scanned system, not the rescue machine: its own
// computer name from the control set Select\Current names.
TEST(OfflinePlatform, ReadsTheComputerNameOfTheScannedSystem) {
    const struct {
        const char* name;
        Json registry;
        const char* expected;
    } cases[] = {
        {"current set 2",
         Json{{"HKLM\\System\\Select", {{"Current", {{"type", "REG_DWORD"}, {"data", 2}}}}},
              {"HKLM\\System\\ControlSet001\\Control\\ComputerName\\ComputerName", {{"ComputerName", "OLD"}}},
              {"HKLM\\System\\ControlSet002\\Control\\ComputerName\\ComputerName", {{"ComputerName", "KIM-PC"}}}},
         "KIM-PC"},
        {"no Select key",
         Json{{"HKLM\\System\\ControlSet001\\Control\\ComputerName\\ComputerName", {{"ComputerName", "한글PC"}}}},
         "한글PC"},
        {"no SYSTEM hive", Json::object(), ""},
    };
    for (const auto& c : cases) {
        TempDir t;
        Json d{{"user", "amy"}};
        if (!c.registry.empty()) d["registry"] = c.registry;
        volume::build(d, t.path());
        EXPECT_EQ(OfflinePlatform(config_for(t.path(), "amy")).computer_name(), c.expected) << c.name;
    }
}
