// The scan, one-click and purge workflows and the inspector. Scans run on
// detached workers that reach the window only through posted steps; an
// error escaping the engine on a worker is posted too, so the window never
// stays with its working buttons disabled.

#include "PurgeReport.h"
#include "QuesselApp.h"
#include "RowTags.h"
#include "Strings.h"
#include "Theme.h"
#include "detectors/BrowserInUse.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace orvane::app {
void QuesselApp::beep() {
    try {
        platform_->beep();
    } catch (...) {
        // The sound is a nicety; its failure changes nothing.
    }
}

void QuesselApp::set_purge_armed(bool armed) {
    // Armed: pink and borderless; disabled during a run it keeps these
    // colours. Idle: disabled, grey, with its own disabled text colour.
    btn_clean->setEnabled(armed);
    if (armed) {
        btn_clean->setStyleSheet(button_sheet({.fg = "#ffffff",
                                               .bg = accent_pink,
                                               .pressed_bg = accent_pink,
                                               .pressed_fg = "#ffffff",
                                               .solid = false,
                                               .pad_h = 14,
                                               .pad_v = 9}));
    } else {
        btn_clean->setStyleSheet(button_sheet({.fg = "#94a3b8",
                                               .bg = "#172235",
                                               .pressed_bg = accent_pink,
                                               .pressed_fg = "#ffffff",
                                               .pad_h = 14,
                                               .pad_v = 9,
                                               .disabled_fg = "#475569"}));
    }
}

void QuesselApp::add_row(const std::string& id, const std::vector<std::string>& cells, const std::string& tag) {
    auto* row = new QTreeWidgetItem(tree);
    for (int c = 0; c < 5; ++c) {
        row->setText(c, q(cells[static_cast<std::size_t>(c)]));
        row->setToolTip(c, row->text(c));  // the whole text where the column shortens it
    }
    row->setData(0, kIdRole, q(id));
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
        tree->topLevelItem(tree->topLevelItemCount() - 1)->setData(0, kPurgedCountRole, cleaned_count);
    } else {
        add_row(id, {tr("risk_safe"), "System Check", tr("safe_row_name"), tr("safe_row_reason"), "C:\\Windows"},
                "safe_item");
    }
}

void QuesselApp::log_purge_lines(const std::vector<std::string>& lines) {
    // The first line names the backup file; the rest say what happened to
    // each finding, failures included.
    for (const auto& line : lines) log_msg(line);
}

std::string QuesselApp::purge_result_text(const ThreatList& targets, const PurgeOutcome& outcome,
                                          bool one_click) const {
    return purge_box_text(current_lang, targets, outcome, one_click, expert_mode);
}

void QuesselApp::mark_left_row(QTreeWidgetItem* row, const ThreatItem& t, const PurgeItemResult& r) {
    row->setData(0, kOutcomeStatusRole, q(r.status));
    row->setData(0, kOutcomeReasonRole, q(r.reason));
    row->setData(0, kOutcomeLineRole, q(r.line));
    row->setText(3, q(outcome_note(current_lang, r) + " · " + t.reason));
    row->setToolTip(3, row->text(3));
}

void QuesselApp::show_purge_outcome(const ThreatList& targets, const PurgeOutcome& outcome, bool one_click) {
    // What is still on the system stays listed (with why) and selectable,
    // so the user can retry without a new scan; the rest leaves the table.
    std::vector<std::string> done;
    for (const auto& r : outcome.items)
        if (!still_there(r)) done.push_back(r.item_id);
    const auto is_done = [&](const std::string& id) { return std::find(done.begin(), done.end(), id) != done.end(); };
    detected_threats.erase(std::remove_if(detected_threats.begin(), detected_threats.end(),
                                          [&](const ThreatItem& t) { return is_done(t.item_id); }),
                           detected_threats.end());
    for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) {
        const std::string id = tree->topLevelItem(i)->data(0, kIdRole).toString().toStdString();
        if (is_done(id) || id.rfind("summary_", 0) == 0) delete tree->takeTopLevelItem(i);
    }
    if (one_click) _populate_threats_in_tree();
    for (const auto& r : outcome.items) {
        if (!still_there(r)) continue;
        const auto t = std::find_if(detected_threats.begin(), detected_threats.end(),
                                    [&](const ThreatItem& x) { return x.item_id == r.item_id; });
        if (t == detected_threats.end()) continue;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->data(0, kIdRole).toString().toStdString() == r.item_id)
                mark_left_row(tree->topLevelItem(i), *t, r);
    }
    update_counters();
    beep();

    const PurgeTally t = tally(outcome);
    const auto left = static_cast<long long>(detected_threats.size());
    if (left > 0) {
        set_banner([this, left] { return fill(tr("status_remaining"), left); }, "yellow");
    } else if (one_click) {
        const auto done_count = static_cast<long long>(t.done());
        set_banner([this, done_count] { return fill(tr("status_purge_complete"), done_count); }, "green");
        add_summary_row(SummaryRow::Purged, t.done());
    } else {
        set_banner([this] { return tr("status_secured"); }, "green");
    }
    set_purge_armed(left > 0);
    const std::string title = tr(one_click ? "dlg_auto_complete_title" : "dlg_purge_done_title");
    show_box(t.complete() ? BoxKind::Information : BoxKind::Warning, title,
             purge_result_text(targets, outcome, one_click));
    // Back where the user was: on the table when rows are left, else on
    // the scan button (never on a button a second key press would start).
    if (left > 0)
        tree->setFocus(Qt::OtherFocusReason);
    else
        btn_scan->setFocus(Qt::OtherFocusReason);
}

