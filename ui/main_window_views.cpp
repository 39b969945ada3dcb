// The window's views of a run: log, trades, statistics, positions and the status bar.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <variant>

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTextEdit>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/text.hpp"
#include "engine/event_text.hpp"
#include "ui/charts_view.hpp"
#include "ui/i18n.hpp"
#include "ui/log_format.hpp"
#include "ui/main_window.hpp"
#include "ui/order_status.hpp"
#include "ui/view_format.hpp"

namespace echolyte::ui {

namespace {

// Turns the signals of a run into what the window shows. Log lines, trades, order updates,
// statistics and positions each arrive through their own handler and go straight into widgets.
// Trades and order updates share the trades table: a row's cells keep the token id and order key,
// while two lists of row numbers lead back to rows that still wait for a title or follow an order.
// The statistics handler also drives the repeated work, retrying missing titles and refreshing the
// status bar, and it can take the window out of live mode.
constexpr int ROW_HEIGHT = 28;
// Column numbers follow the header order set in retranslate(): time 0, action 1, side 2, market 3,
// price 4, amount 5, status 6. Moving a column means changing both places.
constexpr int MARKET_COL = 3;
constexpr int SIDE_COL = 2;
constexpr int STATUS_COL = 6;
// What a status cell keeps: the key of the order it follows and its last state (to show it
// again in another language).
constexpr int ROW_KEY_ROLE = Qt::UserRole;
constexpr int STATE_ROLE = Qt::UserRole + 1;
constexpr int FILLED_ROLE = Qt::UserRole + 2;
constexpr int SIZE_ROLE = Qt::UserRole + 3;
// This text is also the marker of an unfinished row: on_trade() queues a row only if its market
// equals it, and refresh_unknown_rows() drops a row whose market no longer does.
const QString LOADING = QStringLiteral("Loading...");
const QString GREEN = QStringLiteral("#3fb950");
const QString RED = QStringLiteral("#f85149");

// The item belongs to nobody until setItem() hands it to a table, which then deletes it.
QTableWidgetItem* make_item(const QString& text, Qt::Alignment align) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align);
    return item;
}

/// Room a cell's text needs beyond its own width (the cell's margins on both sides).
constexpr int CELL_PADDING = 16;

/// Widens a column to a figure of it that would otherwise be cut: an amount the user cannot
/// read is no amount. Columns only ever widen here; the stretching market column gives way.
void fit_figure(QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    if (!item || item->text().isEmpty()) return;
    const int needed = QFontMetrics(item->font()).horizontalAdvance(item->text()) + CELL_PADDING;
    if (needed > table->columnWidth(column)) table->setColumnWidth(column, needed);
}

// Shows an order's state in its status cell; a state word this window does not know leaves
// the cell as it was.
void show_order_state(QTableWidgetItem* item, const QString& state, double filled, double size) {
    // Returning before anything is written keeps the stored state in step with the text on show,
    // so a later retranslation repeats what the cell says.
    const auto cell = order_status_cell(state, filled, size);
    if (!cell) return;
    item->setText(cell->text);
    item->setForeground(QColor(cell->color));
    item->setData(STATE_ROLE, state);
    item->setData(FILLED_ROLE, filled);
    item->setData(SIZE_ROLE, size);
}

}  // namespace

