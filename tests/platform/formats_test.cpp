// The on-disk formats of the offline backend, against files written by
// Windows and read by others (the shared samples) and against our own.

#include "platform/offline/Hive.h"
#include "platform/offline/ShellLink.h"
#include "platform/offline/TaskXml.h"
#include "support/TempDir.h"
#include "text/Files.h"
#include "text/Json.h"
#include "text/Utf8.h"
#include "timeline/Timeline.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;

namespace {

std::filesystem::path samples() { return std::filesystem::path(ORVANE_SAMPLES_DIR); }

std::string sample(const std::string& rel) {
    const auto bytes = text::read_bytes(samples() / rel);
    return bytes ? *bytes : std::string();
}

// The real Windows files live beside the checkout, not in it; a fresh clone
// has none, and these tests then say so and skip.
#define REQUIRE_SAMPLES()                                                                         \
    if (!std::filesystem::is_directory(samples()))                                                \
    GTEST_SKIP() << "not run: it reads the real sample files, expected in " << samples().string() \
                 << ", a folder beside the checkout that a fresh clone does not have"

const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

TEST(Hive, ReadsRealUserHives) {
    REQUIRE_SAMPLES();
    const auto win10 = hive::enum_values(samples() / "hives/NTUSER.win10.DAT", kRun);
    ASSERT_TRUE(win10.has_value());
    ASSERT_EQ(win10->size(), 1u);
    EXPECT_EQ((*win10)[0].name, "OneDriveSetup");
    EXPECT_EQ((*win10)[0].type, kRegSz);
    EXPECT_EQ((*win10)[0].data, "C:\\Windows\\SysWOW64\\OneDriveSetup.exe /thfirstsetup");

    const auto v = hive::read_value(samples() / "hives/NTUSER.regipy.DAT",
                                    "software\\MICROSOFT\\windows\\currentversion\\run", "sidebar");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type, kRegExpandSz);
    EXPECT_EQ(v->data, "%ProgramFiles%\\Windows Sidebar\\Sidebar.exe /autoRun");  // not expanded
}

TEST(Hive, DamagedOrMissingHivesBehaveLikeMissingKeys) {
    REQUIRE_SAMPLES();
    TempDir t;
    EXPECT_NO_THROW(hive::enum_values(samples() / "hives/NTUSER_Bad.DAT", kRun));
    EXPECT_FALSE(hive::enum_values(t.path() / "missing.DAT", kRun).has_value());
    write_file(t.path() / "junk.DAT", std::string(8192, '\x7f'));
    EXPECT_FALSE(hive::enum_values(t.path() / "junk.DAT", kRun).has_value());
    const std::string real = sample("hives/NTUSER.win10.DAT");
    for (std::size_t cut : {std::size_t{0}, std::size_t{100}, std::size_t{4096}, std::size_t{5000}, real.size() / 2}) {
        write_file(t.path() / "cut.DAT", real.substr(0, cut));
        EXPECT_NO_THROW(hive::enum_values(t.path() / "cut.DAT", kRun)) << cut;
    }
    EXPECT_FALSE(hive::delete_value(t.path() / "junk.DAT", kRun, "x").ok);
}

TEST(Hive, OurEmptyHiveTakesValuesAndLosesThemAgain) {
    TempDir t;
    const auto file = t.path() / "NTUSER.DAT";
    hive::create_empty(file);
    EXPECT_FALSE(hive::enum_values(file, kRun).has_value());
    hive::set_values(file, kRun,
                     {{"", kRegSz, hive::string_data("C:\\default.exe")},
                      {"광고", kRegExpandSz, hive::string_data("%TEMP%\\광고.exe")},
                      {"Num", kRegDword, std::string("\x2a\0\0\0", 4)},
                      {"Multi", kRegMultiSz, hive::string_data("a") + hive::string_data("b") + std::string(2, '\0')},
                      {"Bin", kRegBinary, std::string("\x01\xab", 2)}});
    auto values = hive::enum_values(file, kRun);
    ASSERT_TRUE(values.has_value());
    std::vector<std::string> rendered;
    for (const auto& v : *values) rendered.push_back(v.name + "=" + v.data);
    EXPECT_EQ(rendered, (std::vector<std::string>{"=C:\\default.exe", "광고=%TEMP%\\광고.exe", "Num=42", "Multi=a b",
                                                  "Bin=01ab"}));

    EXPECT_TRUE(hive::delete_value(file, kRun, "광고").ok);
    EXPECT_FALSE(hive::delete_value(file, kRun, "광고").ok);
    EXPECT_TRUE(hive::delete_value(file, kRun, "").ok);
    values = hive::enum_values(file, kRun);  // reopened from disk
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 3u);
    EXPECT_EQ((*values)[0].name, "Num");

    EXPECT_TRUE(hive::delete_key(file, "Software\\Microsoft"));
    EXPECT_FALSE(hive::enum_values(file, kRun).has_value());
    EXPECT_EQ(hive::sub_keys(file, "Software"), std::vector<std::string>{});
}

