/*
 * Adds to the errors pane just those rendered lines that carry an error paragraph, and drops the
 * rest.
 */
#include "ui/errors_view.hpp"

#include "ui/log_format.hpp"

namespace echolyte::ui {

ErrorsView::ErrorsView(QWidget* parent)
    : TextPane("panel_errors", QStringLiteral("errors-box"), QStringLiteral("errors-text"),
               parent) {}

void ErrorsView::show_line(const LogLineHtml& line) {
    if (!line.err_html.isEmpty()) append_html(line.err_html);
}

}  // namespace echolyte::ui
