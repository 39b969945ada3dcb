#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace echolyte::ui {

/// A statistics tile: the tile, its value label and its header label.
struct StatWidget {
    QWidget* tile = nullptr;
    QLabel* value = nullptr;
    QLabel* header = nullptr;
};

/// Builds a tile: header (object name "stat-label") above the value (object name `value_id`), a
/// FitLabel so that a long figure shrinks instead of being cut.
[[nodiscard]] StatWidget make_stat_widget(const QString& label, const QString& value,
                                          const QString& value_id = QStringLiteral("stat-value"));

}  // namespace echolyte::ui
