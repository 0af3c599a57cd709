// The reverse trace: terms from a pasted address, then eight searches,
// the last in the browsers' History. File contents are streamed
// (trace/StreamSearch), so memory stays bounded whatever the size of an
// extension or a Temp folder.

#include "AdwareScanner.h"
#include "detectors/common.h"
#include "detectors/scripts.h"
#include "text/Utf8.h"
#include "text/WinPath.h"
#include "trace/HistoryEvidence.h"
#include "trace/StreamSearch.h"
#include "trace/UrlTerms.h"

#include <algorithm>
#include <functional>
#include <future>

namespace orvane {
namespace {

bool ends_with_any(const std::string& name, std::initializer_list<const char*> endings) {
    const std::string lower = text::to_lower(name);
    for (const char* e : endings) {
        const std::string_view end(e);
        if (lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0) return true;
    }
    return false;
}

struct Candidate {
    std::string path;
    std::string name;
    std::filesystem::path::string_type native;
};

// Searches files in batches as a walk lists them, so memory stays flat
// however many files a folder holds; each batch is searched on all
// processors while the walk goes on listing the next one (listing is half
// the work on deep trees of small files). Matches are reported on the
// walk's thread, in listing order, with the terms found in term order.
class BatchSearch {
public:
    using OnMatch = std::function<void(const Candidate&, const std::vector<std::string>& matches)>;

    BatchSearch(const std::vector<std::string>& terms, OnMatch on_match)
        : terms_(terms), on_match_(std::move(on_match)) {}
    BatchSearch(const BatchSearch&) = delete;
    BatchSearch& operator=(const BatchSearch&) = delete;
    // A walk that ends by an exception still waits for the batch in flight,
    // which reads this object's terms.
    ~BatchSearch() {
        if (pending_.valid()) pending_.wait();
    }

    void add(const std::string& path, const std::string& name, const std::filesystem::path& native) {
        batch_.push_back({path, name, native.native()});
        if (batch_.size() >= limit_) dispatch();
    }

    // Searches what is left and reports every match before returning.
    void flush() {
        dispatch();
        collect();
    }

private:
    using Found = std::vector<std::optional<std::vector<bool>>>;

    void dispatch() {
        if (batch_.empty()) return;
        collect();  // one batch in flight at a time keeps memory flat and the order
        in_flight_ = std::move(batch_);
        batch_.clear();
        // Small batches first, so the search starts while the walk is still
        // young; larger ones later keep every processor busy between them.
        limit_ = std::min(limit_ * 2, kBatch);
        std::vector<std::filesystem::path::string_type> files;
        files.reserve(in_flight_.size());
        for (const Candidate& c : in_flight_) files.push_back(c.native);
        pending_ = std::async(std::launch::async,
                              [this, files = std::move(files)] { return trace::find_terms_in_files(files, terms_); });
    }

    void collect() {
        if (!pending_.valid()) return;
        const Found found = pending_.get();
        for (std::size_t f = 0; f < in_flight_.size(); ++f) {
            if (!found[f]) continue;
            std::vector<std::string> matches;
            for (std::size_t i = 0; i < terms_.size(); ++i)
                if ((*found[f])[i]) matches.push_back(terms_[i]);
            if (!matches.empty()) on_match_(in_flight_[f], matches);
        }
        in_flight_.clear();
    }

    static constexpr std::size_t kBatch = 4096;
    std::size_t limit_ = 256;
    const std::vector<std::string>& terms_;
    OnMatch on_match_;
    std::vector<Candidate> batch_;
    std::vector<Candidate> in_flight_;
    std::future<Found> pending_;
};

std::optional<std::string> first_term_in(const std::string& text_lower, const std::vector<std::string>& terms) {
    for (const auto& t : terms)
        if (text_lower.find(t) != std::string::npos) return t;
    return std::nullopt;
}

std::string component_count_below(const std::string& root, const std::string& path, std::size_t& depth) {
    // Number of components between root and path (1 for a file directly in root).
    std::string rel = path.substr(root.size());
    while (!rel.empty() && rel.front() == '\\') rel.erase(rel.begin());
    depth = static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '\\')) + 1;
    return rel;
}

}  // namespace

ThreatList AdwareScanner::trace_and_diagnose_url(const std::string& target_url) const {
    return trace_url(target_url).findings;
}

