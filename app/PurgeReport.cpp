// The result box's text and the rows' notes, built from a purge's per-item
// outcome.

#include "PurgeReport.h"

#include "Strings.h"

#include <algorithm>
#include <cctype>

namespace orvane::app {
namespace {

std::string fill_text(const std::string& text, const std::string& value) {
    const auto at = text.find("{}");
    if (at == std::string::npos) return text;
    return text.substr(0, at) + value + text.substr(at + 2);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// An item skipped because a browser holds its profile: the engine's line
// for it says so.
bool browser_skip(const PurgeItemResult& r) {
    return r.status == purge_status::kSkipped && r.line.find("브라우저") != std::string::npos;
}

// The specified text for a complete purge with the note on items that were
// already gone, placed after its first paragraph.
std::string with_gone_note(const std::string& lang, std::string text, int gone) {
    if (gone <= 0) return text;
    const std::string note = "\n\n" + fill(notice(lang, "purge_gone_note"), gone);
    const auto cut = text.find("\n\n");
    return cut == std::string::npos ? text + note : text.substr(0, cut) + note + text.substr(cut);
}

}  // namespace

bool is_access_error(const std::string& reason) {
    const std::string r = lower(reason);
    for (const char* mark : {"winerror 5]", "access is denied", "access denied", "permission denied",
                             "operation not permitted", "read-only file system", "액세스가 거부", "관리자 권한"})
        if (r.find(mark) != std::string::npos) return true;
    return false;
}

bool still_there(const PurgeItemResult& r) {
    return r.status == purge_status::kSkipped || r.status == purge_status::kFailed;
}

PurgeTally tally(const PurgeOutcome& outcome) {
    PurgeTally t;
    for (const auto& r : outcome.items) {
        if (r.status == purge_status::kRemoved) ++t.removed;
        if (r.status == purge_status::kAlreadyGone) ++t.already_gone;
        if (r.status == purge_status::kSkipped) ++t.skipped;
        if (r.status == purge_status::kFailed) ++t.failed;
        t.browser_skip = t.browser_skip || browser_skip(r);
        t.access_denied = t.access_denied || (r.status == purge_status::kFailed && is_access_error(r.reason));
    }
    return t;
}

std::string outcome_note(const std::string& lang, const PurgeItemResult& r) {
    if (r.status == purge_status::kFailed) return fill_text(notice(lang, "note_failed"), r.reason);
    if (browser_skip(r)) return fill_text(notice(lang, "note_skipped_browser"), r.reason);
    if (r.status == purge_status::kSkipped) return fill_text(notice(lang, "note_skipped"), r.reason);
    return {};
}

std::string purge_box_text(const std::string& lang, const ThreatList& targets, const PurgeOutcome& outcome,
                           bool one_click, bool log_visible) {
    const PurgeTally t = tally(outcome);
    if (t.complete()) {
        // Nothing changed: no backup was kept, so the archive is not mentioned.
        if (t.removed == 0) return fill(notice(lang, "purge_all_gone"), t.already_gone);
        const std::string text = fill(tr(lang, one_click ? "dlg_auto_complete_msg" : "dlg_purge_done_msg"), t.done());
        return with_gone_note(lang, text, t.already_gone);
    }

    std::string text = fill(fill(notice(lang, "purge_left_head"), t.total()), t.left()) + "\n";
    text += "\n" + fill(notice(lang, "purge_count_removed"), t.removed);
    if (t.already_gone) text += "\n" + fill(notice(lang, "purge_count_gone"), t.already_gone);
    if (t.skipped) text += "\n" + fill(notice(lang, "purge_count_skipped"), t.skipped);
    if (t.failed) text += "\n" + fill(notice(lang, "purge_count_failed"), t.failed);

    // The items left and why, each in the system's own words.
    constexpr int kListed = 5;
    text += "\n\n" + notice(lang, "purge_left_list");
    int listed = 0;
    for (const auto& r : outcome.items) {
        if (!still_there(r)) continue;
        if (listed++ == kListed) continue;
        std::string name = r.item_id;
        for (const auto& target : targets)
            if (target.item_id == r.item_id) name = target.name;
        text += "\n· " + name + " — " + outcome_note(lang, r);
    }
    if (listed > kListed) text += "\n" + fill(notice(lang, "purge_more"), listed - kListed);

    text += "\n";
    if (t.browser_skip) text += "\n" + notice(lang, "purge_advice_browser");
    if (t.access_denied) text += "\n" + notice(lang, "purge_advice_admin");
    text += "\n" + notice(lang, "purge_advice_retry") + " " + notice(lang, "purge_log_hint");
    if (!log_visible) text += notice(lang, "log_open_hint");
    return text;
}

}  // namespace orvane::app
