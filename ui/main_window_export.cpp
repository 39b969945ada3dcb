// "Export…": the journal's rows as CSV, written where the user chooses.
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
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

// Copies rows of the journal into a CSV file picked in a save dialog, and reports the outcome in a
// message box or the status bar. The choice of rows travels through the dialog as its selected
// filter and comes back as an export kind.
constexpr int STATUS_MS = 8000;

}  // namespace

void MainWindow::export_journal() {
    const auto dir = engine::journal_location();
    // No journal location gives an empty path, so one test below covers both a run without a
    // journal and a file not there yet.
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
    // The last argument goes both ways: it preselects the trades filter and returns the user's
    // pick. Cancelling gives an empty name.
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
    // The path is filled in last, so a percent sign followed by a digit in it is not taken for a
    // placeholder.
    m_sb->showMessage(tx("dlg_export_done").arg(result.rows).arg(target), STATUS_MS);
}

}  // namespace echolyte::ui
