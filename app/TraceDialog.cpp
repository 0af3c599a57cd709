#include "TraceDialog.h"

#include "PurgeReport.h"

#include "QuesselApp.h"
#include "RowTags.h"
#include "Strings.h"
#include "Theme.h"

#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMetaObject>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "trace/HistoryEvidence.h"

#include <algorithm>
#include <thread>

namespace orvane::app {
namespace {

QFrame* card(QWidget* parent, const char* name, const std::string& bg, const std::string& border) {
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    f->setStyleSheet(
        q(std::string("QFrame#") + name + " { background: " + bg + "; border: 1px solid " + border + "; }"));
    return f;
}

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r\n\v\f");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n\v\f") - a + 1);
}

// Whether two findings name one thing: the same category and the same
// place, by text or, for files, as one file reached by two names (TEMP is
// usually the local application data's Temp folder, and the trace walks
// both).
bool same_target(const QuesselApp& main, const ThreatItem& a, const ThreatItem& b) {
    if (a.category != b.category) return false;
    if (QString::fromStdString(a.location).compare(QString::fromStdString(b.location), Qt::CaseInsensitive) == 0)
        return true;
    std::error_code ec;
    const auto pa = main.scanner->native(a.location), pb = main.scanner->native(b.location);
    return !pa.empty() && !pb.empty() && std::filesystem::equivalent(pa, pb, ec) && !ec;
}

}  // namespace

TraceDialog* TraceDialog::open(QuesselApp& main) {
    auto* d = new TraceDialog(main);
    d->build();
    d->window->show();
    return d;
}

TraceDialog::TraceDialog(QuesselApp& main) : main_(main) {}

TraceDialog::~TraceDialog() {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->context = nullptr;
}

