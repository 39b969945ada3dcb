#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace echolyte::ui {

/// The one dark style sheet of the main window and the setup window.
extern const char* const DARK_STYLE;
/// Input fields of the setup window.
extern const char* const INPUT_STYLE;
/// Save button of the setup window (purple, despite its name).
extern const char* const BTN_GREEN;
/// The setup window's selectors (language, signature type), with a visible drop-down arrow.
extern const char* const COMBO_STYLE;
/// Help box of the setup window's fields.
extern const char* const GUIDE_BOX_STYLE;

/// The directory that holds the program's own files (translations/, assets/): the
/// executable's directory unless set_install_dir() chose another.
[[nodiscard]] QString install_dir();
/// Points install_dir() elsewhere; an empty path restores the executable's directory.
void set_install_dir(const QString& dir);

/// The drawn application icon: a green hexagon (corner at the top) with a white bold "E".
[[nodiscard]] QPixmap draw_icon_pixmap();
/// The application icon: assets/echolyte.ico of the install directory when present, else the
/// drawn icon.
[[nodiscard]] QIcon make_icon();

}  // namespace echolyte::ui