TEST(ShellLinkFormat, ReadsWhatAnIndependentParserRead) {
    REQUIRE_SAMPLES();
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(samples() / "lnk")) {
        if (entry.path().extension() != ".lnk") continue;
        const std::string stem = entry.path().stem().string();
        SCOPED_TRACE(stem);
        const Json expected = text::parse_json_strict(sample("lnk/" + stem + ".expected.json"));
        const auto link = lnk::parse(sample("lnk/" + stem + ".lnk"));
        ASSERT_TRUE(link.has_value());
        const Json data = expected.value("data", Json::object());
        EXPECT_EQ(link->arguments, data.value("command_line_arguments", ""));
        EXPECT_EQ(link->relative_path, data.value("relative_path", ""));
        EXPECT_EQ(link->working_dir, data.value("working_directory", ""));
        const Json info = expected.value("link_info", Json::object());
        if (info.contains("local_base_path")) {
            const std::string base = info["local_base_path"];
            const std::string suffix = info.value("common_path_suffix", "");
            // That parser decodes ANSI text as Windows-1252; compare the ASCII ones.
            const std::string whole = base + suffix;
            const bool ascii = std::all_of(whole.begin(), whole.end(), [](char c) { return (c & 0x80) == 0; });
            if (ascii) {
                EXPECT_EQ(link->link_info_path, base + suffix);
            }
        }
        const Json env =
            expected.value("extra", Json::object()).value("ENVIRONMENTAL_VARIABLES_LOCATION_BLOCK", Json::object());
        if (env.contains("target_unicode")) {
            EXPECT_EQ(link->env_target, env["target_unicode"]);
        }
        ++checked;
    }
    EXPECT_GE(checked, 20);
}

TEST(ShellLinkFormat, TargetFollowsTheShellsOrder) {
    REQUIRE_SAMPLES();
    auto target = [](const std::string& name) {
        const auto link = lnk::parse(sample("lnk/" + name + ".lnk"));
        return lnk::target_path(*link, [](const std::string& s) {
            return s == "%COMSPEC%" ? std::string("C:\\Windows\\system32\\cmd.exe") : s;
        });
    };
    EXPECT_EQ(target("sample11"), "C:\\AnonymusBrowser-v2.0\\AnonymusBrowser.exe");  // LinkInfo
    EXPECT_EQ(target("unknown_block"), "C:\\Windows\\system32\\cmd.exe");            // ID list only
    EXPECT_EQ(target("broken_link_info"), "C:\\Program Files\\xt\\xt.exe");          // long names from the ID list
    EXPECT_EQ(target("sample7"), "C:\\ProgramData\\VК_DJ\\VК_DJ.exe");
    EXPECT_EQ(target("decoding_error2"), "C:\\Windows\\system32\\cmd.exe");  // environment block, expanded
}

TEST(ShellLinkFormat, DamagedLinksAreUnreadableNeverACrash) {
    REQUIRE_SAMPLES();
    const std::string real = sample("lnk/sample14.lnk");
    for (std::size_t cut = 0; cut < real.size(); ++cut) {
        const auto link = lnk::parse(std::string_view(real).substr(0, cut));
        if (cut < 0x4C) {
            EXPECT_FALSE(link.has_value()) << cut;
        }
        lnk::without_arguments(std::string_view(real).substr(0, cut));
    }
    std::string flipped = real;
    for (std::size_t i = 0x4C; i < flipped.size(); i += 7) {
        flipped[i] = static_cast<char>(~flipped[i]);
        lnk::parse(flipped);  // must return, whatever it finds
    }
    EXPECT_FALSE(lnk::parse("not a link at all").has_value());
}

