#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "engine/run_events.hpp"
#include "engine/snapshots.hpp"
#include "ui/worker_handle.hpp"

class QGroupBox;
class QLabel;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class QTimer;

namespace echolyte::ui {

class ChartsView;
class SetupWindow;

/// What the window says about the market it trades on when that is not the real one: a suffix
/// of its title and a permanent note in its status bar. Both empty for the real market.
struct WindowBadge {
    QString title_suffix;
    QString status_text;
};

/// The application's working window: toolbar, statistics, trades, log, positions, errors and
/// status bar. It owns the copy worker of the current run and starts the first one, in
/// dry-run, as the last step of its construction.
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

    // Widgets, for the status of the window.
    [[nodiscard]] QLabel* mode_lbl() const { return m_mode_lbl; }
    [[nodiscard]] QPushButton* btn_live() const { return m_btn_live; }
    [[nodiscard]] QPushButton* btn_ratio() const { return m_btn_ratio; }
    [[nodiscard]] QPushButton* btn_minbet() const { return m_btn_minbet; }
    [[nodiscard]] QPushButton* btn_hourly() const { return m_btn_hourly; }
    [[nodiscard]] QPushButton* btn_settings() const { return m_btn_settings; }
    /// "Export…": the journal as CSV, through a file dialog.
    [[nodiscard]] QPushButton* btn_export() const { return m_btn_export; }
    /// The two tabs: trading (statistics, trades, log, positions) and charts.
    [[nodiscard]] QTabWidget* tabs() const { return m_tabs; }
    [[nodiscard]] ChartsView* charts() const { return m_charts; }
    [[nodiscard]] QLabel* conn_lbl() const { return m_conn_lbl; }
    /// The order book's user channel state; shown in live runs only.
    [[nodiscard]] QLabel* orders_lbl() const { return m_orders_lbl; }
    [[nodiscard]] QLabel* pnl_title_lbl() const { return m_pnl_title_lbl; }
    [[nodiscard]] QLabel* pnl_lbl() const { return m_pnl_lbl; }
    [[nodiscard]] QLabel* ratio_lbl() const { return m_ratio_lbl; }
    [[nodiscard]] QLabel* copied_lbl() const { return m_copied_lbl; }
    [[nodiscard]] QLabel* minbet_lbl() const { return m_minbet_lbl; }
    [[nodiscard]] QLabel* hourly_lbl() const { return m_hourly_lbl; }
    [[nodiscard]] QLabel* bal_lbl() const { return m_bal_lbl; }
    [[nodiscard]] QLabel* vol_lbl() const { return m_vol_lbl; }
    [[nodiscard]] QLabel* uptime_lbl() const { return m_uptime_lbl; }
    [[nodiscard]] QLabel* srcbc_lbl() const { return m_srcbc_lbl; }
    /// Header labels of the eight tiles by translation key.
    [[nodiscard]] const std::map<QString, QLabel*>& stat_labels() const { return m_stat_labels; }
    [[nodiscard]] QGroupBox* stats_box() const { return m_stats_box; }
    [[nodiscard]] QGroupBox* trades_box() const { return m_trades_box; }
    [[nodiscard]] QGroupBox* log_box() const { return m_log_box; }
    [[nodiscard]] QGroupBox* pos_box() const { return m_pos_box; }
    [[nodiscard]] QGroupBox* err_box() const { return m_err_box; }
    [[nodiscard]] QTableWidget* trades_table() const { return m_trades_table; }
    [[nodiscard]] QTextEdit* log_text() const { return m_log_text; }
    [[nodiscard]] QTableWidget* pos_table() const { return m_pos_table; }
    [[nodiscard]] QLabel* unrealized_lbl() const { return m_unrealized_lbl; }
    [[nodiscard]] QTextEdit* err_text() const { return m_err_text; }
    [[nodiscard]] QStatusBar* status_bar() const { return m_sb; }

  public Q_SLOTS:
    /// One event of the current run, shown by the slot below that fits it (log lines worded
    /// by the engine's event_text).
    void on_event(const echolyte::engine::RunEvent& event);
    /// A log line of the worker: stamped, escaped, coloured; error lines also in the errors
    /// panel.
    void on_log(const QString& msg, bool is_error);
    /// A copied trade: one row at the bottom of the trades table. A row with a `row_key` is a
    /// live copy order that on_order_update() follows in its status cell.
    void on_trade(const QString& t_time, const QString& src, const QString& action,
                  const QString& side, const QString& market, const QString& price,
                  const QString& amount, const QString& token_id,
                  const QString& row_key = QString());
    /// A followed order's new state: the status cell of the row opened with `row_key` changes
    /// in place; a key without a row is ignored.
    void on_order_update(const QString& row_key, const QString& state, double filled, double size);
    /// A statistics snapshot: tiles, P&L card, connection label, status bar.
    void on_stats(const echolyte::engine::StatsSnapshot& d);
    /// A positions snapshot: the positions table rebuilt, with totals.
    void on_positions(const std::vector<echolyte::engine::PositionRow>& rows);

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
    void export_journal();