// Changes a widget's look through its object name, which style sheet rules select by, and its own
// style. The early return matters because on_stats() calls this for every snapshot, mostly with
// nothing changed.
void MainWindow::restyle(QWidget* w, const QString& object_name, const QString& own_style) {
    if (w->objectName() == object_name && w->styleSheet() == own_style) return;
    // The name is set before the style, so that the rules are matched against the new name.
    w->setObjectName(object_name);
    w->setStyleSheet(own_style);
    // Without an own style sheet, setting an empty one may leave the old look: polish again.
    if (own_style.isEmpty()) {
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
    w->update();
}

void MainWindow::on_event(const engine::RunEvent& event) {
    const auto qs = [](const std::string& s) { return QString::fromStdString(s); };
    if (const auto* row = std::get_if<engine::TradeRow>(&event)) {
        on_trade(qs(row->time), qs(row->source), qs(row->action), qs(row->side), qs(row->market),
                 qs(row->price), qs(row->amount), qs(row->token_id), qs(row->row_key));
    } else if (const auto* order = std::get_if<engine::OrderChanged>(&event)) {
        on_order_update(qs(order->row_key), qs(order->state), order->filled, order->size);
    } else if (const auto* stats = std::get_if<engine::StatsChanged>(&event)) {
        on_stats(stats->stats);
    } else if (const auto* positions = std::get_if<engine::PositionsChanged>(&event)) {
        on_positions(positions->rows);
    } else if (const auto line = engine::log_line(event)) {
        on_log(qs(line->text), line->error);
    }
}

// One rendering serves both panes; an empty error part means the line belongs in the main log
// alone.
void MainWindow::on_log(const QString& msg, bool is_error) {
    const LogLineHtml html = render_log_line(msg, is_error);
    m_log_text->append(html.log_html);
    if (!html.err_html.isEmpty()) m_err_text->append(html.err_html);
}

void MainWindow::on_trade(const QString& t_time, const QString& /*src*/, const QString& action,
                          const QString& side, const QString& market, const QString& price,
                          const QString& amount, const QString& token_id, const QString& row_key) {
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment centre = Qt::AlignCenter;
    const int row = m_trades_table->rowCount();
    m_trades_table->insertRow(row);

    auto* action_item = make_item(action, centre);
    action_item->setForeground(QColor(action_color(action)));
    auto* side_item = make_item(side, centre);
    side_item->setForeground(QColor(side_color(side)));
    auto* market_item = make_item(market, left);
    market_item->setData(Qt::UserRole, token_id);

    m_trades_table->setItem(row, 0, make_item(t_time, left));
    m_trades_table->setItem(row, 1, action_item);
    m_trades_table->setItem(row, SIDE_COL, side_item);
    m_trades_table->setItem(row, MARKET_COL, market_item);
    m_trades_table->setItem(row, 4, make_item(price, centre));
    m_trades_table->setItem(row, 5, make_item(amount, centre));
    auto* status_item = make_item(QString(), centre);
    if (!row_key.isEmpty()) {
        // A live copy order: pending until its first update says more.
        status_item->setData(ROW_KEY_ROLE, row_key);
        show_order_state(status_item, QStringLiteral("pending"), 0, 0);
        m_order_rows.insert(row_key, row);
    }
    m_trades_table->setItem(row, STATUS_COL, status_item);
    m_trades_table->setRowHeight(row, ROW_HEIGHT);
    for (const int column : {0, 4, 5, STATUS_COL}) fit_figure(m_trades_table, row, column);
    m_trades_table->scrollToBottom();

    if (market == LOADING) m_loading_rows.push_back(row);
}

void MainWindow::on_order_update(const QString& row_key, const QString& state, double filled,
                                 double size) {
    const auto it = m_order_rows.constFind(row_key);
    if (row_key.isEmpty() || it == m_order_rows.constEnd()) return;  // no row of this order
    QTableWidgetItem* item = m_trades_table->item(it.value(), STATUS_COL);
    if (!item || item->data(ROW_KEY_ROLE).toString() != row_key) return;
    show_order_state(item, state, filled, size);
    fit_figure(m_trades_table, it.value(), STATUS_COL);
}

// Builds each status text again from the state, filled amount and size stored in the cell, since
// the shown text cannot be translated back.
void MainWindow::retranslate_order_rows() {
    for (auto it = m_order_rows.constBegin(); it != m_order_rows.constEnd(); ++it) {
        QTableWidgetItem* item = m_trades_table->item(it.value(), STATUS_COL);
        if (!item) continue;
        show_order_state(item, item->data(STATE_ROLE).toString(),
                         item->data(FILLED_ROLE).toDouble(), item->data(SIZE_ROLE).toDouble());
    }
}

// Rebuilds the key-to-row map from the table itself. The cells carry their keys with them, so the
// result is right whichever rows have moved or gone. Rows without a key are left out.
void MainWindow::reindex_order_rows() {
    m_order_rows.clear();
    const int rows = m_trades_table->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QTableWidgetItem* item = m_trades_table->item(row, STATUS_COL);
        if (!item) continue;
        const QString key = item->data(ROW_KEY_ROLE).toString();
        if (!key.isEmpty()) m_order_rows.insert(key, row);
    }
}

