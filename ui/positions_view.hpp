#pragma once

#include <vector>

#include <QGroupBox>
#include <QString>

#include "engine/snapshots.hpp"
#include "ui/table_cells.hpp"

class QLabel;
class QTableWidget;

namespace echolyte::ui {

/// The positions panel ("positions-box"): "positions-table" with a row per position and a
/// total row, and the unrealised line under it. Rebuilt from scratch at every update. While
/// several traders are followed, a "Trader" column names each position's trader ("manual" for
/// the account's own), and a filter may show one trader's positions alone, the total row and
/// the unrealised line of those.
class PositionsView : public QGroupBox {
    Q_OBJECT
  public:
    explicit PositionsView(QWidget* parent = nullptr);

    /// A positions snapshot: priced rows first (highest P&L first), then the others; a total
    /// row under the P&L column; the unrealised line.
    void show_positions(const std::vector<engine::PositionRow>& rows);
    /// The title and headers in the language now loaded.
    void retranslate();
    /// Shows or removes the trader column (after the market).
    void set_trader_column(bool shown);
    /// Shows only the positions of the trader with this wallet; empty: every position.
    void set_filter(const QString& wallet);

  private:
    void set_headers();
    [[nodiscard]] bool has_trader_column() const;
    /// Shows the last positions through the filter.
    void render();
    void add_position(int row, const engine::PositionRow& r);
    void add_total(int row, double total_upnl);

    QTableWidget* m_table = nullptr;
    ColumnFit m_fit;
    QLabel* m_unrealized = nullptr;
    /// The last positions shown, every trader's.
    std::vector<engine::PositionRow> m_rows;
    /// The label whose positions alone are shown; empty: every position.
    QString m_filter;
};

}  // namespace echolyte::ui
