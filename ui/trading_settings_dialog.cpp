/*
 * Lets the user edit the trading limits in a dialog and converts them between typed values and
 * settings text. trading_settings_in_force collects the current values, the dialog fills its
 * fields from them, and values() reads the fields back. settings_entries turns such a set into key
 * and text pairs, and settings_changes compares two sets through those pairs. The dialog itself
 * saves nothing: accept() only checks the price band and closes.
 */
#include "ui/trading_settings_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/config.hpp"
#include "core/numbers.hpp"
#include "ui/dialog_parts.hpp"
#include "ui/i18n.hpp"
#include "ui/theme.hpp"

namespace echolyte::ui {

namespace {

// The fields on the dark dialog: dark inputs with a light text, as in the setup window.
const char* const FIELD_STYLE = R"(
QAbstractSpinBox {
    background: #0d1117; border: 1px solid #30363d; border-radius: 4px;
    padding: 4px 8px; color: #e6edf3;
}
QAbstractSpinBox:focus { border-color: #7c5cbf; }
)";
// 24 hours (24 × 3600 seconds), the upper end of the three time fields.
constexpr double MAX_SECONDS = 86400.0;

QDoubleSpinBox* make_field(const char* name, double min, double max, int decimals, double step,
                           double value) {
    QDoubleSpinBox* field = number_field(name, min, max, decimals, step, value);
    // Styled field by field, on top of the theme the constructor sets on the whole dialog.
    field->setStyleSheet(QString::fromUtf8(FIELD_STYLE));
    return field;
}

std::string number(double v) {
    return core::py_repr(v);
}

}  // namespace

TradingSettings trading_settings_in_force() {
    const core::PriceBand band = core::price_band();
    TradingSettings s;
    s.min_price = band.min;
    s.max_price = band.max;
    s.max_trade_age_s = core::max_trade_age_s();
    s.copy_order_ttl_s = core::copy_order_ttl_s();
    s.sell_order_ttl_s = core::sell_order_ttl_s();
    s.sell_max_slippage = core::sell_max_slippage();
    s.raise_to_min_size = core::raise_to_min_size();
    s.auto_sell = core::auto_sell_enabled();
    return s;
}

// The order and number of the pairs must not depend on the values, because settings_changes
// matches two results by position. A setting added to the struct needs an entry here, or its
// changes go unreported.
std::vector<std::pair<std::string, std::string>> settings_entries(const TradingSettings& s) {
    return {
        {core::MIN_PRICE_KEY, number(s.min_price)},
        {core::MAX_PRICE_KEY, number(s.max_price)},
        {core::MAX_TRADE_AGE_KEY, number(s.max_trade_age_s)},
        {core::COPY_ORDER_TTL_KEY, number(s.copy_order_ttl_s)},
        {core::SELL_ORDER_TTL_KEY, number(s.sell_order_ttl_s)},
        {core::SELL_MAX_SLIPPAGE_KEY, number(s.sell_max_slippage)},
        {core::MIN_SIZE_POLICY_KEY, s.raise_to_min_size ? "raise" : "skip"},
        {core::AUTO_SELL_KEY, s.auto_sell ? "1" : "0"},
    };
}

std::vector<std::string> settings_changes(const TradingSettings& before,
                                          const TradingSettings& after) {
    const auto old_entries = settings_entries(before);
    const auto new_entries = settings_entries(after);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < new_entries.size(); ++i) {
        // The texts are compared, not the doubles, so a setting counts as changed exactly when its
        // written form differs. Turning raise_to_min_size from true to false gives one line, the
        // key followed by "raise → skip"; two equal sets give an empty list.
        if (old_entries[i].second == new_entries[i].second) continue;
        out.push_back(new_entries[i].first + " " + old_entries[i].second + " → " +
                      new_entries[i].second);
    }
    return out;
}

TradingSettingsDialog::TradingSettingsDialog(const TradingSettings& current, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("trading-settings"));
    setWindowTitle(tx("dlg_trading_title"));
    // The window's theme: a dialog is a window of its own and would not inherit it.
    setStyleSheet(QString::fromUtf8(DARK_STYLE));
    build_form(current);
    // Read back from the fields instead of copied from `current`, since a field may round or clamp
    // what it is given: an age of 90.4 in a field without decimals becomes 90. Compared with this,
    // a later values() differs only by what was edited. The fields must exist by now, so
    // build_form comes first.
    m_opened = values();
}

