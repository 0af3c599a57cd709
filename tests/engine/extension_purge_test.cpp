// Extension purges that stick: the browser's record of the extension (its
// entry in extensions.settings and that entry's MACs, in Preferences and
// Secure Preferences) goes with the folder and comes back with the restore;
// a folder goes into the quarantine only when it is an extension's own.

#include "detectors/BrowserFiles.h"
#include "detectors/ExtensionRecords.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::string kUserData = "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data";
const std::string kProfile = kUserData + "\\Default";
const std::string kAd = "aaaabbbbccccddddeeeeffffgggghhhh";
const std::string kOther = "ppppoooonnnnmmmmllllkkkkjjjjiiii";
const std::string kAdScript = "chrome.tabs.create({url: 'https://ads.example/?sdid=1'})";

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A Preferences text as Chromium writes it: compact, the protected entries'
// MACs under protection.macs, the encrypted hashes of newer builds beside them.
std::string preferences_with(const std::vector<std::string>& ids, bool pretty) {
    Json settings = Json::object(), macs = Json::object(), hashes = Json::object();
    for (const auto& id : ids) {
        settings[id] = {{"location", 1}, {"path", id + "\\1.0_0"}, {"state", 1}, {"manifest", {{"version", "1.0"}}}};
        macs[id] = "0F" + id.substr(0, 6);
        hashes[id] = "djEw" + id.substr(0, 4);
    }
    const Json doc = {{"browser", {{"window_placement", {{"top", 10}}}}},
                      {"extensions", {{"settings", settings}, {"last_chrome_version", "156.0"}}},
                      {"protection",
                       {{"macs", {{"extensions", {{"settings", macs}, {"settings_encrypted_hash", hashes}}}}},
                        {"super_mac", "ABCDEF"}}}};
    return pretty ? doc.dump(3) : doc.dump();
}

}  // namespace

// Every record of the id goes (the entry, its MAC, its encrypted hash), the
// other extension's stay, every other byte is as the browser wrote it, and
// putting the records back gives the browser's compact file back byte for byte.
TEST(ExtensionRecords, CutAndPutBackEveryRecordOfOneId) {
    for (const bool pretty : {false, true}) {
        SCOPED_TRACE(pretty ? "pretty" : "compact");
        const std::string text = preferences_with({kOther, kAd}, pretty);
        const auto cut = detect::without_extension_records(text, kAd);
        ASSERT_TRUE(cut);
        ASSERT_EQ(cut->removed.size(), 3u);
        const Json edited = text::parse_json_strict(cut->edited);
        Json expected = text::parse_json_strict(text);
        expected["extensions"]["settings"].erase(kAd);
        expected["protection"]["macs"]["extensions"]["settings"].erase(kAd);
        expected["protection"]["macs"]["extensions"]["settings_encrypted_hash"].erase(kAd);
        EXPECT_EQ(edited, expected);
        EXPECT_EQ(cut->removed[1]["levels"], Json({"protection", "macs", "extensions", "settings"}));
        EXPECT_EQ(cut->removed[1]["after"], kOther);

        const auto back = detect::with_extension_records(cut->edited, cut->removed);
        ASSERT_TRUE(back);
        // Byte for byte in the browser's own compact layout; in any other the
        // member comes back compact, at its place, and the document is equal.
        if (!pretty) {
            EXPECT_EQ(*back, text);
        }
        EXPECT_EQ(text::parse_json_strict(*back).dump(), text::parse_json_strict(text).dump());
        // Never over a record the browser has again.
        EXPECT_FALSE(detect::with_extension_records(text, cut->removed));
        EXPECT_FALSE(detect::without_extension_records(cut->edited, kAd));
    }
    // A file of an older build without encrypted hashes, and one with no MACs at all.
    Json old = text::parse_json_strict(preferences_with({kAd}, false));
    old["protection"]["macs"]["extensions"].erase("settings_encrypted_hash");
    EXPECT_EQ(detect::without_extension_records(old.dump(), kAd)->removed.size(), 2u);
    old.erase("protection");
    EXPECT_EQ(detect::without_extension_records(old.dump(), kAd)->removed.size(), 1u);
    // A damaged restore point cannot make the restore write elsewhere.
    Json bad = Json::array({{{"levels", {"browser"}}, {"key", "x"}, {"entry", "1"}, {"after", nullptr}}});
    EXPECT_THROW(detect::with_extension_records(preferences_with({}, false), bad), detect::PreferencesError);
}

namespace {

struct StoreExtension : EngineFixture {
    StoreExtension() {
        use_user_env();
        write_file(on_c(kProfile + "\\Preferences"), preferences_with({kOther, kAd}, false));
        // Secure Preferences hold the protected entries on Windows.
        write_file(on_c(kProfile + "\\Secure Preferences"), preferences_with({kAd, kOther}, false));
        write_file(on_c(kProfile + "\\Extensions\\" + kAd + "\\1.0_0\\manifest.json"), R"({"name": "Deal Finder"})");
        write_file(on_c(kProfile + "\\Extensions\\" + kAd + "\\1.0_0\\bg.js"), kAdScript);
        write_file(on_c(kProfile + "\\Extensions\\" + kOther + "\\2.0_0\\manifest.json"), R"({"name": "Notes"})");
    }
};

}  // namespace

