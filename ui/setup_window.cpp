#include "ui/setup_window.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/env.hpp"
#include "core/text.hpp"
#include "settings/settings.hpp"
#include "settings/translation.hpp"
#include "settings/validation.hpp"
#include "ui/i18n.hpp"
#include "ui/theme.hpp"

namespace echolyte::ui {

namespace {

const QString WARN = QStringLiteral("⚠  ");
constexpr int WIDTH = 520;
constexpr int MIN_HEIGHT = 640;
constexpr int DEFAULT_SIGNATURE_TYPE = 2;

// The saved signature type when it is one the selector offers (quotes and blanks around it
// allowed, as the order client reads it), else the default.
int saved_signature_type(const std::string* saved) {
    if (saved == nullptr) return DEFAULT_SIGNATURE_TYPE;
    const std::string value(core::trim(core::strip_quotes(std::string(core::trim(*saved)))));
    for (const auto& c : signature_choices())
        if (value == std::to_string(c.type)) return c.type;
    return DEFAULT_SIGNATURE_TYPE;
}

}  // namespace

const std::vector<SignatureChoice>& signature_choices() {
    static const std::vector<SignatureChoice> choices = {{2, "setup_sig_safe"},
                                                         {1, "setup_sig_proxy"},
                                                         {0, "setup_sig_plain"},
                                                         {3, "setup_sig_deposit"}};
    return choices;
}

std::vector<SetupField> get_setup_fields() {
    auto field = [](const char* key, const char* stem, bool password) {
        const QString s = QString::fromLatin1(stem);
        return SetupField{key,
                          tx(QStringLiteral("field_%1_label").arg(s)),
                          tx(QStringLiteral("field_%1_hint").arg(s)),
                          password,
                          true,
                          tx(QStringLiteral("field_%1_guide").arg(s))};
    };
    return {field("PRIVATE_KEY", "pk", true), field("WALLET_ADDRESS", "wallet", false),
            field("ALCHEMY_KEY", "alchemy", false), field("TARGET_WALLET", "trader", false)};
}

SetupWindow::SetupWindow(std::function<void()> on_complete, QWidget* parent)
    : QMainWindow(parent),
      m_on_complete(std::move(on_complete)),
      m_language_at_open(settings::current_language()) {
    setWindowTitle(QStringLiteral("Echolyte — Setup"));
    setWindowIcon(make_icon());
    setStyleSheet(QString::fromUtf8(DARK_STYLE));
    build();
}

void SetupWindow::offer_sandbox(std::function<void()> on_try) {
    m_on_try_sandbox = std::move(on_try);
    build();
}

void SetupWindow::set_before_apply(std::function<void()> before_apply) {
    m_before_apply = std::move(before_apply);
}

void SetupWindow::add_signature_row(QVBoxLayout* layout, const std::string* saved) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(tx("setup_sig_type") + QStringLiteral(":"));
    label->setStyleSheet(QStringLiteral("color:#e6edf3; font-weight:bold; margin-top:12px;"));
    row->addWidget(label);
    row->addStretch();
    m_sig_combo = new QComboBox;
    m_sig_combo->setObjectName(QStringLiteral("signature-type"));
    m_sig_combo->setStyleSheet(QString::fromUtf8(COMBO_STYLE));
    const int selected_type = saved_signature_type(saved);
    for (const auto& c : signature_choices()) {
        m_sig_combo->addItem(tx(c.text_key), c.type);
        if (c.type == selected_type) m_sig_combo->setCurrentIndex(m_sig_combo->count() - 1);
    }
    row->addWidget(m_sig_combo);
    layout->addLayout(row);
}

void SetupWindow::build() {
    const settings::Settings saved = settings::load_env();
    m_inputs.clear();

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(40, 30, 40, 30);
    layout->setSpacing(0);

    add_header(layout);
    add_language_row(layout);
    for (const SetupField& f : get_setup_fields()) add_field(layout, f, saved.find(f.key));
    add_signature_row(layout, saved.find("SIGNATURE_TYPE"));

    m_err = new QLabel;
    m_err->setTextFormat(Qt::PlainText);
    m_err->setAlignment(Qt::AlignCenter);
    m_err->setStyleSheet(QStringLiteral("color:#f85149; font-size:12px; margin-top:8px;"));
    layout->addWidget(m_err);
    layout->addStretch();

    add_buttons(layout);

    setCentralWidget(central);  // the previous form is deleted once control returns
    // The form's height depends on the language (hints wrap): never squeeze it.
    setFixedSize(WIDTH, std::max(MIN_HEIGHT, central->minimumSizeHint().height()));
}

