// The string table. Texts are kept exactly (two-space runs, flag pairs,
// emoji with variation selectors, the blanks around the tab titles); the
// product name, version, build date, build id and author come from the
// build constants.

#include "Strings.h"

namespace orvane::app {
namespace {

// The closing lines of the longer dialog texts.
std::string signature() {
    // The two leading line breaks let this be appended straight to the last sentence of a dialog
    // body, with a blank line between. Both languages get the same English text, so a caller adds
    // it to the Korean and the English variant alike.
    return "\n\n⚒️ " + APP_NAME + " " + APP_VERSION + "\nQuarled by " + APP_AUTHOR +
           "\nKeep your PC clean. Keep the Quarle burning.";
}

// Fills one map per language and returns both under "ko" and "en". TRANSLATIONS() runs it a single
// time and keeps the result, so the build constants are baked into the texts at that moment and a
// language switch later just picks the other map.
std::map<std::string, StringMap> build() {
    // Being strings, N and V are what make the long sums below compile: two plain literals cannot
    // be added with +, but a literal plus N gives a std::string, and every further literal can be
    // added to that.
    const std::string& N = APP_NAME;
    const std::string& V = APP_VERSION;
    StringMap ko, en;
    // Takes both languages in one call, so a key cannot end up in one map and be missing from the
    // other. The texts come by value and are moved in, because many are temporaries built with +.
    // A key used twice silently replaces its earlier text in both maps.
    auto put = [&](const char* key, std::string k, std::string e) {
        ko[key] = std::move(k);
        en[key] = std::move(e);
    };
    // Header.
    put("title", "⚒️ " + N + "  // CORE DEFENSE ENGINE " + V, "⚒️ " + N + " // CORE DEFENSE ENGINE " + V);
    // Neighbouring literals are joined before any + is applied, so each plus sign marks a place
    // where a constant is inserted. With version V and a build date D both variants read "... · V
    // (Build D) · ...".
    put("subtitle",
        "AI-BASED THREAT VECTOR DETECTOR · " + V + " (Build " + APP_BUILD_DATE +
            ") · 은닉 악성 광고 팝업 · 스케줄러 · 확장프로그램 · 바로가기 실시간 추적 & 자동 박멸",
        "AI-BASED THREAT VECTOR DETECTOR · " + V + " (Build " + APP_BUILD_DATE +
            ") · Hidden Popups · Scheduled Tasks · Extensions · Shortcuts Real-time Purger");
    put("admin_elevated", "🛡️ SYSTEM ELEVATED (최고 권한 100% 탐지)",
        "🛡️ SYSTEM ELEVATED (Max Privilege Active)");
    put("user_mode", "⚠️ USER MODE (권한 제한 - 클릭하여 관리자 실행)",
        "⚠️ USER MODE (Restricted - Click to Elevate)");
    // Each variant names its own language, so the button shows the language in use, not the one a
    // click would switch to.
    put("btn_lang", "🌐 LANG: 🇰🇷 한국어", "🌐 LANG: 🇺🇸 ENGLISH");
    put("quick_guide_label", "⚡ QUICK GUIDE :", "⚡ QUICK GUIDE :");
    // The short pieces are joined into one line by the compiler, and a piece holding a single
    // blank counts. In both languages "━━ ", " " and "[ " together give "━━  [ " with two blanks,
    // so merging or dropping pieces can change the spacing.
    put("quick_guide_steps",
        "[ 1. 'Orvane 원클릭 자동 해결' 클릭 ]  ━━ ⚡ ━━  [ 2. 팝업 광고 URL 복사/붙여넣기 역추적 ]  ━━ "
        "🛡️ "
        "━━ "
        " "
        "[ "
        "3. 1초 만에 "
        "박멸 완료 ]",
        "[ 1. Click 'One-Click Auto Clean' ]  ━━ ⚡ ━━  [ 2. Paste Popup Ad URL to Reverse Trace ]  ━━ "
        "🛡️ "
        "━━ "
        " "
        "[ "
        "3. "
        "Purged in 1s ]");
    put("help_btn", "❖ HELP MANUAL", "❖ HELP MANUAL");

    // Status banner.
    put("status_nominal",
        "⚒️ " + N + " // AI 감시 엔진 작동 준비 완료. ('원클릭 자동 해결' 또는 '광고 URL 역추적'을 누르세요)",
        "⚒️ " + N + " // AI engine ready. Click 'One-Click Clean' or 'Trace Ad URL' to begin.");
    put("status_scanning_auto", "⚒️ " + N + " DIAGNOSING // AI 수색 엔진 작동 중...",
        "⚒️ " + N + " DIAGNOSING // AI scan in progress...");
    put("status_scanning_manual", "🔍 AI SYSTEM SCANNING // 구석구석 정밀 수색 중...",
        "🔍 AI SYSTEM SCANNING // Scanning all sectors...");
    // The braces are the place for the count, which fill() inserts: with 3 the English text reads
    // "Auto-purging 3 threat(s)...". Korean puts the count in front of the product name, and
    // fill() replaces the first pair it meets, so the placeholder must stay ahead of any inserted
    // text that could hold braces.
    put("status_auto_purging", "⚡ AUTO PURGING // {}개 위협 요소 " + N + " 자동 박멸 중...",
        "⚡ AUTO PURGING // Auto-purging {} threat(s)...");
    put("status_purge_complete", "🟢 PURGE COMPLETE // {}개 악성 광고 요소 박멸 완료! 시스템 안전.",
        "🟢 PURGE COMPLETE // {} adware threat(s) neutralized! System secured.");
    put("status_secured", "🟢 SYSTEM SECURED // 감지된 악성 광고 팝업 요소가 없습니다 (100% 안전)",
        "🟢 SYSTEM SECURED // No malicious popup vectors detected (100% Safe)");
    put("status_threat_alert", "🚨 THREAT DETECTED // {}개의 은닉 악성 요인이 발견되었습니다!",
        "🚨 THREAT DETECTED // {} hidden threat(s) discovered!");
    put("status_purging", "⚡ PURGING THREATS // 악성 요소 무력화 중...",
        "⚡ PURGING THREATS // Neutralizing malicious items...");
    put("status_remaining", "⚠️ THREAT REMAINING // {}개 남은 위협 요소 존재",
        "⚠️ THREAT REMAINING // {} threat(s) still remaining");

    // Counters and drives.
    put("lbl_high", "🔴 HIGH: {}", "🔴 HIGH: {}");
    // The placeholder is at the very end of the text. fill() handles that, since taking the rest
    // of a string from its end position yields an empty string.
    put("lbl_warn", "🟡 WARN: {}", "🟡 WARN: {}");
    put("lbl_sectors", "🟢 SECTORS: 11/11 OK", "🟢 SECTORS: 11/11 OK");
    put("lbl_drives", "💾 검사 대상 드라이브 :", "💾 TARGET DRIVE :");
    put("opt_all_drives", "⚡ [전체] 모든 드라이브 (C:, D:, 외장 포함)", "⚡ [ALL] All Drives (C:, D:, External)");
    put("btn_refresh_drives", "🔄 새로고침", "🔄 Refresh");
    put("msg_drives_refreshed", "💾 검사 대상 드라이브 목록이 최신화되었습니다.", "💾 Target drive list refreshed.");

    // Button row.
    put("btn_auto_clean", "⚡ " + N + " 원클릭 빠른 검사 & 자동 치료", "⚡ " + N + " One-Click Scan & Auto Clean");
    put("btn_trace_url", "🔗 팝업 광고 URL 역추적 진단", "🔗 Trace Popup Ad URL");
    put("btn_scan", "🔍 정밀 수색만 수행", "🔍 Scan Only");
    put("btn_clean", "🧹 선택 항목 치료", "🧹 Purge Selected");
    // The key tells the current state and the text tells where a click leads: while expert mode is
    // on, the button offers simple mode. The expert-off label below is also quoted word for word
    // by the log_open_hint notice, so the two must be changed together.
    put("btn_expert_on", "🟢 초간단 모드로 전환", "🟢 Switch to Simple Mode");
    put("btn_expert_off", "⚙️ HUD 전문가 모드", "⚙️ HUD Expert Mode");
    put("btn_backup", "📁 백업 저장소 열기", "📁 Open Archive");
    put("btn_restore", "⟲ 되돌리기", "⟲ Undo");
    put("btn_update", "🌐 DB & 백신 업데이트", "🌐 Check Updates");

    // Footer.
    const std::string footer = "🟢 CORE ENGINE " + V + " [" + APP_BUILD_ID + "] · DEFENSE SHIELD ACTIVE";
    // One string serves both languages, so a language switch leaves this line as it is. put()
    // takes its arguments by value, so passing the same string twice makes two separate copies.
    put("footer_status", footer, footer);
    put("footer_author", "⚒️ " + N + " · Quarled by " + APP_AUTHOR, "⚒️ " + N + " · Quarled by " + APP_AUTHOR);

    // Columns and tabs.
    put("col_risk", "🚨 RISK LEVEL", "🚨 RISK LEVEL");
    put("col_cat", "🏷️ CATEGORY", "🏷️ CATEGORY");
    put("col_name", "📌 TARGET THREAT NAME", "📌 TARGET THREAT NAME");
    put("col_reason", "💡 DIAGNOSIS REASON", "💡 DIAGNOSIS REASON");
    put("col_path", "📂 SYSTEM PATH", "📂 SYSTEM PATH");
    put("tab_inspector", " 🔍 DETAILED INSPECTOR (세부 인자 분석) ", " 🔍 DETAILED INSPECTOR ");
    put("tab_log", " 📜 LIVE TELEMETRY LOG (실시간 로그) ", " 📜 LIVE TELEMETRY LOG ");

    // Rows and risk labels.
    put("safe_row_name", "시스템 상태 최상", "System Health Optimal");
    put("safe_row_reason", "은닉 악성 스케줄러, 확장 프로그램 및 변조 레지스트리가 존재하지 않습니다.",
        "No hidden adware tasks, extensions or registry mutations present.");
    // The bracketed marks [HIGH], [MED] and [SAFE] are the same in both languages and just the
    // word after them is translated, so a row's level can be recognised whichever language is on.
    put("risk_high", "🔴 [HIGH] 위험", "🔴 [HIGH] DANGER");
    put("risk_med", "🟡 [MED] 주의", "🟡 [MED] WARN");
    put("risk_safe", "🟢 [SAFE] 정상", "🟢 [SAFE] NORMAL");

    // Dialogs.
    put("dlg_update_title", "⚒️ " + N + " DB & 백신 업데이트", "⚒️ " + N + " DB & App Update");
    put("dlg_help_title", "⚒️ " + N + " " + V + " HELP MANUAL", "⚒️ " + N + " " + V + " HELP MANUAL");
    // The body quotes button labels such as [📁 Open Archive] as plain text instead of reading them
    // from the table. Renaming a button therefore has to be repeated here, in both languages, and
    // in the completion messages further down.
    put("dlg_help_body",
        "⚒️ " + N + " " + V + " 초간단 사용 안내\n\n1. " + N +
            " 원클릭 빠른 검사 & 자동 치료:\n   - 메인의 [⚡ 원클릭 빠른 검사 & 자동 치료] 버튼을 누르면 스케줄러, "
            "레지스트리, "
            "웨일/크롬 확장프로그램, 바로가기, 프로세스를 1초 만에 수색하고 악성 요소를 자동 박멸합니다.\n\n2. 🔗 팝업 "
            "광고 URL "
            "역추적 진단 (신규 기능):\n   - 웨일/크롬 브라우저에서 내 의지와 상관없이 뜬 광고 페이지의 주소(URL)를 "
            "복사하여 "
            "붙여넣으면, 해당 광고를 백그라운드에서 강제 실행시킨 스케줄러/확장프로그램/스크립트를 정밀 색출하여 즉시 "
            "박멸합니다.\n\n3. 관리자 권한 승인:\n   - 시스템 하이브 레지스트리 및 스케줄러 삭제를 위해 최고 권한이 "
            "권장됩니다. 오른쪽 상단 뱃지를 클릭하여 관리자 권한으로 즉시 재실행 가능합니다.\n\n4. 백업 및 안전 "
            "복구:\n   - "
            "치료된 모든 항목은 [📁 백업 저장소 열기]에 복구용 백업으로 자동 기록됩니다." +
            signature(),
        "⚒️ " + N + " Quick Guide (" + V + ")\n\n1. " + N +
            " One-Click Scan & Auto Clean:\n   - Click [⚡ One-Click Scan & Auto Clean] to scan tasks, registry, "
            "extensions, shortcuts, and processes in 1s and automatically purge all threats.\n\n2. 🔗 Trace Popup Ad "
            "URL (New Feature):\n   - Copy and paste any unwanted popup URL from Whale/Chrome to immediately track "
            "down the origin scheduled task, extension, or script and purge it.\n\n3. Admin Elevation:\n   - Max "
            "administrator elevation is recommended to purge HKLM registry and tasks. Click the top-right status "
            "badge anytime to relaunch as Admin.\n\n4. Backup & Quarantine Archive:\n   - All purged items are "
            "automatically backed up in [📁 Open Archive]." +
            signature());
    put("dlg_auto_complete_title", "⚒️ " + N + " 원클릭 해결 완료", "⚒️ " + N + " One-Click Repair Complete");
    // Holds one count placeholder, filled when the message is shown, while the product name and
    // the signature are already in place from the build.
    put("dlg_auto_complete_msg",
        "🎉 " + N +
            " AI 자동 치료가 완벽하게 완료되었습니다!\n\n· 무력화 및 삭제된 악성 요소: 총 {}개\n· 복구용 데이터가 [📁 "
            "백업 "
            "저장소]에 안전하게 보관되었습니다.\n\n이제 방해받지 않고 쾌적하게 PC를 사용하실 수 있습니다." +
            signature(),
        "🎉 " + N +
            " AI Auto Clean successfully completed!\n\n· Total Neutralized Threats: {} item(s)\n· Recovery backup "
            "saved in [📁 Open Archive].\n\nYour system is now clean and secure." +
            signature());
    put("dlg_sys_safe_title", "⚒️ " + N + " SYSTEM STATUS", "⚒️ " + N + " SYSTEM STATUS");
    put("dlg_sys_safe_msg",
        "🛡️ 시스템이 안전합니다!\n감지된 은닉 악성 광고 요인, 확장 프로그램 및 "
        "스케줄러가 "
        "없습니다." +
            signature(),
        "🛡️ System is secure!\nNo malicious popups or hidden tasks detected." + signature());
    // Just the count varies. The six bullets are fixed and describe the kinds of removal a purge
    // can perform, so they appear in full even when the selection is a single shortcut. A new kind
    // of removal needs its own bullet in both languages.
    put("dlg_purge_confirm_selected",
        "선택한 {}개 악성 요소를 즉시 박멸 및 치료하시겠습니까?\n\n· 변조된 스케줄러 삭제\n· 악성 확장 프로그램 "
        "격리\n· "
        "레지스트리 상주 항목 제거\n· 바로가기 변조 인자 원상 복원\n· 백그라운드 악성 프로세스 종료\n· 변조된 프록시 "
        "설정 "
        "해제 및 hosts 파일 변조 줄 제거",
        "Purge selected {} malicious item(s) now?\n\n· Delete mutated tasks\n· Quarantine adware extensions\n· Remove "
        "registry startup keys\n· Restore shortcut arguments\n· Terminate adware processes\n· Turn off hijacked proxy "
        "settings and remove hijacked hosts lines");
    put("dlg_browser_open_title", "⚒️ " + N + " 브라우저 실행 중", "⚒️ " + N + " Browser Running");
    // Speaks of "the folder below" but has no placeholder, so the caller must add the profile path
    // after this text. It also makes two promises the purge workflow has to keep: the browser is
    // asked to close and is not killed, and answering No skips that browser's items.
    put("dlg_browser_open_msg",
        "아래 폴더의 프로필을 브라우저가 사용 중입니다. 실행 중인 브라우저는 종료할 때 정리한 내용을 "
        "되돌립니다.\n\n지금 브라우저를 닫을까요? 창의 닫기 단추를 누른 것처럼 닫기를 요청하며, 강제로 끝내지 "
        "않습니다.\n'아니요'를 누르면 이 브라우저의 항목은 건너뜁니다.",
        "A browser is using the profile in the folder below. A running browser undoes the purge when it "
        "quits.\n\nClose the browser now? It is asked to close as its close button would; it is never "
        "killed.\nChoose No to skip this browser's items.");
    put("status_closing_browsers", "⏳ 브라우저가 닫히기를 기다리는 중...", "⏳ Waiting for the browser to close...");
    // Ends in a colon because the names of what was skipped are meant to follow it.
    put("dlg_browser_still_open",
        "브라우저가 닫히지 않아 이 브라우저의 항목은 건너뜁니다:", "The browser did not close; its items are skipped:");
    put("dlg_purge_done_title", "⚒️ " + N + " 치료 완료", "⚒️ " + N + " Purge Complete");
    put("dlg_purge_done_msg",
        "🎉 총 {}개 위협 요소가 완벽하게 무력화/삭제 되었습니다!\n\n상세 내역은 [📁 백업 저장소 열기]를 통해 언제든지 "
        "백업 "
        "로그로 확인하실 수 있습니다." +
            signature(),
        "🎉 Total {} threat(s) successfully neutralized/purged!\n\nYou can review logs anytime via [📁 Open Archive]." +
            signature());

    // Trace dialog.
    put("trace_dialog_title", "🔗 " + N + " // 팝업 광고 URL 역추적 정밀 진단",
        "🔗 " + N + " // Adware Popup URL Origin Tracer");
    put("trace_dialog_desc",
        "의도치 않게 브라우저에 팝업된 광고 URL을 붙여넣으세요. 시스템 전체를 역추적하여 원인을 색출합니다.",
        "Paste the unexpected popup URL from your browser. Orvane will reverse-trace the origin task, extension, or "
        "script.");
    put("trace_btn_run", "🔍 시스템 전체 역추적 진단 시작", "🔍 Run System Reverse Trace");
    put("trace_btn_clean", "🧹 적발된 원인 항목 즉시 박멸", "🧹 Purge Traced Threats Now");
    put("trace_status_ready", "URL을 입력하고 [진단 시작]을 누르세요.",
        "Enter the popup URL and click 'Run System Reverse Trace'.");
    put("trace_status_running", "🔗 시스템 전체(스케줄러, 확장프로그램, 레지스트리, 스크립트) 역추적 중...",
        "🔗 Reverse-tracing all tasks, browser extensions, registry, and scripts...");
    // Used when the trace has hits, with their number in the placeholder. The entry after it
    // covers a result of zero and has no placeholder.
    put("trace_status_done_found", "🚨 역추적 성공! 총 {}개의 원인 제공 요인이 적발되었습니다.",
        "🚨 Trace successful! Found {} root threat vectors.");
    put("trace_status_done_clean",
        "🟢 역추적 완료: 해당 URL을 직접 호출하는 상주 요인이 발견되지 않았습니다.",
        "🟢 Trace complete: No persistent tasks/extensions found for this URL.");
    put("trace_msg_empty_url", "진단할 광고 URL을 입력해 주세요.", "Please enter or paste the ad URL to diagnose.");
    // The "ko" entry is required, not just one of two languages: tr() falls back to it for an
    // unknown language and uses the result without a further check.
    return {{"ko", ko}, {"en", en}};
}

}  // namespace

const std::map<std::string, StringMap>& TRANSLATIONS() {
    // A local static is built on the first call, and the language guarantees that this happens
    // once even when two threads arrive together. Afterwards the table is just read, and the
    // returned reference stays valid until the program shuts down.
    static const std::map<std::string, StringMap> table = build();
    return table;
}

// Looks a text up with two separate fallbacks. An unknown language uses Korean, so tr("fr",
// "btn_scan") gives the Korean label. An unknown key gives the key itself, so a misspelt key shows
// up on screen instead of a blank or an exception.
std::string tr(const std::string& lang, const std::string& key) {
    const auto& table = TRANSLATIONS();
    auto it = table.find(lang);
    // This second search must succeed, because the next line dereferences the iterator without
    // testing it. It does as long as build() returns a "ko" entry.
    if (it == table.end()) it = table.find("ko");
    auto text = it->second.find(key);
    return text == it->second.end() ? key : text->second;
}

// A second table with the same shape but its own key space. tr() does not search it and notice()
// does not search the other one: tr("ko", "box_ok") returns "box_ok", not the label.
const std::map<std::string, StringMap>& NOTICES() {
    // The lambda is called on the spot, so the whole filling belongs to the static's
    // initialisation and runs once, on the first call.
    static const std::map<std::string, StringMap> table = [] {
        StringMap ko, en;
        auto put = [&](const char* key, std::string k, std::string e) {
            ko[key] = std::move(k);
            en[key] = std::move(e);
        };
        put("box_ok", "확인", "OK");
        put("box_yes", "예", "Yes");
        put("box_no", "아니요", "No");
        // A purge's result when not every item is done, built from its
        // per-item outcome (the counts, what is left and why, and advice
        // that names the real cause).
        put("purge_left_head", "⚠️ 선택한 {}개 항목 중 {}개가 아직 시스템에 남아 있습니다.",
            "⚠️ Of the {} selected item(s), {} are still on the system.");
        put("purge_count_removed", "· 제거됨: {}개", "· Removed: {}");
        // Items that had vanished before the purge reached them count as done, so they are not
        // part of the "still on the system" number in the headline. Skipped and failed items are
        // the ones that remain.
        put("purge_count_gone", "· 이미 없음 (완료로 셈): {}개", "· Already gone (counted as done): {}");
        put("purge_count_skipped", "· 건너뜀: {}개", "· Skipped: {}");
        put("purge_count_failed", "· 실패: {}개", "· Failed: {}");
        put("purge_left_list", "남은 항목:", "Still there:");
        // Closes a shortened list. The count is what was not listed: with 12 items left and 5 of
        // them shown, it is filled with 7.
        put("purge_more", "· … 외 {}개", "· … and {} more");
        put("purge_advice_browser",
            "🌐 브라우저가 실행 중이라 건너뛴 항목이 있습니다. 브라우저를 모두 닫은 뒤 남은 항목을 다시 치료하세요.",
            "🌐 Some items were skipped because a browser is running. Close every browser window, then purge the "
            "remaining items again.");
        put("purge_advice_admin",
            "🛡️ 권한이 없어 거부된 항목이 있습니다.\n"
            "오른쪽 위의 권한 표시를 눌러 관리자 권한으로 다시 실행한 뒤 검사하고 치료하세요.",
            "🛡️ Some items were refused for lack of rights.\n"
            "Click the status badge at the top right to relaunch as administrator, then scan and purge again.");
        put("purge_advice_retry", "남은 항목은 표에 그대로 있습니다. 골라서 다시 치료할 수 있습니다.",
            "The remaining items stay in the table; select them to purge again.");
        put("purge_log_hint", "자세한 내역은 [📜 실시간 로그]에 있습니다.", "Details are in the live log.");
        // Starts with a blank so that it can follow another sentence on the same line, such as
        // purge_log_hint. It fits just while the log is hidden, which is when the button it names
        // carries this label.
        put("log_open_hint", " ([⚙️ HUD 전문가 모드]를 누르면 로그가 보입니다.)",
            " (Click [⚙️ HUD Expert Mode] to show the log.)");
        // "Of them" refers to a total given earlier, so this line needs a message with that total
        // before it and cannot stand alone.
        put("purge_gone_note", "ℹ️ 그중 {}개는 검사 뒤 이미 사라져 있어 완료로 셈했습니다.",
            "ℹ️ {} of them were already gone after the scan and count as done.");
        // Fits one case: every chosen item was already gone. It states that no backup or restore
        // point was made, so it must not be used once even one item was really removed.
        put("purge_all_gone",
            "✅ {}개 항목은 검사 뒤 이미 시스템에서 사라져 있었습니다.\n\n바꾼 것이 없어 백업과 복원 지점은 "
            "만들지 않았습니다.",
            "✅ The {} item(s) were already gone from the system after the scan.\n\nNothing was changed, so no "
            "backup or restore point was made.");
        // In this note and the two after it the placeholder stands for a reason in words. fill()
        // accepts a number and nothing else, so these texts need a different substitution.
        put("note_failed", "⛔ 실패: {}", "⛔ Failed: {}");
        put("note_skipped", "⏸️ 건너뜀: {}", "⏸️ Skipped: {}");
        put("note_skipped_browser", "⏸️ 건너뜀 — 브라우저를 닫은 뒤 다시 치료하세요 ({})",
            "⏸️ Skipped — close the browser and purge again ({})");
        // Ends in a colon and a blank, and the error text is appended directly. trace_failed works
        // the same way.
        put("run_failed",
            "⚠️ 검사 중 오류로 중단되었습니다: ", "⚠️ The run stopped with an error: ");
        put("trace_duplicates", "🔗 [역추적] {}개는 같은 파일을 다른 폴더 이름으로 다시 찾은 것이라 한 번만 셉니다.",
            "🔗 [Trace] {} hit(s) were the same file reached through another folder name and count once.");
        put("trace_failed", "⚠️ 역추적 중 오류: ", "⚠️ Trace failed: ");
        put("trace_chain_col_where", "브라우저 - 프로필", "Browser - profile");
        put("trace_chain_col_path", "🧭 방문 기록 경로 (시작 → 광고 주소)",
            "🧭 History path (start → ad address)");
        put("trace_chain_col_evidence", "가리키는 원인 항목", "Findings it points at");
        put("trace_chain_no_evidence", "(원인 항목 없음)", "(no finding)");
        put("archive_title", "📁 백업 저장소", "📁 Archive");
        put("restore_title", "⟲ 복원 지점", "⟲ Restore Points");
        put("restore_intro",
            "정리할 때마다 제거한 항목을 되살릴 수 있도록 복원 지점이 저장됩니다. "
            "되살릴 항목을 골라 [선택 항목 복원]을 누르세요. "
            "원래 자리에 이미 다른 것이 있으면 덮어쓰지 않고 그대로 둡니다.",
            "Every purge saves a restore point so that what it removed can be put back. "
            "Tick the items to put back and click [Restore Selected]. "
            "Nothing that is now in an item's place is overwritten.");
        // When findings appeared (the inspector, the log, the results' menu).
        put("appeared_file_created", "파일 생성", "file created");
        put("appeared_file_changed", "파일 수정", "file last written");
        // Windows keeps a last-write time for a registry key, not for its single values. The text
        // therefore names the key: the time may come from a change to a neighbouring value.
        put("appeared_key_written", "레지스트리 키 변경", "registry key last written");
        put("appeared_task_registered", "작업 등록일", "task registration date");
        put("appeared_extension_installed", "확장 프로그램 설치", "extension installed");
        put("appeared_permission_granted", "알림 권한 허용", "notification permission granted");
        // The number comes first in Korean and last in English. A placeholder allows this, where
        // joining a prefix and a number in code would force one word order on both languages.
        // Incident numbers start at 1, as 0 means that a finding belongs to none.
        put("incident_number", "{}번 사건 (함께 나타난 항목 묶음)", "incident {} (findings that appeared together)");
        put("incident_log", "🧩 [사건 {}]", "🧩 [Incident {}]");
        put("incident_count", "항목 {}개", "{} findings");
        put("incident_first", "처음:", "first:");
        put("incident_installer", "직전에 받은 설치 파일:", "installer written just before:");
        put("sort_by_time", "나타난 시각 순으로 정렬", "Sort by time of appearance");
        put("sort_by_scan", "검사 순서로 정렬", "Sort in scan order");
        put("restore_col_item", "항목", "Item");
        put("restore_col_category", "종류", "Category");
        put("restore_col_state", "상태", "State");
        put("restore_state_removed", "제거됨", "Removed");
        put("restore_state_restored", "복원됨", "Restored");
        // Marks an item the purge left in place, so there is nothing to put back. It differs from
        // restore_state_not_restorable, where the item cannot be brought back. One more state,
        // restore_state_pending, is set further down in this table.
        put("restore_state_kept", "제거 안 됨", "Not removed");
        put("restore_state_not_restorable", "복원 불가", "Cannot be restored");
        put("restore_state_gone", "이미 없음", "Already gone");
        // What a purge does to the kinds of finding that are no plain removal,
        // shown in the inspector ("purge_note_" + the category).
        put("purge_note_Browser Setting",
            "브라우저를 닫은 상태에서 바뀐 시작 페이지/시작 시 열리는 페이지/기본 검색 엔진 값을 그 보호 값(MAC)과 "
            "함께 "
            "지웁니다. 브라우저는 기본값으로 돌아가며 설정 초기화 경고는 나오지 않습니다. 확장 프로그램이 바꾼 설정은 "
            "그 확장 프로그램과 함께 정리합니다. '알 수 없는' 항목은 원클릭 치료에서 제외되니 직접 확인 후 선택하세요. "
            "복원하면 값과 MAC을 되돌립니다.",
            "With the browser closed, removes the changed start page, start-up pages or default search engine together "
            "with its protecting MAC: the browser falls back to its default without a settings-reset warning. A "
            "setting an extension overrides goes with that extension. 'Unknown' items are left out of the one-click "
            "clean: check them and select them yourself. A restore puts value and MAC back.");
        // The part after "purge_note_" is the finding's category, blank and capitals included, and
        // must match it exactly. For a category without a note notice() returns the whole key, so
        // a caller has to recognise that instead of showing it. Start=4 is the Windows value for a
        // disabled service.
        put("purge_note_System Service",
            "서비스의 시작 유형을 '사용 안 함'(Start=4)으로 바꾸고 실행 중이면 중지합니다. 실행 파일이 사용자 쓰기 "
            "가능 "
            "폴더에 있으면 격리합니다. 복원하면 원래 시작 유형과 파일로 되돌립니다.",
            "Sets the service's start type to Disabled (Start=4) and stops it if it runs; its program is quarantined "
            "when it lies in a folder any user can write. A restore puts the start type and the file back.");
        put("purge_note_Image Hijack",
            "프로그램 실행을 가로채는 값(Debugger 또는 MonitorProcess)을 삭제합니다. 복원하면 값을 되돌립니다.",
            "Deletes the value that hijacks the program's start (Debugger or MonitorProcess). A restore puts it back.");
        // The two cases differ for a reason. Windows needs the machine-wide Shell and Userinit
        // values to log a user on, so those are reset and not deleted. A value in the user's key
        // merely overrides the machine's, so deleting it brings the default back.
        put("purge_note_Winlogon Hijack",
            "Winlogon 값을 Windows 기본값(explorer.exe, userinit.exe)으로 되돌리고, 사용자 키의 값은 삭제합니다. "
            "복원하면 이전 값을 되돌립니다.",
            "Resets the Winlogon value to the Windows default (explorer.exe, userinit.exe); a value in the user's key "
            "is "
            "deleted. A restore puts the old value back.");
        put("purge_note_AppInit DLL", "AppInit_DLLs 목록을 비웁니다. 복원하면 목록을 되돌립니다.",
            "Empties the AppInit_DLLs list. A restore puts the list back.");
        put("purge_note_WMI Subscription",
            "오프라인 검사에서는 WMI 저장소를 고칠 수 없어 보고만 합니다. Windows를 실행한 상태에서 제거하세요.",
            "Reported only: an offline scan cannot change the WMI repository. Remove it with Windows running.");
        put("unpack_title", "⚠️ 압축을 먼저 푸세요", "⚠️ Unpack first");
        // Ends with "Running from: " so that the program's folder can be appended. The doubled
        // backslash in the source shows as a single one, C:\Orvane.
        put("unpack_body",
            "zip 파일 안에서 바로 실행되었습니다. Windows는 이 프로그램을 임시 폴더에서 실행하며, 그 폴더를 백업과 "
            "함께 언제든 지울 수 있습니다.\n\nzip 파일을 먼저 풀고 (예: C:\\Orvane) 그 폴더의 orvane.exe를 "
            "실행하세요. 여기서는 검사만 할 수 있고 정리와 복원은 하지 않습니다.\n\n지금 위치: ",
            "The program was started from inside the zip file. Windows runs it from a temporary folder that it may "
            "delete at any time, backups included.\n\nUnpack the zip first (for example into C:\\Orvane) and start "
            "orvane.exe from there. Here it can scan, but it will not purge or restore.\n\nRunning from: ");
        put("restore_state_pending", "확인 필요", "Unconfirmed");
        put("restore_none", "아직 복원 지점이 없습니다.", "There are no restore points yet.");
        put("restore_button", "⟲ 선택 항목 복원", "⟲ Restore Selected");
        put("restore_close", "닫기", "Close");
        put("restore_nothing_chosen", "복원할 항목을 먼저 선택하세요.", "Tick the items to restore first.");
        put("restore_running", "선택한 항목을 복원하는 중입니다...", "Restoring the chosen items...");
        put("restore_done", "{}개 항목을 복원했습니다.", "{} item(s) restored.");
        // The two marks stay Korean in the English text as well, because the reader has to find
        // log lines that carry exactly these marks. Translating them here alone would send the
        // reader looking for something the log does not contain.
        put("restore_left", "일부 항목은 복원하지 못했습니다. 이유는 [📜 실시간 로그]의 [충돌]·[실패] 줄에 있습니다.",
            "Some items were not restored; the reasons are in the live log (lines marked [충돌] or [실패]).");
        // Ends with two line breaks so that the folder path, appended by the caller, stands in its
        // own paragraph and is easy to copy.
        put("archive_path",
            "이 시스템에는 폴더를 열 파일 관리자가 없습니다. 백업과 격리 파일은 이 폴더에 있습니다:\n\n",
            "No file manager can open the folder on this system. Backups and quarantined files are in this "
            "folder:\n\n");
        // The type is written out because the lambda's return type is deduced from this statement,
        // and a bare brace list has no type to deduce.
        return std::map<std::string, StringMap>{{"ko", ko}, {"en", en}};
    }();
    return table;
}

// Same lookup and fallbacks as tr(), but on the notices: an unknown language gives Korean, an
// unknown key gives the key.
std::string notice(const std::string& lang, const std::string& key) {
    const auto& table = NOTICES();
    auto it = table.find(lang);
    if (it == table.end()) it = table.find("ko");
    auto text = it->second.find(key);
    return text == it->second.end() ? key : text->second;
}

// Replaces the first placeholder and leaves later ones, so a text with two is filled by two calls
// in order. For purge_left_head, 5 and then 2 give "Of the 5 selected item(s), 2 are still on the
// system." Each language must therefore keep its placeholders in the same order.
std::string fill(const std::string& text, long long count) {
    const auto at = text.find("{}");
    // A text without a placeholder comes back unchanged, which includes a bare key returned by
    // tr() or notice() for an unknown entry.
    if (at == std::string::npos) return text;
    // The position counts bytes, not characters. That works in UTF-8 text with Korean and emoji,
    // because a brace byte cannot occur inside a multi-byte character, so the cut does not split
    // one. The 2 skips the pair of braces.
    return text.substr(0, at) + std::to_string(count) + text.substr(at + 2);
}

}  // namespace orvane::app
