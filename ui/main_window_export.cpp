// "Export…": the journal's rows as CSV, written where the user chooses.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>

#include "engine/journal_hooks.hpp"
#include "journal/export_csv.hpp"
#include "journal/journal_file.hpp"
#include "settings/paths.hpp"
#include "ui/i18n.hpp"
#include "ui/main_window.hpp"

namespace echolyte::ui {

namespace {

/// The status bar's note on the last export: a widget of its own, so that the status line the
/// statistics rewrite many times a second never covers it.
constexpr const char* EXPORT_NOTE = "export-note";

/// Hides the export note at the user's next click or key press in its window, then goes.
class NoteDismisser : public QObject {
  public:
    explicit NoteDismisser(QLabel* note) : QObject(note), m_note(note) {
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress) return false;
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->window() != m_note->window()) return false;
        m_note->hide();
        qApp->removeEventFilter(this);
        deleteLater();
        return false;
    }

  private:
    QLabel* m_note;
};

/// Shows `text` in the status bar until the user's next action in the window.
void show_export_note(QStatusBar* bar, const QString& text) {
    auto* note = bar->findChild<QLabel*>(QString::fromLatin1(EXPORT_NOTE));
    if (note == nullptr) {
        note = new QLabel;
        note->setObjectName(QString::fromLatin1(EXPORT_NOTE));
        bar->addPermanentWidget(note);
    }
    for (auto* old : note->findChildren<NoteDismisser*>(Qt::FindDirectChildrenOnly)) delete old;
    note->setText(text);
    note->show();
    new NoteDismisser(note);
}

}  // namespace

void MainWindow::export_journal() {
    const auto dir = engine::journal_location();
    const std::filesystem::path file =
        dir ? *dir / journal::JOURNAL_FILE_NAME : std::filesystem::path();
    std::error_code ec;
    if (file.empty() || !std::filesystem::exists(file, ec)) {
        QMessageBox::information(this, tx("dlg_export_title"), tx("dlg_export_none"));
        return;
    }
    // One filter per kind of rows; the chosen filter says what is exported.
    const QString csv = QStringLiteral(" (*.csv)");
    const QString trades = tx("dlg_export_trades") + csv;
    const QString decisions = tx("dlg_export_decisions") + csv;
    const QString orders = tx("dlg_export_orders") + csv;
    QString chosen = trades;
    const QString suggested = QDir::homePath() + QStringLiteral("/echolyte-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd")) +
                              QStringLiteral(".csv");
    QString target = QFileDialog::getSaveFileName(
        this, tx("dlg_export_title"), suggested,
        trades + QStringLiteral(";;") + decisions + QStringLiteral(";;") + orders, &chosen);
    if (target.isEmpty()) return;
    if (!target.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        target += QStringLiteral(".csv");
    journal::ExportOptions options;
    options.what = chosen == decisions ? journal::ExportKind::decisions
                   : chosen == orders  ? journal::ExportKind::orders
                                       : journal::ExportKind::trades;
    const auto result = journal::export_csv_file(file, settings::to_path(target), options);
    if (!result.ok) {
        QMessageBox::warning(this, tx("dlg_export_title"),
                             tx("dlg_export_failed").arg(QString::fromStdString(result.error)));
        return;
    }
    show_export_note(m_sb, tx("dlg_export_done").arg(result.rows).arg(target));
}

}  // namespace echolyte::ui
