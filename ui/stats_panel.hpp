#pragma once

#include <map>

#include <QString>
#include <QWidget>

#include "engine/snapshots.hpp"

class QGroupBox;
class QLabel;

namespace echolyte::ui {

/// The left column of the trading tab: the statistics box (the P&L card above eight tiles),
/// the chain's connection label under it and, in live runs, the user channel's. Named
/// "stats-column"; the box is "stats-box", the card "pnl-card", each tile "tile-{name}" after
/// its key (tile-ratio, tile-copied, ...).
class StatsPanel : public QWidget {
    Q_OBJECT
  public:
    /// Builds the tiles with the copy parameters now in force.
    explicit StatsPanel(QWidget* parent = nullptr);

    /// A statistics snapshot: tiles, P&L card and connection labels. `max_hourly_pct` is the
    /// cap the hourly tile shows while no hourly limit is known; `live` tells whether the
    /// window's current run trades live.
    void show_stats(const engine::StatsSnapshot& d, double max_hourly_pct, bool live);
    /// A new run's mode: the P&L card's title, and the user channel's label (offline until the
    /// run says more; shown in live runs only).
    void set_live(bool live);
    /// The uptime tile's text.
    void set_uptime(const QString& text);
    /// Whose figures the panel shows: one trader's (its label in the box's title, its book's
    /// P&L on the card), or, for an empty label, the account's total.
    void set_trader(const QString& label);
    /// The translated titles, headers and tooltips again.
    void retranslate();

  private:
    void build_tiles();
    [[nodiscard]] QWidget* build_pnl_card();
    void show_connection(const engine::StatsSnapshot& d, bool live);
    void apply_tooltips();
    [[nodiscard]] QString pnl_title() const;
    [[nodiscard]] QString box_title() const;

    bool m_live = false;
    /// The label of the trader whose figures are shown; empty: the total.
    QString m_trader;
    QGroupBox* m_box = nullptr;
    QLabel* m_pnl_title = nullptr;
    QLabel* m_pnl = nullptr;
    QLabel* m_ratio = nullptr;
    QLabel* m_copied = nullptr;
    QLabel* m_minbet = nullptr;
    QLabel* m_hourly = nullptr;
    QLabel* m_balance = nullptr;
    QLabel* m_volume = nullptr;
    QLabel* m_uptime = nullptr;
    QLabel* m_srcbc = nullptr;
    QLabel* m_conn = nullptr;
    QLabel* m_orders = nullptr;
    /// The tiles' header labels by translation key.
    std::map<QString, QLabel*> m_headers;
};

}  // namespace echolyte::ui
