/*
 * Supplies the look of the windows as Qt style sheet strings, the directory of the program's own
 * files and the application icon. The style strings are plain constants that take effect once a
 * widget is given them; rules with a "#name" selector follow the widget's object name, so a state
 * changes by renaming the widget and polishing it again. The icon is looked up under the install
 * directory and drawn in code when no usable file is found. The directory override is shared by
 * the whole process and must be set before the icon is made to affect it.
 */
#include "ui/theme.hpp"

#include <cmath>
#include <numbers>

#include <QColor>
#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include "settings/paths.hpp"

namespace echolyte::ui {

// The selection tints "#7c5cbf33" and "#7c5cbf44" are written in the style sheet's own notation.
const char* const DARK_STYLE = R"(
QSplitter::handle { background: #30363d; }
QSplitter::handle:horizontal { width: 2px; }
QSplitter::handle:vertical { height: 2px; }
QMainWindow, QWidget {
    background: #0d1117; color: #e6edf3;
    font-family: "Segoe UI", Arial, sans-serif; font-size: 13px;
}
QGroupBox {
    border: 1px solid #30363d; border-radius: 6px; margin-top: 8px; padding-top: 8px;
    font-weight: bold; color: #9d7de8;
}
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }
QTableWidget {
    background: #161b22; border: 1px solid #30363d; border-radius: 4px;
    gridline-color: #21262d; selection-background-color: #7c5cbf33;
    alternate-background-color: #161b22;
}
QTableWidget::item { padding: 4px 8px; border: none; }
QTableWidget::item:selected { background: #7c5cbf44; }
QHeaderView::section {
    background: #21262d; color: #8b949e; border: none;
    border-right: 1px solid #30363d; border-bottom: 1px solid #30363d;
    padding: 6px 8px; font-weight: bold; font-size: 12px;
}
QTextEdit {
    background: #161b22; border: 1px solid #30363d; border-radius: 4px; color: #8b949e;
    font-family: Consolas, monospace; font-size: 12px;
}
QPushButton {
    background: transparent; border: 1px solid #30363d; border-radius: 6px;
    padding: 4px 12px; color: #8b949e; font-weight: 500; font-size: 12px;
}
QPushButton:hover { background: #21262d; border-color: #444c56; color: #e6edf3; }
QPushButton:pressed { background: #161b22; }
QPushButton#btn-live {
    background: #238636; border: none; color: #ffffff; font-weight: 600; font-size: 12px;
}
QPushButton#btn-live:hover { background: #2ea043; }
QPushButton#btn-live:pressed { background: #1a7f37; }
QPushButton#btn-live-on {
    background: #3a1a1a; border: 1px solid #f85149; color: #f85149;
    font-weight: 600; font-size: 12px;
}
QPushButton#btn-live-on:hover { background: #f85149; color: white; }
QStatusBar {
    background: #161b22; border-top: 1px solid #30363d; color: #8b949e; font-size: 12px;
}
QStatusBar::item { border: none; }
QLabel#stat-value { color: #e6edf3; font-weight: bold; font-size: 14px; }
QLabel#stat-label { color: #8b949e; font-size: 11px; }
QLabel#connected { color: #3fb950; font-weight: bold; }
QLabel#disconnected { color: #f85149; font-weight: bold; }
QLabel#pnl-pos { color: #3fb950; font-weight: bold; font-size: 14px; }
QLabel#pnl-neg { color: #f85149; font-weight: bold; font-size: 14px; }
QLabel#mode-live {
    background: #238636; border: none; border-radius: 10px; color: #ffffff;
    padding: 2px 12px; font-weight: 600; font-size: 12px;
}
QLabel#mode-sim {
    background: #2d1f5e; border: 1px solid #7c5cbf; border-radius: 10px; color: #9d7de8;
    padding: 2px 12px; font-weight: 600; font-size: 12px;
}
)";

