#pragma once

#include <filesystem>

class QMainWindow;

namespace echolyte::ui {

/// The file the main window's layout is kept in, beside the settings: "window.ini".
[[nodiscard]] std::filesystem::path window_layout_file(const std::filesystem::path& data_dir);

/// Writes how a window was left: its geometry, the sizes of its splitters, the widths of its
/// tables' columns and the tab chosen in each tab widget (each kind in the order the window
/// holds them). Failures are silent: the next start opens at the default layout.
void save_window_layout(const QMainWindow& window, const std::filesystem::path& file);

/// Puts a window back as save_window_layout() left it; nothing changes without a file, and a
/// part that no longer fits the window (another number of splitters, columns or tabs) is
/// left as built. True when a layout was read.
bool restore_window_layout(QMainWindow& window, const std::filesystem::path& file);

}  // namespace echolyte::ui
