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
class QScrollArea;
class QVBoxLayout;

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

/// One choice of the signature type selector: the type's number, its text's key and the key
/// of the text that explains when to pick it.
struct SignatureChoice {
    int type;
    const char* text_key;
    const char* help_key;
};
/// The signature types in the order the selector offers them, the default first.
[[nodiscard]] const std::vector<SignatureChoice>& signature_choices();

/// The form that asks for the trading wallet's private key, its address, the node provider's
/// key, the copied trader's wallet, how the wallet signs (SIGNATURE_TYPE) and the interface
/// language. A valid save stores the values, puts them into the environment, closes the window
/// and calls `on_complete`. The window has one fixed size: the fields scroll between the
/// header (title, language) and the footer (message, save button) when they need more height.
class SetupWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit SetupWindow(std::function<void()> on_complete, QWidget* parent = nullptr);

    /// Offers the link "Try it without keys", which calls `on_try` (the opener starts the
    /// simulated market). Rebuilds the form; without a call the window shows no link.
    void offer_sandbox(std::function<void()> on_try);

    /// Called once a save has stored the values, before they reach the rest of the program:
    /// the opener stops what runs on the old settings (no task of it may see the new ones).
    void set_before_apply(std::function<void()> before_apply);

    /// Shows the window again after its opener hid it (a simulated market tried from it has
    /// ended): the form is rebuilt in the language picked in it, around what was typed.
    void resume();

    /// Shows a message under the form (empty: none), word-wrapped.
    void show_error(const QString& text);

    /// The inputs of the current form by settings key.
    [[nodiscard]] const std::map<std::string, QLineEdit*>& inputs() const { return m_inputs; }
    [[nodiscard]] QComboBox* lang_combo() const { return m_lang_combo; }
    /// The signature type selector (the type's number as item data).
    [[nodiscard]] QComboBox* sig_combo() const { return m_sig_combo; }
    /// The validation message label.
    [[nodiscard]] QLabel* error_label() const { return m_err; }
    /// The explanation of the signature type now chosen.
    [[nodiscard]] QLabel* sig_help_label() const { return m_sig_help; }
    /// The scrolling part of the form, which holds the fields.
    [[nodiscard]] QScrollArea* form_area() const { return m_form_area; }

  public Q_SLOTS:
    /// Validates, stores, exports, closes and calls the completion callback.
    void save();

  protected:
    /// Closing without a save puts back the language that was in force when the window
    /// opened: a language only tried in the form never reaches the rest of the program.
    void closeEvent(QCloseEvent* event) override;

  private Q_SLOTS:
    /// Rebuilds the form in the chosen language, keeping what was typed and chosen so far.
    void on_lang_change(int index);

  private:
    void build();
    /// Builds the form again (in the language now loaded), keeping what was typed and chosen.
    void rebuild_keeping_input();
    /// The title and the subtitle.
    void add_header(QVBoxLayout* layout);
    /// Without a credential store, the notice that the keys are kept for this session only.
    void add_store_notice(QVBoxLayout* layout);
    /// The language selector's row; a change rebuilds the form in the new language.
    void add_language_row(QVBoxLayout* layout);
    /// One form field: its label (with a help button when it has a guide), hint and input,
    /// filled from `saved` when that holds a value.
    void add_field(QVBoxLayout* layout, const SetupField& f, const std::string* saved);
    /// The signature type: label, the chosen type's explanation and the selector.
    void add_signature_row(QVBoxLayout* layout, const std::string* saved);
    /// The message label, the save button and, when offered, the link to the simulated market.
    void add_footer(QVBoxLayout* layout);
    void show_guide(const QString& title, const QString& text);

    std::function<void()> m_on_complete;
    std::function<void()> m_on_try_sandbox;
    std::function<void()> m_before_apply;
    std::map<std::string, QLineEdit*> m_inputs;
    QComboBox* m_lang_combo = nullptr;
    QComboBox* m_sig_combo = nullptr;
    QLabel* m_sig_help = nullptr;
    QLabel* m_err = nullptr;
    QScrollArea* m_form_area = nullptr;
    bool m_store_notice_shown = false;
    std::string m_language_at_open;
    bool m_saved = false;
};

}  // namespace echolyte::ui