void TradingSettingsDialog::build_form(const TradingSettings& current) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Both price fields run from 0.001 to 0.999 in three decimals, so neither bound can reach 0 or
    // 1. Each field is limited by itself; their order is checked in accept().
    m_min_price = make_field("min-price", 0.001, 0.999, 3, 0.01, current.min_price);
    m_max_price = make_field("max-price", 0.001, 0.999, 3, 0.01, current.max_price);
    m_max_age = make_field("max-trade-age", 0, MAX_SECONDS, 0, 10, current.max_trade_age_s);
    // Qt shows this text in place of the number when the field is at its minimum, here 0. The
    // minimum must stay 0 for the words to stand for that value; the same holds for the two order
    // lifetimes below.
    m_max_age->setSpecialValueText(tx("dlg_trading_no_limit"));
    m_copy_ttl = make_field("copy-order-ttl", 0, MAX_SECONDS, 0, 10, current.copy_order_ttl_s);
    m_copy_ttl->setSpecialValueText(tx("dlg_trading_never"));
    m_sell_ttl = make_field("sell-order-ttl", 0, MAX_SECONDS, 0, 10, current.sell_order_ttl_s);
    m_sell_ttl->setSpecialValueText(tx("dlg_trading_never"));
    // A fraction, not a percentage: 0.05 is 5 %, and 1 is the most that can be entered.
    m_slippage = make_field("sell-max-slippage", 0, 1, 3, 0.01, current.sell_max_slippage);
    m_min_size = new QComboBox;
    m_min_size->setObjectName(QStringLiteral("min-size-policy"));
    m_min_size->setStyleSheet(QString::fromUtf8(COMBO_STYLE));
    // The second argument is the item's data, which stays the same in every language; values()
    // reads that and not the translated text.
    m_min_size->addItem(tx("dlg_trading_min_size_raise"), QStringLiteral("raise"));
    m_min_size->addItem(tx("dlg_trading_min_size_skip"), QStringLiteral("skip"));
    // Relies on the order of the two items above: 0 is raise, 1 is skip.
    m_min_size->setCurrentIndex(current.raise_to_min_size ? 0 : 1);
    m_auto_sell = new QCheckBox(tx("dlg_trading_auto_sell"));
    m_auto_sell->setObjectName(QStringLiteral("auto-sell"));
    m_auto_sell->setChecked(current.auto_sell);

    form->addRow(tx("dlg_trading_min_price"), m_min_price);
    form->addRow(tx("dlg_trading_max_price"), m_max_price);
    form->addRow(tx("dlg_trading_max_age"), m_max_age);
    form->addRow(tx("dlg_trading_copy_ttl"), m_copy_ttl);
    form->addRow(tx("dlg_trading_sell_ttl"), m_sell_ttl);
    form->addRow(tx("dlg_trading_slippage"), m_slippage);
    form->addRow(tx("dlg_trading_min_size"), m_min_size);
    form->addRow(QString(), m_auto_sell);
    layout->addLayout(form);

    // The label returned here is where accept() shows its message, so it has to be set before the
    // dialog can be confirmed.
    m_error = add_error_and_buttons(*this, *layout, QStringLiteral("trading-error"));
}

TradingSettings TradingSettingsDialog::values() const {
    TradingSettings s;
    s.min_price = m_min_price->value();
    s.max_price = m_max_price->value();
    s.max_trade_age_s = m_max_age->value();
    s.copy_order_ttl_s = m_copy_ttl->value();
    s.sell_order_ttl_s = m_sell_ttl->value();
    s.sell_max_slippage = m_slippage->value();
    // Anything but the "raise" item, including no item at all, reads as false.
    s.raise_to_min_size = m_min_size->currentData().toString() == QLatin1String("raise");
    s.auto_sell = m_auto_sell->isChecked();
    return s;
}

// Runs when the dialog is confirmed. Equal bounds are refused as well: 0.5 and 0.5 fail the strict
// comparison, 0.499 and 0.5 pass.
void TradingSettingsDialog::accept() {
    // A band with nothing in it would skip every copy.
    if (!(m_min_price->value() < m_max_price->value())) {
        show_dialog_error(*m_error, tx("dlg_trading_band_error"));
        // Returning without the base call keeps the dialog open with the entries as typed, so that
        // they can be corrected.
        return;
    }
    QDialog::accept();
}

}  // namespace echolyte::ui
