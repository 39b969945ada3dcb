#include "ui/fit_label.hpp"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>

namespace echolyte::ui {

namespace {

/// The smallest font a shrunk figure is drawn in, in pixels; smaller is no longer read.
constexpr int FLOOR_PX = 8;

/// A zero-width space: a place a line may break without showing anything.
constexpr QChar BREAK{0x200B};

/// The text with a break allowed after each "/": a figure such as "($258.79/$1000.00)" wraps
/// between its amounts, never inside one.
QString breakable(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('/'), QString(QLatin1Char('/')) + BREAK);
    return out;
}

/// The width of the widest word of a text in a font (words end at blanks and breaks).
int widest_word(const QString& text, const QFontMetrics& metrics) {
    int widest = 0;
    QString spaced = breakable(text);
    spaced.replace(BREAK, QLatin1Char(' '));
    for (const QString& word : spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

}  // namespace

FitLabel::FitLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
}

QSize FitLabel::minimumSizeHint() const {
    // The height of one line at the label's own font; the width of a few characters, so that
    // the text wraps or shrinks before the layout around it is pushed.
    QSize hint = QLabel::minimumSizeHint();
    hint.setWidth(std::min(hint.width(), fontMetrics().averageCharWidth() * 4));
    return hint;
}

double FitLabel::scale_for(int room) const {
    const int needed = widest_word(text(), fontMetrics());
    if (needed <= room || room <= 0) return 1.0;
    return static_cast<double>(room) / needed;
}

QFont FitLabel::scaled_font(double scale) const {
    QFont font = this->font();
    const double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 4.0 / 3.0;
    font.setPixelSize(std::max(FLOOR_PX, static_cast<int>(size * scale)));
    return font;
}

int FitLabel::text_flags(const QFont& font, int room) const {
    // Past the floor a word breaks rather than runs off the edge.
    return static_cast<int>(alignment()) |
           (widest_word(text(), QFontMetrics(font)) > room ? Qt::TextWrapAnywhere
                                                           : Qt::TextWordWrap);
}

double FitLabel::fit_scale() const {
    return scale_for(contentsRect().width());
}

int FitLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int room = width - m.left() - m.right() - 2 * margin();
    const double scale = scale_for(room);
    if (scale >= 1.0 || textFormat() == Qt::RichText) return QLabel::heightForWidth(width);
    // As many lines as the smaller font needs, not the full-size one.
    const QFont font = scaled_font(scale);
    const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, room, QWIDGETSIZE_MAX),
                                                         text_flags(font, room), breakable(text()));
    return needed.height() + m.top() + m.bottom() + 2 * margin();
}

void FitLabel::paintEvent(QPaintEvent* event) {
    const double scale = fit_scale();
    if (scale >= 1.0 || textFormat() == Qt::RichText) {
        QLabel::paintEvent(event);
        return;
    }
    // The frame and the style sheet's background as QLabel draws them, then the text smaller.
    // QLabel's own paint would draw the full-size text as well, so its base class paints here.
    QFrame::paintEvent(event);  // NOLINT(bugprone-parent-virtual-call)
    QPainter painter(this);
    const QFont font = scaled_font(scale);
    painter.setFont(font);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    painter.drawText(area, text_flags(font, area.width()), breakable(text()));
}

}  // namespace echolyte::ui
