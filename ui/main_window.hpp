#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "core/traders.hpp"
#include "engine/copy_desk.hpp"
#include "engine/run_events.hpp"
#include "engine/snapshots.hpp"
#include "ui/desk_handle.hpp"
#include "ui/trades_view.hpp"

class QComboBox;
class QLabel;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTextEdit;
class QTimer;

namespace echolyte::ui {

class ChartsTab;
class ChartsView;
class ControlBar;
class ErrorsView;
class LogView;
class PositionsView;
class SetupWindow;
class StatsPanel;
class TradersPanel;
class WindowMenu;

/// The trading tab's three columns as the window first lays them out (statistics, trades and
/// log, positions and errors).
[[nodiscard]] QList<int> initial_column_sizes();

/// What the window says about the market it trades on when that is not the real one: a suffix
/// of its title and a permanent note in its status bar. Both empty for the real market.
struct WindowBadge {
    QString title_suffix;
    QString status_text;
};

/// The application's working window: a frame holding the menu bar, the toolbar, the trading
/// tab (statistics, trades, log, positions, errors), the charts tab and the traders tab, and
/// the status bar. It routes each event of the desk's trader runs to the panel that shows it,
/// and holds the copy desk, starting it, in dry-run, as the last step of its construction.
/// With one trader it is the window of a single run; with several, the trades and positions
/// name each row's trader, and a filter ("trader-filter") shows one trader's rows and figures.
/// Widgets are found by their object names (see the panels).
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    /// Builds the window and starts the desk in dry-run. `factory` creates the desk; without
    /// one the window runs no engine. `badge` marks a simulated market.
    explicit MainWindow(DeskFactory factory = {}, WindowBadge badge = {},
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    /// Sets the window's translated texts again from the catalogue now loaded.
    void retranslate();

    /// True while the current run trades live.
    [[nodiscard]] bool live_mode() const { return m_live_mode; }
    /// The window's desk; null without a factory.
    [[nodiscard]] DeskHandle* desk() const { return m_desk.get(); }
    /// The traders of the settings, in order (the first is TARGET_WALLET's, maybe empty).
    [[nodiscard]] const std::vector<core::TraderConfig>& traders() const { return m_traders; }
    /// The wallet of the trader whose rows and figures are shown alone; empty: every trader's.
    [[nodiscard]] const std::string& selected_trader() const { return m_selected; }
    /// The state record the first trader's runs book into (a fresh one after a settings save).
    [[nodiscard]] std::shared_ptr<core::State> record() const;
    /// The account the window's runs trade in (a fresh one after a settings save).
    [[nodiscard]] std::shared_ptr<core::Account> account() const;
    /// The most recently opened setup window, while it exists.
    [[nodiscard]] SetupWindow* settings_win() const;
    /// A trader's run ended for good (removed, or left once it held nothing).
    void on_trader_left(const std::string& wallet);

  public Q_SLOTS:
    /// One event of the window's run when no trader is named (a run on its own), handed to the
    /// panel that shows it (log lines worded by the engine's event_text).
    void on_event(const echolyte::engine::RunEvent& event);
    /// One event of a trader's run of the desk: as on_event(), its rows under its trader.
    void on_trader_event(const echolyte::engine::TraderEvent& event);
    /// The desk's total statistics (shown while several traders are followed).
    void on_total(const echolyte::engine::StatsSnapshot& total);

  protected:
    void closeEvent(QCloseEvent* event) override;
    /// The first show puts the window back as it was left at the last close (size, position,
    /// splitters, columns, tab); the built layout stands on the first start.
    void showEvent(QShowEvent* event) override;

  private Q_SLOTS:
    void toggle_live();
    void tick_uptime();
    void open_settings();
    void change_ratio();
    void change_minbet();
    void change_hourly();
    void open_trading_settings();
    void export_journal();
    void open_about();
    void open_shortcuts();
    void open_traders_tab();
    void add_trader();
    void edit_trader(const QString& wallet);
    void pause_trader(const QString& wallet, bool pause);
    void remove_trader(const QString& wallet);
    /// Shows one trader's rows and figures alone (empty wallet: every trader's).
    void select_trader(const QString& wallet);

  private:
    void build_ui();
    /// The trading, charts and traders tabs, the trading tab's three columns in a splitter.
    [[nodiscard]] QTabWidget* build_tabs();
    /// The trader filter above the trading tab's columns (shown with several traders).
    [[nodiscard]] QWidget* build_filter_row();
    /// The status bar: the run's message, the network warning, the simulated market's badge.
    void build_status_bar();
    /// One action per command, triggered from its menu item and its toolbar button alike.
    void connect_commands();

    /// Hands an event to the panel that shows it, its rows under `trader`.
    void route(const engine::RunEvent& event, const TraderTag& trader);
    void on_log(const QString& msg, bool is_error);
    /// A run's statistics: the statistics panel and everything the account's figures show.
    void on_stats(const engine::StatsSnapshot& d);
    /// What the account's figures show besides the statistics panel: the rows' markets, the
    /// charts' P&L, the mode a blocked region forces, the network warning, the status bar.
    void show_account_figures(const engine::StatsSnapshot& d);
    /// A trader's statistics while several are followed: its panel row, and the statistics
    /// panel when it is the trader selected.
    void on_trader_stats(const std::string& wallet, const engine::StatsSnapshot& d);
    void update_statusbar(const engine::StatsSnapshot* d);
    /// A live start the exchange refused for this region runs as a dry-run: the window says so.
    void check_blocked(const engine::StatsSnapshot& d);

    void start_bot(bool live);
    void stop_worker(int wait_ms);
    /// Reads the traders in force (the first at `first_ratio`); the ones left out are said at
    /// the next start.
    void load_traders(double first_ratio);
    void on_done();
    void apply_mode_widgets();
    /// A notice of the window in the log, in one colour.
    void note(const QString& text, const QString& color);
    /// What going live would trade with: trader, ratio, minimum bet, hourly cap, balance (and,
    /// on a simulated market, that the orders go there).
    [[nodiscard]] QString live_details() const;
    /// Asks a yes/no question about a money action; "No" is the default. True on "Yes".
    [[nodiscard]] bool confirm(const char* title_key, const char* text_key, const QString& details);
    /// Stores settings entries; the failure line when that did not work.
    [[nodiscard]] std::optional<QString> store_settings(
        const std::vector<std::pair<std::string, std::string>>& entries);
    [[nodiscard]] std::optional<double> ask_double(const char* title_key, const char* label_key,
                                                   double value, double min, double max,
                                                   int decimals);

    // The traders (main_window_traders.cpp).
    /// The traders as the panel lists them: the desk's, else the settings' with a wallet.
    [[nodiscard]] std::vector<engine::TraderStatus> trader_rows() const;
    /// After the list of traders changed: the trader column, the filter, the panel.
    void update_trader_mode();
    /// The right column takes the room of the positions' trader column from the centre while
    /// the column shows, and gives it back when it goes.
    void make_room_for_traders(bool several);
    /// The filter's items: "All traders", then each trader's label.
    void fill_filter(const std::vector<engine::TraderStatus>& rows);
    /// The panel and, while several traders are followed, the positions afresh from the desk.
    void refresh_traders();
    void refresh_positions();
    /// Takes the edited trader into the list, the desk and the settings; the refusal otherwise.
    [[nodiscard]] std::optional<QString> apply_edit(const core::TraderConfig& config);
    [[nodiscard]] std::optional<QString> apply_add(const core::TraderConfig& config);
    /// Stores the list of traders, saying in the log when that failed.
    void save_traders();
    /// The first trader's copy ratio, as the dialogs left it.
    [[nodiscard]] double first_ratio_now() const;
    /// The hourly cap in force: the first run's, else the copy parameter.
    [[nodiscard]] double hourly_pct_now() const;
    /// The first trader's entry of the list changed: the desk takes it.
    void first_trader_changed();

    DeskFactory m_factory;
    WindowBadge m_badge;
    std::unique_ptr<DeskHandle> m_desk;
    /// The traders of the settings; the first is TARGET_WALLET's (its wallet may be empty).
    std::vector<core::TraderConfig> m_traders;
    /// The lines of the traders the settings name but the window cannot follow, said at the
    /// next start.
    std::vector<std::string> m_refused;
    /// Traders removed with their positions kept, still leaving: wallet (lower case) → label.
    std::map<std::string, std::string> m_leaving;
    /// Two or more traders are followed: rows name their trader, the filter shows.
    bool m_several = false;
    /// The wallet (lower case) of the trader whose rows and figures are shown; empty: all.
    std::string m_selected;
    /// Without a desk: the record and account the window stands for.
    std::shared_ptr<core::State> m_record = std::make_shared<core::State>();
    std::shared_ptr<core::Account> m_account = std::make_shared<core::Account>();
    bool m_live_mode = false;
    /// The region check as the last statistics reported it ("unchecked", "open", …).
    QString m_region;
    QString m_region_country;
    std::optional<double> m_bot_start;
    QTimer* m_uptime_timer = nullptr;
    /// Coalesce the refreshes that many runs' events call for.
    QTimer* m_traders_refresh = nullptr;
    QTimer* m_positions_refresh = nullptr;
    QPointer<SetupWindow> m_settings_win;
    bool m_layout_restored = false;
    /// The run's status bar message, and whether another message stands over it now.
    QString m_run_status;
    bool m_transient = false;

    WindowMenu* m_menu = nullptr;
    ControlBar* m_bar = nullptr;
    QTabWidget* m_tabs = nullptr;
    StatsPanel* m_stats = nullptr;
    TradesView* m_trades = nullptr;
    LogView* m_log = nullptr;
    PositionsView* m_positions = nullptr;
    ErrorsView* m_errors = nullptr;
    ChartsTab* m_charts = nullptr;
    TradersPanel* m_traders_panel = nullptr;
    QWidget* m_filter_row = nullptr;
    QSplitter* m_columns = nullptr;
    QComboBox* m_filter = nullptr;
    QLabel* m_network = nullptr;
    QStatusBar* m_sb = nullptr;
};

}  // namespace echolyte::ui
