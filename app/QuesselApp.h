#pragma once
// The main window object. It has no base class: it is given the root window
// and owns the one engine of the process. Workers never touch widgets; they
// post steps to the UI thread through `ui_context`, a QObject that lives as
// long as the window, so a step posted after the window is gone is dropped.

#include "AdwareScanner.h"
#include "timeline/Timeline.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QMainWindow;
class QMessageBox;
class QObject;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace orvane::app {

enum class BoxKind { Information, Warning, Error, Question };

// A message box in the program's theme whose buttons speak `lang`: one OK
// button, or Yes and No for a question. The caller runs it.
std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, BoxKind kind, const std::string& title,
                                              const std::string& text, const std::string& lang);

class QuesselApp {
public:
    // `platform` is for tests; the program passes none and gets its system's backend.
    explicit QuesselApp(QMainWindow* root, std::shared_ptr<Platform> platform = nullptr);
    ~QuesselApp();
    QuesselApp(const QuesselApp&) = delete;
    QuesselApp& operator=(const QuesselApp&) = delete;

    void log_msg(const std::string& msg);
    std::string tr(const std::string& key) const;

    void setup_styles();
    void build_ui();
    void apply_language();
    void toggle_language();
    void refresh_drive_list();
    DriveList get_selected_drives() const;
    void set_hero_status(const std::string& text, const std::string& color_type = "cyan");
    void update_counters();
    void toggle_expert_mode();
    // Drops the header's second line at small heights in expert mode.
    void fit_header_to_height();

    // Scan, one-click and purge workflows.
    void start_scan_thread();
    void start_one_click_auto_task();
    void _update_progress_ui(int pct, const std::string& msg);
    void _populate_threats_in_tree();
    void _scan_finished();
    // A one-click run whose scan found nothing.
    void _one_click_completed();
    // A one-click run's purge of the findings it may remove without asking
    // (`targets`, those `selected` among `found`): what is left of `found`
    // stays listed, with why.
    void _one_click_purged(const ThreatList& found, const ThreatList& targets, const PurgeOutcome& outcome);
    void _run_failed(const std::string& error);
    void clean_selected_threats();
    // Offers to close the browsers that hold a profile `targets` would edit
    // (a running browser writes its profile back and undoes the edit); waits
    // for them with the window alive. Items of a browser left open are
    // skipped by the purge, which says so.
    void close_browsers_first(const ThreatList& targets);
    void on_tree_select();

    void show_help_dialog();
    void show_version_dialog();
    void open_trace_url_dialog();

    std::string notice(const std::string& key) const;
    // The purge result box's text, from the purge's per-item outcome: the
    // specified one only when every item is removed or already gone.
    std::string purge_result_text(const ThreatList& targets, const PurgeOutcome& outcome, bool one_click) const;
    // Boxes, banner, counters and rows after a purge, all from its outcome.
    void show_purge_outcome(const ThreatList& targets, const PurgeOutcome& outcome, bool one_click);
    // Asks for an elevated instance on a worker; the window stays alive
    // and answers until the answer is posted back.
    void relaunch_as_admin();
    void open_backup_folder();
    // The restore points and putting their items back.
    void open_restore_dialog();
    void fill_restore_tree();
    void restore_checked_items();
    void start_check_updates_thread(bool silent);
    void _on_updates_checked(const UpdateResult& result, bool silent);

    // Seams for tests: how a message box is shown, and how the process ends
    // after a successful elevated relaunch.
    std::function<void(BoxKind, const std::string& title, const std::string& text)> show_box;
    std::function<void()> exit_process;
    std::function<bool(const std::string& title, const std::string& text)> ask;

    // State.
    QMainWindow* root;
    QObject* resize_watch_ = nullptr;
    std::string bg_color = "#060911", card_bg = "#0d1424", card_border = "#1b2942", accent_cyan = "#00f0ff",
                accent_violet = "#a855f7", accent_pink = "#ff0066", accent_gold = "#fbbf24", accent_green = "#00ff9d",
                text_bright = "#ffffff", text_main = "#e2e8f0", text_dim = "#64748b";
    std::shared_ptr<AdwareScanner> scanner;
    std::vector<DriveRecord> detailed_drives;
    std::vector<std::pair<std::string, DriveList>> drive_options_map;  // in option order
    std::string drive_combobox_var;
    ThreatList detected_threats;
    // Findings of the last scan that appeared together, and whether the
    // rows are listed by when they appeared rather than in scan order.
    std::vector<timeline::Incident> incidents_;          // indices into the scan's list as it came
    std::map<std::string, std::size_t> incident_by_id_;  // item_id -> incident (1-based)
    bool rows_by_time_ = false;
    void log_incidents();
    void set_rows_by_time(bool by_time);
    // The incident a finding belongs to (1-based), 0 for none.
    std::size_t incident_of(const std::string& item_id) const;
    bool expert_mode = false;
    std::string current_lang = "ko";
    QString font_family;

