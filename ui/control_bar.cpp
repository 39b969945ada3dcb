/*
 * Lays out the toolbar once, in dry-run dress, and afterwards only changes texts and object names.
 * The bar does not remember the mode: set_mode() and retranslate() both take it from the caller,
 * who must pass the same value to keep label and look in step. Clicks are not handled here; the
 * buttons are handed out through the getters.
 */
#include "ui/control_bar.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/i18n.hpp"
#include "ui/view_format.hpp"

namespace echolyte::ui {

namespace {

constexpr int BUTTON_HEIGHT = 28;

// A vertical separator of the toolbar.
QFrame* make_sep() {
    auto* sep = new QFrame;
    sep->setFrameShape(QFrame::VLine);
    sep->setFixedHeight(20);
    sep->setStyleSheet(QStringLiteral("background:#21262d; border:none; max-width:1px;"));
    return sep;
}

// The object name is what style sheet rules select a button by; an empty one leaves it unnamed.
QPushButton* make_button(const QString& text, const QString& name) {
    auto* b = new QPushButton(text);
    b->setFixedHeight(BUTTON_HEIGHT);
    if (!name.isEmpty()) b->setObjectName(name);
    return b;
}

}  // namespace

ControlBar::ControlBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(40);
    // Scoped to the bar itself: a rule without a selector would also repaint the badge and
    // the buttons in it, hiding their own looks.
    setObjectName(QStringLiteral("toolbar"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("QWidget#toolbar { background:#161b22; border-bottom:1px solid #21262d; }"));
    auto* tb = new QHBoxLayout(this);
    tb->setContentsMargins(12, 0, 12, 0);
    tb->setSpacing(6);

    m_mode = new QLabel(tx("mode_dryrun"));
    m_mode->setObjectName(QStringLiteral("mode-sim"));
    tb->addWidget(m_mode);
    tb->addSpacing(6);

    m_live = make_button(tx("btn_live_enable"), QStringLiteral("btn-live"));
    tb->addWidget(m_live);
    tb->addWidget(make_sep());

    m_ratio = make_button(last_word(tx("btn_ratio")), QStringLiteral("btn-ratio"));
    m_minbet = make_button(last_word(tx("btn_minbet")), QStringLiteral("btn-minbet"));
    m_hourly = make_button(last_word(tx("btn_hourly")), QStringLiteral("btn-hourly"));
    tb->addWidget(m_ratio);
    tb->addWidget(m_minbet);
    tb->addWidget(m_hourly);
    tb->addWidget(make_sep());

    m_settings = make_button(tx("btn_settings"), QStringLiteral("btn-settings"));
    tb->addWidget(m_settings);
    m_export = make_button(tx("btn_export"), QStringLiteral("btn-export"));
    tb->addWidget(m_export);
    // Takes up the spare width, keeping everything before it at the left.
    tb->addStretch();
    apply_tooltips();
}

void ControlBar::set_mode(bool live) {
    m_mode->setText(tx(live ? "mode_live" : "mode_dryrun"));
    // The name selects the look, so it has to change together with the text.
    m_mode->setObjectName(live ? QStringLiteral("mode-live") : QStringLiteral("mode-sim"));
    m_live->setText(tx(live ? "btn_live_stop" : "btn_live_enable"));
    m_live->setObjectName(live ? QStringLiteral("btn-live-on") : QStringLiteral("btn-live"));
    // Clears any style sheet set on the two widgets themselves, which would take precedence over
    // the window's rules.
    m_mode->setStyleSheet(QString());
    m_live->setStyleSheet(QString());
}

// Leaves the object names alone, so a language change keeps the current look; a change of mode
// needs set_mode().
void ControlBar::retranslate(bool live) {
    m_live->setText(tx(live ? "btn_live_stop" : "btn_live_enable"));
    m_ratio->setText(tx("btn_ratio"));
    m_minbet->setText(tx("btn_minbet"));
    m_hourly->setText(tx("btn_hourly"));
    m_settings->setText(tx("btn_settings"));
    m_export->setText(tx("btn_export"));
    m_mode->setText(tx(live ? "mode_live" : "mode_dryrun"));
    apply_tooltips();
}

void ControlBar::apply_tooltips() {
    m_live->setToolTip(tx("tip_live"));
    m_ratio->setToolTip(tx("tip_ratio"));
    m_minbet->setToolTip(tx("tip_minbet"));
    m_hourly->setToolTip(tx("tip_hourly"));
    m_settings->setToolTip(tx("tip_settings"));
    m_export->setToolTip(tx("tip_export"));
}

}  // namespace echolyte::ui
