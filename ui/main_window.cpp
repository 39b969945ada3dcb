/*
 * Builds the trading window and turns the desk's events into what its panels show. Construction
 * lays out the widgets and wires the commands, then creates the desk, attaches it and starts a
 * dry-run. on_event and on_trader_event both lead to route, which picks a panel by the event's
 * type. Statistics of a single run go to on_stats; with several traders, on_trader_stats takes
 * each one's and on_total the sum. m_several chooses between those paths, and m_selected decides
 * whose figures fill the statistics panel.
 */
#include "ui/main_window.hpp"

#include <variant>

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "core/env.hpp"
#include "core/text.hpp"
#include "engine/event_text.hpp"
#include "ui/charts_tab.hpp"
#include "ui/control_bar.hpp"
#include "ui/errors_view.hpp"
#include "ui/i18n.hpp"
#include "ui/log_format.hpp"
#include "ui/log_view.hpp"
#include "ui/positions_view.hpp"
#include "ui/setup_window.hpp"
#include "ui/stats_panel.hpp"
#include "ui/theme.hpp"
#include "ui/traders_panel.hpp"
#include "ui/trades_view.hpp"
#include "ui/view_format.hpp"
#include "ui/window_menu.hpp"

namespace echolyte::ui {

namespace {

/// Shown in the status bar while the run has no network at all.
constexpr const char* NO_NETWORK_TEXT = "No network — retrying";
/// With several traders, the positions and the traders panel are rebuilt at most this often
/// (milliseconds): each run's pass asks for them.
constexpr int POSITIONS_REFRESH_MS = 50;
constexpr int TRADERS_REFRESH_MS = 250;

QSplitter* make_splitter(Qt::Orientation o, const char* name) {
    auto* s = new QSplitter(o);
    s->setObjectName(QString::fromLatin1(name));
    // Dragging a handle stops at a panel's minimum size instead of folding the panel away.
    s->setChildrenCollapsible(false);
    return s;
}

}  // namespace

QList<int> initial_column_sizes() {
    // The three add up to 1280, the width the constructor first gives the window. QSplitter shares
    // out the real room in these proportions, since the margins leave it a little less.
    return {220, 760, 300};
}

namespace {

// A timer that fires once per start and belongs to `parent`. Events start it just when it is idle,
// so a burst cannot keep postponing it: ten requests within 250 ms give one refresh, 250 ms after
// the first.
QTimer* make_refresh(QObject* parent, int ms) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    return timer;
}

}  // namespace

MainWindow::MainWindow(DeskFactory factory, WindowBadge badge, QWidget* parent)
    : QMainWindow(parent), m_factory(std::move(factory)), m_badge(std::move(badge)) {
    // A simulated market says so plainly: nothing here touches a real market or account.
    setWindowTitle(QStringLiteral("Echolyte  v1.0") + m_badge.title_suffix);
    setMinimumSize(1100, 680);
    resize(1280, 760);
    setStyleSheet(QString::fromUtf8(DARK_STYLE));
    setWindowIcon(make_icon());
    // Both timers must exist before the desk is attached, because its events reach route and
    // on_trader_stats, which use them without a null check.
    m_traders_refresh = make_refresh(this, TRADERS_REFRESH_MS);
    m_positions_refresh = make_refresh(this, POSITIONS_REFRESH_MS);
    connect(m_traders_refresh, &QTimer::timeout, this, &MainWindow::refresh_traders);
    connect(m_positions_refresh, &QTimer::timeout, this, &MainWindow::refresh_positions);
    build_ui();
    if (m_factory) m_desk = m_factory();
    // The panels are built by now, as they must be: the slots that receive the desk's events use
    // them unchecked.
    if (m_desk) m_desk->connect_to(*this);
    start_bot(false);
}

// Releases the desk while the window's other members are intact. Left to member destruction, it
// would outlive those declared after it, such as m_traders and m_selected.
MainWindow::~MainWindow() {
    // A desk whose workers still run is kept by its handle until they end.
    m_desk.reset();
}

// The setup window is held by a QPointer, so this becomes null by itself once that window is
// destroyed.
SetupWindow* MainWindow::settings_win() const {
    return m_settings_win.data();
}

