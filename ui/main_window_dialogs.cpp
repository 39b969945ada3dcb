// The window's dialogs: the three parameter dialogs, the trading settings, About and the
// keyboard shortcuts.
#include <QInputDialog>
#include <QLocale>

#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "settings/settings.hpp"
#include "ui/help_dialogs.hpp"
#include "ui/i18n.hpp"
#include "ui/main_window.hpp"
#include "ui/theme.hpp"
#include "ui/trading_settings_dialog.hpp"
#include "ui/window_menu.hpp"

namespace echolyte::ui {

namespace {

const QString AMBER = QStringLiteral("#e3b341");

// Puts the separator before a part only once the text is non-empty, so {"a", "b"} gives "a, b" and
// an empty list gives an empty string.
QString joined(const std::vector<std::string>& parts) {
    QString out;
    for (const auto& part : parts) {
        if (!out.isEmpty()) out += QStringLiteral(", ");
        out += QString::fromStdString(part);
    }
    return out;
}

}  // namespace

// Blocks until the dialog closes. Cancel gives nullopt, which callers take as "change nothing".
// The value, the range and the result share the unit of the label, so callers that show percent
// convert both ways themselves.
std::optional<double> MainWindow::ask_double(const char* title_key, const char* label_key,
                                             double value, double min, double max, int decimals) {
    QInputDialog dlg(this);
    // The window's theme: a dialog is a window of its own and would not inherit it.
    dlg.setStyleSheet(QString::fromUtf8(DARK_STYLE));
    // Numbers read and shown with a point whatever the user's locale.
    dlg.setLocale(QLocale::c());
    dlg.setInputMode(QInputDialog::DoubleInput);
    dlg.setWindowTitle(tx(title_key));
    dlg.setLabelText(tx(label_key));
    dlg.setDoubleDecimals(decimals);
    // Decimals and range come before the value because the spin box rounds and clamps what it is
    // given. With the ratio dialog's minimum of 0.01, a current ratio of 0 is shown as 0.01, and
    // accepting it unchanged sets 0.0001.
    dlg.setDoubleRange(min, max);
    dlg.setDoubleValue(value);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.doubleValue();
}

// Returns nullopt when the save worked, else a line for the log. Callers hold that line back until
// their own change note is written; none of them undoes the change when the save fails.
std::optional<QString> MainWindow::store_settings(
    const std::vector<std::pair<std::string, std::string>>& entries) {
    const auto result = settings::save_env(entries);
    if (result.ok) return std::nullopt;
    QString keys;
    // Only the keys are named in the message; the values stay out of the log.
    for (const auto& [key, value] : entries)
        keys += (keys.isEmpty() ? QString() : QStringLiteral(", ")) + QString::fromStdString(key);
    return QStringLiteral("Settings not saved (%1): %2")
        .arg(keys, QString::fromStdString(core::scrub_secrets(result.error)));
}

// The dialog works in percent, the list and the stored entry in fractions: 2.5 typed becomes
// 0.025, and the note says 2.50%.
void MainWindow::change_ratio() {
    // The first trader's, as with a single trader.
    const auto v =
        ask_double("dlg_ratio_title", "dlg_ratio_label", first_ratio_now() * 100, 0.01, 100, 2);
    if (!v || !m_desk) return;
    m_traders.front().ratio = *v / 100;
    // Called after the list is written, since it hands the list's first entry to the desk.
    first_trader_changed();
    const auto error = store_settings({{"BET_RATIO", core::py_repr(*v / 100)}});
    note(QStringLiteral("Ratio changed → %1%")
             .arg(QString::fromStdString(core::format_fixed(*v, 2))),
         AMBER);
    if (error) on_log(*error, true);
}

// Reads the list's first entry before the dialog opens, so the list must not be empty;
// remove_trader keeps to this by putting back an entry without a wallet.
void MainWindow::change_minbet() {
    const auto v = ask_double("dlg_minbet_title", "dlg_minbet_label",
                              m_traders.front().min_orig_bet, 1, 100000, 0);
    if (!v) return;
    core::set_min_orig_bet(*v);  // the next run's
    m_traders.front().min_orig_bet = *v;
    first_trader_changed();
    const auto error = store_settings({{"MIN_ORIG_BET", core::py_repr(*v)}});
    note(QStringLiteral("Min orig bet changed → $%1")
             .arg(QString::fromStdString(core::format_fixed(*v, 0))),
         AMBER);
    if (error) on_log(*error, true);
}

void MainWindow::change_hourly() {
    const auto v =
        ask_double("dlg_hourly_title", "dlg_hourly_label", hourly_pct_now() * 100, 1, 100, 0);
    if (!v) return;
    // The account's cap, for every trader's run.
    core::set_max_hourly_pct(*v / 100);  // the next run's
    // Runs already going hold their own cap, so each one the desk still finds is set too: 25 typed
    // gives 0.25 everywhere.
    if (m_desk) {
        for (const auto& t : m_desk->traders())
            if (const auto run = m_desk->run_of(t.config.wallet)) run->set_max_hourly_pct(*v / 100);
    }
    const auto error = store_settings({{"MAX_HOURLY_PCT", core::py_repr(*v / 100)}});
    note(QStringLiteral("Hourly limit changed → %1%")
             .arg(QString::fromStdString(core::format_fixed(*v, 0))),
         AMBER);
    if (error) on_log(*error, true);
}

void MainWindow::open_trading_settings() {
    TradingSettingsDialog dlg(trading_settings_in_force(), this);
    if (dlg.exec() != QDialog::Accepted) return;
    // The comparison is with what the dialog showed, not with settings read again.
    const TradingSettings& before = dlg.shown_at_open();
    const TradingSettings after = dlg.values();
    const auto changes = settings_changes(before, after);
    if (changes.empty()) return;
    // Only what changed is written. The run reads these values at each use, so the settings
    // snapshot puts them in force for its next decision.
    const auto old_entries = settings_entries(before);
    std::vector<std::pair<std::string, std::string>> changed;
    // Entries are paired by key: A=1, B=2 against A=1, B=3 leaves only B=3. A key must be in both
    // lists to be noticed.
    for (const auto& entry : settings_entries(after)) {
        for (const auto& old : old_entries)
            if (old.first == entry.first && old.second != entry.second) changed.push_back(entry);
    }
    // Exported before the save and whatever its result, so a failed save is logged while the new
    // values stay exported.
    for (const auto& [key, value] : changed) core::export_env(key, value);
    const auto error = store_settings(changed);
    note(QStringLiteral("Trading settings changed: ") + joined(changes), AMBER);
    if (error) on_log(*error, true);
}

void MainWindow::open_about() {
    show_about(this);
}

void MainWindow::open_shortcuts() {
    show_shortcuts(this, m_menu->shortcut_list());
}

}  // namespace echolyte::ui
