#pragma once

#include <QLabel>

namespace echolyte::ui {

/// A label whose plain text is never cut: it wraps between words when it is wider than the
/// label, and a word that still does not fit is drawn in a smaller font (down to a floor, and
/// broken past it) rather than clipped. Its minimum width is small, so a narrow column shrinks
/// the text instead of being pushed wider. The style sheet's font, colour and background stay
/// in force.
class FitLabel : public QLabel {
    Q_OBJECT
  public:
    explicit FitLabel(const QString& text = QString(), QWidget* parent = nullptr);

    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

    /// The share of its font size the text is drawn at now: 1 when every word fits.
    [[nodiscard]] double fit_scale() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    /// The scale at which the widest word fits `room` pixels.
    [[nodiscard]] double scale_for(int room) const;
    [[nodiscard]] QFont scaled_font(double scale) const;
    /// Alignment and wrapping for the text in `font` within `room` pixels.
    [[nodiscard]] int text_flags(const QFont& font, int room) const;
};

}  // namespace echolyte::ui
