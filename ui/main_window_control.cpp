// Bot control: starting and stopping runs, the live switch, the uptime clock, closing and
// reopening the window, the settings window and retranslation.
#include <cmath>
#include <utility>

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
#include "ui/trader_settings.hpp"
#include "ui/traders_panel.hpp"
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
/// Said when no trader of the settings has a wallet: there is nothing to copy.
constexpr const char* NO_TRADER_TEXT = "No trader to copy: set one in Settings";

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
    if (m_desk && m_desk->running()) (void)m_desk->stop(wait_ms);
}

void MainWindow::load_traders(double ratio) {
    auto list = traders_in_force(ratio);
    m_traders = std::move(list.traders);
    m_refused = std::move(list.refused);
}

void MainWindow::start_bot(bool live) {
    // The first start reads the traders; every later one goes on with the window's list (its
    // first trader's ratio as the dialogs left it).
    if (m_traders.empty()) load_traders(first_ratio());
    stop_worker(START_WAIT_MS);
    m_live_mode = live;
    note(QStringLiteral("── Starting Echolyte (%1) ──")
             .arg(live ? QStringLiteral("LIVE") : QStringLiteral("DRY-RUN")),
         QStringLiteral("#58a6ff"));
    // A trader the settings name but the window cannot follow is said once, at the start.
    for (const auto& line : std::exchange(m_refused, {}))
        on_log(QString::fromStdString(line), true);
    m_bot_start = core::mono_now();
    m_charts->start_run(live);  // the run's own equity line
    // A run that keeps a journal shows today's rows of its book again: the table starts empty.
    if (engine::journal_location()) m_trades->clear();

    // Every trader of the list with a wallet, each in a run of its own over one account.
    if (m_desk && !m_desk->start(m_traders, live)) on_log(QString::fromUtf8(NO_TRADER_TEXT), true);

    if (!m_uptime_timer) {
        m_uptime_timer = new QTimer(this);
        connect(m_uptime_timer, &QTimer::timeout, this, &MainWindow::tick_uptime);
    }
    m_uptime_timer->start(1000);

    apply_mode_widgets();
    update_trader_mode();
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
    const double balance =
        account()->with([](const core::AccountData& d) { return d.balance_usdc; });
    const double pct = hourly_pct_now();
    QString cap = QString::fromStdString(core::format_fixed(pct * 100, 0)) + QStringLiteral("%");
    if (balance >= 0) cap += QStringLiteral(" (") + money_text(pct * balance) + QStringLiteral(")");
    const core::TraderConfig first = m_traders.empty() ? core::TraderConfig{} : m_traders.front();
    const std::string trader =
        first.wallet.empty() ? core::env_or_empty("TARGET_WALLET") : first.wallet;
    QString text =
        tx("dlg_live_details")
            .arg(trader.empty() ? QStringLiteral("—") : QString::fromStdString(trader),
                 ratio_text(first_ratio_now()), whole_money_text(first.min_orig_bet), cap,
                 balance >= 0 ? money_text(balance) : tx("dlg_live_balance_unknown"));
    // Every other trader the run will copy, each with its own sizing.
    for (std::size_t i = 1; i < m_traders.size(); ++i) {
        const core::TraderConfig& t = m_traders[i];
        text +=
            QStringLiteral("\n") + tx("dlg_live_other_trader")
                                       .arg(QString::fromStdString(t.label),
                                            short_wallet(QString::fromStdString(t.wallet)),
                                            ratio_text(t.ratio), whole_money_text(t.min_orig_bet));
    }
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
    const bool live_run = m_live_mode && m_desk && m_desk->running();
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
    // The next runs start from fresh records and a fresh account, on the traders the new
    // settings name (the first at the ratio it was copied at).
    const double ratio = first_ratio_now();
    if (m_desk) m_desk->reset();
    m_record = std::make_shared<core::State>();
    m_account = std::make_shared<core::Account>();
    m_leaving.clear();
    load_traders(ratio);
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
    m_tabs->setTabText(2, tx("panel_tab_traders"));
    m_charts->retranslate();
    m_traders_panel->retranslate();
    fill_filter(trader_rows());
    m_stats->retranslate();
    m_trades->retranslate();
    m_log->retranslate();
    m_positions->retranslate();
    m_errors->retranslate();
}

}  // namespace echolyte::ui
