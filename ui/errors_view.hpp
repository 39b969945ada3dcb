#pragma once

#include "ui/text_pane.hpp"

namespace echolyte::ui {

struct LogLineHtml;

/// The errors panel ("errors-box", its pane "errors-text"): the run's error lines, in red, as
/// they also stand in the activity log.
class ErrorsView : public TextPane {
    Q_OBJECT
  public:
    explicit ErrorsView(QWidget* parent = nullptr);

    /// A line of the run: shown when it is one for the errors panel, else nothing.
    void show_line(const LogLineHtml& line);
};

}  // namespace echolyte::ui
