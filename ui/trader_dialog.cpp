#include "ui/trader_dialog.hpp"

#include <cmath>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/dialog_parts.hpp"
#include "ui/i18n.hpp"
#include "ui/theme.hpp"

namespace echolyte::ui {

namespace {

// The fields on the dark dialog: dark inputs with a light text, as in the setup window.
const char* const FIELD_STYLE = R"(
QAbstractSpinBox, QLineEdit {
    background: #0d1117; border: 1px solid #30363d; border-radius: 4px;
    padding: 4px 8px; color: #e6edf3;
}
QAbstractSpinBox:focus, QLineEdit:focus { border-color: #7c5cbf; }
QLineEdit:read-only { color: #8b949e; }
)";
constexpr double MAX_MONEY = 1'000'000.0;

QLineEdit* make_line(const char* name, const std::string& text) {
    auto* line = new QLineEdit(QString::fromStdString(text));
    line->setObjectName(QString::fromLatin1(name));
    return line;
}

}  // namespace

TraderDialog::TraderDialog(const core::TraderConfig& config, bool editing, Apply apply,
                           QWidget* parent)
    : QDialog(parent), m_apply(std::move(apply)), m_config(config) {
    setObjectName(QStringLiteral("trader-dialog"));
    setWindowTitle(tx(editing ? "dlg_trader_edit_title" : "dlg_trader_add_title"));
    // The window's theme: a dialog is a window of its own and would not inherit it.
    setStyleSheet(QString::fromUtf8(DARK_STYLE) + QString::fromUtf8(FIELD_STYLE));
    setMinimumWidth(460);
    build_form(config, editing);
    m_shown.ratio = m_ratio->value();
    m_shown.min_orig_bet = m_min_bet->value();
    m_shown.max_bet = m_max_bet->value();
    m_shown.hourly_share = m_share->value();
}

void TraderDialog::build_form(const core::TraderConfig& config, bool editing) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_label = make_line("trader-label", config.label);
    m_label->setMaxLength(static_cast<int>(core::MAX_TRADER_LABEL));
    m_wallet = make_line("trader-wallet", config.wallet);
    m_wallet->setPlaceholderText(QStringLiteral("0x…"));
    m_wallet->setReadOnly(editing);
    // As the ratio dialog: a percentage with two decimals.
    m_ratio = number_field("trader-ratio", 0.01, 100, 2, 0.1, config.ratio * 100);
    m_min_bet = number_field("trader-min-bet", 0, 100000, 0, 10, config.min_orig_bet);
    m_max_bet = number_field("trader-max-bet", 0, MAX_MONEY, 2, 1, config.max_bet);
    m_max_bet->setSpecialValueText(tx("dlg_trader_none"));
    m_share = number_field("trader-share", 0, 100, 0, 5, config.hourly_share * 100);
    m_share->setSpecialValueText(tx("dlg_trader_none"));
    m_enabled = new QCheckBox(tx("dlg_trader_enabled"));
    m_enabled->setObjectName(QStringLiteral("trader-enabled"));
    m_enabled->setChecked(config.enabled);

    form->addRow(tx("dlg_trader_label"), m_label);
    form->addRow(tx("dlg_trader_wallet"), m_wallet);
    form->addRow(tx("dlg_trader_ratio"), m_ratio);
    form->addRow(tx("dlg_trader_min_bet"), m_min_bet);
    form->addRow(tx("dlg_trader_max_bet"), m_max_bet);
    form->addRow(tx("dlg_trader_share"), m_share);
    form->addRow(QString(), m_enabled);
    // Long labels wrap instead of widening the dialog past the screen.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    layout->addLayout(form);

    m_error = add_error_and_buttons(*this, *layout, QStringLiteral("trader-error"));
}

core::TraderConfig TraderDialog::values() const {
    core::TraderConfig s = m_config;
    s.label = m_label->text().trimmed().toStdString();
    s.wallet = m_wallet->text().trimmed().toStdString();
    // A field left as it opened keeps the figure it showed rounded (a ratio of 0.00123 shows
    // as 0.12 %); a changed one is taken, percentages divided as the ratio dialog divides them.
    auto taken = [](const QDoubleSpinBox* field, double shown, double was, double scale) {
        return field->value() == shown ? was : field->value() / scale;
    };
    s.ratio = taken(m_ratio, m_shown.ratio, m_config.ratio, 100);
    s.min_orig_bet = taken(m_min_bet, m_shown.min_orig_bet, m_config.min_orig_bet, 1);
    s.max_bet = taken(m_max_bet, m_shown.max_bet, m_config.max_bet, 1);
    s.hourly_share = taken(m_share, m_shown.hourly_share, m_config.hourly_share, 100);
    s.enabled = m_enabled->isChecked();
    return s;
}

void TraderDialog::accept() {
    if (m_apply) {
        if (const auto refused = m_apply(values())) {
            show_dialog_error(*m_error, *refused);
            return;
        }
    }
    QDialog::accept();
}

}  // namespace echolyte::ui
