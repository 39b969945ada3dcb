#include "ui/table_cells.hpp"

#include <algorithm>

#include <QAbstractItemDelegate>
#include <QFontMetrics>
#include <QString>
#include <QStyleOptionViewItem>
#include <QTableWidget>

namespace echolyte::ui {

namespace {

/// The view draws a cell's text a few pixels inside the width its delegate asks for (the grid
/// line, the focus margins): without them the last character would be elided.
constexpr int GRID_SLACK = 6;

}  // namespace

QTableWidgetItem* make_item(const QString& text, Qt::Alignment align) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align);
    return item;
}

int ColumnFit::overhead(QTableWidget* table, const QModelIndex& index, const QFont& font,
                        const QString& text) {
    if (m_overhead >= 0) return m_overhead;
    table->ensurePolished();
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.widget = table;
    option.font = table->font();
    option.fontMetrics = table->fontMetrics();
    const int hint = table->itemDelegateForIndex(index)->sizeHint(option, index).width();
    m_overhead = std::max(0, hint - QFontMetrics(font).horizontalAdvance(text)) + GRID_SLACK;
    return m_overhead;
}

void ColumnFit::widen(QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    if (!item || item->text().isEmpty()) return;
    // What the cell needs as the table draws it: its text in its font (the style sheet's, or
    // the cell's own) and the room around it. Narrower, the view elides it.
    const QVariant own_font = item->data(Qt::FontRole);
    const QFont font = own_font.isValid() ? own_font.value<QFont>() : table->font();
    const int needed = QFontMetrics(font).horizontalAdvance(item->text()) +
                       overhead(table, table->model()->index(row, column), font, item->text());
    if (needed > table->columnWidth(column)) table->setColumnWidth(column, needed);
}

}  // namespace echolyte::ui
