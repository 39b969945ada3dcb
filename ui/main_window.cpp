#include "ui/main_window.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "core/params.hpp"
#include "ui/charts_view.hpp"
#include "ui/follow_end.hpp"
#include "ui/i18n.hpp"
#include "ui/setup_window.hpp"
#include "ui/stat_widget.hpp"
#include "ui/theme.hpp"
#include "ui/view_format.hpp"

namespace echolyte::ui {

namespace {

constexpr int TOOL_BUTTON_HEIGHT = 28;
constexpr int ROW_HEIGHT = 28;

// A vertical separator of the toolbar.
QFrame* make_sep() {
    auto* sep = new QFrame;
    sep->setFrameShape(QFrame::VLine);
    sep->setFixedHeight(20);
    sep->setStyleSheet(QStringLiteral("background:#21262d; border:none; max-width:1px;"));
    return sep;
}

QPushButton* make_tool_button(const QString& text) {
    auto* b = new QPushButton(text);
    b->setFixedHeight(TOOL_BUTTON_HEIGHT);
    return b;
}

QSplitter* make_splitter(Qt::Orientation o) {
    auto* s = new QSplitter(o);
    s->setChildrenCollapsible(false);
    return s;
}

// A titled box holding one read-only text panel (the log, the errors); `text` is set to it.
QGroupBox* make_text_box(const QString& title, QTextEdit*& text) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    text = new QTextEdit;
    text->setReadOnly(true);
    // New lines keep showing after a resize or a splitter drag, unless the user scrolled up.
    new FollowEnd(text);
    layout->addWidget(text);
    return box;
}

}  // namespace

MainWindow::MainWindow(WorkerFactory factory, WindowBadge badge, QWidget* parent)
    : QMainWindow(parent), m_factory(std::move(factory)), m_badge(std::move(badge)) {
    // A simulated market says so plainly: nothing here touches a real market or account.
    setWindowTitle(QStringLiteral("Echolyte  v1.0") + m_badge.title_suffix);
    setMinimumSize(1100, 680);
    resize(1280, 760);
    setStyleSheet(QString::fromUtf8(DARK_STYLE));
    setWindowIcon(make_icon());
    build_ui();
    start_bot(false);
}

MainWindow::~MainWindow() {
    // A worker still running is kept alive by its handle until its thread finishes.
    m_worker.reset();
}

SetupWindow* MainWindow::settings_win() const {
    return m_settings_win.data();
}

void MainWindow::build_ui() {
    auto* central = new QWidget;
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(build_toolbar());

    // Body: trading and charts, one tab each; the trading tab holds three columns.
    QSplitter* hsplit = build_tabs();
    root->addWidget(m_tabs);
    hsplit->addWidget(build_stats_column());
    hsplit->addWidget(build_trades_and_log());
    hsplit->addWidget(build_positions_and_errors());
    hsplit->setSizes({220, 760, 300});
    hsplit->setStretchFactor(0, 0);
    hsplit->setStretchFactor(1, 1);
    hsplit->setStretchFactor(2, 0);

    setCentralWidget(central);
    build_status_bar();
    connect_tool_buttons();
    apply_tooltips();
    update_statusbar(nullptr);
}

QWidget* MainWindow::build_toolbar() {
    auto* toolbar = new QWidget;
    toolbar->setFixedHeight(40);
    // Scoped to the bar itself: a rule without a selector would also repaint the badge and
    // the buttons in it, hiding their own looks.
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setAttribute(Qt::WA_StyledBackground);
    toolbar->setStyleSheet(
        QStringLiteral("QWidget#toolbar { background:#161b22; border-bottom:1px solid #21262d; }"));
    auto* tb = new QHBoxLayout(toolbar);
    tb->setContentsMargins(12, 0, 12, 0);
    tb->setSpacing(6);

    m_mode_lbl = new QLabel(tx("mode_dryrun"));
    m_mode_lbl->setObjectName(QStringLiteral("mode-sim"));
    tb->addWidget(m_mode_lbl);
    tb->addSpacing(6);

    m_btn_live = make_tool_button(tx("btn_live_enable"));
    m_btn_live->setObjectName(QStringLiteral("btn-live"));
    tb->addWidget(m_btn_live);
    tb->addWidget(make_sep());

    m_btn_ratio = make_tool_button(last_word(tx("btn_ratio")));
    m_btn_minbet = make_tool_button(last_word(tx("btn_minbet")));
    m_btn_hourly = make_tool_button(last_word(tx("btn_hourly")));
    tb->addWidget(m_btn_ratio);
    tb->addWidget(m_btn_minbet);
    tb->addWidget(m_btn_hourly);
    tb->addWidget(make_sep());

    m_btn_settings = make_tool_button(tx("btn_settings"));
    tb->addWidget(m_btn_settings);
    m_btn_export = make_tool_button(tx("btn_export"));
    tb->addWidget(m_btn_export);
    tb->addStretch();
    return toolbar;
}

