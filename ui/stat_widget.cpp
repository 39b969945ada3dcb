#include "ui/stat_widget.hpp"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/fit_label.hpp"

namespace echolyte::ui {

StatWidget make_stat_widget(const QString& label, const QString& value, const QString& value_id) {
    StatWidget w;
    w.tile = new QWidget;
    w.tile->setStyleSheet(QStringLiteral("background:#161b22; border-radius:6px;"));
    auto* layout = new QVBoxLayout(w.tile);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(2);
    // A header or a figure the tile is too narrow for wraps or shrinks rather than being cut.
    w.header = new FitLabel(label);
    w.header->setObjectName(QStringLiteral("stat-label"));
    w.value = new FitLabel(value);
    w.value->setObjectName(value_id);
    layout->addWidget(w.header);
    layout->addWidget(w.value);
    return w;
}

}  // namespace echolyte::ui