void QuesselApp::begin_run(bool one_click) {
    btn_auto_clean->setEnabled(false);
    btn_scan->setEnabled(false);
    btn_clean->setEnabled(false);  // its colours stay
    stop_progress_creep();
    progress_bar->setValue(0);
    const std::string key = one_click ? "status_scanning_auto" : "status_scanning_manual";
    set_banner([this, key] { return tr(key); }, "cyan");
    tree->clear();
    detected_threats.clear();
    incidents_.clear();
    incident_by_id_.clear();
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
            // The installers are looked for here: listing Temp folders takes a moment.
            auto incidents = std::make_shared<std::vector<timeline::Incident>>(timeline::group(threats));
            timeline::find_installers(*engine, *incidents, timeline::installer_folders(*engine));
            auto shared = std::make_shared<ThreatList>(std::move(threats));
            post_through(link, [this, shared, incidents] {
                detected_threats = std::move(*shared);
                incidents_ = std::move(*incidents);
                // By id: a purge takes rows out of the list, the ids stay.
                for (std::size_t n = 0; n < incidents_.size(); ++n)
                    for (std::size_t i : incidents_[n].members)
                        if (i < detected_threats.size()) incident_by_id_[detected_threats[i].item_id] = n + 1;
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
                post_through(link, [this] { _one_click_completed(); });
                return;
            }
            auto shared = std::make_shared<ThreatList>(std::move(threats));
            // What one click may remove without asking: a finding that may
            // well be the user's own choice (an unknown start page) is only
            // listed, for the user to select.
            auto chosen = std::make_shared<ThreatList>();
            for (const auto& t : *shared)
                if (t.selected) chosen->push_back(t);
            // Back on the window's thread: a browser that holds a profile
            // would undo the purge, so the user may close it first.
            post_through(link, [this, shared, chosen, engine, link] {
                detected_threats = *shared;
                close_browsers_first(*chosen);
                const auto found = static_cast<long long>(chosen->size());
                set_banner([this, found] { return fill(tr("status_auto_purging"), found); }, "yellow");
                std::thread([this, shared, chosen, engine, link] {
                    try {
                        auto outcome = std::make_shared<PurgeOutcome>(engine->purge(*chosen));
                        post_through(link, [this, shared, chosen, outcome] {
                            log_purge_lines(outcome->lines);
                            _one_click_purged(*shared, *chosen, *outcome);
                        });
                    } catch (const std::exception& e) {
                        const std::string error = e.what();
                        post_through(link, [this, error] { _run_failed(error); });
                    }
                }).detach();
            });
        } catch (const std::exception& e) {
            const std::string error = e.what();
            post_through(link, [this, error] { _run_failed(error); });
        }
    }).detach();
}

void QuesselApp::_update_progress_ui(int pct, const std::string& msg) {
    progress_bar->setValue(pct);
    // Only the text changes: the banner keeps its colour and border.
    banner_text_ = [this, pct, msg] {
        const std::string prefix = current_lang == "en" ? "Scanning" : "진단 중";
        return "🔍 " + prefix + " (" + std::to_string(pct) + "%) // " + msg;
    };
    hero_status_lbl->setText(q(banner_text_()));
    // A step can take seconds on a large profile: the bar moves on towards
    // the next step's value (never reaching it) until the engine reports.
    if (pct >= 100) {
        stop_progress_creep();
        return;
    }
    creep_base_ = pct;
    creep_cap_ = std::min(99, pct + 11);
    creep_start_ = std::chrono::steady_clock::now();
    if (!progress_timer->isActive()) progress_timer->start();
}

