// The signature database: a complete built-in document with the file's
// top-level keys overlaid on a fresh copy, so every default key is always
// present whatever the file holds.

#include "AdwareScanner.h"
#include "text/Json.h"
#include "text/ReadFile.h"

#include <fstream>
#include <sstream>

namespace orvane {

Json default_signatures() {
    Json d = Json::object();
    d["version"] = "2.7.0";
    d["last_updated"] = "2026-09-12";
    d["update_url"] = "https://raw.githubusercontent.com/orvane-project/orvane/main/signatures.json";
    d["app_version"] = "2.7.0";
    d["app_download_url"] = "https://github.com/orvane-project/orvane/releases/latest";
    d["sponsor_url"] = "https://orvane-project.github.io/";
    d["sponsor_title_ko"] = "📢 [Orvane 공식 사이트]";
    d["sponsor_sub_ko"] = "⚡ 최신 악성 광고 차단 팁 & AI 보안 종합 분석 보고서 웹사이트 확인하기";
    d["sponsor_btn_ko"] = "🌐 공식 사이트 방문 ↗";
    d["sponsor_title_en"] = "📢 [Orvane Official Portal]";
    d["sponsor_sub_en"] = "⚡ Check Latest Security Tips & AI Diagnostic Reports Online";
    d["sponsor_btn_en"] = "🌐 Visit Portal ↗";
    d["safe_vendors"] = {"microsoft", "google", "adobe",    "nvidia",     "intel",      "onedrive", "lm studio",
                         "discord",   "slack",  "spotify",  "steam",      "everything", "notion",   "dropbox",
                         "vscode",    "cursor", "telegram", "epic games", "naver"};
    d["suspicious_task_keywords"] = {"adware", "pop",   "search",  "helper",    "updater_", "adclean",
                                     "popup",  "guide", "sponsor", "affiliate", "banner"};
    d["suspicious_cmd_keywords"] = {
        "about:blank", "http://", "https://", "powershell", "-w hidden", "-windowstyle hidden",
        "-enc",        "mshta",   "rundll32", "wscript",    "cscript"};
    d["suspicious_paths"] = {"appdata", "temp", "programdata"};
    d["suspicious_process_names"] = {"adware.exe", "pophelper.exe", "searchapp_helper.exe", "adguide.exe",
                                     "windowad.exe"};
    // Extensions that policies and vendors commonly force in for good
    // reasons (Google's own apps, the big ad blockers); any other id a
    // policy forces in is shown for review.
    d["known_good_extensions"] = {"ghbmnnjooekpmoecnnnilnnbdlolhkhi", "nmmhkkegccagdldgiimedpiccmgmieda",
                                  "apdfllckaahabafndbhieahigkjlhalf", "aohghmighlieiainnegkcijnfilokake",
                                  "blpcfgokakmgnkcojhhkbfbldkacnbeo", "pjkljhegncpnkpknbcohdijeoejaedia",
                                  "cjpalhdlnbpafiamejdnhcphjbkeiagm", "gighmmpiobklfepjocnamgkkbiglidom"};
    // Hosts whose redirection (in the hosts file) is a hijack: search
    // engines and portals, the browsers' update and extension-store hosts
    // and security vendors' update hosts. Sub-domains count too.
    d["well_known_hosts"] = {
        "google.com",        "google.co.kr",   "googleapis.com", "gvt1.com",        "bing.com",
        "yahoo.com",         "duckduckgo.com", "naver.com",      "naver.net",       "daum.net",
        "kakao.com",         "nate.com",       "zum.com",        "microsoft.com",   "msedge.net",
        "windowsupdate.com", "live.com",       "msn.com",        "ahnlab.com",      "estsecurity.com",
        "hauri.co.kr",       "symantec.com",   "norton.com",     "kaspersky.com",   "eset.com",
        "avast.com",         "avg.com",        "mcafee.com",     "bitdefender.com", "malwarebytes.com",
        "trendmicro.com",    "sophos.com",     "avira.com"};
    // Folders any user can write that a known Windows component runs its
    // service from (Defender updates its engine into ProgramData); a
    // service whose program lies below one of them is judged by the
    // command rules only.
    d["service_safe_paths"] = {"\\microsoft\\windows defender\\",
                               "\\microsoft\\windows defender advanced threat protection\\"};
    // Search engines and portals people set as their start page or search
    // engine themselves: an address elsewhere is shown for review (never
    // removed without asking). Sub-domains count too.
    d["search_portal_hosts"] = {"google.com",    "google.co.kr", "bing.com",        "duckduckgo.com", "yahoo.com",
                                "yahoo.co.jp",   "naver.com",    "daum.net",        "nate.com",       "zum.com",
                                "ecosia.org",    "baidu.com",    "yandex.ru",       "yandex.com",     "msn.com",
                                "startpage.com", "qwant.com",    "search.brave.com"};
    return d;
}

Json merge_signature_text(std::string_view text) {
    Json merged = default_signatures();
    Json doc = text::parse_json_strict(text);
    if (!doc.is_object()) throw std::runtime_error("the top level is not a JSON object");
    for (auto& [key, value] : doc.items()) merged[key] = value;
    return merged;
}

Json AdwareScanner::load_signatures() const {
    Json merged = default_signatures();
    const std::string path = signatures_path();
    std::error_code ec;
    const auto file = own_native(path);
    if (!std::filesystem::exists(file, ec)) return merged;
    try {
        const text::FileRead read = text::read_regular_file(file);
        if (!read.bytes) throw std::runtime_error(path + ": " + read.error);
        merged = merge_signature_text(*read.bytes);
    } catch (const std::exception& e) {
        log(std::string("signatures.json 읽기 오류 (기본값 사용): ") + e.what());
        return default_signatures();
    }
    return merged;
}

std::string AdwareScanner::signatures_path() const {
    std::lock_guard<std::mutex> lock(signatures_mutex_);
    return signatures_path_;
}

SignatureDoc AdwareScanner::signatures() const {
    std::lock_guard<std::mutex> lock(signatures_mutex_);
    return signatures_;
}

void AdwareScanner::publish_signatures(Json document, std::string path) {
    auto doc = std::make_shared<const Json>(std::move(document));
    std::lock_guard<std::mutex> lock(signatures_mutex_);
    signatures_ = std::move(doc);
    signatures_path_ = std::move(path);
}

}  // namespace orvane
