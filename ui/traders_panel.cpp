/*
 * Shows the followed traders in a table and turns clicks into signals that carry a wallet, without
 * changing a trader itself. show_traders keeps a copy of the list, writes one row per trader and
 * puts the selection back; the buttons and signals then find their trader through the wallet
 * stored in the selected row. The same copy lets retranslate write the rows again in another
 * language. While m_quiet is set, selection changes made by the code refresh the buttons but are
 * not signalled.
 */
#include "ui/traders_panel.hpp"

#include <algorithm>

#include <QAbstractItemView>
#include <QColor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/traders.hpp"
#include "ui/i18n.hpp"
#include "ui/view_format.hpp"

namespace echolyte::ui {

namespace {

// The values are the table's column numbers, and COLUMNS, being last, is their count. The widths
// in the constructor and the labels in set_headers follow this order by position, so a new column
// must be added at the same place in all three.
enum Column {
    LABEL_COL,
    WALLET_COL,
    STATE_COL,
    RATIO_COL,
    MIN_BET_COL,
    MAX_BET_COL,
    SHARE_COL,
    COPIES_COL,
    VOLUME_COL,
    PNL_COL,
    LAST_TRADE_COL,
    COLUMNS
};
// The label cell keeps the whole wallet under this role, because the wallet cell shows only a
// short form that cannot identify the trader.
constexpr int WALLET_ROLE = Qt::UserRole;
const QString GREEN = QStringLiteral("#3fb950");
const QString RED = QStringLiteral("#f85149");
const QString AMBER = QStringLiteral("#e3b341");
const QString GREY = QStringLiteral("#8b949e");

struct StateLook {
    const char* key;
    // A reference, so it must be bound to a string that outlives the struct, as the colour
    // constants above do; a temporary would leave it dangling.
    const QString& color;
};

StateLook state_look(engine::TraderState state) {
    switch (state) {
        case engine::TraderState::running:
            return {"panel_trader_running", GREEN};
        case engine::TraderState::paused:
            return {"panel_trader_paused", AMBER};
        case engine::TraderState::leaving:
            return {"panel_trader_leaving", GREY};
        // Leaves the switch for the return below, which gives the stopped look.
        case engine::TraderState::stopped:
            break;
    }
    return {"panel_trader_stopped", GREY};
}

/// Paused, or to start paused.
bool is_paused(const engine::TraderStatus& t) {
    // A stopped trader that is not enabled counts as paused, so its button offers to resume it; a
    // stopped but enabled one is offered a pause.
    return t.state == engine::TraderState::paused ||
           (t.state == engine::TraderState::stopped && !t.config.enabled);
}

/// A figure of 0 that means "none" shows a dash.
QString optional_text(double value, const QString& text) {
    return value > 0 ? text : QStringLiteral("—");
}

QPushButton* make_button(const char* name) {
    auto* b = new QPushButton;
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedHeight(28);
    return b;
}

}  // namespace

TradersPanel::TradersPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("traders-panel"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    m_box = new QGroupBox;
    m_box->setObjectName(QStringLiteral("traders-box"));
    auto* layout = new QVBoxLayout(m_box);
    m_table = new QTableWidget(0, COLUMNS);
    m_table->setObjectName(QStringLiteral("traders-table"));
    // One width per column. The final 0 is not used: the loop stops before the last column, which
    // stretches over the room that is left.
    const int widths[COLUMNS] = {120, 150, 90, 70, 80, 80, 90, 80, 90, 90, 0};
    QHeaderView* h = m_table->horizontalHeader();
    for (int c = 0; c < LAST_TRADE_COL; ++c) {
        h->setSectionResizeMode(c, QHeaderView::Interactive);
        m_table->setColumnWidth(c, widths[c]);
    }
    h->setSectionResizeMode(LAST_TRADE_COL, QHeaderView::Stretch);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_table);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    m_add = make_button("btn-trader-add");
    m_edit = make_button("btn-trader-edit");
    m_pause = make_button("btn-trader-pause");
    m_remove = make_button("btn-trader-remove");
    for (QPushButton* b : {m_add, m_edit, m_pause, m_remove}) buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);
    root->addWidget(m_box);

    connect(m_add, &QPushButton::clicked, this, &TradersPanel::add_clicked);
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (selected()) Q_EMIT edit_clicked(selected_wallet());
    });
    connect(m_pause, &QPushButton::clicked, this, [this] {
        // The second argument is the state asked for, not the present one: a running trader sends
        // true (pause), a paused one false (resume).
        if (const auto* t = selected()) Q_EMIT pause_clicked(selected_wallet(), !is_paused(*t));
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (selected()) Q_EMIT remove_clicked(selected_wallet());
    });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int, int) {
        // A double click does not pass through the Edit button, so the rule that a leaving trader
        // cannot be edited is checked here again.
        if (const auto* t = selected(); t && t->state != engine::TraderState::leaving)
            Q_EMIT edit_clicked(selected_wallet());
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // The buttons follow every selection change, quiet or not; only the signal is held back.
        update_buttons();
        if (!m_quiet) Q_EMIT trader_selected(selected_wallet());
    });
    // Comes last because it needs the table and all the buttons to exist; it also disables Edit,
    // Pause and Remove while no row is selected.
    retranslate();
}

