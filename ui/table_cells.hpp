#pragma once

#include <Qt>

class QFont;
class QModelIndex;
class QString;
class QTableWidget;
class QTableWidgetItem;

namespace echolyte::ui {

/// Height of every row of the trades and positions tables.
inline constexpr int ROW_HEIGHT = 28;

/// A table cell with its text and alignment.
[[nodiscard]] QTableWidgetItem* make_item(const QString& text, Qt::Alignment align);

/// Widens a table's columns to figures of theirs that would otherwise be cut: an amount the user
/// cannot read is no amount. Columns only ever widen here; the stretching market column gives
/// way. One per table: it keeps the room the table's cells need around their text.
class ColumnFit {
  public:
    /// Widens the cell's column when the cell's text does not fit it.
    void widen(QTableWidget* table, int row, int column);

  private:
    /// The style sheet's padding and the view's margins around a cell's text, asked of the
    /// table's delegate once.
    int overhead(QTableWidget* table, const QModelIndex& index, const QFont& font,
                 const QString& text);

    int m_overhead = -1;
};

}  // namespace echolyte::ui
