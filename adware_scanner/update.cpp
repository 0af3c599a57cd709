// The online signature update. A remote document changes what the detectors
// look for and where the next update comes from, so it is taken only when
// it is signed by the project's release key over its exact bytes; its
// versions must be numbers and the database version newer than the one in
// use. Transport security alone is not enough: a compromised server or a
// mis-issued certificate must not be able to hand out a document.
//
// The signature lives in a file of its own at the document's address with
// ".sig" appended to the path (before any query): the 64 bytes r || s of an
// ECDSA P-256 signature over SHA-256 of the document, written in base64.
// A detached file leaves the document itself exactly as the repository
// serves it, and tools/sign_signatures writes it.
//
// Both downloads share one size bound and one deadline, so a server that
// answers endlessly or a byte at a time cannot hold the check or fill the
// memory. Two checks may run at once, so the save is serialised and decided
// again under its lock against the document then in use (a slower check
// must not put back an older database); it writes a file beside
// signatures.json that replaces it in one rename.

#include "AdwareScanner.h"
#include "crypto/Signature.h"
#include "text/Base64.h"
#include "text/Files.h"
#include "text/Json.h"
#include "text/Version.h"
#include "text/WinPath.h"

#include <mutex>

namespace orvane {
namespace {

// The project's release key (P-256, uncompressed point). Its private half
// is kept by the maintainers outside the repository.
constexpr unsigned char kReleaseKey[] = {0x04, 0xd8, 0x5a, 0xa2, 0x6e, 0x9c, 0x45, 0xe1, 0xc8, 0xd4, 0xb7, 0xad, 0x7f,
                                         0x65, 0x2b, 0xee, 0x90, 0xe7, 0x95, 0x25, 0xfb, 0xa4, 0x28, 0x28, 0x57, 0x4b,
                                         0x02, 0x7f, 0xe1, 0x94, 0xb5, 0x1d, 0xe3, 0x9c, 0x14, 0x17, 0x54, 0x1e, 0xc9,
                                         0x24, 0xa1, 0x8a, 0x92, 0x35, 0xad, 0x5b, 0xab, 0x64, 0x81, 0xbb, 0xef, 0xfb,
                                         0x9a, 0xd1, 0xb2, 0xbf, 0x8b, 0xe5, 0xfe, 0x1c, 0x26, 0x90, 0x87, 0xf5, 0x2b};

// A signature file holds 88 characters of base64 and perhaps a line break.
constexpr std::size_t kMaxSignatureFileBytes = 1024;

const char* kRefused = "업데이트 거부 (기존 DB 유지): ";

// A document that reached us but must not be used.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string signature_address(const std::string& url) {
    const auto end = url.find_first_of("?#");
    if (end == std::string::npos) return url + ".sig";
    return url.substr(0, end) + ".sig" + url.substr(end);
}

// A remote version: absent counts as "2.6.0"; present, it must be a text of
// dotted decimal numbers, else the whole document is refused.
text::Version remote_version(const Json& doc, const char* key, std::string& shown) {
    auto it = doc.find(key);
    if (it == doc.end()) {
        shown = "2.6.0";
        return {2, 6, 0};
    }
    if (!it->is_string()) throw Refusal(std::string("'") + key + "' 값이 버전 텍스트가 아닙니다: " + it->dump());
    shown = it->get<std::string>();
    const auto parsed = text::parse_version(shown);
    if (!parsed) throw Refusal(std::string("'") + key + "' 값이 숫자 버전(예: 2.10.0)이 아닙니다: " + shown);
    return *parsed;
}

// A local version that is no number (one a forged document left behind)
// counts as older than every release, so a signed update replaces it.
bool newer_than_local(const text::Version& remote, const std::string& local) {
    const auto parsed = text::parse_version(local);
    return !parsed || text::compare_versions(remote, *parsed) > 0;
}

std::string local_text(const Json& doc, const char* key, const char* fallback) {
    auto it = doc.find(key);
    return (it != doc.end() && it->is_string()) ? it->get<std::string>() : std::string(fallback);
}

std::mutex& save_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

UpdatePolicy release_update_policy() {
    UpdatePolicy p;
    p.public_key.assign(reinterpret_cast<const char*>(kReleaseKey), sizeof kReleaseKey);
    return p;
}

void AdwareScanner::use_update_policy_for_tests(UpdatePolicy policy) {
    std::lock_guard<std::mutex> lock(update_policy_mutex_);
    update_policy_ = std::move(policy);
}

UpdateResult AdwareScanner::check_for_updates() {
    const SignatureDoc local = signatures();
    UpdatePolicy policy;
    {
        std::lock_guard<std::mutex> lock(update_policy_mutex_);
        policy = update_policy_;
    }
    UpdateResult r;
    r.local_db_ver = local_text(*local, "version", "2.6.0");
    r.remote_db_ver = r.local_db_ver;
    r.local_app_ver = local_text(*local, "app_version", "2.6.0");
    r.remote_app_ver = r.local_app_ver;
    r.app_download_url = local_text(*local, "app_download_url", "");

    const std::string url = local_text(*local, "update_url", "");
    if (url.empty()) {
        r.msg = "업데이트 URL 정보가 없습니다.";
        return r;
    }
    const std::vector<std::pair<std::string, std::string>> headers = {{"User-Agent", "Mozilla/5.0 (Orvane)"}};
    const auto deadline = std::chrono::steady_clock::now() + policy.deadline;
    try {
        const HttpResponse response = platform_->http_get(url, headers, 5, {policy.max_document_bytes, deadline});
        if (!response.ok) throw std::runtime_error(response.error);
        if (response.status != 200) return r;

        const std::string sig_url = signature_address(url);
        const HttpResponse sig_file = platform_->http_get(sig_url, headers, 5, {kMaxSignatureFileBytes, deadline});
        if (!sig_file.ok || sig_file.status != 200)
            throw Refusal("서명 파일을 받지 못했습니다 (" + sig_url + ": " +
                          (sig_file.ok ? "HTTP " + std::to_string(sig_file.status) : sig_file.error) + ")");
        const auto signature = text::base64_decode(sig_file.body);
        if (!signature || signature->size() != crypto::kP256SignatureBytes)
            throw Refusal("서명 파일 형식이 잘못되었습니다 (base64로 쓴 64바이트 서명이어야 합니다): " + sig_url);
        if (!crypto::verify_p256_sha256(policy.public_key, response.body, *signature))
            throw Refusal("서명이 맞지 않습니다: 이 프로그램의 릴리스 키로 서명된 문서가 아닙니다");

        const Json remote = text::parse_json_strict(response.body);
        if (!remote.is_object()) throw std::runtime_error("the update document is not a JSON object");
        std::string remote_db, remote_app;
        const text::Version remote_db_version = remote_version(remote, "version", remote_db);
        const text::Version remote_app_version = remote_version(remote, "app_version", remote_app);
        r.success = true;
        r.remote_db_ver = remote_db;
        r.remote_app_ver = remote_app;
        if (auto it = remote.find("app_download_url"); it != remote.end() && it->is_string())
            r.app_download_url = it->get<std::string>();

        if (newer_than_local(remote_db_version, r.local_db_ver)) {
            std::lock_guard<std::mutex> lock(save_mutex());
            // Another check may have saved this one or a newer one meanwhile.
            if (newer_than_local(remote_db_version, local_text(*signatures(), "version", "2.6.0"))) {
                r.has_db_update = true;
                try {
                    const std::string path = text::win_join(base_dir_, "signatures.json");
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
        }
        if (newer_than_local(remote_app_version, r.local_app_ver)) r.has_app_update = true;

        if (r.has_db_update && r.has_app_update)
            r.msg = "DB 패턴(v" + remote_db + ") 및 신규 백신(v" + remote_app + ") 업데이트 존재!";
        else if (r.has_db_update)
            r.msg = "DB 탐지 패턴 최신화 완료 (v" + remote_db + ")";
        else if (r.has_app_update)
            r.msg = "새로운 Orvane(v" + remote_app + ") 업데이트 출시!";
        else
            r.msg = "현재 최신 상태입니다. (DB: v" + remote_db + ", App: v" + remote_app + ")";
    } catch (const Refusal& e) {
        r.msg = kRefused + std::string(e.what());
        log(std::string("⛔ [업데이트] 문서 거부: ") + e.what());
    } catch (const std::exception& e) {
        r.msg = std::string("온라인 업데이트 연결 실패 (오프라인 모드 유지): ") + e.what();
        log(std::string("⚠️ 업데이트 연결 오프라인 fallback: ") + e.what());
    }
    return r;
}

}  // namespace orvane
