/*
 * Builds a fixed-size form for the wallet and service settings, checks what was entered and stores
 * it. build() creates the whole widget tree afresh from the stored settings; a change of language
 * or the sandbox offer goes through rebuild_keeping_input(), which carries the input over to the
 * new tree. A widget pointer taken from the form is therefore good only until the next rebuild.
 * save() validates field by field, stores, runs the before-apply callback, exports, closes and
 * then reports completion; a refused value or a failed store ends it early with a message and the
 * form still open. The language is shared with the rest of the program, so closing without a save
 * restores the one found at construction.
 */
#include "ui/setup_window.hpp"

#include <string>
#include <utility>

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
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
constexpr int HEIGHT = 640;
/// Left and right margin of the form; the fields' scroll bar sits in the right one.
constexpr int SIDE_MARGIN = 40;
// Must equal the vertical bar's width in FORM_AREA_STYLE (8px): ScrollBarMargin takes this much
// off the right margin, and the fields would change width with the bar if the two differed.
constexpr int SCROLL_BAR_WIDTH = 8;
// Must be one of the types in signature_choices(), because the selector finds its starting entry
// by comparing types with this number.
constexpr int DEFAULT_SIGNATURE_TYPE = 2;

const char* const FORM_AREA_STYLE = R"(
QScrollArea { border: none; background: transparent; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }
QScrollBar::handle:vertical { background: #30363d; border-radius: 4px; min-height: 32px; }
QScrollBar::handle:vertical:hover { background: #444c56; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)";

const char* const HINT_STYLE = "color:#8b949e; font-size:11px; margin-bottom:6px;";
const char* const LABEL_STYLE = "color:#e6edf3; font-weight:bold; margin-top:12px;";
const char* const ARROW_COLOR = "#8b949e";
const char* const ARROW_LIT = "#e6edf3";

/// A selector that draws its drop-down arrow itself: a style sheet that gives the box its
/// colours cannot draw one, and the platform's arrow vanishes on the dark background.
class ArrowComboBox : public QComboBox {
  public:
    // Asks Qt to repaint the box when the mouse enters or leaves it; the arrow's colour in
    // paintEvent() depends on that.
    ArrowComboBox() { setAttribute(Qt::WA_Hover); }

  protected:
    // The base class paints the styled box first and the arrow goes on top; in the other order the
    // box's background would cover it.
    void paintEvent(QPaintEvent* event) override {
        QComboBox::paintEvent(event);
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        // The style is asked where the arrow belongs, so the triangle follows the box's size and
        // style sheet instead of a fixed position.
        const QRectF area =
            style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
        const QPointF c = area.center();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The open list counts as well, since the mouse is then over the list and no longer over
        // the box.
        const bool lit = underMouse() || view()->isVisible();
        p.setBrush(QColor(lit ? ARROW_LIT : ARROW_COLOR));
        // A triangle pointing down, 9 pixels wide and 5 high: with the centre at (100, 20) its
        // corners are (95.5, 18), (104.5, 18) and (100, 23).
        p.drawPolygon(QPolygonF({QPointF(c.x() - 4.5, c.y() - 2.0),
                                 QPointF(c.x() + 4.5, c.y() - 2.0), QPointF(c.x(), c.y() + 3.0)}));
    }
};

/// Keeps the fields as wide as the header and footer whether or not the scroll bar shows:
/// the bar takes its width out of the right margin.
class ScrollBarMargin : public QObject {
  public:
    // The bar is the parent, so this object is deleted together with the bar it watches and needs
    // no other owner. The margins are set at once because no Show or Hide event may come before
    // the first layout.
    ScrollBarMargin(QScrollBar* bar, QVBoxLayout* form) : QObject(bar), m_form(form) {
        bar->installEventFilter(this);
        apply(bar->isVisible());
    }
    // Only observes: the base class's result lets the event go on to the bar, which still has to
    // handle its own showing and hiding.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            apply(event->type() == QEvent::Show);
        return QObject::eventFilter(watched, event);
    }

  private:
    // With the 520-pixel window the fields get 520 - 40 - 40 = 440 pixels without the bar, and 520
    // - 8 - 40 - 32 = 440 with it.
    void apply(bool bar_shown) {
        m_form->setContentsMargins(SIDE_MARGIN, 0, SIDE_MARGIN - (bar_shown ? SCROLL_BAR_WIDTH : 0),
                                   0);
    }
    QVBoxLayout* m_form;
};

// The saved signature type when it is one the selector offers (quotes and blanks around it
// allowed, as the order client reads it), else the default.
int saved_signature_type(const std::string* saved) {
    if (saved == nullptr) return DEFAULT_SIGNATURE_TYPE;
    // Blanks are trimmed on both sides of the quote removal, so a quoted 1 with blanks outside or
    // inside the quotes still ends up as plain 1.
    const std::string value(core::trim(core::strip_quotes(std::string(core::trim(*saved)))));
    // Compared as text, not parsed: "1" selects type 1, while "01", "1x" or an empty value matches
    // no choice and falls through to the default, without a conversion that could fail.
    for (const auto& c : signature_choices())
        if (value == std::to_string(c.type)) return c.type;
    return DEFAULT_SIGNATURE_TYPE;
}

}  // namespace

