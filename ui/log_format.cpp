/*
 * Turns plain log messages into coloured HTML paragraphs and picks text colours for the cells of a
 * trade row. render_log_line() stamps the message first, since its BUY and SELL tests look for the
 * stamp's closing bracket, then escapes it and only then adds markup, so tags in the message
 * itself show as text. The look is chosen from the stamped text before escaping, while the escaped
 * copy is what gets wrapped.
 */
#include "ui/log_format.hpp"

#include <QRegularExpression>
#include <QStringList>

#include "core/clock.hpp"
#include "core/params.hpp"

namespace echolyte::ui {

namespace {

// action_color() and side_color() repeat several of these values as literals, so a palette change
// has to be made in both places.
constexpr QLatin1String COLOR_ERROR{"#f85149"};
constexpr QLatin1String COLOR_EMPHASIS{"#c9d1d9"};
constexpr QLatin1String COLOR_AMBER{"#e3b341"};
constexpr QLatin1String COLOR_PLAIN{"#8b949e"};
constexpr QLatin1String COLOR_UP{"#3fb950"};
constexpr QLatin1String COLOR_DOWN{"#f85149"};

// Blanks in a message are kept as they are (relayed lines carry two after the stamp).
QString span(const QString& body, QLatin1String color, bool bold) {
    // The body goes in as it is, because it may already hold the spans of color_direction();
    // callers escape the text first.
    QString style = QStringLiteral("color:") + color + QLatin1Char(';');
    if (bold) style += QStringLiteral(" font-weight:bold;");
    style += QStringLiteral(" white-space:pre-wrap;");
    return QStringLiteral("<span style=\"") + style + QStringLiteral("\">") + body +
           QStringLiteral("</span>");
}

// Checks the shape only: "[99:99:99]" matches too, and no blank is needed after the bracket. The
// pattern is built once, on first use.
const QRegularExpression& stamp_re() {
    static const QRegularExpression re(QStringLiteral("^\\[\\d{2}:\\d{2}:\\d{2}\\]"));
    return re;
}

}  // namespace

// A line that already has a stamp keeps its own time instead of getting a second one.
QString stamp_message(const QString& msg) {
    if (stamp_re().match(msg).hasMatch()) return msg;
    return QLatin1Char('[') + QString::fromStdString(core::local_hms()) + QStringLiteral("] ") +
           msg;
}

QString escape_log_text(const QString& text) {
    QString out = text;
    // The ampersand goes first; after the others it would turn a fresh "&lt;" into "&amp;lt;". For
    // the same reason a text must be escaped only once.
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}

// Takes text that is already escaped, since escaping afterwards would destroy the spans added
// here. The lookahead keeps the price out of the match: in "Up 37c" only "Up" is replaced, while
// "Up 37.5c" and "Upper 5c" stay as they are.
QString color_direction(const QString& escaped) {
    // Word, digit and blank classes are Unicode aware.
    static const QRegularExpression up_re(QStringLiteral("\\bUp(?=\\s+\\d+c\\b)"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression down_re(QStringLiteral("\\bDown(?=\\s+\\d+c\\b)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // Spares lines without either word both regex passes.
    if (!escaped.contains(QLatin1String("Up")) && !escaped.contains(QLatin1String("Down")))
        return escaped;
    QString out = escaped;
    out.replace(
        up_re, QStringLiteral("<span style=\"color:") + COLOR_UP + QStringLiteral(";\">Up</span>"));
    out.replace(down_re, QStringLiteral("<span style=\"color:") + COLOR_DOWN +
                             QStringLiteral(";\">Down</span>"));
    return out;
}

LogLineHtml render_log_line(const QString& msg, bool is_error) {
    const QString stamped = stamp_message(msg);
    const QString text = escape_log_text(stamped);
    LogLineHtml out;
    // Comes before the error test, so a line with this name stays grey and out of the errors panel
    // even when is_error is set.
    if (stamped.contains(QLatin1String(core::TARGET_NAME))) {
        out.log_html = span(text, COLOR_PLAIN, false);
        return out;
    }
    // The first matching branch wins. "[12:34:56] AUTO-SELL" does not contain "] SELL ", so it
    // gets past the bold trade look to the amber branch, and a BUY line that also says SKIP falls
    // through to the later tests.
    if (is_error || stamped.contains(QLatin1String("FAIL"))) {
        out.log_html = span(text, COLOR_ERROR, false);
    } else if ((stamped.contains(QLatin1String("] BUY ")) &&
                !stamped.contains(QLatin1String("SKIP"))) ||
               stamped.contains(QLatin1String("] SELL "))) {
        out.log_html = span(color_direction(text), COLOR_EMPHASIS, true);
    } else if (stamped.contains(QLatin1String("AUTO-SELL"))) {
        out.log_html = span(color_direction(text), COLOR_AMBER, true);
    } else if (stamped.contains(QLatin1String("REDEEM"))) {
        out.log_html = span(text, COLOR_AMBER, false);
    } else {
        out.log_html = span(text, COLOR_PLAIN, false);
    }
    // Only the flag counts here: a line that is red just because it says FAIL stays out of the
    // errors panel.
    if (is_error) out.err_html = span(text, COLOR_ERROR, false);
    return out;
}

QString plain_colored_html(const QString& text, const QString& color) {
    // QLatin1String only points at these bytes, so the array has to live until span() has copied
    // them.
    const QByteArray latin = color.toLatin1();
    return span(escape_log_text(text), QLatin1String(latin), false);
}

// Blanks in front are skipped and the word ends at the next blank, so "  SKIP low" is judged as
// "SKIP". An empty or blank action gives an empty word and ends at the default colour.
QString action_color(const QString& action) {
    int start = 0;
    while (start < action.size() && action.at(start).isSpace()) ++start;
    int end = start;
    while (end < action.size() && !action.at(end).isSpace()) ++end;
    // A view into the action without a copy. The hyphen is no blank, so "AUTO-SELL" is compared
    // whole and is not taken for "SELL".
    const QStringView word = QStringView(action).mid(start, end - start);
    if (word == QLatin1String("BUY")) return QStringLiteral("#3fb950");
    if (word == QLatin1String("SELL")) return QStringLiteral("#f85149");
    if (word == QLatin1String("AUTO-SELL") || word == QLatin1String("REDEEM"))
        return QStringLiteral("#e3b341");
    if (word == QLatin1String("SKIP")) return QStringLiteral("#8b949e");
    return QStringLiteral("#e6edf3");
}

// The match is exact, in case and blanks: "up" or "Up " gets the neutral grey.
QString side_color(const QString& side) {
    if (side == QLatin1String("Up")) return QStringLiteral("#3fb950");
    if (side == QLatin1String("Down")) return QStringLiteral("#f85149");
    return QStringLiteral("#8b949e");
}

}  // namespace echolyte::ui