void SetupWindow::add_header(QVBoxLayout* layout) {
    auto* title = new QLabel(QStringLiteral("◈  ECHOLYTE"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color:#9d7de8; font-size:22px; font-weight:bold;"));
    layout->addWidget(title);

    auto* subtitle = new QLabel(tx("setup_subtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setStyleSheet(
        QStringLiteral("color:#8b949e; font-size:12px; margin-top:4px; margin-bottom:20px;"));
    layout->addWidget(subtitle);

    // Without a credential store the keys live only as long as the process: say so up front.
    if (!settings::credential_store_available()) {
        auto* notice = new QLabel(QString::fromUtf8(settings::SECRETS_NOT_STORED_NOTICE));
        notice->setWordWrap(true);
        notice->setStyleSheet(QStringLiteral("color:#e3b341; font-size:11px; margin-bottom:8px;"));
        layout->addWidget(notice);
        m_store_notice_shown = true;
    }
}

void SetupWindow::add_language_row(QVBoxLayout* layout) {
    auto* lang_row = new QHBoxLayout;
    auto* lang_label = new QLabel(tx("setup_language") + QStringLiteral(":"));
    lang_label->setStyleSheet(QStringLiteral("color:#e6edf3; font-weight:bold;"));
    lang_row->addWidget(lang_label);
    lang_row->addStretch();
    m_lang_combo = new QComboBox;
    m_lang_combo->setFixedWidth(120);
    m_lang_combo->setStyleSheet(QString::fromUtf8(COMBO_STYLE));
    const std::string current = settings::current_language();
    int selected = 0;
    int index = 0;
    for (const auto& lang : settings::languages()) {
        m_lang_combo->addItem(QString::fromStdString(lang.name), QString::fromStdString(lang.code));
        if (lang.code == current) selected = index;
        ++index;
    }
    m_lang_combo->setCurrentIndex(selected);
    connect(m_lang_combo, &QComboBox::currentIndexChanged, this, &SetupWindow::on_lang_change);
    lang_row->addWidget(m_lang_combo);
    layout->addLayout(lang_row);
}

void SetupWindow::add_field(QVBoxLayout* layout, const SetupField& f, const std::string* saved) {
    auto* label_row = new QHBoxLayout;
    auto* label = new QLabel(f.label);
    label->setStyleSheet(QStringLiteral("color:#e6edf3; font-weight:bold; margin-top:12px;"));
    label_row->addWidget(label);
    label_row->addStretch();
    if (!f.guide.isEmpty()) {
        auto* help = new QPushButton(tx("setup_help_btn"));
        help->setCursor(Qt::PointingHandCursor);
        help->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; border: none; color: #9d7de8; "
                           "font-size: 11px; padding: 0; margin-top: 12px; } "
                           "QPushButton:hover { color: #b39ddb; }"));
        connect(help, &QPushButton::clicked, this,
                [this, title = f.label, text = f.guide] { show_guide(title, text); });
        label_row->addWidget(help);
    }
    layout->addLayout(label_row);

    auto* hint = new QLabel(f.hint);
    hint->setStyleSheet(QStringLiteral("color:#8b949e; font-size:11px; margin-bottom:6px;"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* input = new QLineEdit;
    if (f.password) {
        input->setEchoMode(QLineEdit::Password);
    } else if (settings::is_secret_key(f.key)) {
        // A secret typed in the clear is visible while typing only; a saved one stays
        // masked, and typing over it replaces it without showing it.
        input->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    }
    if (saved != nullptr && !saved->empty()) input->setText(QString::fromStdString(*saved));
    input->setPlaceholderText(QStringLiteral("Enter %1...").arg(f.label));
    input->setStyleSheet(QString::fromUtf8(INPUT_STYLE));
    input->setFixedHeight(40);
    layout->addWidget(input);
    m_inputs[f.key] = input;
}

void SetupWindow::add_buttons(QVBoxLayout* layout) {
    auto* save_btn = new QPushButton(tx("setup_btn"));
    save_btn->setFixedHeight(44);
    save_btn->setStyleSheet(QString::fromUtf8(BTN_GREEN));
    connect(save_btn, &QPushButton::clicked, this, &SetupWindow::save);
    layout->addWidget(save_btn);

    if (m_on_try_sandbox) {
        // A way in for someone without keys: the same simulated market as --sandbox.
        auto* try_link = new QPushButton(tx("setup_try_sandbox"));
        try_link->setObjectName(QStringLiteral("try-sandbox"));
        try_link->setCursor(Qt::PointingHandCursor);
        try_link->setStyleSheet(QStringLiteral(
            "QPushButton { background: transparent; border: none; color: #9d7de8; "
            "font-size: 12px; padding: 0; margin-top: 10px; text-decoration: underline; } "
            "QPushButton:hover { color: #b39ddb; }"));
        connect(try_link, &QPushButton::clicked, this, [this] {
            if (m_on_try_sandbox) m_on_try_sandbox();
        });
        layout->addWidget(try_link, 0, Qt::AlignHCenter);
    }
}

void SetupWindow::on_lang_change(int index) {
    std::map<std::string, QString> typed;
    for (const auto& [key, input] : m_inputs) typed[key] = input->text();
    const QVariant signature = m_sig_combo ? m_sig_combo->currentData() : QVariant();
    settings::load_language(m_lang_combo->itemData(index).toString().toStdString());
    build();
    for (const auto& [key, text] : typed) {
        if (const auto it = m_inputs.find(key); it != m_inputs.end()) it->second->setText(text);
    }
    if (const int i = signature.isValid() ? m_sig_combo->findData(signature) : -1; i >= 0)
        m_sig_combo->setCurrentIndex(i);
}

void SetupWindow::closeEvent(QCloseEvent* event) {
    if (!m_saved && settings::current_language() != m_language_at_open)
        settings::load_language(m_language_at_open);
    QMainWindow::closeEvent(event);
}

void SetupWindow::show_guide(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box.setStyleSheet(QString::fromUtf8(GUIDE_BOX_STYLE));
    box.exec();
}

void SetupWindow::save() {
    std::vector<std::pair<std::string, std::string>> values;
    for (const SetupField& f : get_setup_fields()) {
        QLineEdit* input = m_inputs.at(f.key);
        const QString value = input->text().trimmed();
        if (value.isEmpty()) {
            m_err->setText(WARN + f.label + QLatin1Char(' ') + tx("setup_required"));
            input->setFocus();
            return;
        }
        if (const auto error = settings::check_value(f.key, value.toStdString())) {
            switch (*error) {
                case settings::ValueError::invalid_private_key:
                    m_err->setText(WARN + tx("setup_invalid_pk"));
                    break;
                case settings::ValueError::invalid_alchemy_key:
                    m_err->setText(WARN + f.label + QStringLiteral(": ") +
                                   tx("setup_invalid_alchemy"));
                    break;
                case settings::ValueError::invalid_address:
                    m_err->setText(WARN + f.label + QStringLiteral(": ") +
                                   tx("setup_invalid_addr"));
                    break;
            }
            return;
        }
        values.emplace_back(f.key, value.toStdString());
    }

    values.emplace_back("SIGNATURE_TYPE", std::to_string(m_sig_combo->currentData().toInt()));
    const std::string code = m_lang_combo->currentData().toString().toStdString();
    settings::load_language(code);
    values.emplace_back("LANG", code);

    const settings::SaveResult result = settings::save_env(values);
    if (!result.ok) {
        // Nothing takes effect until the settings are stored; the reason never holds a secret.
        m_err->setText(WARN + QString::fromStdString(core::scrub_secrets(result.error)));
        return;
    }
    if (m_before_apply) m_before_apply();
    core::export_env(values);
    if (result.secrets_in_memory_only && !m_store_notice_shown) {
        QMessageBox::warning(this, windowTitle(),
                             QString::fromUtf8(settings::SECRETS_NOT_STORED_NOTICE));
    }
    m_saved = true;
    close();
    if (m_on_complete) m_on_complete();
}

}  // namespace echolyte::ui
