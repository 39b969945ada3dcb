#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;

namespace echolyte::ui {

/// One field of the setup form, with its texts in the current language.
struct SetupField {
    std::string key;  ///< settings key the field edits
    QString label;
    QString hint;
    bool password = false;  ///< the input is masked
    bool required = true;
    QString guide;  ///< help text behind the field's help button
};

/// The four fields of the setup form, in order, with texts looked up now.
[[nodiscard]] std::vector<SetupField> get_setup_fields();

/// Why a trimmed, non-empty value of a setup field is refused.
enum class SetupValueError { invalid_private_key, invalid_alchemy_key, invalid_address };

/// Checks a trimmed, non-empty value of a setup field; nullopt when it is valid (keys without
/// a rule are always valid).
[[nodiscard]] std::optional<SetupValueError> check_setup_value(const std::string& key,
                                                               const QString& value);

/// The form that asks for the trading wallet's private key, its address, the node provider's
/// key and the copied trader's wallet, and the interface language. A valid save stores the
/// values, puts them into the environment, closes the window and calls `on_complete`.
class SetupWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit SetupWindow(std::function<void()> on_complete, QWidget* parent = nullptr);

    /// The inputs of the current form by settings key.
    [[nodiscard]] const std::map<std::string, QLineEdit*>& inputs() const { return m_inputs; }
    [[nodiscard]] QComboBox* lang_combo() const { return m_lang_combo; }
    /// The validation message label.
    [[nodiscard]] QLabel* error_label() const { return m_err; }

  public Q_SLOTS:
    /// Validates, stores, exports, closes and calls the completion callback.
    void save();

  private Q_SLOTS:
    void on_lang_change(int index);

  private:
    void build();
    void show_guide(const QString& title, const QString& text);

    std::function<void()> m_on_complete;
    std::map<std::string, QLineEdit*> m_inputs;
    QComboBox* m_lang_combo = nullptr;
    QLabel* m_err = nullptr;
    bool m_store_notice_shown = false;
};

}  // namespace echolyte::ui