QSplitter* MainWindow::build_tabs() {
    auto* body = new QWidget;
    auto* body_layout = new QHBoxLayout(body);
    body_layout->setContentsMargins(8, 8, 8, 8);
    body_layout->setSpacing(0);
    auto* hsplit = make_splitter(Qt::Horizontal);
    body_layout->addWidget(hsplit);
    m_tabs = new QTabWidget;
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(body, tx("panel_tab_trading"));
    m_charts = new ChartsView;
    m_tabs->addTab(m_charts, tx("panel_tab_charts"));
    return hsplit;
}

QWidget* MainWindow::build_stats_column() {
    auto* left = new QWidget;
    left->setMinimumWidth(180);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(8);

    build_stat_tiles();
    left_layout->addWidget(m_stats_box);

    m_conn_lbl = new QLabel(tx("connecting"));
    m_conn_lbl->setObjectName(QStringLiteral("disconnected"));
    m_conn_lbl->setStyleSheet(QStringLiteral("color:#8b949e; font-size:11px; padding:2px 4px;"));
    left_layout->addWidget(m_conn_lbl);
    // The order book's user channel, beside the chain's connection; live runs only.
    m_orders_lbl = new QLabel(tx("stat_orders_offline"));
    m_orders_lbl->setObjectName(QStringLiteral("disconnected"));
    m_orders_lbl->setStyleSheet(QStringLiteral("color:#8b949e; font-size:11px; padding:2px 4px;"));
    m_orders_lbl->setVisible(false);
    left_layout->addWidget(m_orders_lbl);
    left_layout->addStretch();
    return left;
}

void MainWindow::build_stat_tiles() {
    m_stats_box = new QGroupBox(tx("panel_statistics"));
    auto* grid = new QGridLayout(m_stats_box);
    grid->setSpacing(5);
    grid->setContentsMargins(6, 12, 6, 6);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->addWidget(build_pnl_card(), 0, 0, 1, 2);

    auto add_stat = [&](int row, int col, const QString& label, const QString& value,
                        const QString& value_id = QStringLiteral("stat-value"), int colspan = 1,
                        const QString& key = QString()) {
        StatWidget w = make_stat_widget(label, value, value_id);
        if (colspan > 1)
            grid->addWidget(w.tile, row, col, 1, colspan);
        else
            grid->addWidget(w.tile, row, col);
        if (!key.isEmpty()) m_stat_labels[key] = w.header;
        return w.value;
    };
    const QString sv = QStringLiteral("stat-value");
    m_ratio_lbl = add_stat(1, 0, tx("stat_ratio"), ratio_text(core::bet_ratio()), sv, 1,
                           QStringLiteral("stat_ratio"));
    m_copied_lbl =
        add_stat(1, 1, tx("stat_copied"), copies_text(0, 0), sv, 1, QStringLiteral("stat_copied"));
    m_minbet_lbl = add_stat(2, 0, tx("stat_minbet"), whole_money_text(core::min_orig_bet()), sv, 1,
                            QStringLiteral("stat_minbet"));
    m_hourly_lbl = add_stat(2, 1, tx("stat_hourly"), QStringLiteral("0%"), sv, 1,
                            QStringLiteral("stat_hourly"));
    m_bal_lbl = add_stat(3, 0, tx("stat_balance"), QStringLiteral("—"), sv, 1,
                         QStringLiteral("stat_balance"));
    m_vol_lbl = add_stat(3, 1, tx("stat_volume"), QStringLiteral("$0.00"), sv, 1,
                         QStringLiteral("stat_volume"));
    m_uptime_lbl = add_stat(4, 0, tx("stat_uptime"), QStringLiteral("0m 0s"), sv, 1,
                            QStringLiteral("stat_uptime"));
    m_srcbc_lbl =
        add_stat(4, 1, tx("stat_srcbc"), QStringLiteral("0"), sv, 1, QStringLiteral("stat_srcbc"));
}

QWidget* MainWindow::build_pnl_card() {
    auto* pnl_card = new QWidget;
    // The surface reaches the labels on the card; the green edge belongs to the card alone.
    pnl_card->setObjectName(QStringLiteral("pnl-card"));
    pnl_card->setStyleSheet(
        QStringLiteral("QWidget { background:#161b22; border-radius:6px; } "
                       "QWidget#pnl-card { border-left:3px solid #3fb950; }"));
    auto* pnl_layout = new QVBoxLayout(pnl_card);
    pnl_layout->setContentsMargins(10, 8, 10, 8);
    pnl_layout->setSpacing(2);
    m_pnl_title_lbl = new QLabel(pnl_title());
    m_pnl_title_lbl->setObjectName(QStringLiteral("stat-label"));
    m_pnl_lbl = new QLabel(QStringLiteral("$+0.000"));
    m_pnl_lbl->setObjectName(QStringLiteral("pnl-pos"));
    m_pnl_lbl->setStyleSheet(QStringLiteral("font-size:18px; font-weight:700;"));
    pnl_layout->addWidget(m_pnl_title_lbl);
    pnl_layout->addWidget(m_pnl_lbl);
    return pnl_card;
}

