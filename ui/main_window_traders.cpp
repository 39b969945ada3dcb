// The traders: the traders tab's commands, the filter and the trader column, and what the
// window keeps of the list.
#include <algorithm>

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>

#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "ui/i18n.hpp"
#include "ui/main_window.hpp"
#include "ui/positions_view.hpp"
#include "ui/stats_panel.hpp"
#include "ui/theme.hpp"
#include "ui/trader_dialog.hpp"
#include "ui/trader_settings.hpp"
#include "ui/traders_panel.hpp"
#include "ui/trades_view.hpp"
#include "ui/view_format.hpp"

namespace echolyte::ui {

namespace {

const QString AMBER = QStringLiteral("#e3b341");
/// What the positions' trader column takes of the window's width.
constexpr int TRADER_ROOM = 40;
/// The centre column never gives up more than leaves it this wide.
constexpr int CENTRE_MIN = 400;
/// Why a trader cannot be added when the window runs no desk to ask.
constexpr const char* FOLLOWED_ALREADY = "the wallet is followed already";

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

/// "Orsa (0x12345678...abcdef): ratio 2.00%, min $50" and its own limits, for the log.
QString trader_summary(const core::TraderConfig& t) {
    QString text = qs(t.label) + QStringLiteral(" (") + short_wallet(qs(t.wallet)) +
                   QStringLiteral("): ratio ") + qs(core::format_fixed(t.ratio * 100, 2)) +
                   QStringLiteral("%, min ") + whole_money_text(t.min_orig_bet);
    if (t.max_bet > 0) text += QStringLiteral(", max bet ") + money_text(t.max_bet);
    if (t.hourly_share > 0)
        text += QStringLiteral(", hourly share ") +
                qs(core::format_fixed(t.hourly_share * 100, 0)) + QStringLiteral("%");
    if (!t.enabled) text += QStringLiteral(", paused");
    return text;
}

QString refusal(const std::string& reason) {
    return tx("dlg_trader_refused").arg(qs(reason));
}

/// The label a trader is shown by: as typed, made fit for the log, else the n-th's default.
std::string label_for(const std::string& typed, int n) {
    std::string label = core::clean_trader_label(typed);
    return label.empty() ? core::default_trader_label(n) : label;
}

/// The number of the default label a new trader takes: the place it is added at, or the next
/// one no listed trader is shown by (a removal leaves "Trader 3" listed at place 2).
int free_label_number(const std::vector<core::TraderConfig>& traders, int n) {
    auto taken = [&](int k) {
        const std::string label = core::default_trader_label(k);
        return std::any_of(traders.begin(), traders.end(),
                           [&](const core::TraderConfig& t) { return t.label == label; });
    };
    while (taken(n)) ++n;
    return n;
}

}  // namespace

std::shared_ptr<core::State> MainWindow::record() const {
    if (m_desk) {
        for (const auto& t : m_traders)
            if (!t.wallet.empty())
                if (auto record = m_desk->record_of(t.wallet)) return record;
    }
    return m_record;
}

std::shared_ptr<core::Account> MainWindow::account() const {
    return m_desk ? m_desk->account() : m_account;
}

double MainWindow::first_ratio_now() const {
    return m_traders.empty() ? core::bet_ratio() : m_traders.front().ratio;
}

double MainWindow::hourly_pct_now() const {
    if (m_desk && !m_traders.empty() && !m_traders.front().wallet.empty()) {
        if (const auto run = m_desk->run_of(m_traders.front().wallet)) return run->max_hourly_pct();
    }
    return core::max_hourly_pct();
}

void MainWindow::first_trader_changed() {
    const core::TraderConfig& first = m_traders.front();
    if (m_desk && !first.wallet.empty()) (void)m_desk->edit(first);
    refresh_traders();
}

std::vector<engine::TraderStatus> MainWindow::trader_rows() const {
    if (m_desk) return m_desk->traders();
    // No desk: the settings' traders, none of them running.
    std::vector<engine::TraderStatus> rows;
    for (const auto& t : m_traders) {
        if (t.wallet.empty()) continue;
        engine::TraderStatus row;
        row.config = t;
        rows.push_back(std::move(row));
    }
    return rows;
}

void MainWindow::make_room_for_traders(bool several) {
    // Not shown yet (the window's first start): the sizes it will first show.
    QList<int> sizes = m_layout_restored ? m_columns->sizes() : initial_column_sizes();
    if (sizes.size() != 3) return;
    const int room = several ? TRADER_ROOM : -TRADER_ROOM;
    if (sizes[1] - room < CENTRE_MIN) return;
    sizes[1] -= room;
    sizes[2] += room;
    m_columns->setSizes(sizes);
}

void MainWindow::update_trader_mode() {
    const auto rows = trader_rows();
    const bool was_several = m_several;
    m_several = rows.size() >= 2;
    if (m_several != was_several) make_room_for_traders(m_several);
    m_trades->set_trader_column(m_several);
    m_positions->set_trader_column(m_several);
    m_filter_row->setVisible(m_several);
    fill_filter(rows);
    // The trader shown alone is shown again under its label now, or, gone (or alone), every
    // trader's rows are.
    bool listed = false;
    for (const auto& t : rows) listed = listed || core::same_wallet(t.config.wallet, m_selected);
    if (!m_selected.empty()) select_trader(m_several && listed ? qs(m_selected) : QString());
    m_traders_panel->show_traders(rows);
    if (m_several) refresh_positions();
    update_statusbar(nullptr);
}

void MainWindow::fill_filter(const std::vector<engine::TraderStatus>& rows) {
    m_filter->clear();
    m_filter->addItem(tx("panel_all_traders"), QString());
    for (const auto& t : rows)
        m_filter->addItem(qs(t.config.label), qs(core::to_lower(t.config.wallet)));
    m_filter->setCurrentIndex(std::max(0, m_filter->findData(qs(m_selected))));
}

void MainWindow::refresh_traders() {
    m_traders_panel->show_traders(trader_rows());
}

void MainWindow::refresh_positions() {
    if (m_desk) m_positions->show_positions(m_desk->positions());
}

void MainWindow::select_trader(const QString& wallet) {
    const std::string key = core::to_lower(wallet.toStdString());
    std::optional<engine::TraderStatus> trader;
    for (auto& t : trader_rows())
        if (!key.empty() && core::same_wallet(t.config.wallet, key)) trader = std::move(t);
    if (!key.empty() && (!trader || !m_several)) return;
    m_selected = trader ? key : std::string();
    const QString label = trader ? qs(trader->config.label) : QString();
    m_trades->set_filter(qs(m_selected));
    m_positions->set_filter(qs(m_selected));
    m_stats->set_trader(label);
    m_filter->setCurrentIndex(std::max(0, m_filter->findData(qs(m_selected))));
    m_traders_panel->select(qs(m_selected));
    // Its figures as they stand, until its next statistics come.
    if (trader) {
        engine::StatsSnapshot s = trader->stats;
        if (s.uptime.empty()) {  // no statistics of its run yet: its own sizing
            s.ratio = trader->config.ratio;
            s.min_bet = trader->config.min_orig_bet;
        }
        m_stats->show_stats(s, hourly_pct_now(), m_live_mode);
    } else if (m_desk && m_several) {
        m_stats->show_stats(m_desk->total(), hourly_pct_now(), m_live_mode);
    }
}

void MainWindow::open_traders_tab() {
    m_tabs->setCurrentWidget(m_traders_panel);
}

void MainWindow::save_traders() {
    if (const auto error = store_traders(m_traders)) on_log(*error, true);
}

void MainWindow::add_trader() {
    core::TraderConfig config;
    const bool first_free = m_traders.front().wallet.empty();
    config.label = core::default_trader_label(
        first_free ? 1 : free_label_number(m_traders, static_cast<int>(m_traders.size()) + 1));
    TraderDialog dlg(
        config, false, [this](const core::TraderConfig& s) { return apply_add(s); }, this);
    dlg.exec();
}

std::optional<QString> MainWindow::apply_add(const core::TraderConfig& typed) {
    // A first trader without a wallet (none set up yet) is the one added: TARGET_WALLET.
    const bool first_free = m_traders.front().wallet.empty();
    core::TraderConfig config = typed;
    config.label = label_for(
        typed.label,
        first_free ? 1 : free_label_number(m_traders, static_cast<int>(m_traders.size()) + 1));
    if (auto problem = core::trader_problem(config)) return refusal(*problem);
    if (m_desk) {
        if (auto problem = m_desk->add(config)) return refusal(*problem);
    } else if (index_of(m_traders, config.wallet) >= 0) {
        return refusal(FOLLOWED_ALREADY);
    }
    if (first_free)
        m_traders.front() = config;
    else
        m_traders.push_back(config);
    save_traders();
    note(QStringLiteral("Trader added: ") + trader_summary(config), AMBER);
    // The first trader to copy starts the desk; any other joins it running.
    if (m_desk && !m_desk->running())
        start_bot(m_live_mode);
    else
        update_trader_mode();
    return std::nullopt;
}

void MainWindow::edit_trader(const QString& wallet) {
    const int i = index_of(m_traders, wallet.toStdString());
    if (i < 0) return;
    TraderDialog dlg(
        m_traders[static_cast<std::size_t>(i)], true,
        [this](const core::TraderConfig& s) { return apply_edit(s); }, this);
    dlg.exec();
}

std::optional<QString> MainWindow::apply_edit(const core::TraderConfig& edited) {
    const int i = index_of(m_traders, edited.wallet);
    if (i < 0) return refusal("the trader is not followed any more");
    core::TraderConfig& listed = m_traders[static_cast<std::size_t>(i)];
    core::TraderConfig config = edited;
    config.wallet = listed.wallet;
    config.label = label_for(edited.label, i + 1);
    if (auto problem = core::figures_problem(config)) return refusal(*problem);
    if (m_desk && m_desk->running() && !m_desk->edit(config))
        return refusal("the trader is not followed any more");
    listed = config;
    save_traders();
    m_trades->relabel(qs(core::to_lower(config.wallet)), qs(config.label));
    note(QStringLiteral("Trader changed: ") + trader_summary(config), AMBER);
    update_trader_mode();
    return std::nullopt;
}

void MainWindow::pause_trader(const QString& wallet, bool pause) {
    const int i = index_of(m_traders, wallet.toStdString());
    if (i < 0) return;
    core::TraderConfig& t = m_traders[static_cast<std::size_t>(i)];
    if (m_desk) (void)m_desk->set_paused(t.wallet, pause);
    t.enabled = !pause;
    save_traders();
    note((pause ? QStringLiteral("Trader paused: ") : QStringLiteral("Trader resumed: ")) +
             qs(t.label),
         AMBER);
    refresh_traders();
}

void MainWindow::remove_trader(const QString& wallet) {
    std::optional<engine::TraderStatus> trader;
    for (auto& t : trader_rows())
        if (core::same_wallet(t.config.wallet, wallet.toStdString())) trader = std::move(t);
    if (!trader) return;
    // What becomes of its open positions; Cancel (also Escape and Enter) leaves it followed.
    QMessageBox box(QMessageBox::Question, tx("dlg_remove_title"),
                    tx("dlg_remove_text").arg(qs(trader->config.label)), QMessageBox::NoButton,
                    this);
    box.setObjectName(QStringLiteral("remove-trader-box"));
    box.setStyleSheet(QString::fromUtf8(DARK_STYLE));
    box.setInformativeText(tx("dlg_remove_details"));
    QPushButton* keep = box.addButton(tx("dlg_remove_keep"), QMessageBox::AcceptRole);
    keep->setObjectName(QStringLiteral("remove-keep"));
    QPushButton* manual = box.addButton(tx("dlg_remove_manual"), QMessageBox::DestructiveRole);
    manual->setObjectName(QStringLiteral("remove-manual"));
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    const bool keep_them = box.clickedButton() == keep;
    if (!keep_them && box.clickedButton() != manual) return;
    const bool leaving = trader->state == engine::TraderState::leaving;
    if (leaving && keep_them) return;  // it is leaving so already
    // Handed to the account: it no longer leaves, and its leaving says nothing more.
    if (!keep_them) m_leaving.erase(core::to_lower(trader->config.wallet));
    if (m_desk)
        (void)m_desk->remove(trader->config.wallet,
                             keep_them ? engine::RemoveMode::keep : engine::RemoveMode::manual);
    if (const int i = index_of(m_traders, trader->config.wallet); i >= 0) {
        core::TraderConfig gone = m_traders[static_cast<std::size_t>(i)];
        m_traders.erase(m_traders.begin() + i);
        if (m_traders.empty()) {
            // No trader left: the first keeps its sizing, without a wallet to copy.
            gone.wallet.clear();
            gone.label = core::default_trader_label(1);
            m_traders.push_back(gone);
        }
        save_traders();
    }
    if (keep_them) m_leaving[core::to_lower(trader->config.wallet)] = trader->config.label;
    note(QStringLiteral("Trader removed: ") + qs(trader->config.label) +
             (keep_them ? QStringLiteral("; its positions stay under its name until sold")
                        : QStringLiteral("; its positions are the account's own now")),
         AMBER);
    update_trader_mode();
}

void MainWindow::on_trader_left(const std::string& wallet) {
    if (const auto it = m_leaving.find(core::to_lower(wallet)); it != m_leaving.end()) {
        note(QStringLiteral("Trader left: %1 holds nothing any more").arg(qs(it->second)), AMBER);
        m_leaving.erase(it);
    }
    update_trader_mode();
}

}  // namespace echolyte::ui