// An entry's position is not its type: type 2 stands at index 0 and type 0 at index 2. Code that
// reads or sets the selector must therefore go through the item data. The list is built once and
// lives until the program ends, so the reference stays valid.
const std::vector<SignatureChoice>& signature_choices() {
    static const std::vector<SignatureChoice> choices = {
        {2, "setup_sig_safe", "setup_sig_safe_help"},
        {1, "setup_sig_proxy", "setup_sig_proxy_help"},
        {0, "setup_sig_plain", "setup_sig_plain_help"},
        {3, "setup_sig_deposit", "setup_sig_deposit_help"}};
    return choices;
}

std::vector<SetupField> get_setup_fields() {
    // The stem names the translation keys and is separate from the settings key: TARGET_WALLET
    // with the stem "trader" reads field_trader_label, field_trader_hint and field_trader_guide.
    // The texts are fixed at the call, so after a language change the list has to be fetched
    // again.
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
    setFixedSize(WIDTH, HEIGHT);
    build();
}

// The footer adds the link only when the callback is already set, so the callback is stored first
// and the form then built again.
void SetupWindow::offer_sandbox(std::function<void()> on_try) {
    m_on_try_sandbox = std::move(on_try);
    rebuild_keeping_input();
}

// Another language may have been loaded while the window was hidden, so the one picked in the form
// is loaded again before the rebuild looks up its texts.
void SetupWindow::resume() {
    settings::load_language(m_lang_combo->currentData().toString().toStdString());
    rebuild_keeping_input();
    show();
    raise();
    activateWindow();
}

void SetupWindow::show_error(const QString& text) {
    m_err->setText(text);
    m_err->setVisible(!text.isEmpty());
}

void SetupWindow::set_before_apply(std::function<void()> before_apply) {
    m_before_apply = std::move(before_apply);
}

void SetupWindow::add_signature_row(QVBoxLayout* layout, const std::string* saved) {
    auto* label = new QLabel(tx("setup_sig_type"));
    label->setWordWrap(true);
    label->setStyleSheet(QString::fromLatin1(LABEL_STYLE));
    layout->addWidget(label);

    m_sig_help = new QLabel;
    m_sig_help->setObjectName(QStringLiteral("signature-help"));
    m_sig_help->setTextFormat(Qt::PlainText);
    m_sig_help->setWordWrap(true);
    m_sig_help->setStyleSheet(QString::fromLatin1(HINT_STYLE));
    layout->addWidget(m_sig_help);

    m_sig_combo = new ArrowComboBox;
    m_sig_combo->setObjectName(QStringLiteral("signature-type"));
    m_sig_combo->setStyleSheet(QString::fromUtf8(COMBO_STYLE) +
                               QStringLiteral("QComboBox { padding: 4px 10px; font-size: 13px; }"));
    m_sig_combo->setFixedHeight(40);
    const int selected_type = saved_signature_type(saved);
    // Each entry carries its type number as item data and its explanation as tooltip; show_help
    // reads the label's text from that same tooltip, so the two cannot differ.
    for (const auto& c : signature_choices()) {
        m_sig_combo->addItem(tx(c.text_key), c.type);
        m_sig_combo->setItemData(m_sig_combo->count() - 1, tx(c.help_key), Qt::ToolTipRole);
        if (c.type == selected_type) m_sig_combo->setCurrentIndex(m_sig_combo->count() - 1);
    }
    // The explanation follows the choice.
    auto show_help = [this](int index) {
        m_sig_help->setText(m_sig_combo->itemData(index, Qt::ToolTipRole).toString());
    };
    // The selection was made before the signal is connected, so the first explanation has to be
    // set by hand.
    show_help(m_sig_combo->currentIndex());
    // The help label is the connection's context object: once it is deleted with its form, the
    // lambda is no longer called.
    connect(m_sig_combo, &QComboBox::currentIndexChanged, m_sig_help, show_help);
    layout->addWidget(m_sig_combo);
}

