// Bot control: starting and stopping runs, the live switch, the uptime clock, closing and
// reopening the window, the settings window and retranslation.
#include <cmath>

#include <QCloseEvent>
#include <QMessageBox>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>

#include "core/account.hpp"
#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/state.hpp"
#include "engine/journal_hooks.hpp"
#include "engine/snapshots.hpp"
#include "settings/settings.hpp"
#include "trading/client_registry.hpp"
#include "ui/charts_tab.hpp"
#include "ui/control_bar.hpp"
#include "ui/errors_view.hpp"
#include "ui/i18n.hpp"
#include "ui/log_view.hpp"
#include "ui/main_window.hpp"
#include "ui/positions_view.hpp"
#include "ui/setup_window.hpp"
#include "ui/stats_panel.hpp"
#include "ui/theme.hpp"
#include "ui/trades_view.hpp"
#include "ui/view_format.hpp"
#include "ui/window_layout.hpp"
#include "ui/window_menu.hpp"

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

void MainWindow::note(const QString& text, const QString& color) {
    m_log->note(text, color);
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
    note(QStringLiteral("── Starting Echolyte (%1) ──")
             .arg(live ? QStringLiteral("LIVE") : QStringLiteral("DRY-RUN")),
         QStringLiteral("#58a6ff"));
    const double ratio = remembered ? *remembered : first_ratio();
    m_bot_start = core::mono_now();
    m_charts->start_run(live);  // the run's own equity line
    // A run that keeps a journal shows today's rows of its book again: the table starts empty.
    if (engine::journal_location()) m_trades->clear();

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
    m_bar->set_mode(m_live_mode);
    m_menu->set_live(m_live_mode);
    m_stats->set_live(m_live_mode);
    // The badge and the live switch take the look of their new names.
    setStyleSheet(QString::fromUtf8(DARK_STYLE));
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
    m_trades->clear();
    start_bot(true);
}

void MainWindow::tick_uptime() {
    const double elapsed = m_bot_start ? core::mono_now() - *m_bot_start : 0.0;
    m_stats->set_uptime(QString::fromStdString(engine::uptime_text(elapsed)));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    const bool live_run = m_live_mode && m_worker && m_worker->is_running();
    if (live_run && !confirm("dlg_quit_live_title", "dlg_quit_live_text", {})) {
        event->ignore();
        return;
    }
    if (live_run) {
        // The run's last act is to cancel its open orders, as Stop does: the window waits for it.
        note(QStringLiteral("── Stopping the live run: cancelling its open orders ──"),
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
    note(QStringLiteral("Settings saved. Bot restarted."), QStringLiteral("#3fb950"));
}

void MainWindow::retranslate() {
    m_bar->retranslate(m_live_mode);
    m_menu->retranslate(m_live_mode);
    m_tabs->setTabText(0, tx("panel_tab_trading"));
    m_tabs->setTabText(1, tx("panel_tab_charts"));
    m_charts->retranslate();
    m_stats->retranslate();
    m_trades->retranslate();
    m_log->retranslate();
    m_positions->retranslate();
    m_errors->retranslate();
}

}  // namespace echolyte::ui
