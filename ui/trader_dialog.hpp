#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QString>

#include "core/traders.hpp"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;

namespace echolyte::ui {

/// "Add trader" and "Edit trader", in the window's dark theme: the label, the wallet (typed when
/// adding, shown when editing: a trader is its wallet), the ratio in %, the minimum original bet
/// and the maximum bet in $ (0: none), the hourly share in % (0: none) and whether it is
/// enabled. OK hands the values to the caller's `apply`; a reason it gives back is shown in the
/// dialog ("trader-error"), which stays open, and nothing has changed.
class TraderDialog : public QDialog {
    Q_OBJECT
  public:
    /// Applies the values; the reason they were refused, or nothing when they were taken.
    using Apply = std::function<std::optional<QString>(const core::TraderConfig&)>;

    /// A dialog opened on `config`; `editing` shows its wallet fixed.
    TraderDialog(const core::TraderConfig& config, bool editing, Apply apply,
                 QWidget* parent = nullptr);

    /// The values as the fields hold them (the label as typed, trimmed; the wallet trimmed).
    [[nodiscard]] core::TraderConfig values() const;

    void accept() override;

  private:
    void build_form(const core::TraderConfig& config, bool editing);

    Apply m_apply;
    core::TraderConfig m_config;
    /// The fields' values as they opened (rounded to the fields' decimals).
    core::TraderConfig m_shown;
    QLineEdit* m_label = nullptr;
    QLineEdit* m_wallet = nullptr;
    QDoubleSpinBox* m_ratio = nullptr;
    QDoubleSpinBox* m_min_bet = nullptr;
    QDoubleSpinBox* m_max_bet = nullptr;
    QDoubleSpinBox* m_share = nullptr;
    QCheckBox* m_enabled = nullptr;
    QLabel* m_error = nullptr;
};

}  // namespace echolyte::ui
