// Bot control: starting and stopping runs, the live switch, the uptime clock, the settings
// window, retranslation and the three parameter dialogs.
#include <cmath>

#include <QCloseEvent>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>

#include "core/account.hpp"
#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "engine/journal_hooks.hpp"
#include "engine/snapshots.hpp"
#include "settings/settings.hpp"
#include "trading/client_registry.hpp"
#include "ui/charts_view.hpp"
#include "ui/i18n.hpp"
#include "ui/log_format.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_window.hpp"
#include "ui/theme.hpp"
#include "ui/view_format.hpp"
#include "ui/window_layout.hpp"

namespace echolyte::ui {

namespace {

constexpr int START_WAIT_MS = 3000;
constexpr int STOP_WAIT_MS = 2000;
/// How long quitting a live run waits for its worker to cancel the run's open orders.
constexpr int LIVE_QUIT_WAIT_MS = 20000;

// The first run's ratio: the environment's BET_RATIO read as a number (quotes are not
// removed), else the copy parameter. A value that is not a finite number, or is negative, is
// ignored.
double first_ratio() {
    if (const auto raw = core::env_raw("BET_RATIO")) {
        if (const auto v = core::parse_double(*raw); v && std::isfinite(*v) && *v >= 0) return *v;
    }
    return core::bet_ratio();
}

}  // namespace

void MainWindow::append_colored(const QString& text, const QString& color) {
    m_log_text->append(plain_colored_html(text, color));
}

void MainWindow::stop_worker(int wait_ms) {
    if (!m_worker) return;
    m_worker->stop();
    m_worker->wait(wait_ms);
}

void MainWindow::start_bot(bool live) {
    std::optional<double> remembered;
    if (m_worker) {
        remembered = m_worker->ratio();
        if (m_worker->is_running()) stop_worker(START_WAIT_MS);
    }
    m_live_mode = live;
    append_colored(QStringLiteral("── Starting Echolyte (%1) ──")
                       .arg(live ? QStringLiteral("LIVE") : QStringLiteral("DRY-RUN")),
                   QStringLiteral("#58a6ff"));
    const double ratio = remembered ? *remembered : first_ratio();
    m_bot_start = core::mono_now();
    m_charts->clear_marked();  // the run's own equity line
    m_charts->set_live(live);
    // A run that keeps a journal shows today's rows of its book again: the table starts empty.
    if (engine::journal_location()) {
        m_trades_table->setRowCount(0);
        m_loading_rows.clear();
    }

    // The previous worker is let go; one that is still running stays alive until its thread
    // ends (its late signals still reach this window).
    m_worker.reset();
    m_run = std::make_shared<core::RunData>(core::copy_params(), core::RunTarget{}, nullptr,
                                            m_record, m_account);
    m_run->set_bet_ratio(ratio);
    if (m_factory) {
        m_worker = m_factory(live, m_run);
        if (m_worker) {
            m_worker->connect_to(*this);
            m_worker->start();
        }
    }

    if (!m_uptime_timer) {
        m_uptime_timer = new QTimer(this);
        connect(m_uptime_timer, &QTimer::timeout, this, &MainWindow::tick_uptime);
    }
    m_uptime_timer->start(1000);

    apply_mode_widgets();
    update_statusbar(nullptr);
}

void MainWindow::apply_mode_widgets() {
    m_mode_lbl->setText(tx(m_live_mode ? "mode_live" : "mode_dryrun"));
    m_mode_lbl->setObjectName(m_live_mode ? QStringLiteral("mode-live")
                                          : QStringLiteral("mode-sim"));
    m_btn_live->setText(tx(m_live_mode ? "btn_live_stop" : "btn_live_enable"));
    m_btn_live->setObjectName(m_live_mode ? QStringLiteral("btn-live-on")
                                          : QStringLiteral("btn-live"));
    m_mode_lbl->setStyleSheet(QString());
    m_btn_live->setStyleSheet(QString());
    m_pnl_title_lbl->setText(pnl_title());
    // A live run follows its orders on the user channel: offline until its first snapshot
    // says otherwise. A dry-run places no orders and shows no such badge.
    m_orders_lbl->setText(tx("stat_orders_offline"));
    restyle(m_orders_lbl, QStringLiteral("disconnected"),
            QStringLiteral("color:#8b949e; font-size:11px; padding:2px 4px;"));
    m_orders_lbl->setVisible(m_live_mode);
    setStyleSheet(QString::fromUtf8(DARK_STYLE));
}

QString MainWindow::pnl_title() const {
    // Live: the change of the account's equity; dry-run: the copies' realised and open P&L.
    return tx(m_live_mode ? "stat_equity" : "stat_pnl");
}

QString MainWindow::live_details() const {
    const double ratio = m_worker ? m_worker->ratio() : first_ratio();
    const double balance =
        m_account->with([](const core::AccountData& d) { return d.balance_usdc; });
    const core::CopyParams params = m_run ? m_run->params() : core::copy_params();
    const double pct = params.max_hourly_pct;
    QString cap = QString::fromStdString(core::format_fixed(pct * 100, 0)) + QStringLiteral("%");
    if (balance >= 0) cap += QStringLiteral(" (") + money_text(pct * balance) + QStringLiteral(")");
    const std::string trader = m_run && !m_run->target_wallet().empty()
                                   ? m_run->target_wallet()
                                   : core::env_or_empty("TARGET_WALLET");
    QString text = tx("dlg_live_details")
                       .arg(trader.empty() ? QStringLiteral("—") : QString::fromStdString(trader),
                            ratio_text(ratio), whole_money_text(params.min_orig_bet), cap,
                            balance >= 0 ? money_text(balance) : tx("dlg_live_balance_unknown"));
    if (!m_badge.status_text.isEmpty()) text += QStringLiteral("\n\n") + tx("dlg_live_sandbox");
    return text;
}

bool MainWindow::confirm(const char* title_key, const char* text_key, const QString& details) {
    // A money action: Enter or Escape answers No, only a deliberate Yes goes on.
    QMessageBox box(QMessageBox::Question, tx(title_key), tx(text_key),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (!details.isEmpty()) box.setInformativeText(details);
    return box.exec() == QMessageBox::Yes;
}

void MainWindow::toggle_live() {
    if (m_live_mode) {
        start_bot(false);
        return;
    }
    if (!confirm("dlg_live_title", "dlg_live_text", live_details())) return;
    m_trades_table->setRowCount(0);
    m_loading_rows.clear();
    start_bot(true);
}

void MainWindow::tick_uptime() {
    const double elapsed = m_bot_start ? core::mono_now() - *m_bot_start : 0.0;
    m_uptime_lbl->setText(QString::fromStdString(engine::uptime_text(elapsed)));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    const bool live_run = m_live_mode && m_worker && m_worker->is_running();
    if (live_run && !confirm("dlg_quit_live_title", "dlg_quit_live_text", {})) {
        event->ignore();
        return;
    }
    if (live_run) {
        // The run's last act is to cancel its open orders, as Stop does: the window waits for it.
        append_colored(QStringLiteral("── Stopping the live run: cancelling its open orders ──"),
                       QStringLiteral("#e3b341"));
        stop_worker(LIVE_QUIT_WAIT_MS);
    } else {
        stop_worker(STOP_WAIT_MS);
    }
    // Setup windows opened from here go with the window: a save after this would restart a
    // bot nobody sees.
    for (auto* w : findChildren<SetupWindow*>(Qt::FindDirectChildrenOnly)) w->close();
    // The next start opens the window as it is left now.
    save_window_layout(*this, window_layout_file(settings::app_data_dir()));
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
    if (!m_layout_restored) {
        m_layout_restored = true;
        (void)restore_window_layout(*this, window_layout_file(settings::app_data_dir()));
    }
    QMainWindow::showEvent(event);
}

void MainWindow::open_settings() {
    auto* win = new SetupWindow([this] { on_done(); }, this);
    // The run on the old settings ends before the new ones are in force, so none of its tasks
    // can build an order client from the new key.
    win->set_before_apply([this] { stop_worker(STOP_WAIT_MS); });
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->show();
    m_settings_win = win;
}

void MainWindow::on_done() {
    stop_worker(STOP_WAIT_MS);
    // The next run starts from a fresh record and account.
    m_record = std::make_shared<core::State>();
    m_account = std::make_shared<core::Account>();
    // The next live use builds a new order client from the new settings.
    trading::reset_clob_client();
    start_bot(false);
    retranslate();
    append_colored(QStringLiteral("Settings saved. Bot restarted."), QStringLiteral("#3fb950"));
}

void MainWindow::retranslate() {
    m_btn_live->setText(tx(m_live_mode ? "btn_live_stop" : "btn_live_enable"));
    m_btn_ratio->setText(tx("btn_ratio"));
    m_btn_minbet->setText(tx("btn_minbet"));
    m_btn_hourly->setText(tx("btn_hourly"));
    m_btn_settings->setText(tx("btn_settings"));
    m_btn_export->setText(tx("btn_export"));
    m_tabs->setTabText(0, tx("panel_tab_trading"));
    m_tabs->setTabText(1, tx("panel_tab_charts"));
    m_charts->retranslate();
    m_mode_lbl->setText(tx(m_live_mode ? "mode_live" : "mode_dryrun"));
    m_stats_box->setTitle(tx("panel_statistics"));
    m_trades_box->setTitle(tx("panel_trades"));
    m_log_box->setTitle(tx("panel_log"));
    m_pos_box->setTitle(tx("panel_positions"));
    m_err_box->setTitle(tx("panel_errors"));
    m_trades_table->setHorizontalHeaderLabels({tx("col_time"), tx("col_action"), tx("col_side"),
                                               tx("col_market"), tx("col_price"), tx("col_amount"),
                                               tx("col_status")});
    m_pos_table->setHorizontalHeaderLabels({tx("col_market"), tx("col_price"), tx("col_pnl")});
    retranslate_order_rows();
    m_pnl_title_lbl->setText(pnl_title());
    for (const auto& [key, label] : m_stat_labels) label->setText(tx(key));
    apply_tooltips();
}

void MainWindow::apply_tooltips() {
    m_btn_live->setToolTip(tx("tip_live"));
    m_btn_ratio->setToolTip(tx("tip_ratio"));
    m_btn_minbet->setToolTip(tx("tip_minbet"));
    m_btn_hourly->setToolTip(tx("tip_hourly"));
    m_btn_settings->setToolTip(tx("tip_settings"));
    m_btn_export->setToolTip(tx("tip_export"));
    // On the tile: its header and value show it too.
    for (const auto& [key, label] : m_stat_labels)
        label->parentWidget()->setToolTip(
            tx(QStringLiteral("tip_stat_%1").arg(key.mid(QStringLiteral("stat_").size()))));
    m_pnl_title_lbl->parentWidget()->setToolTip(tx("tip_stat_pnl"));
}

std::optional<double> MainWindow::ask_double(const char* title_key, const char* label_key,
                                             double value, double min, double max, int decimals) {
    QInputDialog dlg(this);
    // Numbers read and shown with a point whatever the user's locale.
    dlg.setLocale(QLocale::c());
    dlg.setInputMode(QInputDialog::DoubleInput);
    dlg.setWindowTitle(tx(title_key));
    dlg.setLabelText(tx(label_key));
    dlg.setDoubleDecimals(decimals);
    dlg.setDoubleRange(min, max);
    dlg.setDoubleValue(value);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.doubleValue();
}

std::optional<QString> MainWindow::store_setting(const char* key, double value) {
    const auto result = settings::save_env({{key, core::py_repr(value)}});
    if (result.ok) return std::nullopt;
    return QStringLiteral("Settings not saved (%1): %2")
        .arg(QLatin1String(key), QString::fromStdString(core::scrub_secrets(result.error)));
}

void MainWindow::report_store_error(const std::optional<QString>& error) {
    if (error) on_log(*error, true);
}

void MainWindow::change_ratio() {
    const double current = (m_worker ? m_worker->ratio() : core::bet_ratio()) * 100;
    const auto v = ask_double("dlg_ratio_title", "dlg_ratio_label", current, 0.01, 100, 2);
    if (!v || !m_worker) return;
    m_worker->set_ratio(*v / 100);
    const auto error = store_setting("BET_RATIO", *v / 100);
    append_colored(QStringLiteral("Ratio changed → %1%")
                       .arg(QString::fromStdString(core::format_fixed(*v, 2))),
                   QStringLiteral("#e3b341"));
    report_store_error(error);
}

void MainWindow::change_minbet() {
    const auto v = ask_double("dlg_minbet_title", "dlg_minbet_label",
                              m_run ? m_run->min_orig_bet() : core::min_orig_bet(), 1, 100000, 0);
    if (!v) return;
    core::set_min_orig_bet(*v);  // the next run's
    if (m_run) m_run->set_min_orig_bet(*v);
    const auto error = store_setting("MIN_ORIG_BET", *v);
    append_colored(QStringLiteral("Min orig bet changed → $%1")
                       .arg(QString::fromStdString(core::format_fixed(*v, 0))),
                   QStringLiteral("#e3b341"));
    report_store_error(error);
}

void MainWindow::change_hourly() {
    const auto v =
        ask_double("dlg_hourly_title", "dlg_hourly_label",
                   (m_run ? m_run->max_hourly_pct() : core::max_hourly_pct()) * 100, 1, 100, 0);
    if (!v) return;
    core::set_max_hourly_pct(*v / 100);  // the next run's
    if (m_run) m_run->set_max_hourly_pct(*v / 100);
    const auto error = store_setting("MAX_HOURLY_PCT", *v / 100);
    append_colored(QStringLiteral("Hourly limit changed → %1%")
                       .arg(QString::fromStdString(core::format_fixed(*v, 0))),
                   QStringLiteral("#e3b341"));
    report_store_error(error);
}

}  // namespace echolyte::ui
