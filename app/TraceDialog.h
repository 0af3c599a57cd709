#pragma once
// The URL trace dialog: not modal, several may be open at once, each with
// its own findings. Its trace runs on a detached worker that reaches the
// dialog only through a link the dialog clears when it closes, so a trace
// that outlives its dialog finishes harmlessly.

#include "AdwareScanner.h"

#include <memory>
#include <mutex>
#include <string>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;
class QObject;

namespace orvane::app {

class QuesselApp;

class TraceDialog {
public:
    // Builds and shows the dialog; it deletes itself when closed.
    static TraceDialog* open(QuesselApp& main);

    void run_trace();
    void clean_traced();
    void close();

    QDialog* window = nullptr;
    QLineEdit* url_entry = nullptr;
    QLabel* status_lbl = nullptr;
    QTreeWidget* trace_tree = nullptr;
    QPushButton* btn_run_trace = nullptr;
    QPushButton* btn_clean_trace = nullptr;
    ThreatList traced_threats;
    // The ways the browsers' History shows to the address: one row per
    // chain (where it began, where it ended, the findings it points at),
    // its visits below it. Hidden while there are none.
    QWidget* chains_card = nullptr;
    QTreeWidget* chain_tree = nullptr;
    std::vector<trace::HistoryChain> traced_chains;

private:
    explicit TraceDialog(QuesselApp& main);
    ~TraceDialog();
    void build();
    void set_status(const std::string& text, const std::string& color);
    void _finish(std::shared_ptr<TraceReport> report, const std::string& error);
    void show_chains();

    struct Link {
        std::mutex mutex;
        QObject* context = nullptr;
    };
    QuesselApp& main_;
    std::shared_ptr<Link> link_ = std::make_shared<Link>();
};

// The 25 lines of the release notes, each ending in a line break.
std::string release_notes();

}  // namespace orvane::app
