// The scan, one-click and purge workflows and the inspector. Scans run on
// detached workers that reach the window only through posted steps; an
// error escaping the engine on a worker is posted too, so the window never
// stays with its working buttons disabled.

#include "QuesselApp.h"
#include "RowTags.h"
#include "Strings.h"

#include <QBrush>
#include <QColor>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <thread>

namespace orvane::app {
namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

void QuesselApp::beep() {
    try {
        platform_->beep();
    } catch (...) {
        // The sound is a nicety; its failure changes nothing.
    }
}

void QuesselApp::set_purge_armed(bool armed) {
    if (armed) {
        btn_clean->setEnabled(true);
        btn_clean->setStyleSheet(q("QPushButton { color: #ffffff; background: " + accent_pink +
                                   "; border: none; padding: 9px 14px; }"
                                   "QPushButton:pressed { color: #ffffff; background: " +
                                   accent_pink + "; }"));
    } else {
        btn_clean->setEnabled(false);
        btn_clean->setStyleSheet(
            q("QPushButton { color: #94a3b8; background: #172235; border: 1px solid #94a3b8;"
              " padding: 9px 14px; }"
              "QPushButton:pressed { color: #ffffff; background: " +
              accent_pink +
              "; }"
              "QPushButton:disabled { color: #475569; }"));
    }
}

void QuesselApp::add_row(const std::string& id, const std::vector<std::string>& cells, const std::string& tag) {
    auto* row = new QTreeWidgetItem(tree);
    for (int c = 0; c < 5; ++c) row->setText(c, q(cells[static_cast<std::size_t>(c)]));
    row->setData(0, Qt::UserRole, q(id));
    row->setTextAlignment(0, Qt::AlignCenter);
    paint_row(row, tag, 5);
}

void QuesselApp::add_summary_row(SummaryRow kind, int cleaned_count) {
    static int next_id = 0;
    const std::string id = "summary_" + std::to_string(++next_id);  // matches no finding
    if (kind == SummaryRow::Purged) {
        add_row(id,
                {tr("risk_safe"), "Auto Purged", fill(tr("status_purge_complete"), cleaned_count),
                 "모든 위협 요소가 백업 후 안전하게 제거되었습니다.", scanner->backup_dir()},
                "safe_item");
    } else {
        add_row(id, {tr("risk_safe"), "System Check", tr("safe_row_name"), tr("safe_row_reason"), "C:\\Windows"},
                "safe_item");
    }
}

void QuesselApp::begin_run(bool one_click) {
    btn_auto_clean->setEnabled(false);
    btn_scan->setEnabled(false);
    btn_clean->setEnabled(false);  // its colours stay
    progress_bar->setValue(0);
    set_hero_status(tr(one_click ? "status_scanning_auto" : "status_scanning_manual"), "cyan");
    tree->clear();
    detected_threats.clear();
    update_counters();
}

void QuesselApp::start_scan_thread() {
    begin_run(false);
    const DriveList drives = get_selected_drives();
    std::thread([this, engine = scanner, link = link_, drives] {
        try {
            ThreatList threats = engine->scan_all(drives, [this, link](int pct, const std::string& msg) {
                post_through(link, [this, pct, msg] { _update_progress_ui(pct, msg); });
            });
            auto shared = std::make_shared<ThreatList>(std::move(threats));
            post_through(link, [this, shared] {
                detected_threats = std::move(*shared);
                _scan_finished();
            });
        } catch (const std::exception& e) {
            const std::string error = e.what();
            post_through(link, [this, error] { _run_failed(error); });
        }
    }).detach();
}

void QuesselApp::start_one_click_auto_task() {
    begin_run(true);
    const DriveList drives = get_selected_drives();
    std::thread([this, engine = scanner, link = link_, drives] {
        try {
            ThreatList threats = engine->scan_all(drives, [this, link](int pct, const std::string& msg) {
                post_through(link, [this, pct, msg] { _update_progress_ui(pct, msg); });
            });
            if (threats.empty()) {
                post_through(link, [this] { _one_click_completed(0, 0); });
                return;
            }
            auto shared = std::make_shared<ThreatList>(threats);
            post_through(link, [this, shared] {
                detected_threats = *shared;
                set_hero_status(fill(tr("status_auto_purging"), static_cast<long long>(shared->size())), "yellow");
            });
            const int cleaned = engine->clean_threats(threats).first;
            const std::size_t found = threats.size();
            post_through(link, [this, cleaned, found] {
                detected_threats.clear();
                _one_click_completed(cleaned, found);
            });
        } catch (const std::exception& e) {
            const std::string error = e.what();
            post_through(link, [this, error] { _run_failed(error); });
        }
    }).detach();
}

void QuesselApp::_update_progress_ui(int pct, const std::string& msg) {
    progress_bar->setValue(pct);
    const std::string prefix = current_lang == "en" ? "Scanning" : "진단 중";
    hero_status_lbl->setText(q("🔍 " + prefix + " (" + std::to_string(pct) + "%) // " + msg));
}

void QuesselApp::_populate_threats_in_tree() {
    tree->clear();
    for (const auto& t : detected_threats) {
        const bool high = t.risk_level == "High";
        add_row(t.item_id, {tr(high ? "risk_high" : "risk_med"), t.category, t.name, t.reason, t.location},
                high ? "high_risk" : "medium_risk");
    }
}

void QuesselApp::_scan_finished() {
    btn_auto_clean->setEnabled(true);
    btn_scan->setEnabled(true);
    const auto count = static_cast<long long>(detected_threats.size());
    update_counters();
    beep();
    if (count > 0) {
        set_hero_status(fill(tr("status_threat_alert"), count), "magenta");
        set_purge_armed(true);
        _populate_threats_in_tree();
    } else {
        set_hero_status(tr("status_secured"), "green");
        set_purge_armed(false);
        add_summary_row(SummaryRow::Clean, 0);
    }
}

void QuesselApp::_one_click_completed(int cleaned_count, std::size_t found_count) {
    btn_auto_clean->setEnabled(true);
    btn_scan->setEnabled(true);
    set_purge_armed(false);
    progress_bar->setValue(100);
    beep();
    update_counters();
    if (cleaned_count > 0) {
        set_hero_status(fill(tr("status_purge_complete"), cleaned_count), "green");
        add_summary_row(SummaryRow::Purged, cleaned_count);
        show_box(BoxKind::Information, tr("dlg_auto_complete_title"), fill(tr("dlg_auto_complete_msg"), cleaned_count));
    } else if (found_count > 0) {
        // Findings were there but none could be removed: say so instead of
        // calling the system clean.
        set_hero_status(fill(tr("status_remaining"), static_cast<long long>(found_count)), "yellow");
        show_box(
            BoxKind::Warning, tr("dlg_auto_complete_title"),
            current_lang == "en"
                ? std::to_string(found_count) +
                      " threat(s) were found but none could be removed. Run the scan again as administrator "
                      "and purge them from the list."
                : std::to_string(found_count) +
                      "개의 위협 요소를 발견했지만 하나도 제거하지 못했습니다. 관리자 권한으로 다시 검사한 뒤 목록에서 "
                      "치료하세요.");
    } else {
        set_hero_status(tr("status_secured"), "green");
        add_summary_row(SummaryRow::Clean, 0);
        show_box(BoxKind::Information, tr("dlg_sys_safe_title"), tr("dlg_sys_safe_msg"));
    }
}

void QuesselApp::_run_failed(const std::string& error) {
    btn_auto_clean->setEnabled(true);
    btn_scan->setEnabled(true);
    set_purge_armed(!detected_threats.empty());
    if (!detected_threats.empty()) _populate_threats_in_tree();
    const std::string text = (current_lang == "en" ? "⚠️ The run stopped with an error: "
                                                   : "⚠️ 검사 중 오류로 중단되었습니다: ") +
                             error;
    set_hero_status(text, "yellow");
    log_msg(text);
    show_box(BoxKind::Warning, "⚒️ " + APP_NAME, text);
}

void QuesselApp::clean_selected_threats() {
    std::vector<std::string> selected;
    for (QTreeWidgetItem* row : tree->selectedItems())
        selected.push_back(row->data(0, Qt::UserRole).toString().toStdString());
    ThreatList targets;
    for (const auto& t : detected_threats)
        if (selected.empty() || std::find(selected.begin(), selected.end(), t.item_id) != selected.end())
            targets.push_back(t);
    if (targets.empty()) return;
    if (!ask(tr("dlg_purge_done_title"),
             fill(tr("dlg_purge_confirm_selected"), static_cast<long long>(targets.size()))))
        return;
    set_hero_status(tr("status_purging"), "yellow");
    const int count = scanner->clean_threats(targets).first;

    std::vector<std::string> gone;
    for (const auto& t : targets) gone.push_back(t.item_id);
    detected_threats.erase(std::remove_if(detected_threats.begin(), detected_threats.end(),
                                          [&](const ThreatItem& t) {
                                              return std::find(gone.begin(), gone.end(), t.item_id) != gone.end();
                                          }),
                           detected_threats.end());
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) {
        const std::string id = tree->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString();
        if (std::find(gone.begin(), gone.end(), id) != gone.end()) delete tree->takeTopLevelItem(i);
    }
    update_counters();
    beep();
    show_box(BoxKind::Information, tr("dlg_purge_done_title"), fill(tr("dlg_purge_done_msg"), count));
    if (detected_threats.empty()) {
        set_hero_status(tr("status_secured"), "green");
        set_purge_armed(false);
    } else {
        set_hero_status(fill(tr("status_remaining"), static_cast<long long>(detected_threats.size())), "yellow");
        set_purge_armed(true);
    }
}

void QuesselApp::on_tree_select() {
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < tree->topLevelItemCount() && !first; ++i)
        if (tree->topLevelItem(i)->isSelected()) first = tree->topLevelItem(i);
    if (!first) return;
    const std::string id = first->data(0, Qt::UserRole).toString().toStdString();
    for (const auto& t : detected_threats) {
        if (t.item_id != id) continue;
        std::string report = "== [ " + APP_NAME + " CYBER THREAT DIAGNOSTIC REPORT ] " + std::string(25, '=') + "\n";
        report += "📌 Target Name  : " + t.name + "\n";
        report += "🏷️ Category     : " + t.category + "\n";
        report += "🚨 Risk Level   : " + t.risk_level + "\n";
        report += "💡 Reason       : " + t.reason + "\n";
        report += "📂 Target Path  : " + t.location + "\n";
        report += "💻 Command Line : " + t.command + "\n";
        report += std::string(68, '=') + "\n";
        report += "🔎 Raw Payload:\n";
        report += t.raw_data.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        detail_text->setPlainText(q(report));
        return;
    }
}

}  // namespace orvane::app