  private:
    void build_ui();
    /// The toolbar: mode label, live switch, parameter buttons, settings and export.
    [[nodiscard]] QWidget* build_toolbar();
    /// The trading and charts tabs; returns the trading tab's splitter, still without columns.
    [[nodiscard]] QSplitter* build_tabs();
    /// The left column: the statistics box above the connection labels.
    [[nodiscard]] QWidget* build_stats_column();
    /// The statistics box: the P&L card above the eight tiles.
    void build_stat_tiles();
    /// The P&L card at the top of the statistics box.
    [[nodiscard]] QWidget* build_pnl_card();
    /// The centre column: the trades box above the log.
    [[nodiscard]] QSplitter* build_trades_and_log();
    /// The trades box and its table.
    void build_trades_table();
    /// The right column: the positions box above the errors panel.
    [[nodiscard]] QSplitter* build_positions_and_errors();
    /// The positions box: its table and the unrealized total.
    void build_positions_table();
    /// The status bar, with the simulated market's badge when there is one.
    void build_status_bar();
    /// Connects the toolbar's buttons to their actions.
    void connect_tool_buttons();
    void start_bot(bool live);
    void stop_worker(int wait_ms);
    void on_done();
    void refresh_unknown_rows();
    /// Rebuilds the row-key index from the status cells (after rows were removed).
    void reindex_order_rows();
    /// Shows the followed orders' states again in the language now loaded.
    void retranslate_order_rows();
    /// The tooltips of the toolbar buttons and statistics tiles, in the current language.
    void apply_tooltips();
    /// The P&L card's title for the current mode.
    [[nodiscard]] QString pnl_title() const;
    /// What going live would trade with: trader, ratio, minimum bet, hourly cap, balance (and,
    /// on a simulated market, that the orders go there).
    [[nodiscard]] QString live_details() const;
    /// Asks a yes/no question about a money action; "No" is the default. True on "Yes".
    [[nodiscard]] bool confirm(const char* title_key, const char* text_key, const QString& details);
    void update_statusbar(const engine::StatsSnapshot* d);
    void apply_mode_widgets();
    void append_colored(const QString& text, const QString& color);
    /// Stores one parameter in the settings file; the failure line when that did not work.
    [[nodiscard]] std::optional<QString> store_setting(const char* key, double value);
    void report_store_error(const std::optional<QString>& error);
    [[nodiscard]] std::optional<double> ask_double(const char* title_key, const char* label_key,
                                                   double value, double min, double max,
                                                   int decimals);
    static void restyle(QWidget* w, const QString& object_name, const QString& own_style);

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

    QLabel* m_mode_lbl = nullptr;
    QPushButton* m_btn_live = nullptr;
    QPushButton* m_btn_ratio = nullptr;
    QPushButton* m_btn_minbet = nullptr;
    QPushButton* m_btn_hourly = nullptr;
    QPushButton* m_btn_settings = nullptr;
    QPushButton* m_btn_export = nullptr;
    QTabWidget* m_tabs = nullptr;
    ChartsView* m_charts = nullptr;
    QLabel* m_conn_lbl = nullptr;
    QLabel* m_orders_lbl = nullptr;
    QLabel* m_pnl_title_lbl = nullptr;
    QLabel* m_pnl_lbl = nullptr;
    QLabel* m_ratio_lbl = nullptr;
    QLabel* m_copied_lbl = nullptr;
    QLabel* m_minbet_lbl = nullptr;
    QLabel* m_hourly_lbl = nullptr;
    QLabel* m_bal_lbl = nullptr;
    QLabel* m_vol_lbl = nullptr;
    QLabel* m_uptime_lbl = nullptr;
    QLabel* m_srcbc_lbl = nullptr;
    std::map<QString, QLabel*> m_stat_labels;
    QGroupBox* m_stats_box = nullptr;
    QGroupBox* m_trades_box = nullptr;
    QGroupBox* m_log_box = nullptr;
    QGroupBox* m_pos_box = nullptr;
    QGroupBox* m_err_box = nullptr;
    QTableWidget* m_trades_table = nullptr;
    QTextEdit* m_log_text = nullptr;
    QTableWidget* m_pos_table = nullptr;
    QLabel* m_unrealized_lbl = nullptr;
    QTextEdit* m_err_text = nullptr;
    QStatusBar* m_sb = nullptr;

    /// Rows of the trades table whose market cell still reads "Loading..." (the fill-in
    /// looks only at these).
    std::vector<int> m_loading_rows;
    /// The trades-table row of every followed order, by its row key.
    QHash<QString, int> m_order_rows;
};

}  // namespace echolyte::ui