void TraceDialog::build() {
    window = new QDialog(main_.root, Qt::Dialog);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setModal(false);
    window->setWindowTitle(q(main_.tr("trace_dialog_title")));
    window->resize(820, 620);
    window->setMinimumSize(700, 500);
    window->setStyleSheet(q("QDialog { background: " + main_.bg_color + "; }"));
    link_->context = window;
    QObject::connect(window, &QObject::destroyed, [this] { delete this; });

    const QString family = main_.font_family;
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(14, 12, 14, 0);
    outer->setSpacing(0);

    auto* header = card(window, "trace_header", main_.card_bg, main_.accent_violet);
    {
        auto* v = new QVBoxLayout(header);
        v->setContentsMargins(18, 14, 18, 14);
        v->setSpacing(4);
        auto* title = new QLabel(q(main_.tr("trace_dialog_title")), header);
        title->setFont(font(family, 15, true));
        title->setStyleSheet(q("color: " + main_.accent_violet + "; background: " + main_.card_bg + "; border: 0;"));
        auto* desc = new QLabel(q(main_.tr("trace_dialog_desc")), header);
        desc->setFont(font(family, 9, false));
        desc->setWordWrap(true);
        desc->setStyleSheet(q("color: " + main_.text_dim + "; background: " + main_.card_bg + "; border: 0;"));
        v->addWidget(title);
        v->addWidget(desc);
    }
    outer->addWidget(header);
    outer->addSpacing(12);

    auto* input = card(window, "trace_input", main_.card_bg, main_.card_border);
    {
        auto* v = new QVBoxLayout(input);
        v->setContentsMargins(18, 14, 18, 14);
        v->setSpacing(0);
        auto* label = new QLabel(q("📌 Target URL / Affiliate Parameter :"), input);
        label->setFont(font(family, 10, true));
        label->setStyleSheet(q("color: " + main_.accent_cyan + "; background: " + main_.card_bg + "; border: 0;"));
        v->addWidget(label);
        v->addSpacing(6);
        url_entry = new QLineEdit(input);
        url_entry->setFont(font("Consolas", 10, false));
        url_entry->setStyleSheet(
            q("QLineEdit { background: #080e1b; color: #ffffff; border: 1px solid #1b2a45;"
              " padding: 5px; selection-background-color: " +
              main_.accent_cyan +
              "; }"
              "QLineEdit:focus { border: 1px solid " +
              main_.accent_cyan + "; }"));
        v->addWidget(url_entry);
        v->addSpacing(10);
        auto* row = new QHBoxLayout();
        status_lbl = new QLabel(input);
        status_lbl->setFont(font(family, 9, true));
        status_lbl->setWordWrap(true);
        btn_run_trace = new QPushButton(q(main_.tr("trace_btn_run")), input);
        btn_run_trace->setFont(font(family, 10, true));
        btn_run_trace->setCursor(Qt::PointingHandCursor);
        btn_run_trace->setFocusPolicy(Qt::TabFocus);
        btn_run_trace->setStyleSheet(button_sheet({.fg = "#ffffff",
                                                   .bg = main_.accent_violet,
                                                   .pressed_bg = "#c084fc",
                                                   .pressed_fg = "#ffffff",
                                                   .solid = false,
                                                   .pad_h = 16,
                                                   .pad_v = 7,
                                                   .disabled_fg = "#8b6bbf",
                                                   .disabled_bg = "#2c1a4a"}));
        row->addWidget(status_lbl, 1);
        row->addWidget(btn_run_trace);
        v->addLayout(row);
    }
    outer->addWidget(input);
    outer->addSpacing(10);

    auto* results = card(window, "trace_results", main_.card_bg, main_.card_border);
    {
        auto* v = new QVBoxLayout(results);
        v->setContentsMargins(1, 1, 1, 1);
        trace_tree = new QTreeWidget(results);
        trace_tree->setColumnCount(4);
        trace_tree->setItemDelegate(new TintDelegate(trace_tree));
        trace_tree->setRootIsDecorated(false);
        trace_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
        trace_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        trace_tree->setFont(font(family, 10, false));
        trace_tree->header()->setFont(font(family, 10, true));
        trace_tree->setHeaderLabels(
            {q(main_.tr("col_risk")), q(main_.tr("col_cat")), q(main_.tr("col_name")), q(main_.tr("col_reason"))});
        trace_tree->headerItem()->setTextAlignment(0, Qt::AlignCenter);
        // The risk labels (bold on high-risk rows) and the headings show whole.
        const int widths[] = {110, 140, 240, 280};
        const QFont bold = font("Segoe UI", 10, true);
        fit_column(trace_tree, 0, widths[0], {q(main_.tr("risk_high")), q(main_.tr("risk_med"))}, bold);
        for (int i = 1; i < 4; ++i) fit_column(trace_tree, i, widths[i], {}, bold);
        v->addWidget(trace_tree);
    }
    outer->addWidget(results, 1);

    chains_card = card(window, "trace_chains", main_.card_bg, main_.card_border);
    {
        auto* v = new QVBoxLayout(chains_card);
        v->setContentsMargins(1, 1, 1, 1);
        chain_tree = new QTreeWidget(chains_card);
        chain_tree->setColumnCount(3);
        chain_tree->setRootIsDecorated(true);
        chain_tree->setFont(font(family, 9, false));
        chain_tree->header()->setFont(font(family, 9, true));
        chain_tree->setWordWrap(false);
        v->addWidget(chain_tree);
    }
    chains_card->hide();
    outer->addSpacing(6);
    outer->addWidget(chains_card, 1);
    outer->addSpacing(12);

    auto* bottom = new QWidget(window);
    {
        auto* h = new QHBoxLayout(bottom);
        h->setContentsMargins(14, 10, 0, 10);
        h->addStretch(1);
        btn_clean_trace = new QPushButton(q(main_.tr("trace_btn_clean")), bottom);
        btn_clean_trace->setFont(font(family, 11, true));
        btn_clean_trace->setCursor(Qt::PointingHandCursor);
        btn_clean_trace->setFocusPolicy(Qt::TabFocus);
        // Disabled until a trace finds something: a dim pink that reads as
        // unavailable, not the full pink of a live button.
        btn_clean_trace->setStyleSheet(button_sheet({.fg = "#ffffff",
                                                     .bg = main_.accent_pink,
                                                     .pressed_bg = "#ff4d94",
                                                     .pressed_fg = "#ffffff",
                                                     .solid = false,
                                                     .pad_h = 22,
                                                     .pad_v = 10,
                                                     .disabled_fg = "#8c5070",
                                                     .disabled_bg = "#3a0f24"}));
        btn_clean_trace->setEnabled(false);
        h->addWidget(btn_clean_trace);
    }
    outer->addWidget(bottom);

    set_status(main_.tr("trace_status_ready"), main_.accent_gold);
    QObject::connect(btn_run_trace, &QPushButton::clicked, [this] { run_trace(); });
    QObject::connect(btn_clean_trace, &QPushButton::clicked, [this] { clean_traced(); });

    // Pre-fill from the clipboard when it holds something that looks like
    // a pop-up address (tests are case-sensitive).
    const std::string clip = trim(QApplication::clipboard()->text().toStdString());
    if (clip.rfind("http://", 0) == 0 || clip.rfind("https://", 0) == 0 || clip.find("sdid") != std::string::npos ||
        clip.find("display") != std::string::npos)
        url_entry->setText(q(clip));
}