void TradersPanel::set_headers() {
    m_box->setTitle(tx("panel_traders"));
    m_table->setHorizontalHeaderLabels({tx("col_label"), tx("col_wallet"), tx("col_state"),
                                        tx("col_ratio"), tx("col_min_bet"), tx("col_max_bet"),
                                        tx("col_hourly_share"), tx("col_copies"), tx("col_volume"),
                                        tx("col_pnl"), tx("col_last_trade")});
    fit_headers();
}

void TradersPanel::fit_headers() {
    // A header is never cut: its column widens to it, as the style sheet draws it (known
    // once the panel sits in the window).
    QHeaderView* h = m_table->horizontalHeader();
    h->ensurePolished();
    // Columns only grow here: one of 70 whose header needs 95 becomes 95, while one of 120 stays
    // at 120. Widths set by the user are therefore not reduced, and a shorter language does not
    // narrow them again.
    for (int c = 0; c < LAST_TRADE_COL; ++c)
        m_table->setColumnWidth(c, std::max(m_table->columnWidth(c), h->sectionSizeHint(c)));
}

void TradersPanel::retranslate() {
    set_headers();
    m_add->setText(tx("btn_trader_add"));
    m_edit->setText(tx("btn_trader_edit"));
    m_remove->setText(tx("btn_trader_remove"));
    // The state words are translated too, so each row is written again from the kept copy. The
    // Pause button gets its text in update_buttons, since it depends on the selected trader.
    for (int row = 0; row < static_cast<int>(m_traders.size()); ++row)
        set_row(row, m_traders[static_cast<std::size_t>(row)]);
    update_buttons();
}

void TradersPanel::show_traders(const std::vector<engine::TraderStatus>& traders) {
    // Taken before the rows change: the table's selection belongs to a row number, and the same
    // trader may be on another row in the new list.
    const QString keep = selected_wallet();
    // Replaced before the table is touched, because a selection change during the resize calls
    // update_buttons, which looks in this list. Pointers from an earlier selected() end here.
    m_traders = traders;
    // Removing rows can drop the selected one, and that must not be signalled as a choice of the
    // user.
    m_quiet = true;
    m_table->setRowCount(static_cast<int>(traders.size()));
    for (int row = 0; row < static_cast<int>(traders.size()); ++row)
        set_row(row, traders[static_cast<std::size_t>(row)]);
    m_quiet = false;
    // If the kept trader is no longer listed, no row is selected and no signal is sent.
    select(keep);
    fit_headers();
}

