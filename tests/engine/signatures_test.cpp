// Workspace folders and the signature overlay.

#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvane;
using namespace orvane::testing;

namespace {

const char* kReadError = "signatures.json 읽기 오류 (기본값 사용): ";

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

TEST(Workspace, CreatesBackupAndQuarantineBesideTheExecutable) {
    EngineFixture f;
    auto& s = f.scanner();
    EXPECT_EQ(s.base_dir(), "C:\\App");
    EXPECT_EQ(s.backup_dir(), "C:\\App\\backup_logs");
    EXPECT_EQ(s.quarantine_dir(), "C:\\App\\backup_logs\\quarantine");
    EXPECT_TRUE(std::filesystem::is_directory(f.on_c("C:\\App\\backup_logs\\quarantine")));
    EXPECT_EQ(s.signatures_path(), "C:\\App\\signatures.json");
    EXPECT_EQ(*s.signatures(), default_signatures());
    EXPECT_TRUE(f.logs().empty());
}

TEST(Workspace, FailsConstructionWhenTheFoldersCannotBeMade) {
    EngineFixture f;
    // A file where the backup folder must go.
    write_file(f.on_c("C:\\App\\backup_logs"), "not a folder");
    EXPECT_THROW(f.scanner(), std::filesystem::filesystem_error);
}

TEST(Signatures, DefaultDocumentHasEveryKeyInOrder) {
    const Json d = default_signatures();
    const std::vector<std::string> keys = {"version",
                                           "last_updated",
                                           "update_url",
                                           "app_version",
                                           "app_download_url",
                                           "sponsor_url",
                                           "sponsor_title_ko",
                                           "sponsor_sub_ko",
                                           "sponsor_btn_ko",
                                           "sponsor_title_en",
                                           "sponsor_sub_en",
                                           "sponsor_btn_en",
                                           "safe_vendors",
                                           "suspicious_task_keywords",
                                           "suspicious_cmd_keywords",
                                           "suspicious_paths",
                                           "suspicious_process_names",
                                           "known_good_extensions",
                                           "well_known_hosts",
                                           "service_safe_paths",
                                           "search_portal_hosts"};
    std::vector<std::string> got;
    for (const auto& [k, v] : d.items()) got.push_back(k);
    EXPECT_EQ(got, keys);
    EXPECT_EQ(d["safe_vendors"].size(), 19u);
    EXPECT_EQ(d["safe_vendors"].back(), "naver");
    EXPECT_EQ(d["suspicious_task_keywords"].size(), 11u);
    EXPECT_EQ(d["suspicious_cmd_keywords"].size(), 11u);
    EXPECT_EQ(d["suspicious_paths"].size(), 3u);
    EXPECT_EQ(d["suspicious_process_names"].size(), 5u);
    for (const char* url : {"update_url", "app_download_url"})
        EXPECT_TRUE(starts_with(d[url].get<std::string>(), "https://")) << url;
    const std::string update = d["update_url"];
    EXPECT_EQ(update.substr(update.size() - 21), "/main/signatures.json");
}

TEST(Signatures, ShippedFileEqualsTheDefaults) {
    std::ifstream in(ORVANE_SOURCE_DIR "/resources/signatures.json", std::ios::binary);
    ASSERT_TRUE(in);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, text::write_json(default_signatures()));
}

TEST(Signatures, FileKeysOverlayShallowly) {
    struct Case {
        const char* name;
        const char* file;
        std::function<void(const Json&)> check;
    };
    const Case cases[] = {
        {"empty list replaces the default list", R"({"safe_vendors": []})",
         [](const Json& d) {
             EXPECT_TRUE(d["safe_vendors"].empty());
             EXPECT_EQ(d["suspicious_task_keywords"], default_signatures()["suspicious_task_keywords"]);
             EXPECT_EQ(d.size(), default_signatures().size());
         }},
        {"extra key is carried", R"({"extra": {"x": 1}, "version": "9.9.9"})",
         [](const Json& d) {
             EXPECT_EQ(d["extra"]["x"], 1);
             EXPECT_EQ(d["version"], "9.9.9");
             EXPECT_EQ(d.size(), default_signatures().size() + 1);
         }},
        {"lists are not merged element by element", R"({"suspicious_paths": ["temp"]})",
         [](const Json& d) { EXPECT_EQ(d["suspicious_paths"], Json::array({"temp"})); }},
        {"wrong types are carried as given", R"({"safe_vendors": "microsoft"})",
         [](const Json& d) { EXPECT_EQ(d["safe_vendors"], "microsoft"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        write_file(f.on_c("C:\\App\\signatures.json"), c.file);
        c.check(*f.scanner().signatures());
        EXPECT_TRUE(f.logs().empty());
    }
}

TEST(Signatures, UnreadableFilesLogAndKeepTheDefaults) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\": \"9\"}"},
        {"array", "[1, 2]"},
        {"broken json", "{\"version\": "},
        {"not utf-8", "{\"version\": \"\xff\"}"},
        {"a bare string", "\"text\""},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EngineFixture f;
        write_file(f.on_c("C:\\App\\signatures.json"), bytes);
        EXPECT_EQ(*f.scanner().signatures(), default_signatures());
        const auto logs = f.logs();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_TRUE(starts_with(logs[0], kReadError)) << logs[0];
        EXPECT_GT(logs[0].size(), std::string(kReadError).size());
    }
}

TEST(Signatures, FallsBackToTheResourceFolderCopy) {
    EngineFixture f;
    f.fake->res_dir = "C:\\App\\resources";
    write_file(f.on_c("C:\\App\\resources\\signatures.json"), R"({"version": "3.0.0"})");
    auto& s = f.scanner();
    EXPECT_EQ(s.signatures_path(), "C:\\App\\resources\\signatures.json");
    EXPECT_EQ((*s.signatures())["version"], "3.0.0");
}

TEST(Signatures, FileBesideTheExecutableWinsOverTheResourceCopy) {
    EngineFixture f;
    f.fake->res_dir = "C:\\App\\resources";
    write_file(f.on_c("C:\\App\\resources\\signatures.json"), R"({"version": "3.0.0"})");
    write_file(f.on_c("C:\\App\\signatures.json"), R"({"version": "4.0.0"})");
    auto& s = f.scanner();
    EXPECT_EQ(s.signatures_path(), "C:\\App\\signatures.json");
    EXPECT_EQ((*s.signatures())["version"], "4.0.0");
}

TEST(Signatures, PublishedDocumentLeavesHeldReadersUntouched) {
    EngineFixture f;
    auto& s = f.scanner();
    const SignatureDoc held = s.signatures();
    Json next = default_signatures();
    next["version"] = "9.0.0";
    s.publish_signatures(next, "C:\\App\\signatures.json");
    EXPECT_EQ((*held)["version"], "2.7.0");
    EXPECT_EQ((*s.signatures())["version"], "9.0.0");
}