void QuesselApp::creep_progress() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - creep_start_).count();
    const int value = creep_base_ + static_cast<int>((creep_cap_ - creep_base_) * (1.0 - std::exp(-seconds / 3.0)));
    if (value > progress_bar->value() && value <= creep_cap_) progress_bar->setValue(value);
}

void QuesselApp::stop_progress_creep() {
    if (progress_timer) progress_timer->stop();
}

void QuesselApp::_populate_threats_in_tree() {
    tree->clear();
    std::vector<const ThreatItem*> rows;
    for (const auto& t : detected_threats) rows.push_back(&t);
    if (rows_by_time_)  // findings without a time after the others, in scan order
        std::stable_sort(rows.begin(), rows.end(), [](const ThreatItem* a, const ThreatItem* b) {
            if (!a->appeared || !b->appeared) return a->appeared.has_value() && !b->appeared.has_value();
            return a->appeared->when < b->appeared->when;
        });
    for (const ThreatItem* row : rows) {
        const ThreatItem& t = *row;
        const bool high = t.risk_level == "High";
        add_row(t.item_id, {tr(high ? "risk_high" : "risk_med"), t.category, t.name, t.reason, t.location},
                high ? "high_risk" : "medium_risk");
    }
}

void QuesselApp::_scan_finished() {
    stop_progress_creep();
    btn_auto_clean->setEnabled(true);
    btn_scan->setEnabled(true);
    const auto count = static_cast<long long>(detected_threats.size());
    update_counters();
    beep();
    if (count > 0) {
        set_banner([this, count] { return fill(tr("status_threat_alert"), count); }, "magenta");
        set_purge_armed(true);
        _populate_threats_in_tree();
        log_incidents();
    } else {
        set_banner([this] { return tr("status_secured"); }, "green");
        set_purge_armed(false);
        add_summary_row(SummaryRow::Clean, 0);
    }
    // The scan button was disabled during the run and focus moved on to the
    // next button (a second key press there would start something else):
    // it goes to the findings, or back to the scan button.
    if (count > 0)
        tree->setFocus(Qt::OtherFocusReason);
    else
        btn_scan->setFocus(Qt::OtherFocusReason);
}

void QuesselApp::_one_click_completed() {
    // Only a run whose scan found nothing ends here; a purge ends in
    // _one_click_purged with its outcome.
    end_one_click();
    update_counters();
    set_banner([this] { return tr("status_secured"); }, "green");
    add_summary_row(SummaryRow::Clean, 0);
    show_box(BoxKind::Information, tr("dlg_sys_safe_title"), tr("dlg_sys_safe_msg"));
    btn_scan->setFocus(Qt::OtherFocusReason);
}

void QuesselApp::end_one_click() {
    stop_progress_creep();
    btn_auto_clean->setEnabled(true);
    btn_scan->setEnabled(true);
    set_purge_armed(false);
    progress_bar->setValue(100);
    beep();
}

void QuesselApp::_one_click_purged(const ThreatList& found, const ThreatList& targets, const PurgeOutcome& outcome) {
    stop_progress_creep();
    btn_auto_clean->setEnabled(true);
    btn_scan->setEnabled(true);
    progress_bar->setValue(100);
    // Everything found stays in the list until the outcome takes out what went.
    detected_threats = found;
    show_purge_outcome(targets, outcome, true);
}

void QuesselApp::_run_failed(const std::string& error) {
    stop_progress_creep();
    btn_auto_clean->setEnabled(true);
    btn_scan->setEnabled(true);
    set_purge_armed(!detected_threats.empty());
    if (!detected_threats.empty()) _populate_threats_in_tree();
    set_banner([this, error] { return notice("run_failed") + error; }, "yellow");
    const std::string text = notice("run_failed") + error;
    log_msg(text);
    show_box(BoxKind::Warning, "⚒️ " + APP_NAME, text);
}

void QuesselApp::close_browsers_first(const ThreatList& targets) {
    std::vector<std::string> open;
    for (const auto& dir : detect::user_data_dirs_of(targets))
        if (detect::browser_using(*scanner, dir)) open.push_back(dir);
    if (open.empty()) return;
    std::string list;
    for (const auto& dir : open) list += "\n· " + dir;
    if (!ask(tr("dlg_browser_open_title"), tr("dlg_browser_open_msg") + "\n" + list)) return;

    std::vector<std::string> left;
    std::vector<std::string> waiting;
    for (const auto& dir : open) {
        if (const auto why = detect::request_browser_close(*scanner, dir))
            left.push_back(dir + " (" + *why + ")");
        else
            waiting.push_back(dir);
    }
    // The request is a close message; the browser may take a while to save
    // and quit. The buttons stay off and the window keeps answering.
    const bool scan_was_on = btn_scan->isEnabled(), auto_was_on = btn_auto_clean->isEnabled();
    btn_clean->setEnabled(false);
    btn_scan->setEnabled(false);
    btn_auto_clean->setEnabled(false);
    set_banner([this] { return tr("status_closing_browsers"); }, "yellow");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(100);
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [&](const std::string& dir) { return !detect::browser_using(*scanner, dir); }),
                      waiting.end());
    }
    btn_scan->setEnabled(scan_was_on);
    btn_auto_clean->setEnabled(auto_was_on);
    for (const auto& dir : waiting) left.push_back(dir);
    if (left.empty()) return;
    std::string text = tr("dlg_browser_still_open");
    for (const auto& dir : left) text += "\n· " + dir;
    log_msg(text);
    show_box(BoxKind::Warning, tr("dlg_browser_open_title"), text);
}