void TraceDialog::set_status(const std::string& text, const std::string& color) {
    status_lbl->setText(q(text));
    status_lbl->setStyleSheet(q("color: " + color + "; background: " + main_.card_bg + "; border: 0;"));
}

void TraceDialog::run_trace() {
    const std::string url = trim(url_entry->text().toStdString());
    if (url.empty()) {
        main_.show_box(BoxKind::Warning, "Orvane", main_.tr("trace_msg_empty_url"));
        return;
    }
    trace_tree->clear();
    traced_threats.clear();
    chain_tree->clear();
    traced_chains.clear();
    chains_card->hide();
    set_status(main_.tr("trace_status_running"), main_.accent_cyan);
    btn_run_trace->setEnabled(false);
    btn_clean_trace->setEnabled(false);
    std::thread([this, engine = main_.scanner, link = link_, url] {
        auto report = std::make_shared<TraceReport>();
        std::string error;
        try {
            *report = engine->trace_url(url);
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::lock_guard<std::mutex> lock(link->mutex);
        if (link->context)
            QMetaObject::invokeMethod(
                link->context, [this, report, error] { _finish(report, error); }, Qt::QueuedConnection);
    }).detach();
}

void TraceDialog::_finish(std::shared_ptr<TraceReport> report, const std::string& error) {
    btn_run_trace->setEnabled(true);
    ThreatList* found = &report->findings;
    traced_chains = std::move(report->chains);
    // One row per file: a file reached through two folder names is listed,
    // counted and purged once.
    traced_threats.clear();
    for (auto& t : *found) {
        const bool seen = std::any_of(traced_threats.begin(), traced_threats.end(),
                                      [&](const ThreatItem& k) { return same_target(main_, k, t); });
        if (!seen) traced_threats.push_back(std::move(t));
    }
    // The engine's log counted every hit; say why the list holds fewer.
    if (const auto dropped = static_cast<long long>(found->size() - traced_threats.size()); dropped > 0)
        main_.log_msg(fill(main_.notice("trace_duplicates"), dropped));
    if (!error.empty()) {
        // Not left in the running state: the error is shown and a new run can start.
        set_status(main_.notice("trace_failed") + error, main_.accent_gold);
        return;
    }
    show_chains();
    if (traced_threats.empty()) {
        set_status(main_.tr("trace_status_done_clean"), main_.accent_green);
        return;
    }
    set_status(fill(main_.tr("trace_status_done_found"), static_cast<long long>(traced_threats.size())),
               main_.accent_pink);
    btn_clean_trace->setEnabled(true);
    for (const auto& t : traced_threats) {
        const bool high = t.risk_level == "High";
        auto* row = new QTreeWidgetItem(trace_tree);
        row->setText(0, q(main_.tr(high ? "risk_high" : "risk_med")));
        row->setText(1, q(t.category));
        row->setText(2, q(t.name));
        row->setText(3, q(t.reason));
        row->setData(0, kIdRole, q(t.item_id));
        row->setTextAlignment(0, Qt::AlignCenter);
        paint_row(row, high ? "high_risk" : "medium_risk", 4);
    }
    set_cell_tips(trace_tree);
}

void TraceDialog::show_chains() {
    chain_tree->clear();
    if (traced_chains.empty()) {
        chains_card->hide();
        return;
    }
    const auto lang = main_.current_lang == "en" ? trace::Lang::English : trace::Lang::Korean;
    chain_tree->setHeaderLabels({q(main_.notice("trace_chain_col_where")), q(main_.notice("trace_chain_col_path")),
                                 q(main_.notice("trace_chain_col_evidence"))});
    for (const auto& chain : traced_chains) {
        if (chain.visits.empty()) continue;
        // The row says where it began and where it ended; the visits between are its children.
        std::string evidence;
        for (const auto& id : chain.evidence)
            for (const auto& t : traced_threats)
                if (t.item_id == id) {
                    if (!evidence.empty()) evidence += "\n";
                    evidence += t.name;
                    break;
                }
        const auto& first = chain.visits.front();
        const auto& last = chain.visits.back();
        std::string path = trace::format_chromium_time(first.visit_time) + "  " + (first.url.empty() ? "?" : first.url);
        if (chain.visits.size() > 1)
            path += "  →(" + std::to_string(chain.visits.size() - 2) + ")→  " + (last.url.empty() ? "?" : last.url);
        auto* row = new QTreeWidgetItem(chain_tree);
        row->setText(0, q(chain.browser + " - " + chain.profile_name));
        row->setText(1, q(path));
        row->setText(2, q(evidence.empty() ? main_.notice("trace_chain_no_evidence") : evidence));
        row->setToolTip(1, q(trace::describe_chain(chain, lang)));
        for (const auto& visit : chain.visits) {
            auto* child = new QTreeWidgetItem(row);
            child->setText(1, q(trace::describe_visit(visit, lang)));
            child->setToolTip(1, q(visit.url));
        }
    }
    chain_tree->expandAll();
    for (int i = 0; i < 3; ++i) chain_tree->resizeColumnToContents(i);
    chains_card->show();
}

void TraceDialog::clean_traced() {
    if (traced_threats.empty()) return;
    if (!main_.ask(main_.tr("dlg_purge_done_title"),
                   fill(main_.tr("dlg_purge_confirm_selected"), static_cast<long long>(traced_threats.size()))))
        return;
    const PurgeOutcome outcome = main_.scanner->purge(traced_threats);
    for (const auto& line : outcome.lines) main_.log_msg(line);
    main_.show_box(tally(outcome).complete() ? BoxKind::Information : BoxKind::Warning,
                   main_.tr("dlg_purge_done_title"), main_.purge_result_text(traced_threats, outcome, false));
    QuesselApp& main = main_;
    close();  // deletes this object
    main.start_scan_thread();
}

void TraceDialog::close() { window->close(); }

std::string release_notes() {
    const std::string rule(68, '=');
    const std::vector<std::string> lines = {
        rule,
        " ⚒️ " + APP_NAME + " SYSTEM RELEASE TELEMETRY & CHANGELOG",
        rule,
        "",
        "[ CURRENT VERSION : " + APP_VERSION + " (Build " + APP_BUILD_DATE + ") ]",
        "  ⚡ 전역 버전 인디케이터(Global Version System) 구축",
        "  ⚡ 상단 헤더 바이올렛 릴리즈 뱃지 [ 🏷️ " + APP_VERSION + " ] 및 팝업 연동",
        "  ⚡ 하단 사이버펑크 엔진 상태 바(Footer Status Shield) 탑재",
        "  ⚡ 앱 기동 시 실시간 텔레메트리 로그 엔진 버전/권한 자동 기록",
        "  ⚡ signatures.json 및 검사 엔진과의 버전 무결성 동기화",
        "",
        "[ VERSION : v2.6.0 (Build 2026.09.11) ]",
        "  🔗 팝업 광고 URL 역추적(Reverse Trace) 정밀 진단 시스템 추가",
        "  🌐 Orvane 공식 웹 포털 및 스폰서 배너 연동",
        "  🛡️ HKLM 및 시스템 스케줄러 관리자 원클릭 권한 상승 지원",
        "",
        "[ VERSION : v2.5.0 ]",
        "  ⚡ 원클릭 빠른 검사 및 자동 치료(Auto Clean) 고속화",
        "  📁 복구용 롤백 백업 저장소(backup_logs/quarantine) 자동화",
        "  🖥️ High DPI 디스플레이(125%, 150%, 200%) 자동 스케일링 보정",
        "",
        rule,
        " Quarled by " + APP_AUTHOR,
        " Keep your PC clean. Keep the Quarle burning.",
        rule,
    };
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace orvane::app
