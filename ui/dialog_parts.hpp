#pragma once

#include <QString>

class QDialog;
class QDoubleSpinBox;
class QLabel;
class QVBoxLayout;

namespace echolyte::ui {

/// A number field named `name` that reads and shows a point whatever the user's locale.
[[nodiscard]] QDoubleSpinBox* number_field(const char* name, double min, double max, int decimals,
                                           double step, double value);

/// Ends a settings dialog's layout: a hidden error line named `error_name` (shown when the
/// dialog refuses what was entered) and OK / Cancel wired to the dialog's accept and reject.
/// Returns the error line.
QLabel* add_error_and_buttons(QDialog& dialog, QVBoxLayout& layout, const QString& error_name);

/// Shows `text` on a dialog's error line.
void show_dialog_error(QLabel& error, const QString& text);

}  // namespace echolyte::ui
