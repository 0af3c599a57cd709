// The online signature update. Two checks may run at once, so the save is
// serialised, and it writes a file beside signatures.json that replaces it
// in one rename: a crash or a full disk never leaves a half-written file.

#include "AdwareScanner.h"
#include "text/Files.h"
#include "text/Json.h"
#include "text/WinPath.h"

#include <mutex>

namespace orvane {
namespace {

// A remote version is taken as received, whatever its JSON type: the record
// shows it (a number or an object as its JSON text), and the check counts as
// processed. Only comparing it needs a text, so a non-text version fails
// there, after the fields before it were filled.
Json version_or(const Json& doc, const char* key, const char* fallback) {
    auto it = doc.find(key);
    return it == doc.end() ? Json(fallback) : *it;
}

std::string shown(const Json& version) { return version.is_string() ? version.get<std::string>() : version.dump(); }

bool newer(const Json& remote, const std::string& local, const char* key) {
    if (!remote.is_string())
        throw std::runtime_error(std::string("'") + key + "' is not a text and cannot be compared: " + remote.dump());
    return remote.get<std::string>() > local;
}

std::mutex& save_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

UpdateResult AdwareScanner::check_for_updates() {
    const SignatureDoc local = signatures();
    UpdateResult r;
    auto local_text = [&](const char* key, const char* fallback) {
        auto it = local->find(key);
        return (it != local->end() && it->is_string()) ? it->get<std::string>() : std::string(fallback);
    };
    r.local_db_ver = local_text("version", "2.6.0");
    r.remote_db_ver = r.local_db_ver;
    r.local_app_ver = local_text("app_version", "2.6.0");
    r.remote_app_ver = r.local_app_ver;
    r.app_download_url = local_text("app_download_url", "");

    const std::string url = local_text("update_url", "");
    if (url.empty()) {
        r.msg = "업데이트 URL 정보가 없습니다.";
        return r;
    }
    try {
        const HttpResponse response = platform_->http_get(url, {{"User-Agent", "Mozilla/5.0 (Orvane)"}}, 5);
        if (!response.ok) throw std::runtime_error(response.error);
        if (response.status != 200) return r;

        const Json remote = text::parse_json_strict(response.body);
        if (!remote.is_object()) throw std::runtime_error("the update document is not a JSON object");
        const Json remote_db_value = version_or(remote, "version", "2.6.0");
        const Json remote_app_value = version_or(remote, "app_version", "2.6.0");
        const std::string remote_db = shown(remote_db_value);
        const std::string remote_app = shown(remote_app_value);
        r.success = true;
        r.remote_db_ver = remote_db;
        r.remote_app_ver = remote_app;
        if (auto it = remote.find("app_download_url"); it != remote.end() && it->is_string())
            r.app_download_url = it->get<std::string>();

        if (newer(remote_db_value, r.local_db_ver, "version")) {
            r.has_db_update = true;
            try {
                const std::string path = text::win_join(base_dir_, "signatures.json");
                std::lock_guard<std::mutex> lock(save_mutex());
                text::replace_file_contents(own_native(path), text::write_json(remote));
                {
                    std::lock_guard<std::mutex> sig_lock(signatures_mutex_);
                    signatures_path_ = path;
                }
                publish_signatures(load_signatures(), path);
                log("🟢 [업데이트] DB 패턴이 v" + remote_db + "(으)로 성공적으로 최신화되었습니다.");
            } catch (const std::exception& e) {
                log(std::string("⚠️ [업데이트] DB 저장 실패: ") + e.what());
            }
        }
        if (newer(remote_app_value, r.local_app_ver, "app_version")) r.has_app_update = true;

        if (r.has_db_update && r.has_app_update)
            r.msg = "DB 패턴(v" + remote_db + ") 및 신규 백신(v" + remote_app + ") 업데이트 존재!";
        else if (r.has_db_update)
            r.msg = "DB 탐지 패턴 최신화 완료 (v" + remote_db + ")";
        else if (r.has_app_update)
            r.msg = "새로운 Orvane(v" + remote_app + ") 업데이트 출시!";
        else
            r.msg = "현재 최신 상태입니다. (DB: v" + remote_db + ", App: v" + remote_app + ")";
    } catch (const std::exception& e) {
        r.msg = std::string("온라인 업데이트 연결 실패 (오프라인 모드 유지): ") + e.what();
        log(std::string("⚠️ 업데이트 연결 오프라인 fallback: ") + e.what());
    }
    return r;
}

}  // namespace orvane