void MainWindow::refresh_unknown_rows() {
    // Only rows added with the "Loading..." placeholder can change; each is dropped from the
    // list once it is filled in or can never be (no token id).
    const int rows = m_trades_table->rowCount();
    // The list is compacted in place: rows still waiting are written back to its front, and the
    // rest is erased at the end. With rows 2, 5 and 7 queued and only 5 still unknown, 5 moves to
    // the first slot and the list becomes just 5. The write position never passes the one being
    // read.
    auto keep = m_loading_rows.begin();
    for (const int row : m_loading_rows) {
        // A number beyond the table's end gives a null item, and the row leaves the list.
        QTableWidgetItem* market = row < rows ? m_trades_table->item(row, MARKET_COL) : nullptr;
        if (!market || market->text() != LOADING) continue;
        const QString token = market->data(Qt::UserRole).toString();
        if (token.isEmpty()) continue;
        const auto info = core::token_cache().get(token.toStdString());
        // The cache has no real title yet, so the row stays queued for the next snapshot.
        if (!info || info->title.empty() || info->title == core::LOADING_TITLE) {
            *keep++ = row;
            continue;
        }
        market->setText(QString::fromStdString(core::cut(info->title, 35)));
        // Only a missing side is filled in; one that came with the trade is kept. The colour
        // depends on the side, so it changes with it.
        if (QTableWidgetItem* side = m_trades_table->item(row, SIDE_COL);
            side && (side->text().isEmpty() || side->text() == QLatin1String("?"))) {
            const QString outcome = QString::fromStdString(info->outcome);
            side->setText(outcome);
            side->setForeground(QColor(side_color(outcome)));
        }
    }
    m_loading_rows.erase(keep, m_loading_rows.end());
}

void MainWindow::on_stats(const engine::StatsSnapshot& d) {
    refresh_unknown_rows();
    m_bal_lbl->setText(balance_text(d.balance));
    m_ratio_lbl->setText(ratio_text(d.ratio));
    m_minbet_lbl->setText(whole_money_text(d.min_bet));
    m_hourly_lbl->setText(hourly_text(d.h_spent, d.h_limit,
                                      m_run ? m_run->max_hourly_pct() : core::max_hourly_pct()));
    m_copied_lbl->setText(copies_text(d.copied, d.placed));
    m_pnl_lbl->setText(signed_money_text(d.pnl, 3));
    m_charts->add_marked_pnl(core::wall_now(), d.pnl);
    restyle(m_pnl_lbl, d.pnl >= 0 ? QStringLiteral("pnl-pos") : QStringLiteral("pnl-neg"),
            QString());
    m_vol_lbl->setText(money_text(d.volume));
    m_srcbc_lbl->setText(count_text(d.src_bc));
    if (d.bc_on) {
        QString text = tx("connected");
        if (d.ping_ms > 0) text += QStringLiteral("  ") + ping_text(d.ping_ms);
        m_conn_lbl->setText(text);
        restyle(m_conn_lbl, QStringLiteral("connected"),
                QStringLiteral("color:#3fb950; font-size:11px; padding:2px 4px;"));
    } else {
        m_conn_lbl->setText(tx("disconnected"));
        restyle(m_conn_lbl, QStringLiteral("disconnected"),
                QStringLiteral("color:#f85149; font-size:11px; padding:2px 4px;"));
    }
    // The user channel of a live run; a late snapshot of an earlier live run does not bring
    // the badge back into a dry-run.
    const bool show_orders = m_live_mode && d.user_channel;
    if (show_orders) {
        m_orders_lbl->setText(tx(d.user_on ? "stat_orders_live" : "stat_orders_offline"));
        restyle(m_orders_lbl,
                d.user_on ? QStringLiteral("connected") : QStringLiteral("disconnected"),
                d.user_on ? QStringLiteral("color:#3fb950; font-size:11px; padding:2px 4px;")
                          : QStringLiteral("color:#f85149; font-size:11px; padding:2px 4px;"));
    }
    m_orders_lbl->setVisible(show_orders);
    // A live start the exchange refused for this region runs as a dry-run: the window says so.
    if (m_live_mode && !d.live && d.region == "blocked") {
        m_live_mode = false;
        apply_mode_widgets();
    }
    m_region = QString::fromStdString(d.region);
    m_region_country = QString::fromStdString(d.region_country);
    update_statusbar(&d);
}

