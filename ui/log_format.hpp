#pragma once

#include <QString>

namespace echolyte::ui {

/// One log line as the two rich-text panes show it.
struct LogLineHtml {
    QString log_html;  ///< paragraph for the activity log
    QString err_html;  ///< paragraph for the errors panel; empty when the line does not go there
};

/// The message with "[HH:MM:SS] " (local time now) in front, unless it begins with such a
/// bracketed stamp already.
[[nodiscard]] QString stamp_message(const QString& msg);
/// "&", "<" and ">" as HTML entities, so the text shows literally.
[[nodiscard]] QString escape_log_text(const QString& text);
/// Colours every "Up" / "Down" word that is followed by blanks and a price in cents ("Up 37c").
[[nodiscard]] QString color_direction(const QString& escaped);
/// The look of a log line: colour, emphasis, direction words, and whether it also goes to the
/// errors panel.
[[nodiscard]] LogLineHtml render_log_line(const QString& msg, bool is_error);
/// A coloured line of the log that bypasses the look rules (start, settings, dialog notices).
[[nodiscard]] QString plain_colored_html(const QString& text, const QString& color);

/// Text colour of a trade row's action, by its first word.
[[nodiscard]] QString action_color(const QString& action);
/// Text colour of a trade row's side ("Up", "Down", anything else).
[[nodiscard]] QString side_color(const QString& side);

}  // namespace echolyte::ui
