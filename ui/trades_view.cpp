#include "ui/trades_view.hpp"

#include <QAbstractItemModel>
#include <QColor>
#include <QHeaderView>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/registries.hpp"
#include "core/text.hpp"
#include "ui/i18n.hpp"
#include "ui/log_format.hpp"
#include "ui/order_status.hpp"
#include "ui/table_cells.hpp"

namespace echolyte::ui {

namespace {

constexpr int COLUMNS = 7;
constexpr int SIDE_COL = 2;
constexpr int MARKET_COL = 3;
constexpr int STATUS_COL = 6;
// The trader column comes after the others in the model and is shown after the time.
constexpr int TRADER_COL = COLUMNS;
constexpr int TRADER_WIDTH = 70;
constexpr int STATUS_WIDTH = 150;
// With the trader column the status column gives the market some of its room back; a state
// that needs more widens it again.
constexpr int STATUS_WIDTH_WITH_TRADER = 100;
constexpr int MARKET_CHARS = 35;
// What a status cell keeps: the key of the order it follows and its last state (to show it
// again in another language).
constexpr int ROW_KEY_ROLE = Qt::UserRole;
constexpr int STATE_ROLE = Qt::UserRole + 1;
constexpr int FILLED_ROLE = Qt::UserRole + 2;
constexpr int SIZE_ROLE = Qt::UserRole + 3;
// What a time cell keeps: the trader of its row.
constexpr int WALLET_ROLE = Qt::UserRole;
constexpr int LABEL_ROLE = Qt::UserRole + 1;
const QString LOADING = QStringLiteral("Loading...");

// Shows an order's state in its status cell; a state word this window does not know leaves
// the cell as it was.
void show_order_state(QTableWidgetItem* item, const QString& state, double filled, double size) {
    const auto cell = order_status_cell(state, filled, size);
    if (!cell) return;
    item->setText(cell->text);
    item->setForeground(QColor(cell->color));
    item->setData(STATE_ROLE, state);
    item->setData(FILLED_ROLE, filled);
    item->setData(SIZE_ROLE, size);
}

// The whole title of a token's market when the cache knows it.
QString cached_title(const QString& token) {
    if (token.isEmpty()) return {};
    const auto info = core::token_cache().get(token.toStdString());
    if (!info || info->title.empty() || info->title == core::LOADING_TITLE) return {};
    return QString::fromStdString(info->title);
}

}  // namespace

TradesView::TradesView(QWidget* parent) : QGroupBox(parent) {
    setObjectName(QStringLiteral("trades-box"));
    auto* layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, COLUMNS);
    m_table->setObjectName(QStringLiteral("trades-table"));
    set_headers();
    QHeaderView* h = m_table->horizontalHeader();
    const int widths[COLUMNS] = {75, 100, 65, 0, 60, 85, STATUS_WIDTH};
    for (int c = 0; c < COLUMNS; ++c) {
        if (c == MARKET_COL) {
            h->setSectionResizeMode(c, QHeaderView::Stretch);
        } else {
            // The user may widen a column (the time's seconds); figures widen their own.
            h->setSectionResizeMode(c, QHeaderView::Interactive);
            m_table->setColumnWidth(c, widths[c]);
        }
    }
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_table);
    // Rows that go (the table cleared for a new run) take their order keys with them.
    connect(m_table->model(), &QAbstractItemModel::rowsRemoved, this,
            [this] { reindex_order_rows(); });
}

void TradesView::set_headers() {
    setTitle(tx("panel_trades"));
    QStringList labels{tx("col_time"),  tx("col_action"), tx("col_side"),  tx("col_market"),
                       tx("col_price"), tx("col_amount"), tx("col_status")};
    if (has_trader_column()) labels << tx("col_trader");
    m_table->setHorizontalHeaderLabels(labels);
}

bool TradesView::has_trader_column() const {
    return m_table->columnCount() > TRADER_COL;
}

void TradesView::set_trader_cell(int row, const QString& label) {
    m_table->setItem(row, TRADER_COL, make_item(label, Qt::AlignLeft | Qt::AlignVCenter));
    m_fit.widen(m_table, row, TRADER_COL);
}

void TradesView::set_trader_column(bool shown) {
    if (shown == has_trader_column()) return;
    if (shown) {
        m_table->insertColumn(TRADER_COL);
        QHeaderView* h = m_table->horizontalHeader();
        h->setSectionResizeMode(TRADER_COL, QHeaderView::Interactive);
        m_table->setColumnWidth(TRADER_COL, TRADER_WIDTH);
        h->moveSection(h->visualIndex(TRADER_COL), 1);
        if (m_table->columnWidth(STATUS_COL) == STATUS_WIDTH)
            m_table->setColumnWidth(STATUS_COL, STATUS_WIDTH_WITH_TRADER);
        const int rows = m_table->rowCount();
        for (int row = 0; row < rows; ++row) {
            const QTableWidgetItem* time = m_table->item(row, 0);
            set_trader_cell(row, time ? time->data(LABEL_ROLE).toString() : QString());
            m_fit.widen(m_table, row, STATUS_COL);
        }
    } else {
        m_table->removeColumn(TRADER_COL);
        if (m_table->columnWidth(STATUS_COL) < STATUS_WIDTH)
            m_table->setColumnWidth(STATUS_COL, STATUS_WIDTH);
    }
    set_headers();
}

void TradesView::set_filter(const QString& wallet) {
    m_filter = wallet;
    const int rows = m_table->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QTableWidgetItem* time = m_table->item(row, 0);
        const bool shown =
            wallet.isEmpty() || (time && time->data(WALLET_ROLE).toString() == wallet);
        m_table->setRowHidden(row, !shown);
    }
    m_table->scrollToBottom();
}

