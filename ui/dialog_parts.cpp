/*
 * Builds the parts that settings dialogs share: number fields, and a closing block with a hidden
 * error line above OK and Cancel. The label returned with that block is the one to pass to
 * show_dialog_error when an entry is refused.
 */
#include "ui/dialog_parts.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace echolyte::ui {

QDoubleSpinBox* number_field(const char* name, double min, double max, int decimals, double step,
                             double value) {
    auto* field = new QDoubleSpinBox;
    field->setObjectName(QString::fromLatin1(name));
    field->setLocale(QLocale::c());
    // Decimals come before the range and the value, because QDoubleSpinBox rounds both to the
    // decimals in force, 2 by default: a minimum of 0.001 set first would become 0.
    field->setDecimals(decimals);
    field->setRange(min, max);
    field->setSingleStep(step);
    // Set after the range, as a value outside the current one is clamped: the default range ends
    // at 99.99.
    field->setValue(value);
    return field;
}

QLabel* add_error_and_buttons(QDialog& dialog, QVBoxLayout& layout, const QString& error_name) {
    auto* error = new QLabel;
    error->setObjectName(error_name);
    error->setStyleSheet(QStringLiteral("color:#f85149;"));
    error->setWordWrap(true);
    error->setVisible(false);
    layout.addWidget(error);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // accept() is virtual: a dialog that checks what was entered gets its own.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout.addWidget(buttons);
    return error;
}

void show_dialog_error(QLabel& error, const QString& text) {
    error.setText(text);
    error.setVisible(true);
}

}  // namespace echolyte::ui
