#include "ui/setup_window.hpp"

#include <utility>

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
#include "ui/i18n.hpp"
#include "ui/theme.hpp"

namespace echolyte::ui {

namespace {

bool is_hex_digit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool all_hex(QStringView s) {
    for (const QChar c : s)
        if (!is_hex_digit(c)) return false;
    return true;
}

bool is_alchemy_char(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
           c == QLatin1Char('-');
}

const QString WARN = QStringLiteral("⚠  ");

}  // namespace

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

std::optional<SetupValueError> check_setup_value(const std::string& key, const QString& value) {
    if (key == "PRIVATE_KEY") {
        QStringView hex(value);
        if (hex.startsWith(QLatin1String("0x"))) hex = hex.mid(2);
        if (hex.size() != 64 || !all_hex(hex)) return SetupValueError::invalid_private_key;
    } else if (key == "ALCHEMY_KEY") {
        if (value.size() < 10) return SetupValueError::invalid_alchemy_key;
        for (const QChar c : value)
            if (!is_alchemy_char(c)) return SetupValueError::invalid_alchemy_key;
    } else if (key == "WALLET_ADDRESS" || key == "TARGET_WALLET") {
        if (value.size() != 42 || !value.startsWith(QLatin1String("0x")) ||
            !all_hex(QStringView(value).mid(2)))
            return SetupValueError::invalid_address;
    }
    return std::nullopt;
}

SetupWindow::SetupWindow(std::function<void()> on_complete, QWidget* parent)
    : QMainWindow(parent), m_on_complete(std::move(on_complete)) {
    setWindowTitle(QStringLiteral("Echolyte — Setup"));
    setWindowIcon(make_icon());
    setFixedSize(520, 640);
    setStyleSheet(QString::fromUtf8(DARK_STYLE));
    build();
}

void SetupWindow::build() {
    const settings::Settings saved = settings::load_env();
    m_inputs.clear();

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(40, 30, 40, 30);
    layout->setSpacing(0);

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

    for (const SetupField& f : get_setup_fields()) {
        auto* label_row = new QHBoxLayout;
        auto* label = new QLabel(f.label);
        label->setStyleSheet(QStringLiteral("color:#e6edf3; font-weight:bold; margin-top:12px;"));
        label_row->addWidget(label);
        label_row->addStretch();
        if (!f.guide.isEmpty()) {
            auto* help = new QPushButton(tx("setup_help_btn"));
            help->setCursor(Qt::PointingHandCursor);
            help->setStyleSheet(QStringLiteral(
                "QPushButton { background: transparent; border: none; color: #9d7de8; "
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
        if (const std::string* value = saved.find(f.key); value && !value->empty())
            input->setText(QString::fromStdString(*value));
        input->setPlaceholderText(QStringLiteral("Enter %1...").arg(f.label));
        input->setStyleSheet(QString::fromUtf8(INPUT_STYLE));
        input->setFixedHeight(40);
        layout->addWidget(input);
        m_inputs[f.key] = input;
    }

    m_err = new QLabel;
    m_err->setTextFormat(Qt::PlainText);
    m_err->setAlignment(Qt::AlignCenter);
    m_err->setStyleSheet(QStringLiteral("color:#f85149; font-size:12px; margin-top:8px;"));
    layout->addWidget(m_err);
    layout->addStretch();

    auto* save_btn = new QPushButton(tx("setup_btn"));
    save_btn->setFixedHeight(44);
    save_btn->setStyleSheet(QString::fromUtf8(BTN_GREEN));
    connect(save_btn, &QPushButton::clicked, this, &SetupWindow::save);
    layout->addWidget(save_btn);

    setCentralWidget(central);  // the previous form is deleted once control returns
}

void SetupWindow::on_lang_change(int index) {
    settings::load_language(m_lang_combo->itemData(index).toString().toStdString());
    build();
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
        if (const auto error = check_setup_value(f.key, value)) {
            switch (*error) {
                case SetupValueError::invalid_private_key:
                    m_err->setText(WARN + tx("setup_invalid_pk"));
                    break;
                case SetupValueError::invalid_alchemy_key:
                    m_err->setText(WARN + f.label + QStringLiteral(": ") +
                                   tx("setup_invalid_alchemy"));
                    break;
                case SetupValueError::invalid_address:
                    m_err->setText(WARN + f.label + QStringLiteral(": ") +
                                   tx("setup_invalid_addr"));
                    break;
            }
            return;
        }
        values.emplace_back(f.key, value.toStdString());
    }

    const std::string code = m_lang_combo->currentData().toString().toStdString();
    settings::load_language(code);
    values.emplace_back("LANG", code);

    const settings::SaveResult result = settings::save_env(values);
    if (!result.ok) {
        // Nothing takes effect until the settings are stored; the reason never holds a secret.
        m_err->setText(WARN + QString::fromStdString(core::scrub_secrets(result.error)));
        return;
    }
    core::export_env(values);
    if (result.secrets_in_memory_only && !m_store_notice_shown) {
        QMessageBox::warning(this, windowTitle(),
                             QString::fromUtf8(settings::SECRETS_NOT_STORED_NOTICE));
    }
    close();
    if (m_on_complete) m_on_complete();
}

}  // namespace echolyte::ui
