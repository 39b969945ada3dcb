#include "ui/text_pane.hpp"

#include <QTextEdit>
#include <QVBoxLayout>

#include "ui/follow_end.hpp"
#include "ui/i18n.hpp"

namespace echolyte::ui {

TextPane::TextPane(const char* title_key, const QString& box_name, const QString& pane_name,
                   QWidget* parent)
    : QGroupBox(tx(title_key), parent), m_title_key(title_key) {
    setObjectName(box_name);
    auto* layout = new QVBoxLayout(this);
    m_text = new QTextEdit;
    m_text->setObjectName(pane_name);
    m_text->setReadOnly(true);
    // New lines keep showing after a resize or a splitter drag, unless the user scrolled up.
    new FollowEnd(m_text);
    layout->addWidget(m_text);
}

void TextPane::append_html(const QString& html) {
    m_text->append(html);
}

void TextPane::retranslate() {
    setTitle(tx(m_title_key));
}

}  // namespace echolyte::ui