TEST(ShellLinkFormat, ClearingArgumentsKeepsEverythingElse) {
    REQUIRE_SAMPLES();
    for (const char* name : {"sample14", "decoding_error2", "unknown_block", "sample5"}) {
        SCOPED_TRACE(name);
        const std::string before_bytes = sample(std::string("lnk/") + name + ".lnk");
        const auto before = lnk::parse(before_bytes);
        const auto rewritten = lnk::without_arguments(before_bytes);
        ASSERT_TRUE(rewritten.has_value());
        const auto after = lnk::parse(*rewritten);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->arguments, "");
        EXPECT_FALSE(after->flags & lnk::kHasArguments);
        EXPECT_EQ(after->link_info_path, before->link_info_path);
        EXPECT_EQ(after->id_list_path, before->id_list_path);
        EXPECT_EQ(after->env_target, before->env_target);
        EXPECT_EQ(after->working_dir, before->working_dir);
        EXPECT_EQ(after->icon_location, before->icon_location);
        EXPECT_EQ(lnk::without_arguments(*rewritten), rewritten);  // nothing left to clear
    }
}

TEST(ShellLinkFormat, OurLinksReadBack) {
    const std::string bytes = lnk::make_link({"C:\\Program Files\\브라우저\\chrome.exe", "--x \"https://ad\" '",
                                              "C:\\Program Files\\브라우저", "C:\\icon.ico,0"});
    const auto link = lnk::parse(bytes);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(lnk::target_path(*link, [](const std::string& s) { return s; }),
              "C:\\Program Files\\브라우저\\chrome.exe");
    EXPECT_EQ(link->arguments, "--x \"https://ad\" '");
    EXPECT_EQ(link->working_dir, "C:\\Program Files\\브라우저");
    EXPECT_EQ(link->icon_location, "C:\\icon.ico,0");
}

TEST(TaskFiles, ReadsRealTaskFilesInEveryEncoding) {
    REQUIRE_SAMPLES();
    const auto vsix = tasks::parse(sample("tasks/VSIX Auto Update"), "VSIX Auto Update", "\\Microsoft\\VisualStudio\\");
    ASSERT_TRUE(vsix.has_value());
    ASSERT_EQ(vsix->actions.size(), 1u);
    EXPECT_TRUE(vsix->actions[0].is_exec);
    EXPECT_EQ(vsix->actions[0].execute,
              "C:\\Program Files (x86)\\Microsoft Visual Studio\\Installer\\resources\\app\\ServiceHub\\Services\\"
              "Microsoft.VisualStudio.Setup.Service\\VSIXAutoUpdate.exe");
    EXPECT_EQ(vsix->state, "Ready");

    for (const char* name : {"MobilityManager", "SoftLandingCreativeManagementTask"}) {
        const auto t = tasks::parse(sample(std::string("tasks/") + name), name, "\\");
        ASSERT_TRUE(t.has_value()) << name;
        ASSERT_EQ(t->actions.size(), 1u) << name;
        EXPECT_FALSE(t->actions[0].is_exec) << name;  // COM handler
    }
    EXPECT_FALSE(tasks::parse("<not xml", "x", "\\").has_value());
    EXPECT_FALSE(tasks::parse("", "x", "\\").has_value());
}

