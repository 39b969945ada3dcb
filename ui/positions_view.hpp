#pragma once

#include <vector>

#include <QGroupBox>

#include "engine/snapshots.hpp"
#include "ui/table_cells.hpp"

class QLabel;
class QTableWidget;

namespace echolyte::ui {

/// The positions panel ("positions-box"): "positions-table" with a row per position and a
/// total row, and the unrealised line under it. Rebuilt from scratch at every update.
class PositionsView : public QGroupBox {
    Q_OBJECT
  public:
    explicit PositionsView(QWidget* parent = nullptr);

    /// A positions snapshot: priced rows first (highest P&L first), then the others; a total
    /// row under the P&L column; the unrealised line.
    void show_positions(const std::vector<engine::PositionRow>& rows);
    /// The title and headers in the language now loaded.
    void retranslate();

  private:
    void set_headers();
    void add_position(int row, const engine::PositionRow& r);
    void add_total(int row, double total_upnl);

    QTableWidget* m_table = nullptr;
    ColumnFit m_fit;
    QLabel* m_unrealized = nullptr;
};

}  // namespace echolyte::ui
