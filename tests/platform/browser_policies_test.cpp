// Browser policies and external-extension keys in real hives: found from
// the table, removed value by value and key by key, and put back.

#include "platform/PurgeHarness.h"
#include "platform/offline/Hive.h"
#include "support/PolicyCases.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;
namespace fs = std::filesystem;

namespace {

// HKLM\Software\... lives in the SOFTWARE hive below "Software".
std::pair<fs::path, std::string> hive_and_key(const fs::path& volume, RegRoot root, const std::string& key) {
    // NTUSER.DAT is itself the root of the current user's registry, so the key keeps its Software
    // part here.
    if (root == RegRoot::CurrentUser) return {volume / "Users/kim/NTUSER.DAT", key};
    // Cuts off the nine characters of the prefix without looking at them: Software\Google\Chrome
    // becomes Google\Chrome. An HKLM key in the case tables must therefore begin with Software\.
    return {volume / "Windows/System32/config/SOFTWARE", key.substr(std::string("Software\\").size())};
}

}  // namespace

// All cases share the two hives of one volume, so a single round trip meets policies, external
// keys and the settings text side by side.
TEST(BrowserPolicies, PoliciesAndExternalKeysInHivesAreFoundRemovedAndPutBack) {
    TempDir tmp;
    const fs::path volume = tmp.path() / "vol";
    fs::create_directories(volume / "Users/kim");
    fs::create_directories(volume / "Windows/System32/config");
    fs::create_directories(tmp.path() / "prog");
    hive::create_empty(volume / "Users/kim/NTUSER.DAT");
    hive::create_empty(volume / "Windows/System32/config/SOFTWARE");
    for (const auto& c : policy_value_cases()) {
        const auto [file, key] = hive_and_key(volume, c.root, c.key);
        hive::set_values(file, key, {{c.name, c.type, policy_value_bytes(c)}});
    }
    for (const auto& c : external_key_cases()) {
        const auto [file, key] = hive_and_key(volume, c.root, c.key);
        std::vector<hive::NewValue> values;
        // The values of one external key are gathered first and written in a single call.
        for (const auto& [name, data] : c.values) values.push_back({name, kRegSz, hive::string_data(data)});
        hive::set_values(file, key, values);
    }
    const SettingsTextCase settings;
    {
        const auto [file, key] = hive_and_key(volume, settings.root, settings.key);
        hive::set_values(file, key, {{"ExtensionSettings", kRegSz, hive::string_data(settings.text)}});
    }
    // The hives are filled before the platform and the scanner exist, so the round trip starts
    // from data already on disk.
    auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(volume), tmp.path() / "prog");
    AdwareScanner scanner([](const std::string&) {}, platform);
    check_policy_round_trip(scanner, *platform);
}

// A key with sub-keys is never taken whole: what a removal takes must be
// what its restore point can give back.
TEST(BrowserPolicies, AKeyWithSubKeysIsNotDeleted) {
    TempDir tmp;
    const fs::path volume = tmp.path() / "vol";
    fs::create_directories(volume / "Users/kim");
    hive::create_empty(volume / "Users/kim/NTUSER.DAT");
    const std::string key = "Software\\Google\\Chrome\\Extensions\\" + kFlaggedId;
    // Only the nested key is given a value; the flagged key above it exists just as its parent.
    hive::set_values(volume / "Users/kim/NTUSER.DAT", key + "\\nested", {{"x", kRegSz, hive::string_data("y")}});
    OfflinePlatform platform(volume_config(volume));
    const OpResult r = platform.delete_registry_key(RegRoot::CurrentUser, key);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("sub-keys"), std::string::npos) << r.error;
    // The refusal must come before anything is taken: the nested key can still be listed
    // afterwards.
    EXPECT_TRUE(platform.enum_registry_subkeys(RegRoot::CurrentUser, key + "\\nested").has_value());
    // A key that does not exist gives a failure too, not a removal that had nothing to do.
    EXPECT_FALSE(platform.delete_registry_key(RegRoot::CurrentUser, key + "\\missing").ok);
}
