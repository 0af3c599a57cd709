// The offline backend: drive letters onto folders, a case-insensitive
// volume, and the environment of the chosen profile.

#include "platform/offline/OfflinePlatform.h"
#include "support/TempDir.h"
#include "volume/VolumeBuilder.h"

#include <gtest/gtest.h>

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