void SetupWindow::build() {
    const settings::Settings saved = settings::load_env();
    // The old inputs go away with the previous form, so their pointers are dropped before
    // add_field() enters the new ones.
    m_inputs.clear();

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 30, 0, 30);
    layout->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(SIDE_MARGIN, 0, SIDE_MARGIN, 0);
    header->setSpacing(0);
    add_header(header);
    add_language_row(header);
    header->addSpacing(8);  // scrolled fields never run up against the language row
    layout->addLayout(header);

    // The fields take the height the header and footer leave; what does not fit scrolls
    // (languages with longer words wrap onto more lines).
    auto* form = new QWidget;
    auto* form_layout = new QVBoxLayout(form);
    form_layout->setSpacing(0);
    add_store_notice(form_layout);
    for (const SetupField& f : get_setup_fields()) add_field(form_layout, f, saved.find(f.key));
    add_signature_row(form_layout, saved.find("SIGNATURE_TYPE"));
    // Takes up spare height at the bottom, so the fields stay together at the top when they need
    // less than the area offers.
    form_layout->addStretch();

    m_form_area = new QScrollArea;
    m_form_area->setObjectName(QStringLiteral("setup-form"));
    m_form_area->setFrameShape(QFrame::NoFrame);
    m_form_area->setWidgetResizable(true);
    m_form_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_form_area->setStyleSheet(QString::fromLatin1(FORM_AREA_STYLE));
    m_form_area->setWidget(form);
    // Not kept in a variable because the scroll bar owns it. It also sets the form layout's
    // margins, which nothing else here does.
    new ScrollBarMargin(m_form_area->verticalScrollBar(), form_layout);
    layout->addWidget(m_form_area, 1);

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(SIDE_MARGIN, 0, SIDE_MARGIN, 0);
    footer->setSpacing(0);
    add_footer(footer);
    layout->addLayout(footer);

    setCentralWidget(central);  // the previous form is deleted once control returns
}

// The input is read out before build(), which empties m_inputs and replaces the selectors. It is
// put back over the stored values, so a field the user has cleared stays empty instead of showing
// the saved value again. The language is not carried over: build() selects the one now loaded, so
// a caller that changes it must load it first.
void SetupWindow::rebuild_keeping_input() {
    std::map<std::string, QString> typed;
    for (const auto& [key, input] : m_inputs) typed[key] = input->text();
    const QVariant signature = m_sig_combo ? m_sig_combo->currentData() : QVariant();
    build();
    for (const auto& [key, text] : typed) {
        if (const auto it = m_inputs.find(key); it != m_inputs.end()) it->second->setText(text);
    }
    // The choice is found again by its type number; findData() gives -1 when there is no such
    // entry, and the selection made by build() then stands.
    if (const int i = signature.isValid() ? m_sig_combo->findData(signature) : -1; i >= 0)
        m_sig_combo->setCurrentIndex(i);
}