TEST(ExtensionPurge, AStoreExtensionLosesItsRecordsAndGetsThemBack) {
    StoreExtension f;
    const std::string prefs_before = read_all(f.on_c(kProfile + "\\Preferences"));
    const std::string secure_before = read_all(f.on_c(kProfile + "\\Secure Preferences"));
    const auto found = f.scanner().scan_browser_extensions();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].raw_data["ext_id"], kAd);
    EXPECT_EQ(found[0].raw_data["profile_path"], kProfile);

    const PurgeOutcome out = f.scanner().purge(found);
    ASSERT_EQ(out.items.size(), 1u);
    EXPECT_EQ(out.items[0].status, purge_status::kRemoved) << ::testing::PrintToString(out.lines);
    EXPECT_FALSE(std::filesystem::exists(f.on_c(kProfile + "\\Extensions\\" + kAd)));
    for (const char* file : {"Preferences", "Secure Preferences"}) {
        const Json doc = text::parse_json_strict(read_all(f.on_c(kProfile + "\\" + file)));
        EXPECT_FALSE(doc["extensions"]["settings"].contains(kAd)) << file;
        EXPECT_TRUE(doc["extensions"]["settings"].contains(kOther)) << file;
        EXPECT_FALSE(doc["protection"]["macs"]["extensions"]["settings"].contains(kAd)) << file;
        EXPECT_FALSE(doc["protection"]["macs"]["extensions"]["settings_encrypted_hash"].contains(kAd)) << file;
        EXPECT_TRUE(doc["protection"]["macs"]["extensions"]["settings"].contains(kOther)) << file;
    }
    // The rescan is clean and a second purge finds nothing left to do.
    EXPECT_TRUE(f.scanner().scan_browser_extensions().empty());
    EXPECT_EQ(f.scanner().purge(found).items[0].status, purge_status::kAlreadyGone);

    const auto restored = f.scanner().restore_items(out.restore_point_path);
    EXPECT_EQ(restored.restored, 1) << ::testing::PrintToString(restored.lines);
    EXPECT_EQ(read_all(f.on_c(kProfile + "\\Preferences")), prefs_before);
    EXPECT_EQ(read_all(f.on_c(kProfile + "\\Secure Preferences")), secure_before);
    EXPECT_EQ(read_all(f.on_c(kProfile + "\\Extensions\\" + kAd + "\\1.0_0\\bg.js")), kAdScript);
}

// An extension whose folder is already gone (an earlier purge moved only the
// folder) still has a record the browser installs it again from: that
// record alone is removed, and the line says the folder was gone.
TEST(ExtensionPurge, ARecordWithoutItsFolderIsRemovedToo) {
    StoreExtension f;
    const auto found = f.scanner().scan_browser_extensions();
    ASSERT_EQ(found.size(), 1u);
    std::filesystem::remove_all(f.on_c(kProfile + "\\Extensions\\" + kAd));
    const PurgeOutcome out = f.scanner().purge(found);
    EXPECT_EQ(out.items[0].status, purge_status::kRemoved);
    EXPECT_NE(out.items[0].line.find("폴더는 이미 없음"), std::string::npos) << out.items[0].line;
    EXPECT_FALSE(detect::has_extension_records(f.scanner(), kProfile, kAd));
    const auto restored = f.scanner().restore_items(out.restore_point_path);
    EXPECT_EQ(restored.restored, 1) << ::testing::PrintToString(restored.lines);
    EXPECT_TRUE(detect::has_extension_records(f.scanner(), kProfile, kAd));
}

// A Preferences file that fails to write leaves both files as they were
// and the folder in its place.
TEST(ExtensionPurge, AFailedEditLeavesBothFilesAndTheFolder) {
    StoreExtension f;
    const auto found = f.scanner().scan_browser_extensions();
    ASSERT_EQ(found.size(), 1u);
    const std::string secure_before = read_all(f.on_c(kProfile + "\\Secure Preferences"));
    // Preferences no JSON any more: the edit of the second file fails.
    write_file(f.on_c(kProfile + "\\Preferences"), "{\"extensions\": {\"settings\": ");
    const PurgeOutcome out = f.scanner().purge(found);
    EXPECT_EQ(out.items[0].status, purge_status::kFailed) << ::testing::PrintToString(out.lines);
    EXPECT_EQ(read_all(f.on_c(kProfile + "\\Secure Preferences")), secure_before);
    EXPECT_TRUE(std::filesystem::exists(f.on_c(kProfile + "\\Extensions\\" + kAd + "\\1.0_0\\bg.js")));
}