void QuesselApp::clean_selected_threats() {
    std::vector<std::string> selected;
    for (QTreeWidgetItem* row : tree->selectedItems())
        selected.push_back(row->data(0, kIdRole).toString().toStdString());
    ThreatList targets;
    for (const auto& t : detected_threats)
        if (selected.empty() || std::find(selected.begin(), selected.end(), t.item_id) != selected.end())
            targets.push_back(t);
    if (targets.empty()) return;
    if (!ask(tr("dlg_purge_done_title"),
             fill(tr("dlg_purge_confirm_selected"), static_cast<long long>(targets.size()))))
        return;
    close_browsers_first(targets);
    set_banner([this] { return tr("status_purging"); }, "yellow");
    const PurgeOutcome outcome = scanner->purge(targets);
    log_purge_lines(outcome.lines);
    show_purge_outcome(targets, outcome, false);
}

std::size_t QuesselApp::incident_of(const std::string& item_id) const {
    const auto it = incident_by_id_.find(item_id);
    return it == incident_by_id_.end() ? 0 : it->second;
}

void QuesselApp::log_incidents() {
    for (std::size_t n = 0; n < incidents_.size(); ++n) {
        const auto& incident = incidents_[n];
        if (incident.members.empty() || incident.members.front() >= detected_threats.size()) continue;
        std::string line = fill(notice("incident_log"), static_cast<long long>(n + 1)) + " " +
                           timeline::format_utc(incident.first) + " ~ " + timeline::format_utc(incident.last) + ", " +
                           fill(notice("incident_count"), static_cast<long long>(incident.members.size())) + ", " +
                           notice("incident_first") + " " + detected_threats[incident.members.front()].name;
        if (incident.installer)
            line += ", " + notice("incident_installer") + " " + incident.installer->path + " (" +
                    timeline::format_utc(incident.installer->when) + ")";
        log_msg(line);
    }
}

void QuesselApp::set_rows_by_time(bool by_time) {
    if (by_time == rows_by_time_) return;
    // Rows that carry a purge's outcome stay as they are until the next scan.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->data(0, kOutcomeStatusRole).isValid()) return;
    rows_by_time_ = by_time;
    if (!detected_threats.empty()) _populate_threats_in_tree();
}

void QuesselApp::on_tree_select() {
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < tree->topLevelItemCount() && !first; ++i)
        if (tree->topLevelItem(i)->isSelected()) first = tree->topLevelItem(i);
    if (!first) return;
    const std::string id = first->data(0, kIdRole).toString().toStdString();
    for (const auto& t : detected_threats) {
        if (t.item_id != id) continue;
        std::string report = "== [ " + APP_NAME + " CYBER THREAT DIAGNOSTIC REPORT ] " + std::string(25, '=') + "\n";
        report += "📌 Target Name  : " + t.name + "\n";
        report += "🏷️ Category     : " + t.category + "\n";
        report += "🚨 Risk Level   : " + t.risk_level + "\n";
        report += "💡 Reason       : " + t.reason + "\n";
        report += "📂 Target Path  : " + t.location + "\n";
        report += "💻 Command Line : " + t.command + "\n";
        if (t.appeared)
            report += "🕒 Appeared     : " + timeline::format_utc(t.appeared->when) + " (" +
                      notice("appeared_" + t.appeared->source) + ": " + t.appeared->of + ")\n";
        if (const std::size_t n = incident_of(t.item_id))
            report += "🧩 Incident     : " + fill(notice("incident_number"), static_cast<long long>(n)) + "\n";
        if (const std::string key = "purge_note_" + t.category, note = notice(key); note != key)
            report += "🧰 Purge Action : " + note + "\n";
        report += std::string(68, '=') + "\n";
        report += "🔎 Raw Payload:\n";
        report += t.raw_data.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        detail_text->setPlainText(q(report));
        return;
    }
}

}  // namespace orvane::app