void SetupWindow::add_header(QVBoxLayout* layout) {
    auto* title = new QLabel(QStringLiteral("◈  ECHOLYTE"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color:#9d7de8; font-size:22px; font-weight:bold;"));
    layout->addWidget(title);

    auto* subtitle = new QLabel(tx("setup_subtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(
        QStringLiteral("color:#8b949e; font-size:12px; margin-top:4px; margin-bottom:20px;"));
    layout->addWidget(subtitle);
}

void SetupWindow::add_store_notice(QVBoxLayout* layout) {
    // Without a credential store the keys live only as long as the process: say so up front.
    if (settings::credential_store_available()) return;
    auto* notice = new QLabel(tx("setup_keychain_notice"));
    notice->setObjectName(QStringLiteral("keychain-notice"));
    notice->setWordWrap(true);
    notice->setStyleSheet(
        QStringLiteral("color:#e3b341; font-size:11px; margin-top:10px; margin-bottom:2px;"));
    layout->addWidget(notice);
    m_store_notice_shown = true;
}

void SetupWindow::add_language_row(QVBoxLayout* layout) {
    auto* lang_row = new QHBoxLayout;
    auto* lang_label = new QLabel(tx("setup_language") + QStringLiteral(":"));
    lang_label->setStyleSheet(QStringLiteral("color:#e6edf3; font-weight:bold;"));
    lang_row->addWidget(lang_label);
    lang_row->addStretch();
    m_lang_combo = new ArrowComboBox;
    m_lang_combo->setFixedWidth(120);
    m_lang_combo->setStyleSheet(QString::fromUtf8(COMBO_STYLE));
    const std::string current = settings::current_language();
    // The first language stays selected when the current code is not in the list.
    int selected = 0;
    int index = 0;
    for (const auto& lang : settings::languages()) {
        m_lang_combo->addItem(QString::fromStdString(lang.name), QString::fromStdString(lang.code));
        if (lang.code == current) selected = index;
        ++index;
    }
    m_lang_combo->setCurrentIndex(selected);
    // Connected only after the selection is set: otherwise setCurrentIndex() above could call
    // on_lang_change(), which rebuilds the form while it is still being built.
    connect(m_lang_combo, &QComboBox::currentIndexChanged, this, &SetupWindow::on_lang_change);
    lang_row->addWidget(m_lang_combo);
    layout->addLayout(lang_row);
}

void SetupWindow::add_field(QVBoxLayout* layout, const SetupField& f, const std::string* saved) {
    auto* label_row = new QHBoxLayout;
    auto* label = new QLabel(f.label);
    label->setWordWrap(true);
    label->setStyleSheet(QString::fromLatin1(LABEL_STYLE));
    label_row->addWidget(label, 1);
    if (!f.guide.isEmpty()) {
        auto* help = new QPushButton(tx("setup_help_btn"));
        help->setCursor(Qt::PointingHandCursor);
        help->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; border: none; color: #9d7de8; "
                           "font-size: 11px; padding: 0; margin-top: 12px; } "
                           "QPushButton:hover { color: #b39ddb; }"));
        // Title and text are captured by value because f refers to a temporary list in build()
        // that is gone by the time the button is clicked.
        connect(help, &QPushButton::clicked, this,
                [this, title = f.label, text = f.guide] { show_guide(title, text); });
        label_row->addWidget(help);
    }
    layout->addLayout(label_row);

    auto* hint = new QLabel(f.hint);
    hint->setStyleSheet(QString::fromLatin1(HINT_STYLE));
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
    // save() and rebuild_keeping_input() find the input by this key.
    m_inputs[f.key] = input;
}

void SetupWindow::add_footer(QVBoxLayout* layout) {
    m_err = new QLabel;
    m_err->setObjectName(QStringLiteral("setup-message"));
    // Plain text, so a message that includes the reason of a failed store is shown literally and
    // not read as markup.
    m_err->setTextFormat(Qt::PlainText);
    m_err->setAlignment(Qt::AlignCenter);
    m_err->setWordWrap(true);
    m_err->setStyleSheet(QStringLiteral("color:#f85149; font-size:12px; margin-top:8px;"));
    m_err->hide();  // shown with a message
    layout->addWidget(m_err);
    layout->addSpacing(14);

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
        try_link->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; border: none; color: #9d7de8; "
                           "font-size: 12px; padding: 2px 0; text-decoration: underline; } "
                           "QPushButton:hover { color: #b39ddb; }"));
        connect(try_link, &QPushButton::clicked, this, [this] {
            if (m_on_try_sandbox) m_on_try_sandbox();
        });
        layout->addSpacing(10);
        layout->addWidget(try_link, 0, Qt::AlignHCenter);
    }
}

