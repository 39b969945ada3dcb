#pragma once

#include <QGroupBox>
#include <QString>

class QTextEdit;

namespace echolyte::ui {

/// A titled box holding one read-only rich-text pane that keeps following its newest line
/// after a resize or a splitter drag, unless the user scrolled up. Lines are only ever added.
class TextPane : public QGroupBox {
    Q_OBJECT
  public:
    /// `title_key` names the box's title in the catalogue; the box and the pane get the two
    /// object names.
    TextPane(const char* title_key, const QString& box_name, const QString& pane_name,
             QWidget* parent = nullptr);

    /// Appends one paragraph of rich text.
    void append_html(const QString& html);
    /// The title in the language now loaded.
    void retranslate();

  private:
    const char* m_title_key;
    QTextEdit* m_text = nullptr;
};

}  // namespace echolyte::ui
