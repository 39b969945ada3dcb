#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;

namespace echolyte::ui {

/// The trading settings the setup window does not hold.
struct TradingSettings {
    double min_price = 0.0;          ///< MIN_PRICE
    double max_price = 0.0;          ///< MAX_PRICE
    double max_trade_age_s = 0.0;    ///< MAX_TRADE_AGE_S, 0 = no limit
    double copy_order_ttl_s = 0.0;   ///< COPY_ORDER_TTL_S, 0 = never
    double sell_order_ttl_s = 0.0;   ///< SELL_ORDER_TTL_S, 0 = never
    double sell_max_slippage = 0.0;  ///< SELL_MAX_SLIPPAGE
    bool raise_to_min_size = true;   ///< MIN_SIZE_POLICY raise (true) or skip
    bool auto_sell = true;           ///< AUTO_SELL

    bool operator==(const TradingSettings&) const = default;
};

/// The values in force now, as the settings give them (defaults where they give none).
[[nodiscard]] TradingSettings trading_settings_in_force();
/// The settings entries of the values: each key with the text stored for it.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> settings_entries(
    const TradingSettings& s);
/// "KEY old → new" for every value that differs, in the dialog's order.
[[nodiscard]] std::vector<std::string> settings_changes(const TradingSettings& before,
                                                        const TradingSettings& after);

/// "Trading settings…": a form for the values above, in the window's dark theme. OK is taken
/// only while the lowest price lies below the highest (the fields bound every other value);
/// otherwise the dialog says why and stays open. The dialog itself changes nothing: its
/// caller stores what values() holds once it was accepted.
class TradingSettingsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TradingSettingsDialog(const TradingSettings& current, QWidget* parent = nullptr);

    /// The values as the fields hold them now.
    [[nodiscard]] TradingSettings values() const;
    /// The values as the fields showed them when the dialog opened (rounded to the fields).
    [[nodiscard]] const TradingSettings& shown_at_open() const { return m_opened; }

    void accept() override;

  private:
    void build_form(const TradingSettings& current);

    QDoubleSpinBox* m_min_price = nullptr;
    QDoubleSpinBox* m_max_price = nullptr;
    QDoubleSpinBox* m_max_age = nullptr;
    QDoubleSpinBox* m_copy_ttl = nullptr;
    QDoubleSpinBox* m_sell_ttl = nullptr;
    QDoubleSpinBox* m_slippage = nullptr;
    QComboBox* m_min_size = nullptr;
    QCheckBox* m_auto_sell = nullptr;
    QLabel* m_error = nullptr;
    TradingSettings m_opened;
};

}  // namespace echolyte::ui