void TradersPanel::set_row(int row, const engine::TraderStatus& t) {
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment centre = Qt::AlignCenter;
    const QString wallet = QString::fromStdString(t.config.wallet);
    // Writes one cell and returns its item, so that the caller can attach the wallet or a tooltip.
    // An existing item is reused, which keeps updates from rebuilding the table; without a colour
    // given, its foreground stays as it is.
    auto set = [&](int col, const QString& text, Qt::Alignment align, const QString& color = {}) {
        QTableWidgetItem* item = m_table->item(row, col);
        if (!item) {
            item = make_item(text, align);
            m_table->setItem(row, col, item);
        }
        item->setText(text);
        if (!color.isEmpty()) item->setForeground(QColor(color));
        // Called after the text is set, so that the fit sees the new content.
        m_fit.widen(m_table, row, col);
        return item;
    };
    set(LABEL_COL, QString::fromStdString(t.config.label), left)->setData(WALLET_ROLE, wallet);
    set(WALLET_COL, short_wallet(wallet), left)->setToolTip(wallet);
    const StateLook look = state_look(t.state);
    set(STATE_COL, tx(look.key), centre, look.color);
    set(RATIO_COL, ratio_text(t.config.ratio), centre);
    set(MIN_BET_COL, whole_money_text(t.config.min_orig_bet), centre);
    set(MAX_BET_COL, optional_text(t.config.max_bet, money_text(t.config.max_bet)), centre);
    set(SHARE_COL, optional_text(t.config.hourly_share, ratio_text(t.config.hourly_share)), centre);
    set(COPIES_COL, copies_text(t.stats.copied, t.stats.placed), centre);
    set(VOLUME_COL, money_text(t.stats.volume), centre);
    set(PNL_COL, signed_money_text(t.stats.pnl, 2), centre, t.stats.pnl >= 0 ? GREEN : RED);
    set(LAST_TRADE_COL,
        t.last_trade.empty() ? QStringLiteral("—") : QString::fromStdString(t.last_trade), centre);
}

void TradersPanel::select(const QString& wallet) {
    m_quiet = true;
    // Cleared first, so that an empty or unknown wallet ends with no row selected.
    m_table->clearSelection();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem* item = m_table->item(row, LABEL_COL);
        if (!wallet.isEmpty() && item &&
            core::same_wallet(item->data(WALLET_ROLE).toString().toStdString(),
                              wallet.toStdString())) {
            m_table->selectRow(row);
            break;
        }
    }
    m_quiet = false;
    // Called directly as well, because selecting the same row again may change nothing in the
    // selection while the trader's state has changed.
    update_buttons();
}

QString TradersPanel::selected_wallet() const {
    const auto rows = m_table->selectionModel()->selectedRows();
    // The table allows a single selected row, so the first entry is the whole selection.
    if (rows.isEmpty()) return {};
    const QTableWidgetItem* item = m_table->item(rows.front().row(), LABEL_COL);
    return item ? item->data(WALLET_ROLE).toString() : QString();
}

// Looks the trader up by wallet, not by row number. The pointer leads into m_traders and is valid
// only until show_traders replaces the list; null means no selection or no match.
const engine::TraderStatus* TradersPanel::selected() const {
    const QString wallet = selected_wallet();
    if (wallet.isEmpty()) return nullptr;
    for (const auto& t : m_traders)
        if (core::same_wallet(t.config.wallet, wallet.toStdString())) return &t;
    return nullptr;
}

void TradersPanel::update_buttons() {
    const engine::TraderStatus* t = selected();
    const bool leaving = t && t->state == engine::TraderState::leaving;
    const bool paused = t && is_paused(*t);
    // A leaving trader can only be removed. With no selection all three buttons are off, and the
    // middle one reads as Pause.
    m_edit->setEnabled(t && !leaving);
    m_pause->setEnabled(t && !leaving);
    m_pause->setText(tx(paused ? "btn_trader_resume" : "btn_trader_pause"));
    m_remove->setEnabled(t != nullptr);
}

}  // namespace echolyte::ui
