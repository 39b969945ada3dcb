#pragma once

#include "ui/text_pane.hpp"

namespace echolyte::ui {

struct LogLineHtml;

/// The activity log ("log-box", its pane "log-text"): every line of the run, coloured by what
/// it says, and the window's own notices (run starts, changed settings).
class LogView : public TextPane {
    Q_OBJECT
  public:
    explicit LogView(QWidget* parent = nullptr);

    /// A line of the run as render_log_line() made it.
    void show_line(const LogLineHtml& line);
    /// A notice of the window in one colour, outside the look rules of the run's lines.
    void note(const QString& text, const QString& color);
};

}  // namespace echolyte::ui
