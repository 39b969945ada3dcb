#pragma once

#include <utility>
#include <vector>

#include <QString>

class QWidget;

namespace echolyte::ui {

/// Help → About: the program's version and the commit it was built from, its licence and the
/// data directory (settings and journal), in the window's dark theme. Modal.
void show_about(QWidget* parent);

/// The About text: what --version prints, the licence line and the data directory.
[[nodiscard]] QString about_text();

/// Help → Keyboard shortcuts: each command (its menu text) with its keys. Modal.
void show_shortcuts(QWidget* parent, const std::vector<std::pair<QString, QString>>& shortcuts);

}  // namespace echolyte::ui