QSplitter* MainWindow::build_trades_and_log() {
    auto* centre = make_splitter(Qt::Vertical);
    build_trades_table();
    centre->addWidget(m_trades_box);
    m_log_box = make_text_box(tx("panel_log"), m_log_text);
    centre->addWidget(m_log_box);
    centre->setSizes({500, 160});
    return centre;
}

void MainWindow::build_trades_table() {
    m_trades_box = new QGroupBox(tx("panel_trades"));
    auto* trades_layout = new QVBoxLayout(m_trades_box);
    m_trades_table = new QTableWidget(0, 7);
    m_trades_table->setHorizontalHeaderLabels({tx("col_time"), tx("col_action"), tx("col_side"),
                                               tx("col_market"), tx("col_price"), tx("col_amount"),
                                               tx("col_status")});
    {
        QHeaderView* h = m_trades_table->horizontalHeader();
        const int widths[7] = {75, 100, 65, 0, 60, 85, 150};
        for (int c = 0; c < 7; ++c) {
            if (c == 3) {
                h->setSectionResizeMode(c, QHeaderView::Stretch);
            } else {
                // The user may widen a column (the time's seconds); figures widen their own.
                h->setSectionResizeMode(c, QHeaderView::Interactive);
                m_trades_table->setColumnWidth(c, widths[c]);
            }
        }
    }
    m_trades_table->setAlternatingRowColors(true);
    m_trades_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_trades_table->verticalHeader()->setVisible(false);
    m_trades_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    trades_layout->addWidget(m_trades_table);
    // Rows that go (the table cleared for a new run) take their order keys with them.
    connect(m_trades_table->model(), &QAbstractItemModel::rowsRemoved, this,
            [this] { reindex_order_rows(); });
}

QSplitter* MainWindow::build_positions_and_errors() {
    auto* right = make_splitter(Qt::Vertical);
    right->setMinimumWidth(220);
    build_positions_table();
    right->addWidget(m_pos_box);
    m_err_box = make_text_box(tx("panel_errors"), m_err_text);
    right->addWidget(m_err_box);
    right->setSizes({400, 200});
    return right;
}

void MainWindow::build_positions_table() {
    m_pos_box = new QGroupBox(tx("panel_positions"));
    auto* pos_layout = new QVBoxLayout(m_pos_box);
    m_pos_table = new QTableWidget(0, 3);
    m_pos_table->setHorizontalHeaderLabels({tx("col_market"), tx("col_price"), tx("col_pnl")});
    {
        QHeaderView* h = m_pos_table->horizontalHeader();
        h->setSectionResizeMode(0, QHeaderView::Stretch);
        h->setSectionResizeMode(1, QHeaderView::Interactive);
        h->setSectionResizeMode(2, QHeaderView::Interactive);
        m_pos_table->setColumnWidth(1, 55);
        m_pos_table->setColumnWidth(2, 70);
    }
    m_pos_table->verticalHeader()->setVisible(false);
    // Every row of the rebuilt table is 28 high without a call per row.
    m_pos_table->verticalHeader()->setMinimumSectionSize(ROW_HEIGHT);
    m_pos_table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    m_pos_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pos_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pos_table->setAlternatingRowColors(false);
    pos_layout->addWidget(m_pos_table);
    m_unrealized_lbl = new QLabel(tx("col_unrealized") + QStringLiteral(": $0.00"));
    m_unrealized_lbl->setObjectName(QStringLiteral("stat-label"));
    pos_layout->addWidget(m_unrealized_lbl);
}

void MainWindow::build_status_bar() {
    m_sb = new QStatusBar;
    setStatusBar(m_sb);
    if (!m_badge.status_text.isEmpty()) {
        auto* badge = new QLabel(m_badge.status_text);
        badge->setObjectName(QStringLiteral("sandbox-badge"));
        badge->setStyleSheet(QStringLiteral("color:#f0b429;font-weight:bold;"));
        m_sb->addPermanentWidget(badge);
    }
}

void MainWindow::connect_tool_buttons() {
    connect(m_btn_live, &QPushButton::clicked, this, &MainWindow::toggle_live);
    connect(m_btn_ratio, &QPushButton::clicked, this, &MainWindow::change_ratio);
    connect(m_btn_minbet, &QPushButton::clicked, this, &MainWindow::change_minbet);
    connect(m_btn_hourly, &QPushButton::clicked, this, &MainWindow::change_hourly);
    connect(m_btn_settings, &QPushButton::clicked, this, &MainWindow::open_settings);
    connect(m_btn_export, &QPushButton::clicked, this, &MainWindow::export_journal);
}

}  // namespace echolyte::ui