    // Widgets.
    QFrame* header_frame = nullptr;
    QFrame* control_bar = nullptr;
    QFrame* hero_frame = nullptr;
    QFrame* prog_frame = nullptr;
    QFrame* control_frame = nullptr;
    QFrame* footer_frame = nullptr;
    QSplitter* main_paned = nullptr;
    QFrame* tree_frame = nullptr;
    QFrame* tab_frame = nullptr;
    QPushButton *btn_version = nullptr, *btn_lang = nullptr, *btn_admin_status = nullptr;
    QLabel *title_label = nullptr, *subtitle_label = nullptr;
    QLabel *guide_icon = nullptr, *guide_label = nullptr, *lbl_drive_title = nullptr;
    QPushButton *btn_help = nullptr, *btn_refresh_drives = nullptr;
    QComboBox* drive_combobox = nullptr;
    QLabel *hero_status_lbl = nullptr, *lbl_high_count = nullptr, *lbl_med_count = nullptr, *lbl_zone_count = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton *btn_auto_clean = nullptr, *btn_trace_url = nullptr, *btn_scan = nullptr, *btn_clean = nullptr;
    QPushButton *btn_mode_toggle = nullptr, *btn_backup = nullptr, *btn_update = nullptr, *btn_restore = nullptr;
    QLabel *lbl_footer_status = nullptr, *lbl_footer_author = nullptr;
    QTreeWidget* tree = nullptr;
    QTabWidget* notebook = nullptr;
    QPlainTextEdit* detail_text = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QDialog* version_dialog = nullptr;  // the open release-notes dialog, if any
    QDialog* restore_dialog = nullptr;  // the open restore-point list, if any
    QTreeWidget* restore_tree = nullptr;
    QPushButton* btn_restore_selected = nullptr;

    // Posts `step` to the UI thread from any thread; dropped once the
    // window object is gone.
    void post(std::function<void()> step);

    // Moves the progress bar on between the engine's steps.
    QTimer* progress_timer = nullptr;

private:
    enum class SummaryRow { Clean, Purged };
    // The banner remembers how to build its text, so a language switch
    // rebuilds it instead of putting the resting text over a running scan.
    void set_banner(std::function<std::string()> text, const std::string& color_type);
    void relabel_rows();
    void creep_progress();
    void stop_progress_creep();
    void log_purge_lines(const std::vector<std::string>& lines);
    void fit_result_columns();
    void set_mode_look();
    void begin_run(bool one_click);
    void set_purge_armed(bool armed);
    void end_one_click();
    void mark_left_row(QTreeWidgetItem* row, const ThreatItem& t, const PurgeItemResult& r);
    void add_summary_row(SummaryRow kind, int cleaned_count);
    void add_row(const std::string& id, const std::vector<std::string>& cells, const std::string& tag);
    void beep();
    static std::string text_join(const std::string& dir, const std::string& name);
    bool elevated() const;
    void append_log_line(const QString& line);

    // What workers hold to reach the window: cleared, under its lock, before
    // the window object goes away.
    struct UiLink {
        std::mutex mutex;
        QObject* context = nullptr;
    };
    static void post_through(const std::shared_ptr<UiLink>& link, std::function<void()> step);

    std::shared_ptr<Platform> platform_;
    std::unique_ptr<QObject> ui_context_;
    std::shared_ptr<UiLink> link_ = std::make_shared<UiLink>();
    bool elevated_at_build_ = false;
    bool relaunching_ = false;  // an administrator prompt is waiting
    std::function<std::string()> banner_text_;
    std::string banner_color_ = "cyan";
    int creep_base_ = 0, creep_cap_ = 0;
    std::chrono::steady_clock::time_point creep_start_;
};

}  // namespace orvane::app