// The menu, the bar and the tabs come first because connect_commands dereferences them, and the
// status bar has to exist before update_statusbar writes to it.
void MainWindow::build_ui() {
    m_menu = new WindowMenu(*this);
    auto* central = new QWidget;
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_bar = new ControlBar;
    root->addWidget(m_bar);
    root->addWidget(build_tabs());
    setCentralWidget(central);
    build_status_bar();
    connect_commands();
    update_statusbar(nullptr);
}

// Widgets are made without a parent here: the splitter, layout or tab widget each is added to
// becomes its owner. m_tabs itself gets one when build_ui adds it to the root layout.
QTabWidget* MainWindow::build_tabs() {
    // Trading: three columns, the statistics, the trades above the log, the positions above
    // the errors. Only the centre takes extra width. Above them, the trader filter.
    auto* body = new QWidget;
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(8, 8, 8, 8);
    body_layout->setSpacing(6);
    body_layout->addWidget(build_filter_row());
    QSplitter* columns = make_splitter(Qt::Horizontal, "columns-splitter");
    m_columns = columns;
    body_layout->addWidget(columns, 1);

    m_stats = new StatsPanel;
    columns->addWidget(m_stats);
    QSplitter* centre = make_splitter(Qt::Vertical, "centre-splitter");
    m_trades = new TradesView;
    m_log = new LogView;
    centre->addWidget(m_trades);
    centre->addWidget(m_log);
    centre->setSizes({500, 160});
    columns->addWidget(centre);
    QSplitter* right = make_splitter(Qt::Vertical, "right-splitter");
    right->setMinimumWidth(220);
    m_positions = new PositionsView;
    m_errors = new ErrorsView;
    right->addWidget(m_positions);
    right->addWidget(m_errors);
    right->setSizes({400, 200});
    columns->addWidget(right);
    columns->setSizes(initial_column_sizes());
    columns->setStretchFactor(0, 0);
    columns->setStretchFactor(1, 1);
    columns->setStretchFactor(2, 0);

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("main-tabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(body, tx("panel_tab_trading"));
    m_charts = new ChartsTab;
    m_tabs->addTab(m_charts, tx("panel_tab_charts"));
    m_traders_panel = new TradersPanel;
    m_tabs->addTab(m_traders_panel, tx("panel_tab_traders"));
    return m_tabs;
}

QWidget* MainWindow::build_filter_row() {
    // Hidden while one trader is followed: the tab is then the one it always was.
    m_filter_row = new QWidget;
    m_filter_row->setObjectName(QStringLiteral("trader-filter-row"));
    // The row keeps its own height, and the columns below, added with stretch 1, take the rest.
    m_filter_row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(m_filter_row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_filter = new QComboBox;
    m_filter->setObjectName(QStringLiteral("trader-filter"));
    m_filter->setStyleSheet(QString::fromUtf8(COMBO_STYLE));
    m_filter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_filter->setMinimumWidth(180);
    layout->addWidget(m_filter);
    layout->addStretch();
    m_filter_row->setVisible(false);
    return m_filter_row;
}

void MainWindow::build_status_bar() {
    m_sb = new QStatusBar;
    setStatusBar(m_sb);
    // A menu item's status tip or a notice with a time-out stands until it goes; then the run's
    // message is back.
    connect(m_sb, &QStatusBar::messageChanged, this, [this](const QString& message) {
        // An empty message means the temporary one has gone. Showing m_run_status emits
        // messageChanged again, now with that text, and the nested call sets m_transient back to
        // false.
        if (message.isEmpty()) {
            m_sb->showMessage(m_run_status);
            return;
        }
        m_transient = message != m_run_status;
    });
    m_network = new QLabel(QString::fromUtf8(NO_NETWORK_TEXT));
    m_network->setObjectName(QStringLiteral("network-status"));
    m_network->setStyleSheet(QStringLiteral("color:#f85149;font-weight:bold;"));
    m_network->setVisible(false);
    m_sb->addPermanentWidget(m_network);
    if (!m_badge.status_text.isEmpty()) {
        auto* badge = new QLabel(m_badge.status_text);
        badge->setObjectName(QStringLiteral("sandbox-badge"));
        badge->setStyleSheet(QStringLiteral("color:#f0b429;font-weight:bold;"));
        m_sb->addPermanentWidget(badge);
    }
}

void MainWindow::connect_commands() {
    const std::pair<QPushButton*, QAction*> buttons[] = {
        {m_bar->live_button(), m_menu->live},
        {m_bar->ratio_button(), m_menu->ratio},
        {m_bar->minbet_button(), m_menu->minbet},
        {m_bar->hourly_button(), m_menu->hourly},
        {m_bar->settings_button(), m_menu->settings},
        {m_bar->export_button(), m_menu->export_journal},
    };
    // A click triggers the menu's action instead of calling a slot, so disabling the action
    // silences its button too.
    for (const auto& [button, action] : buttons)
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
    connect(m_menu->live, &QAction::triggered, this, &MainWindow::toggle_live);
    connect(m_menu->ratio, &QAction::triggered, this, &MainWindow::change_ratio);
    connect(m_menu->minbet, &QAction::triggered, this, &MainWindow::change_minbet);
    connect(m_menu->hourly, &QAction::triggered, this, &MainWindow::change_hourly);
    connect(m_menu->settings, &QAction::triggered, this, &MainWindow::open_settings);
    connect(m_menu->export_journal, &QAction::triggered, this, &MainWindow::export_journal);
    connect(m_menu->trading_settings, &QAction::triggered, this,
            &MainWindow::open_trading_settings);
    connect(m_menu->traders, &QAction::triggered, this, &MainWindow::open_traders_tab);
    connect(m_menu->quit, &QAction::triggered, this, &QWidget::close);
    connect(m_menu->about, &QAction::triggered, this, &MainWindow::open_about);
    connect(m_menu->shortcuts, &QAction::triggered, this, &MainWindow::open_shortcuts);
    connect(m_traders_panel, &TradersPanel::add_clicked, this, &MainWindow::add_trader);
    connect(m_traders_panel, &TradersPanel::edit_clicked, this, &MainWindow::edit_trader);
    connect(m_traders_panel, &TradersPanel::pause_clicked, this, &MainWindow::pause_trader);
    connect(m_traders_panel, &TradersPanel::remove_clicked, this, &MainWindow::remove_trader);
    // A trader's row selects its rows and figures, as the filter does.
    connect(m_traders_panel, &TradersPanel::trader_selected, this, [this](const QString& wallet) {
        // With one trader, or for a row without a wallet, the selection stays as it is. An empty
        // wallet passed on would select all traders.
        if (m_several && !wallet.isEmpty()) select_trader(wallet);
    });
    // activated fires on the user's choice, not when code changes the items or the index, so
    // refilling the filter does not select a trader.
    connect(m_filter, &QComboBox::activated, this,
            [this](int index) { select_trader(m_filter->itemData(index).toString()); });
}

// The empty tag sends statistics down the single-run path, even while several traders are
// followed.
void MainWindow::on_event(const engine::RunEvent& event) {
    route(event, {});
}

// The wallet is lower-cased so that a trader's rows carry one spelling, whichever the event used:
// "0xAB" is tagged "0xab".
void MainWindow::on_trader_event(const engine::TraderEvent& event) {
    route(event.event, TraderTag{QString::fromStdString(core::to_lower(event.wallet)),
                                 QString::fromStdString(event.label)});
}

// The types are tried in turn and at most one branch runs. An event without a branch of its own
// goes to log_line, and is dropped when that has no line for it.
void MainWindow::route(const engine::RunEvent& event, const TraderTag& trader) {
    if (const auto* row = std::get_if<engine::TradeRow>(&event)) {
        m_trades->add_row(*row, trader);
    } else if (const auto* order = std::get_if<engine::OrderChanged>(&event)) {
        m_trades->update_order(*order);
    } else if (const auto* stats = std::get_if<engine::StatsChanged>(&event)) {
        // One trader (or a run on its own): its figures are the window's, as they always were.
        if (m_several && !trader.wallet.isEmpty())
            on_trader_stats(trader.wallet.toStdString(), stats->stats);
        else
            on_stats(stats->stats);
    } else if (const auto* positions = std::get_if<engine::PositionsChanged>(&event)) {
        // Several traders: the desk's positions, each under its trader, the account's own apart.
        if (m_several && m_desk) {
            // This event's own rows go unused here: refresh_positions draws the panel when the
            // timer fires.
            if (!m_positions_refresh->isActive()) m_positions_refresh->start();
        } else {
            m_positions->show_positions(positions->rows);
        }
    } else if (const auto line = engine::log_line(event)) {
        on_log(QString::fromStdString(line->text), line->error);
    }
}

// The line is rendered once for both panes, so one that stands in both carries the same time
// stamp.
void MainWindow::on_log(const QString& msg, bool is_error) {
    const LogLineHtml html = render_log_line(msg, is_error);
    m_log->show_line(html);
    m_errors->show_line(html);
}

void MainWindow::on_stats(const engine::StatsSnapshot& d) {
    m_stats->show_stats(d, hourly_pct_now(), m_live_mode);
    m_charts->show_stats(d);
    check_blocked(d);
    show_account_figures(d);
}

// The traders panel waits for its timer, while the statistics panel is updated at once if this
// trader is the selected one. The charts and the network warning are left to on_total.
void MainWindow::on_trader_stats(const std::string& wallet, const engine::StatsSnapshot& d) {
    if (!m_traders_refresh->isActive()) m_traders_refresh->start();
    check_blocked(d);
    if (!m_selected.empty() && core::same_wallet(wallet, m_selected))
        m_stats->show_stats(d, hourly_pct_now(), m_live_mode);
}

void MainWindow::on_total(const engine::StatsSnapshot& total) {
    // With one trader its own snapshots are the total, shown as they come.
    if (!m_several) return;
    // A selected trader's snapshots fill this panel from on_trader_stats, so the total must not
    // write over them. The charts and the account figures follow the total whatever is selected.
    if (m_selected.empty()) m_stats->show_stats(total, hourly_pct_now(), m_live_mode);
    m_charts->show_stats(total);
    show_account_figures(total);
}

void MainWindow::check_blocked(const engine::StatsSnapshot& d) {
    // A live start the exchange refused for this region runs as a dry-run: the window says so.
    if (m_live_mode && !d.live && d.region == "blocked") {
        // With the flag cleared, the next blocked snapshot fails the test above, so the widgets
        // are not switched again for each one.
        m_live_mode = false;
        apply_mode_widgets();
    }
}

// The region is stored before update_statusbar runs, because that reads it from the members and
// not from the snapshot. A call with a null snapshot thus still shows the last region known.
void MainWindow::show_account_figures(const engine::StatsSnapshot& d) {
    m_trades->refresh_unknown_rows();
    m_region = QString::fromStdString(d.region);
    m_region_country = QString::fromStdString(d.region_country);
    m_network->setVisible(d.no_network);
    update_statusbar(&d);
}

void MainWindow::update_statusbar(const engine::StatsSnapshot* d) {
    // The settings' first trader, else the first the window follows; with several, how many
    // more.
    std::string first;
    int followed = 0;
    for (const auto& t : m_traders) {
        if (t.wallet.empty()) continue;
        // `first` keeps the wallet met at count 0, and entries without a wallet are skipped before
        // they count: "", "0xa", "0xb" give first = "0xa" and followed = 2.
        if (followed++ == 0) first = t.wallet;
    }
    const auto env_wallet = core::env_raw("TARGET_WALLET");
    const QString wallet = QString::fromStdString(env_wallet ? *env_wallet : first);
    std::optional<double> ping;
    if (d) ping = d->ping_ms;
    // The last argument is how many traders there are besides the first: 2 when three are
    // followed, 0 for one.
    QString text = statusbar_text(wallet, m_live_mode, ping, m_several ? followed - 1 : 0);
    // The region check of the last live start, once there was one.
    static const std::pair<const char*, const char*> REGION_KEYS[] = {
        {"open", "stat_region_open"},
        {"close_only", "stat_region_close_only"},
        {"blocked", "stat_region_blocked"},
        {"unknown", "stat_region_unknown"},
    };
    // A region outside the table, such as the empty one before the first statistics, adds nothing.
    // The states differ, so at most one entry is appended.
    for (const auto& [state, key] : REGION_KEYS) {
        if (m_region != QLatin1String(state)) continue;
        text += QStringLiteral("  |  ") + tx(key);
        if (!m_region_country.isEmpty()) text += QStringLiteral(" (") + m_region_country + ")";
    }
    // Stored before it is shown, since the messageChanged handler compares against it. In the
    // other order the new text would count as transient, and later updates would be held back.
    m_run_status = text;
    // While another message stands, the text is just stored, and the handler shows it once that
    // message goes.
    if (!m_transient && m_sb->currentMessage() != text) m_sb->showMessage(text);
}

}  // namespace echolyte::ui