// Focus changes only the border's colour: its width stays 1px, so the text does not shift.
const char* const INPUT_STYLE = R"(
QLineEdit {
    background: #0d1117; border: 1px solid #30363d; border-radius: 4px;
    padding: 8px 10px; color: #e6edf3; font-size: 13px;
}
QLineEdit:focus { border-color: #7c5cbf; }
)";

// The selectors are bare QPushButton ones: set on a container, this would restyle every button
// inside it.
const char* const BTN_GREEN = R"(
QPushButton {
    background: #7c5cbf; border: none; border-radius: 6px; color: white;
    font-size: 14px; font-weight: bold;
}
QPushButton:hover { background: #9d7de8; }
QPushButton:pressed { background: #5a3ea0; }
)";

// The popup list is a view of its own, so it takes its colours from the last rule.
const char* const COMBO_STYLE = R"(
QComboBox {
    background: #0d1117; border: 1px solid #30363d; border-radius: 4px;
    color: #e6edf3; padding: 4px 8px;
}
QComboBox::drop-down {
    subcontrol-origin: padding; subcontrol-position: center right; width: 20px; border: none;
}
QComboBox QAbstractItemView { background: #161b22; color: #e6edf3; border: 1px solid #30363d; }
)";

const char* const GUIDE_BOX_STYLE = R"(
QMessageBox { background: #161b22; color: #e6edf3; font-size: 13px; }
QMessageBox QLabel { color: #e6edf3; font-size: 13px; }
QMessageBox QPushButton {
    background: #238636; border: none; border-radius: 4px; color: white;
    padding: 6px 20px; font-weight: bold;
}
QMessageBox QPushButton:hover { background: #2ea043; }
)";

namespace {

// Built on first use and returned by reference, so the setter and the reader share one string;
// empty means no override.
QString& install_dir_override() {
    static QString dir;
    return dir;
}

}  // namespace

// Looked up afresh on each call, so a new override counts from the next call on.
QString install_dir() {
    if (!install_dir_override().isEmpty()) return install_dir_override();
    return settings::to_qstring(settings::executable_dir());
}

// Stored as given, without checking that the directory exists.
void set_install_dir(const QString& dir) {
    install_dir_override() = dir;
}

// Needs a running QGuiApplication, as every QPixmap does.
QPixmap draw_icon_pixmap() {
    constexpr int SIZE = 64;
    QPixmap pm(SIZE, SIZE);
    // A new pixmap's content is undefined; this keeps the area outside the hexagon transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    // Centre 32 and radius 30 leave 2 pixels at the top and bottom for the smoothed edge.
    const double c = SIZE / 2.0;
    const double r = SIZE / 2.0 - 2;
    QPainterPath path;
    for (int i = 0; i < 6; ++i) {
        // Corners lie 60 degrees apart, from -30: i = 0 gives about (58, 17), and i = 5 gives 270
        // degrees, (32, 2), the top, since y grows downwards.
        const double a = (60.0 * i - 30.0) * std::numbers::pi / 180.0;
        const QPointF v(c + r * std::cos(a), c + r * std::sin(a));
        if (i == 0)
            path.moveTo(v);
        else
            path.lineTo(v);
    }
    path.closeSubpath();
    p.fillPath(path, QColor("#238636"));

    p.setPen(QColor("#ffffff"));
    QFont font("Arial", 28);
    font.setBold(true);
    p.setFont(font);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("E"));
    // Painting must end before the pixmap is handed out.
    p.end();
    return pm;
}

QIcon make_icon() {
    const QString file = install_dir() + QStringLiteral("/assets/echolyte.ico");
    // Checked first because a QIcon made from a missing file's name still counts as non-null,
    // which would hide the drawn fallback.
    if (QFileInfo::exists(file)) {
        QIcon icon(file);
        if (!icon.isNull()) return icon;
    }
    return QIcon(draw_icon_pixmap());
}

}  // namespace echolyte::ui
