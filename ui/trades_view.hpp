#pragma once

#include <vector>

#include <QGroupBox>
#include <QHash>
#include <QString>

#include "engine/run_events.hpp"
#include "ui/table_cells.hpp"

class QTableWidget;

namespace echolyte::ui {

/// The trades panel ("trades-box"): one row of "trades-table" per copy, sale, settlement and
/// auto-sale, in arrival order. A row of a followed order shows that order's state in its
/// status cell and changes it in place; a dry run's row shows it was booked. Rows whose market
/// was not known yet are filled in from the market cache.
class TradesView : public QGroupBox {
    Q_OBJECT
  public:
    explicit TradesView(QWidget* parent = nullptr);

    /// Appends a row at the bottom and scrolls to it.
    void add_row(const engine::TradeRow& row);
    /// A followed order's new state in its row; an order without a row is ignored.
    void update_order(const engine::OrderChanged& change);
    /// Fills in the rows still reading "Loading..." whose market the cache knows now.
    void refresh_unknown_rows();
    /// Removes every row.
    void clear();
    /// The title, headers and status cells in the language now loaded.
    void retranslate();

  private:
    void set_headers();
    /// Rebuilds the row-key index from the status cells (after rows were removed).
    void reindex_order_rows();

    QTableWidget* m_table = nullptr;
    ColumnFit m_fit;
    /// Rows whose market cell still reads "Loading..." (the fill-in looks only at these).
    std::vector<int> m_loading_rows;
    /// The row of every followed order, by its row key.
    QHash<QString, int> m_order_rows;
};

}  // namespace echolyte::ui