void MainWindow::on_positions(const std::vector<engine::PositionRow>& rows) {
    m_pos_table->setRowCount(0);

    // Rows with a price first, then the others; within each the highest P&L first. Equal keys
    // keep their order. A P&L that is not a number sorts last in its group.
    auto key_pnl = [](double pnl) { return std::isnan(pnl) ? -HUGE_VAL : pnl; };
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int pa = rows[a].price > 0 ? 1 : 0;
        const int pb = rows[b].price > 0 ? 1 : 0;
        if (pa != pb) return pa > pb;
        return key_pnl(rows[a].pnl) > key_pnl(rows[b].pnl);
    });

    double total_upnl = 0;
    for (const auto& r : rows) total_upnl += r.pnl;

    const Qt::Alignment centre = Qt::AlignCenter;
    const int n = static_cast<int>(rows.size());
    m_pos_table->setRowCount(n > 0 ? n + 1 : 0);
    int row = 0;
    for (const std::size_t i : order) {
        const auto& r = rows[i];
        auto* market = make_item(position_market_text(QString::fromStdString(r.outcome),
                                                      QString::fromStdString(r.title)),
                                 centre);
        // The cell is cut: the whole title is its tooltip.
        QString whole = QString::fromStdString(r.outcome + " " + r.title).trimmed();
        if (r.manual) {
            // Shares the account holds that no copy bought: set apart from the copies'.
            QFont italic = market->font();
            italic.setItalic(true);
            market->setFont(italic);
            market->setForeground(QColor(QStringLiteral("#8b949e")));
            whole += QStringLiteral("\n") + tx("panel_pos_manual");
        }
        market->setToolTip(whole);
        m_pos_table->setItem(row, 0, market);
        if (r.redeemable) {
            // A resolved market: no book price any more, the shares wait to be redeemed.
            auto* state = make_item(tx("panel_pos_redeemable"), centre);
            state->setToolTip(cents_text(r.price));
            m_pos_table->setItem(row, 1, state);
            auto* pnl = make_item(signed_money_text(r.pnl, 2), centre);
            pnl->setForeground(QColor(r.pnl >= 0 ? GREEN : RED));
            m_pos_table->setItem(row, 2, pnl);
        } else if (r.price > 0) {
            m_pos_table->setItem(row, 1, make_item(cents_text(r.price), centre));
            auto* pnl = make_item(signed_money_text(r.pnl, 2), centre);
            pnl->setForeground(QColor(r.pnl >= 0 ? GREEN : RED));
            m_pos_table->setItem(row, 2, pnl);
        } else {
            // No price yet: no P&L to show (the cost is no P&L).
            m_pos_table->setItem(row, 1, make_item(QStringLiteral("..."), centre));
            m_pos_table->setItem(row, 2, make_item(QStringLiteral("—"), centre));
        }
        for (const int column : {1, 2}) fit_figure(m_pos_table, row, column);
        ++row;
    }
    if (n > 0) {
        QFont bold = m_pos_table->font();
        bold.setBold(true);
        auto total_cell = [&](int col, const QString& text, const QString& color) {
            auto* item = make_item(text, centre);
            item->setFont(bold);
            item->setForeground(QColor(color));
            m_pos_table->setItem(row, col, item);
        };
        total_cell(0, QStringLiteral("Total"), QStringLiteral("#8b949e"));
        total_cell(1, QString(), QStringLiteral("#c9d1d9"));  // no total of prices
        total_cell(2, signed_money_text(total_upnl, 2), total_upnl >= 0 ? GREEN : RED);
        fit_figure(m_pos_table, row, 2);
    }

    m_unrealized_lbl->setText(QStringLiteral("<span style=\"color:%1;\">%2: %3</span>")
                                  .arg(total_upnl >= 0 ? GREEN : RED,
                                       tx("col_unrealized").toHtmlEscaped(),
                                       signed_money_text(total_upnl, 2)));
}

void MainWindow::update_statusbar(const engine::StatsSnapshot* d) {
    const auto env_wallet = core::env_raw("TARGET_WALLET");
    const QString wallet = QString::fromStdString(
        env_wallet ? *env_wallet : (m_run ? m_run->target_wallet() : std::string()));
    std::optional<double> ping;
    if (d) ping = d->ping_ms;
    QString text = statusbar_text(wallet, m_live_mode, ping);
    // The region check of the last live start, once there was one.
    static const std::pair<const char*, const char*> REGION_KEYS[] = {
        {"open", "stat_region_open"},
        {"close_only", "stat_region_close_only"},
        {"blocked", "stat_region_blocked"},
        {"unknown", "stat_region_unknown"},
    };
    for (const auto& [state, key] : REGION_KEYS) {
        if (m_region != QLatin1String(state)) continue;
        text += QStringLiteral("  |  ") + tx(key);
        if (!m_region_country.isEmpty()) text += QStringLiteral(" (") + m_region_country + ")";
    }
    if (m_sb->currentMessage() != text) m_sb->showMessage(text);
}

}  // namespace echolyte::ui