TraceReport AdwareScanner::trace_url(const std::string& target_url) const {
    TraceReport report;
    ThreatList& found = report.findings;
    const std::string url = trace::trim_white_space(target_url);
    if (url.empty()) return report;
    log("🔗 [광고 URL 역추적 진단 시작] 타겟 URL: " + url);

    const trace::Terms derived = trace::derive_terms(url);
    if (derived.parse_error) log("URL 파싱 오류 (기본 텍스트 검색으로 대체): " + *derived.parse_error);
    const std::vector<std::string>& terms = derived.terms;
    log("🔍 역추적 검색 정밀 키워드 벡터: " + trace::format_term_list(terms));

    // Step 1: every action of every scheduled task.
    log("🔎 [1/8] 작업 스케줄러 전체 XML & 인자 역추적 수색 중...");
    try {
        if (const auto result = run_powershell_json(scripts::kTraceScheduledTasks)) {
            for (const Json& task : detect::as_list(*result)) {
                const std::string task_name = detect::json_text(task, "TaskName");
                const std::string task_path = detect::json_text(task, "TaskPath");
                // Here a backslash goes between them whenever the path does not
                // end with one, an empty path included.
                std::string joined = task_path;
                if (joined.empty() || joined.back() != '\\') joined += '\\';
                const std::string full_name = detect::collapse_double_backslashes(joined + task_name);
                if (!task.is_object() || !task.contains("Actions")) continue;
                std::vector<std::string> reasons;
                std::string last_action;
                for (const Json& action : detect::as_list(task["Actions"])) {
                    last_action = text::to_lower(detect::json_text(action, "Execute")) + " " +
                                  text::to_lower(detect::json_text(action, "Arguments"));
                    for (const auto& term : terms)
                        if (last_action.find(term) != std::string::npos)
                            reasons.push_back("스케줄러 실행 인자 내 키워드 '" + term + "' 일치");
                }
                if (reasons.empty()) continue;
                found.emplace_back(make_item_id("url_task", found.size()), category::kScheduledTask,
                                   "[URL 역추적 적발] 작업 스케줄러: " + task_name, full_name, last_action, risk::kHigh,
                                   "팝업 URL 연관 스케줄러: " + detect::join(reasons, ", "),
                                   Json{{"task_name", task_name}, {"task_path", task_path}, {"full_name", full_name}});
            }
        }
    } catch (const std::exception& e) {
        log(std::string("스케줄러 역추적 오류: ") + e.what());
    }

    // Step 2: extension sources. Searched again for where the History
    // chains began (step 8), with `why` saying which search found them.
    const auto search_extensions = [&](const std::vector<std::string>& search_terms,
                                       const std::function<std::string(const std::string&)>& why) {
        for (const BrowserProfile& profile : get_browser_profiles()) {
            std::error_code ec;
            if (!std::filesystem::exists(native(profile.extensions_path), ec)) continue;
            BatchSearch search(search_terms, [&](const Candidate& file, const std::vector<std::string>& matches) {
                const std::string& path = file.path;
                const std::string holder = text::win_parent(path);
                std::string ext_path = holder;
                std::string ext_root = text::win_parent(holder);
                const std::string folder = text::win_file_name(ext_root);
                // The Extensions folder, or anything above it, must never be
                // quarantined whole: a file directly in an extension's id folder
                // names that folder, one directly in Extensions names none.
                std::size_t depth = 0;
                component_count_below(profile.extensions_path, path, depth);
                if (depth == 1) {
                    ext_path.clear();
                    ext_root.clear();
                } else if (depth == 2) {
                    ext_root = ext_path;
                }
                // A file the first search found is one finding, whatever else names it.
                for (const ThreatItem& known : found)
                    if (known.category == category::kBrowserExtension && known.location == path) return;
                found.emplace_back(
                    make_item_id("url_ext", found.size()), category::kBrowserExtension,
                    "[" + profile.browser + " 확장프로그램 적발] " + folder, path,
                    "파일: " + file.name + " (매칭: " + detect::join(matches, ", ") + ")", risk::kHigh,
                    why(matches.front()),
                    Json{{"ext_path", ext_path}, {"ext_root", ext_root}, {"browser", profile.browser}, {"file", path}});
            });
            detect::walk_files_native(
                *this, profile.extensions_path,
                [&](const std::string& path, const std::string& name, const std::filesystem::path& at) {
                    if (ends_with_any(name, {".js", ".json", ".html"})) search.add(path, name, at);
                });
            search.flush();
        }
    };
    log("🔎 [2/8] 웨일/크롬/엣지 확장 프로그램 소스 코드 역추적 수색 중...");
    search_extensions(terms, [](const std::string& term) {
        return "광고 URL 키워드 '" + term + "'를 호출하는 브라우저 확장 프로그램 소스 발견";
    });

    // Steps 3 to 6: what the detectors report, where it holds a term.
    struct Rerun {
        const char* line;
        std::function<ThreatList()> detect;
        const char* reason_head;
        const char* reason_tail;
    };
    const Rerun reruns[] = {
        {"🔎 [3/8] 브라우저 바로가기 변조 역추적 수색 중...", [this] { return scan_browser_shortcuts(); },
         "' 직접 주입됨 (", ")"},
        {"🔎 [4/8] 레지스트리 자동 실행 항목 역추적 수색 중...", [this] { return scan_registry_run(); }, "' 포함 (",
         ")"},
        {"🔎 [5/8] 활성 프로세스 인자 역추적 수색 중...", [this] { return scan_suspicious_processes(); }, "' 실행 중 (",
         ")"},
        {"🔎 [6/8] 브라우저 시작 페이지/검색 엔진 역추적 수색 중...", [this] { return scan_browser_settings(); },
         "' 설정됨 (", ")"},
    };
    for (const Rerun& step : reruns) {
        log(step.line);
        for (ThreatItem& item : step.detect()) {
            const auto term = first_term_in(text::to_lower(item.command), terms);
            if (!term) continue;
            item.name = "[URL 역추적 적발] " + item.name;
            // The address the user pasted is the ad: even an "unknown" start page is no choice of theirs.
            item.selected = true;
            item.reason = "광고 URL 키워드 '" + *term + step.reason_head + item.reason + step.reason_tail;
            found.push_back(std::move(item));
        }
    }

    // Step 7: scripts in Temp and Startup.
    log("🔎 [7/8] AppData/Temp 상주 스크립트 역추적 수색 중...");
    const std::string temp = platform_->get_env("TEMP").value_or("");
    const std::string local = platform_->get_env("LOCALAPPDATA").value_or("");
    const std::string roaming = platform_->get_env("APPDATA").value_or("");
    const std::vector<std::string> folders = {
        temp,
        text::win_join(local, "Temp"),
        text::win_join(roaming, "Microsoft\\Windows\\Start Menu\\Programs\\Startup"),
    };
    // A folder reached by a second name (TEMP is usually LOCALAPPDATA\Temp)
    // yields its findings again, under that name, without reading it again.
    struct Searched {
        std::filesystem::path native;
        std::vector<std::pair<Candidate, std::vector<std::string>>> matches;  // paths relative to the folder
    };
    std::vector<Searched> searched;
    auto add_script = [&](const std::string& path, const std::string& name, const std::vector<std::string>& matches) {
        found.emplace_back(make_item_id("url_script", found.size()), category::kAdwareScript,
                           "[URL 역추적 적발] 상주 광고 스크립트: " + name, path, path, risk::kHigh,
                           "광고 URL 호출 스크립트 파일 발견 (매칭: " + detect::join(matches, ", ") + ")",
                           Json{{"file_path", path}});
    };
    for (const std::string& folder : folders) {
        std::error_code ec;
        const std::filesystem::path at = folder.empty() ? std::filesystem::path() : native(folder);
        if (folder.empty() || !std::filesystem::exists(at, ec)) continue;
        const auto same = std::find_if(searched.begin(), searched.end(), [&](const Searched& s) {
            std::error_code eq_ec;
            return std::filesystem::equivalent(s.native, at, eq_ec);
        });
        if (same != searched.end()) {
            for (const auto& [file, matches] : same->matches)
                add_script(text::win_join(folder, file.path), file.name, matches);
            continue;
        }
        Searched record{at, {}};
        BatchSearch search(terms, [&](const Candidate& file, const std::vector<std::string>& matches) {
            add_script(file.path, file.name, matches);
            // Paths begin with the folder as given (the walk joins onto it).
            std::string rel = file.path.substr(folder.size());
            while (!rel.empty() && (rel.front() == '\\' || rel.front() == '/')) rel.erase(rel.begin());
            record.matches.push_back({{rel, file.name, {}}, matches});
        });
        detect::walk_files_native(
            *this, folder, [&](const std::string& path, const std::string& name, const std::filesystem::path& file) {
                if (ends_with_any(name, {".vbs", ".bat", ".cmd", ".ps1", ".js", ".hta"})) search.add(path, name, file);
            });
        search.flush();
        searched.push_back(std::move(record));
    }

    // Step 8: the browsers' History, and the findings where its chains began.
    log("🔎 [8/8] 브라우저 방문 기록(History) 경로 역추적 수색 중...");
    report.chains = trace::read_profile_histories(*this, url, report.history_notes);
    // An extension opening a tab leaves no mark of its own in History (see
    // outside_start_host): its source is searched for where such a chain began.
    std::vector<std::string> start_hosts;
    for (const trace::HistoryChain& chain : report.chains) {
        const std::string host = trace::outside_start_host(chain);
        if (!host.empty() && std::find(start_hosts.begin(), start_hosts.end(), host) == start_hosts.end() &&
            std::find(terms.begin(), terms.end(), host) == terms.end())
            start_hosts.push_back(host);
    }
    if (!start_hosts.empty())
        search_extensions(start_hosts, [](const std::string& host) {
            return "방문 기록: 광고 주소로 이어진 경로의 첫 주소 " + host + "를 여는 브라우저 확장 프로그램 소스 발견";
        });
    trace::add_history_evidence(*this, report.chains, found);

    log("=== 🔗 URL 역추적 진단 완료: 총 " + std::to_string(found.size()) + "개 원인 요인 색출 성공 ===");
    return report;
}

}  // namespace orvane
