#include "ui/positions_view.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/traders.hpp"
#include "ui/i18n.hpp"
#include "ui/table_cells.hpp"
#include "ui/view_format.hpp"

namespace echolyte::ui {

namespace {

const QString GREEN = QStringLiteral("#3fb950");
constexpr int COLUMNS = 3;
// The trader column comes after the others in the model and is shown after the market.
constexpr int TRADER_COL = COLUMNS;
constexpr int TRADER_WIDTH = 60;
const QString RED = QStringLiteral("#f85149");

QTableWidgetItem* pnl_item(double pnl) {
    auto* item = make_item(signed_money_text(pnl, 2), Qt::AlignCenter);
    item->setForeground(QColor(pnl >= 0 ? GREEN : RED));
    return item;
}

// The rows' order: rows with a price first, then the others; within each the highest P&L
// first. Equal keys keep their order. A P&L that is not a number sorts last in its group.
std::vector<std::size_t> display_order(const std::vector<engine::PositionRow>& rows) {
    auto key_pnl = [](double pnl) { return std::isnan(pnl) ? -HUGE_VAL : pnl; };
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int pa = rows[a].price > 0 ? 1 : 0;
        const int pb = rows[b].price > 0 ? 1 : 0;
        if (pa != pb) return pa > pb;
        return key_pnl(rows[a].pnl) > key_pnl(rows[b].pnl);
    });
    return order;
}

}  // namespace

PositionsView::PositionsView(QWidget* parent) : QGroupBox(parent) {
    setObjectName(QStringLiteral("positions-box"));
    auto* layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, COLUMNS);
    m_table->setObjectName(QStringLiteral("positions-table"));
    set_headers();
    QHeaderView* h = m_table->horizontalHeader();
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    h->setSectionResizeMode(1, QHeaderView::Interactive);
    h->setSectionResizeMode(2, QHeaderView::Interactive);
    m_table->setColumnWidth(1, 55);
    m_table->setColumnWidth(2, 70);
    m_table->verticalHeader()->setVisible(false);
    // Every row of the rebuilt table is 28 high without a call per row.
    m_table->verticalHeader()->setMinimumSectionSize(ROW_HEIGHT);
    m_table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(false);
    layout->addWidget(m_table);
    m_unrealized = new QLabel(tx("col_unrealized") + QStringLiteral(": $0.00"));
    m_unrealized->setObjectName(QStringLiteral("stat-label"));
    layout->addWidget(m_unrealized);
}

void PositionsView::set_headers() {
    setTitle(tx("panel_positions"));
    QStringList labels{tx("col_market"), tx("col_price"), tx("col_pnl")};
    if (has_trader_column()) labels << tx("col_trader");
    m_table->setHorizontalHeaderLabels(labels);
}

bool PositionsView::has_trader_column() const {
    return m_table->columnCount() > TRADER_COL;
}

void PositionsView::set_trader_column(bool shown) {
    if (shown == has_trader_column()) return;
    if (shown) {
        m_table->insertColumn(TRADER_COL);
        QHeaderView* h = m_table->horizontalHeader();
        h->setSectionResizeMode(TRADER_COL, QHeaderView::Interactive);
        m_table->setColumnWidth(TRADER_COL, TRADER_WIDTH);
        h->moveSection(h->visualIndex(TRADER_COL), 1);
    } else {
        m_table->removeColumn(TRADER_COL);
    }
    set_headers();
    render();
}

void PositionsView::set_filter(const QString& wallet) {
    if (wallet == m_filter) return;
    m_filter = wallet;
    render();
}

void PositionsView::retranslate() {
    set_headers();
    if (has_trader_column()) render();  // "manual" in the new language
}

void PositionsView::show_positions(const std::vector<engine::PositionRow>& rows) {
    m_rows = rows;
    render();
}

void PositionsView::render() {
    // The filter keeps one trader's copies; the account's own are no trader's.
    std::vector<engine::PositionRow> kept;
    const std::string wallet = m_filter.toStdString();
    if (!m_filter.isEmpty()) {
        for (const auto& r : m_rows)
            if (!r.manual && core::same_wallet(r.wallet, wallet)) kept.push_back(r);
    }
    const std::vector<engine::PositionRow>& rows = m_filter.isEmpty() ? m_rows : kept;
    m_table->setRowCount(0);
    double total_upnl = 0;
    for (const auto& r : rows) total_upnl += r.pnl;
    const int n = static_cast<int>(rows.size());
    m_table->setRowCount(n > 0 ? n + 1 : 0);
    int row = 0;
    for (const std::size_t i : display_order(rows)) add_position(row++, rows[i]);
    if (n > 0) add_total(row, total_upnl);

    m_unrealized->setText(QStringLiteral("<span style=\"color:%1;\">%2: %3</span>")
                              .arg(total_upnl >= 0 ? GREEN : RED,
                                   tx("col_unrealized").toHtmlEscaped(),
                                   signed_money_text(total_upnl, 2)));
}

void PositionsView::add_position(int row, const engine::PositionRow& r) {
    const Qt::Alignment centre = Qt::AlignCenter;
    auto* market = make_item(
        position_market_text(QString::fromStdString(r.outcome), QString::fromStdString(r.title)),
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
    m_table->setItem(row, 0, market);
    if (r.redeemable) {
        // A resolved market: no book price any more, the shares wait to be redeemed.
        auto* state = make_item(tx("panel_pos_redeemable"), centre);
        state->setToolTip(cents_text(r.price));
        m_table->setItem(row, 1, state);
        m_table->setItem(row, 2, pnl_item(r.pnl));
    } else if (r.price > 0) {
        m_table->setItem(row, 1, make_item(cents_text(r.price), centre));
        m_table->setItem(row, 2, pnl_item(r.pnl));
    } else {
        // No price yet: no P&L to show (the cost is no P&L).
        m_table->setItem(row, 1, make_item(QStringLiteral("..."), centre));
        m_table->setItem(row, 2, make_item(QStringLiteral("—"), centre));
    }
    if (has_trader_column()) {
        auto* trader = make_item(
            r.manual ? tx("panel_trader_manual") : QString::fromStdString(r.trader), centre);
        if (r.manual) {
            // The account's own, set apart as its market cell is.
            trader->setFont(market->font());
            trader->setForeground(market->foreground());
        }
        m_table->setItem(row, TRADER_COL, trader);
        m_fit.widen(m_table, row, TRADER_COL);
    }
    for (const int column : {1, 2}) m_fit.widen(m_table, row, column);
}

void PositionsView::add_total(int row, double total_upnl) {
    QFont bold = m_table->font();
    bold.setBold(true);
    auto total_cell = [&](int col, const QString& text, const QString& color) {
        auto* item = make_item(text, Qt::AlignCenter);
        item->setFont(bold);
        item->setForeground(QColor(color));
        m_table->setItem(row, col, item);
    };
    total_cell(0, QStringLiteral("Total"), QStringLiteral("#8b949e"));
    total_cell(1, QString(), QStringLiteral("#c9d1d9"));  // no total of prices
    total_cell(2, signed_money_text(total_upnl, 2), total_upnl >= 0 ? GREEN : RED);
    m_fit.widen(m_table, row, 2);
}

}  // namespace echolyte::ui
