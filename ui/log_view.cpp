/*
 * Appends the run's lines as already rendered, and the window's own notices once
 * plain_colored_html has made them a paragraph.
 */
#include "ui/log_view.hpp"

#include "ui/log_format.hpp"

namespace echolyte::ui {

LogView::LogView(QWidget* parent)
    : TextPane("panel_log", QStringLiteral("log-box"), QStringLiteral("log-text"), parent) {}

void LogView::show_line(const LogLineHtml& line) {
    append_html(line.log_html);
}

void LogView::note(const QString& text, const QString& color) {
    append_html(plain_colored_html(text, color));
}

}  // namespace echolyte::ui