// Runs inside the selector's own signal while the rebuild replaces that selector. This works
// because setCentralWidget() deletes the old form later, from the event loop, not on the spot.
void SetupWindow::on_lang_change(int index) {
    settings::load_language(m_lang_combo->itemData(index).toString().toStdString());
    rebuild_keeping_input();
}

// Opened in "en", switched to "de" and closed unsaved, the window loads "en" again. save() sets
// m_saved before it closes, so a saved choice stays. Hiding the window does not come through here.
void SetupWindow::closeEvent(QCloseEvent* event) {
    if (!m_saved && settings::current_language() != m_language_at_open)
        settings::load_language(m_language_at_open);
    QMainWindow::closeEvent(event);
}

void SetupWindow::show_guide(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box.setStyleSheet(QString::fromUtf8(GUIDE_BOX_STYLE));
    // Blocks until the box is dismissed, which is why the box can live on the stack.
    box.exec();
}

// Checks the fields in form order and stops at the first bad one, so one message is shown at a
// time and nothing is stored unless the whole form passes.
void SetupWindow::save() {
    std::vector<std::pair<std::string, std::string>> values;
    for (const SetupField& f : get_setup_fields()) {
        QLineEdit* input = m_inputs.at(f.key);
        // The trimmed text is what gets checked and stored, so blanks picked up when pasting do no
        // harm and a field of blanks counts as empty.
        const QString value = input->text().trimmed();
        if (value.isEmpty()) {
            show_error(WARN + f.label + QLatin1Char(' ') + tx("setup_required"));
            m_form_area->ensureWidgetVisible(input);
            input->setFocus();
            return;
        }
        if (const auto error = settings::check_value(f.key, value.toStdString())) {
            switch (*error) {
                case settings::ValueError::invalid_private_key:
                    show_error(WARN + tx("setup_invalid_pk"));
                    break;
                case settings::ValueError::invalid_alchemy_key:
                    show_error(WARN + f.label + QStringLiteral(": ") + tx("setup_invalid_alchemy"));
                    break;
                case settings::ValueError::invalid_address:
                    show_error(WARN + f.label + QStringLiteral(": ") + tx("setup_invalid_addr"));
                    break;
            }
            m_form_area->ensureWidgetVisible(input);
            return;
        }
        values.emplace_back(f.key, value.toStdString());
    }

    // The type number is stored, not the position: the first entry is saved as "2".
    values.emplace_back("SIGNATURE_TYPE", std::to_string(m_sig_combo->currentData().toInt()));
    const std::string code = m_lang_combo->currentData().toString().toStdString();
    settings::load_language(code);
    values.emplace_back("LANG", code);

    const settings::SaveResult result = settings::save_env(values);
    if (!result.ok) {
        // Nothing takes effect until the settings are stored; the reason never holds a secret.
        show_error(WARN + QString::fromStdString(core::scrub_secrets(result.error)));
        return;
    }
    // Placed after the store and before the export: a failed save leaves what runs on the old
    // settings undisturbed, and a successful one stops it before the environment changes.
    if (m_before_apply) m_before_apply();
    core::export_env(values);
    // The box appears only when the form did not already carry the same notice, and it holds up
    // the closing until it is answered.
    if (result.secrets_in_memory_only && !m_store_notice_shown) {
        QMessageBox::warning(this, windowTitle(), tx("setup_keychain_notice"));
    }
    // Has to be set before close(), whose closeEvent() would otherwise put the old language back.
    m_saved = true;
    close();
    if (m_on_complete) m_on_complete();
}

}  // namespace echolyte::ui
