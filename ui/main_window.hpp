#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "engine/run_events.hpp"
#include "engine/snapshots.hpp"
#include "ui/worker_handle.hpp"

class QLabel;
class QPushButton;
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
class TradesView;
class WindowMenu;

/// What the window says about the market it trades on when that is not the real one: a suffix
/// of its title and a permanent note in its status bar. Both empty for the real market.
struct WindowBadge {
    QString title_suffix;
    QString status_text;
};

/// The application's working window: a frame holding the menu bar, the toolbar, the trading
/// tab (statistics, trades, log, positions, errors) and the charts tab, and the status bar.
/// It routes each event of the current run to the panel that shows it, and owns the copy
/// worker of the current run, starting the first one, in dry-run, as the last step of its
/// construction. Widgets are found by their object names (see the panels).
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    /// Builds the window and starts the first run in dry-run. `factory` creates the worker of
    /// every run; without one the window runs no engine. `badge` marks a simulated market.
    explicit MainWindow(WorkerFactory factory = {}, WindowBadge badge = {},
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    /// Sets the window's translated texts again from the catalogue now loaded.
    void retranslate();

    /// True while the current run trades live.
    [[nodiscard]] bool live_mode() const { return m_live_mode; }
    /// The current run's worker; null before the first start or without a factory.
    [[nodiscard]] WorkerHandle* worker() const { return m_worker.get(); }
    /// The state record the window's runs book into (a fresh one after a settings save).
    [[nodiscard]] const std::shared_ptr<core::State>& record() const { return m_record; }
    /// The account the window's runs trade in (a fresh one after a settings save).
    [[nodiscard]] const std::shared_ptr<core::Account>& account() const { return m_account; }
    /// The most recently opened setup window, while it exists.
    [[nodiscard]] SetupWindow* settings_win() const;

  public Q_SLOTS:
    /// One event of the current run, handed to the panel that shows it (log lines worded by
    /// the engine's event_text).
    void on_event(const echolyte::engine::RunEvent& event);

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

  private:
    void build_ui();
    /// The trading and charts tabs, the trading tab's three columns in a splitter.
    [[nodiscard]] QTabWidget* build_tabs();
    /// The status bar: the run's message, the network warning, the simulated market's badge.
    void build_status_bar();
    /// One action per command, triggered from its menu item and its toolbar button alike.
    void connect_commands();

    void on_log(const QString& msg, bool is_error);
    void on_stats(const engine::StatsSnapshot& d);
    void update_statusbar(const engine::StatsSnapshot* d);

    void start_bot(bool live);
    void stop_worker(int wait_ms);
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

    WorkerFactory m_factory;
    WindowBadge m_badge;
    std::unique_ptr<WorkerHandle> m_worker;
    /// The current run's data (null before the first start).
    core::RunRef m_run;
    /// The state record the window's runs go on with until the settings are saved.
    std::shared_ptr<core::State> m_record = std::make_shared<core::State>();
    /// The account they share figures in (balance, hourly window) until then.
    std::shared_ptr<core::Account> m_account = std::make_shared<core::Account>();
    bool m_live_mode = false;
    /// The region check as the last statistics reported it ("unchecked", "open", …).
    QString m_region;
    QString m_region_country;
    std::optional<double> m_bot_start;
    QTimer* m_uptime_timer = nullptr;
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
    QLabel* m_network = nullptr;
    QStatusBar* m_sb = nullptr;
};

}  // namespace echolyte::ui
