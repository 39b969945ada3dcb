#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace echolyte::ui {

/// The toolbar ("toolbar") at the top of the main window: the mode badge, the live switch,
/// the three parameter buttons, the settings and the export button. Each button is named
/// after what it does (btn-ratio, btn-minbet, btn-hourly, btn-settings, btn-export); the live
/// switch and the badge carry the style sheet's state names (btn-live / btn-live-on,
/// mode-sim / mode-live).
class ControlBar : public QWidget {
    Q_OBJECT
  public:
    explicit ControlBar(QWidget* parent = nullptr);

    /// The badge and the live switch for the mode. The window sets its style sheet again
    /// afterwards so that the new names take effect.
    void set_mode(bool live);
    /// The whole translated labels (the build shows the last word of the parameter buttons')
    /// and the tooltips again.
    void retranslate(bool live);

    [[nodiscard]] QPushButton* live_button() const { return m_live; }
    [[nodiscard]] QPushButton* ratio_button() const { return m_ratio; }
    [[nodiscard]] QPushButton* minbet_button() const { return m_minbet; }
    [[nodiscard]] QPushButton* hourly_button() const { return m_hourly; }
    [[nodiscard]] QPushButton* settings_button() const { return m_settings; }
    [[nodiscard]] QPushButton* export_button() const { return m_export; }

  private:
    void apply_tooltips();

    QLabel* m_mode = nullptr;
    QPushButton* m_live = nullptr;
    QPushButton* m_ratio = nullptr;
    QPushButton* m_minbet = nullptr;
    QPushButton* m_hourly = nullptr;
    QPushButton* m_settings = nullptr;
    QPushButton* m_export = nullptr;
};

}  // namespace echolyte::ui
