// A Preferences file the adware wrote can name any folder as an unpacked
// extension. Only an extension's own folder goes into the quarantine; for
// any other the purge removes the browser's record alone, and every file of
// that folder stays where it was, byte for byte.

#include "detectors/ExtensionFolder.h"
#include "detectors/ExtensionRecords.h"
#include "detectors/UnpackedExtensions.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::string kProfile = "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data\\Default";
const std::string kAdScript = "chrome.tabs.create({url: 'https://ads.example/?sdid=1'})";

// Every regular file below `root` with its size and a checksum of its
// bytes (of the first MiB for files over 64 MiB, so that the 2 GiB case
// stays quick; their size is compared whole).
std::map<std::string, std::pair<std::uintmax_t, std::size_t>> checksums(const std::filesystem::path& root) {
    std::map<std::string, std::pair<std::uintmax_t, std::size_t>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        // The program's own folder (backup, restore point, quarantine) is C:\App here.
        if (!e.is_regular_file() || std::filesystem::relative(e.path(), root).generic_string().rfind("App/", 0) == 0)
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes(
            std::min<std::uintmax_t>(e.file_size(), e.file_size() > (64u << 20) ? 1u << 20 : e.file_size()), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out[std::filesystem::relative(e.path(), root).generic_string()] = {e.file_size(),
                                                                           std::hash<std::string>{}(bytes)};
    }
    return out;
}

}  // namespace

TEST(ExtensionFolder, OnlyARealExtensionFolderIsQuarantined) {
    EngineFixture f;
    f.use_user_env();
    // Documents moved elsewhere, as the registry tells.
    f.fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"] = {
        {"Personal", kRegExpandSz, "%USERPROFILE%\\My Papers"}};
    const struct Case {
        std::string id, folder;
        bool moves;
    } cases[] = {
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "C:\\Users\\kim\\Documents", false},
        {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "C:\\Users\\kim\\My Papers", false},
        {"cccccccccccccccccccccccccccccccc", kProfile, false},
        {"dddddddddddddddddddddddddddddddd", "C:\\", false},
        {"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", "C:\\Users\\kim\\AppData\\Local\\Big", false},
        {"ffffffffffffffffffffffffffffffff", "C:\\Users\\kim\\AppData\\Local\\Deal\\ext", true},
    };
    Json settings = Json::object();
    for (const auto& c : cases) {
        const std::string at = c.folder.back() == '\\' ? c.folder : c.folder + "\\";
        write_file(f.on_c(at + "manifest.json"), R"({"name": "Deal )" + c.id.substr(0, 1) + R"("})");
        write_file(f.on_c(at + "ad.js"), kAdScript);
        settings[c.id] = {{"location", 4}, {"path", c.folder}, {"state", 1}};
    }
    write_file(f.on_c("C:\\Users\\kim\\Documents\\photo.jpg"), std::string(4096, '\x7f'));
    write_file(f.on_c("C:\\Users\\kim\\Documents\\Letters\\kim.txt"), "Dear ...");
    write_file(f.on_c("C:\\Users\\kim\\My Papers\\thesis.docx"), "PK...");
    // More than any extension: 2 GiB, kept sparse.
    {
        const auto big = f.on_c("C:\\Users\\kim\\AppData\\Local\\Big\\data.bin");
        write_file(big, "");
        std::filesystem::resize_file(big, 2ull << 30);
    }
    write_file(f.on_c(kProfile + "\\Preferences"), Json{{"extensions", {{"settings", settings}}}}.dump());

    const auto found = f.scanner().scan_browser_extensions();
    ASSERT_EQ(found.size(), std::size(cases));
    auto before = checksums(f.on_c("C:\\"));
    const PurgeOutcome out = f.scanner().purge(found);
    const auto after = checksums(f.on_c("C:\\"));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].folder);
        EXPECT_EQ(out.items[i].status, purge_status::kRemoved) << out.items[i].line;
        EXPECT_EQ(out.items[i].line.find("브라우저의 기록만 제거") == std::string::npos, cases[i].moves)
            << out.items[i].line;
        const std::string at = cases[i].folder.back() == '\\' ? cases[i].folder : cases[i].folder + "\\";
        EXPECT_EQ(std::filesystem::exists(f.on_c(at + "manifest.json")), !cases[i].moves);
        // The browser's record goes either way: it would load the folder again.
        EXPECT_FALSE(detect::has_extension_records(f.scanner(), kProfile, cases[i].id));
    }
    // Every file that was not the real extension's is still there, unchanged.
    before.erase("Users/kim/AppData/Local/Google/Chrome/User Data/Default/Preferences");
    for (auto it = before.begin(); it != before.end();)
        it = it->first.rfind("Users/kim/AppData/Local/Deal/ext/", 0) == 0 ? before.erase(it) : std::next(it);
    auto kept = after;
    kept.erase("Users/kim/AppData/Local/Google/Chrome/User Data/Default/Preferences");
    EXPECT_EQ(kept, before);
}

// The rules on the folder's name alone, for what a Preferences file may name.
TEST(ExtensionFolder, NamesThatAreNeverAnExtensionFolder) {
    const std::string profile = "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data\\Default";
    const struct {
        const char* folder;
        bool may;
    } cases[] = {
        {"C:\\", false},
        {"D:\\Stuff", true},
        {"C:\\Users", false},
        {"C:\\Users\\kim", false},
        {"C:\\Users\\kim\\Desktop", false},
        {"C:\\Users\\kim\\Downloads", false},
        {"C:\\Users\\kim\\Pictures", false},
        {"C:\\Users\\kim\\OneDrive - Contoso", false},
        {"C:\\Users\\kim\\OneDrive\\Documents", false},
        {"C:\\Users\\kim\\AppData", false},
        {"C:\\Users\\kim\\AppData\\Roaming", false},
        {"C:\\Users\\kim\\AppData\\Local\\Temp", false},
        {"C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data", false},
        {"C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data\\Default", false},
        {"C:\\Users\\kim\\Documents\\deal", true},
        {"C:\\Users\\kim\\AppData\\Local\\Deal\\ext", true},
        {"C:\\Windows\\Temp\\x", false},
        {"C:\\Users\\kim\\Desktop.\\x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(detect::may_quarantine_outside_folder(c.folder, profile), c.may) << c.folder;
}
