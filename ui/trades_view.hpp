#pragma once

#include <vector>

#include <QGroupBox>
#include <QHash>
#include <QString>

#include "engine/run_events.hpp"
#include "ui/table_cells.hpp"

class QTableWidget;

namespace echolyte::ui {

/// The trader a row belongs to: its wallet in lower case (what the filter compares) and its
/// label (what the trader column shows). Both empty for a row of the window's only run.
struct TraderTag {
    QString wallet;
    QString label;
};

/// The trades panel ("trades-box"): one row of "trades-table" per copy, sale, settlement and
/// auto-sale, in arrival order. A row of a followed order shows that order's state in its
/// status cell and changes it in place; a dry run's row shows it was booked. Rows whose market
/// was not known yet are filled in from the market cache. While several traders are followed, a
/// "Trader" column names each row's trader, and a filter may show one trader's rows alone.
class TradesView : public QGroupBox {
    Q_OBJECT
  public:
    explicit TradesView(QWidget* parent = nullptr);

    /// Appends a row of `trader` at the bottom and scrolls to it (hidden while the filter
    /// shows another trader's rows).
    void add_row(const engine::TradeRow& row, const TraderTag& trader = {});
    /// A followed order's new state in its row; an order without a row is ignored.
    void update_order(const engine::OrderChanged& change);
    /// Fills in the rows still reading "Loading..." whose market the cache knows now.
    void refresh_unknown_rows();
    /// Removes every row.
    void clear();
    /// Shows or removes the trader column (after the time), filled from the rows' traders.
    void set_trader_column(bool shown);
    /// Shows only the rows of the trader with this wallet (lower case); empty: every row.
    void set_filter(const QString& wallet);
    /// The label the rows of a trader show.
    void relabel(const QString& wallet, const QString& label);
    /// The title, headers and status cells in the language now loaded.
    void retranslate();

  private:
    void set_headers();
    [[nodiscard]] bool has_trader_column() const;
    void set_trader_cell(int row, const QString& label);
    /// Rebuilds the row-key index from the status cells (after rows were removed).
    void reindex_order_rows();

    QTableWidget* m_table = nullptr;
    ColumnFit m_fit;
    /// Rows whose market cell still reads "Loading..." (the fill-in looks only at these).
    std::vector<int> m_loading_rows;
    /// The row of every followed order, by its row key.
    QHash<QString, int> m_order_rows;
    /// The wallet whose rows alone are shown; empty: every row.
    QString m_filter;
};

}  // namespace echolyte::ui