void TradesView::relabel(const QString& wallet, const QString& label) {
    const int rows = m_table->rowCount();
    for (int row = 0; row < rows; ++row) {
        QTableWidgetItem* time = m_table->item(row, 0);
        if (!time || time->data(WALLET_ROLE).toString() != wallet) continue;
        time->setData(LABEL_ROLE, label);
        if (has_trader_column()) set_trader_cell(row, label);
    }
}

void TradesView::add_row(const engine::TradeRow& r, const TraderTag& trader) {
    const auto qs = [](const std::string& s) { return QString::fromStdString(s); };
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment centre = Qt::AlignCenter;
    const int row = m_table->rowCount();
    m_table->insertRow(row);

    const QString action = qs(r.action);
    const QString side = qs(r.side);
    const QString market = qs(r.market);
    const QString token = qs(r.token_id);
    auto* action_item = make_item(action, centre);
    action_item->setForeground(QColor(action_color(action)));
    auto* side_item = make_item(side, centre);
    side_item->setForeground(QColor(side_color(side)));
    auto* market_item = make_item(market, left);
    market_item->setData(Qt::UserRole, token);
    // The cell may be cut (to its characters, or by the column): the whole title on hover.
    const QString whole = cached_title(token);
    market_item->setToolTip(whole.isEmpty() ? market : whole);

    auto* time_item = make_item(qs(r.time), left);
    time_item->setData(WALLET_ROLE, trader.wallet);
    time_item->setData(LABEL_ROLE, trader.label);
    m_table->setItem(row, 0, time_item);
    m_table->setItem(row, 1, action_item);
    m_table->setItem(row, SIDE_COL, side_item);
    m_table->setItem(row, MARKET_COL, market_item);
    m_table->setItem(row, 4, make_item(qs(r.price), centre));
    m_table->setItem(row, 5, make_item(qs(r.amount), centre));
    auto* status_item = make_item(QString(), centre);
    if (!r.row_key.empty()) {
        // A live copy order: pending until its first update says more.
        status_item->setData(ROW_KEY_ROLE, qs(r.row_key));
        show_order_state(status_item, QStringLiteral("pending"), 0, 0);
        m_order_rows.insert(qs(r.row_key), row);
    } else if (!r.state.empty()) {
        show_order_state(status_item, qs(r.state), 0, 0);
    }
    m_table->setItem(row, STATUS_COL, status_item);
    if (has_trader_column()) set_trader_cell(row, trader.label);
    m_table->setRowHeight(row, ROW_HEIGHT);
    for (const int column : {0, 1, 4, 5, STATUS_COL}) m_fit.widen(m_table, row, column);
    // Rows keep arriving while another trader's are shown alone.
    if (!m_filter.isEmpty() && trader.wallet != m_filter) m_table->setRowHidden(row, true);
    m_table->scrollToBottom();

    if (market == LOADING) m_loading_rows.push_back(row);
}

void TradesView::update_order(const engine::OrderChanged& change) {
    const QString key = QString::fromStdString(change.row_key);
    const auto it = m_order_rows.constFind(key);
    if (key.isEmpty() || it == m_order_rows.constEnd()) return;  // no row of this order
    QTableWidgetItem* item = m_table->item(it.value(), STATUS_COL);
    if (!item || item->data(ROW_KEY_ROLE).toString() != key) return;
    show_order_state(item, QString::fromStdString(change.state), change.filled, change.size);
    m_fit.widen(m_table, it.value(), STATUS_COL);
}

void TradesView::reindex_order_rows() {
    m_order_rows.clear();
    const int rows = m_table->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QTableWidgetItem* item = m_table->item(row, STATUS_COL);
        if (!item) continue;
        const QString key = item->data(ROW_KEY_ROLE).toString();
        if (!key.isEmpty()) m_order_rows.insert(key, row);
    }
}

void TradesView::refresh_unknown_rows() {
    // Only rows added with the "Loading..." placeholder can change; each is dropped from the
    // list once it is filled in or can never be (no token id).
    const int rows = m_table->rowCount();
    auto keep = m_loading_rows.begin();
    for (const int row : m_loading_rows) {
        QTableWidgetItem* market = row < rows ? m_table->item(row, MARKET_COL) : nullptr;
        if (!market || market->text() != LOADING) continue;
        const QString token = market->data(Qt::UserRole).toString();
        if (token.isEmpty()) continue;
        const auto info = core::token_cache().get(token.toStdString());
        if (!info || info->title.empty() || info->title == core::LOADING_TITLE) {
            *keep++ = row;
            continue;
        }
        market->setText(QString::fromStdString(core::cut(info->title, MARKET_CHARS)));
        market->setToolTip(QString::fromStdString(info->title));
        if (QTableWidgetItem* side = m_table->item(row, SIDE_COL);
            side && (side->text().isEmpty() || side->text() == QLatin1String("?"))) {
            const QString outcome = QString::fromStdString(info->outcome);
            side->setText(outcome);
            side->setForeground(QColor(side_color(outcome)));
        }
    }
    m_loading_rows.erase(keep, m_loading_rows.end());
}

void TradesView::clear() {
    m_table->setRowCount(0);
    m_loading_rows.clear();
}

void TradesView::retranslate() {
    set_headers();
    // Every status cell that shows a state says it again in the new language.
    const int rows = m_table->rowCount();
    for (int row = 0; row < rows; ++row) {
        QTableWidgetItem* item = m_table->item(row, STATUS_COL);
        if (!item || item->data(STATE_ROLE).toString().isEmpty()) continue;
        show_order_state(item, item->data(STATE_ROLE).toString(),
                         item->data(FILLED_ROLE).toDouble(), item->data(SIZE_ROLE).toDouble());
    }
}

}  // namespace echolyte::ui