TEST(TaskFiles, ReadsEveryEncodingWithAndWithoutAByteOrderMark) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task><Actions><Exec><Command>C:\\광고\\a.exe</Command>"
        "<Arguments>https://ad.example/𝒳</Arguments></Exec></Actions></Task>";
    const std::u16string u = text::to_utf16(xml);
    auto utf16 = [&](bool little, bool bom) {
        std::string out = bom ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
        for (char16_t c : u) {
            const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
            out += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        return out;
    };
    const struct {
        const char* encoding;
        std::string bytes;
    } cases[] = {
        {"UTF-8", xml},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + xml},
        {"UTF-16LE with BOM", utf16(true, true)},
        {"UTF-16BE with BOM", utf16(false, true)},
        {"UTF-16LE", utf16(true, false)},
        {"UTF-16BE", utf16(false, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        EXPECT_EQ(tasks::decode_task_text(c.bytes), xml);
        const auto t = tasks::parse(c.bytes, "x", "\\");
        ASSERT_TRUE(t.has_value());
        ASSERT_EQ(t->actions.size(), 1u);
        EXPECT_EQ(t->actions[0].execute, "C:\\광고\\a.exe");
        EXPECT_EQ(t->actions[0].arguments, "https://ad.example/𝒳");
    }
}

TEST(TaskFiles, ListsFoldersAsGetScheduledTaskNamesThem) {
    TempDir t;
    const std::string xml =
        "<Task><Settings><Enabled>false</Enabled></Settings><Actions><Exec><Command>a.exe</Command>"
        "<Arguments>-x</Arguments></Exec></Actions></Task>";
    write_file(t.path() / "Top", xml);
    write_file(t.path() / "Vendor/Sub/Deep", xml);
    write_file(t.path() / "Vendor/Broken", "garbage");
    const auto list = tasks::list(t.path());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "\\");
    EXPECT_EQ(list[0].state, "Disabled");
    EXPECT_EQ(list[1].path, "\\Vendor\\Sub\\");
    EXPECT_EQ(list[1].name, "Deep");
    EXPECT_EQ(list[1].actions[0].arguments, "-x");
}

// Every key's last-write time as hivexml (hivex's own tool, which we did not
// write) prints it, against ours, over whole real hives.
TEST(Hive, KeyTimesAreTheOnesHivexmlReads) {
    REQUIRE_SAMPLES();
    for (const char* name : {"hives/NTUSER.win10.DAT", "hives/NTUSER.regipy.DAT"}) {
        SCOPED_TRACE(name);
        const auto hive = samples() / name;
        std::string xml;
        {
            FILE* pipe = popen(("hivexml '" + hive.string() + "' 2>/dev/null").c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            char buf[65536];
            for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) xml.append(buf, n);
            ASSERT_EQ(pclose(pipe), 0) << "hivexml (package libhivex-bin) could not read the hive";
        }
        // Keys as a path of names below the root, with the <mtime> right after
        // each <node ...> (none when the key holds no time).
        std::vector<std::string> path;
        int compared = 0, timed = 0;
        for (std::size_t at = 0; (at = xml.find('<', at)) != std::string::npos; ++at) {
            if (xml.compare(at, 2, "</") == 0) {
                if (xml.compare(at, 7, "</node>") == 0 && !path.empty()) path.pop_back();
                continue;
            }
            if (xml.compare(at, 11, "<node name=") != 0) continue;
            const std::size_t open = at + 12, close = xml.find('"', open);
            const std::size_t tag_end = xml.find('>', close);
            ASSERT_NE(tag_end, std::string::npos);
            path.push_back(xml.substr(open, close - open));
            if (xml[tag_end - 1] == '/') {  // <node .../> has no children
                path.pop_back();
                continue;
            }
            if (path.size() < 2) continue;  // the root
            std::string key;
            bool plain = true;
            for (std::size_t i = 1; i < path.size(); ++i) {
                key += (i > 1 ? "\\" : "") + path[i];
                plain = plain && path[i].find('&') == std::string::npos;
            }
            if (!plain) continue;  // an escaped name; the plain ones are thousands
            std::string expected;
            if (xml.compare(tag_end + 1, 7, "<mtime>") == 0)
                expected = xml.substr(tag_end + 8, xml.find('<', tag_end + 8) - tag_end - 8);
            const auto stamp = hive::key_written(hive, key);
            const std::string ours = stamp ? timeline::iso_utc(unix_seconds_from_filetime(*stamp)) : std::string();
            EXPECT_EQ(ours, expected) << key;
            ++compared;
            timed += !expected.empty();
        }
        EXPECT_GT(compared, 100);
        EXPECT_GT(timed, 100);
    }
}
