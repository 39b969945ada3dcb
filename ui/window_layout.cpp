/*
 * Writes the state of the window's widgets to an INI file and puts it back from there. A widget is
 * known only by its kind and its position in findChildren(), so the window must have built its
 * widgets before either call, and a widget added ahead of others shifts their entries. Window
 * geometry, splitters and tabs are applied directly, while table columns go through
 * restore_columns(), which can undo a state that does not fit.
 */
#include "ui/window_layout.hpp"

#include <QHeaderView>
#include <QMainWindow>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>

namespace echolyte::ui {

namespace {

QString path_text(const std::filesystem::path& file) {
    return QString::fromStdString(file.string());
}

// key("splitter", 0) gives "splitter/0"; saving and restoring must build the same key for a
// widget.
QString key(const char* kind, qsizetype index) {
    return QStringLiteral("%1/%2").arg(QLatin1String(kind)).arg(index);
}

// A table's columns as they were left, when it has as many now (a trader column comes and goes
// with the traders followed): another count's state would leave the header with sections the
// table does not have. A state from before the count was kept is taken when it fits.
void restore_columns(QTableWidget& table, const QByteArray& state, const QVariant& count) {
    // Without a stored count the variant is invalid, so the early return is passed over and the
    // check after restoring decides.
    bool known = false;
    const int saved = count.toInt(&known);
    if (count.isValid() && known && saved != table.columnCount()) return;
    QHeaderView* header = table.horizontalHeader();
    // Kept because a wrong section count shows only after the new state has been applied; this is
    // the way back.
    const QByteArray before = header->saveState();
    if (!header->restoreState(state) || header->count() != table.columnCount())
        header->restoreState(before);
}

}  // namespace

std::filesystem::path window_layout_file(const std::filesystem::path& data_dir) {
    return data_dir / "window.ini";
}

void save_window_layout(const QMainWindow& window, const std::filesystem::path& file) {
    // Takes the error instead of an exception, so a directory that cannot be made does not break
    // off the caller.
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    QSettings ini(path_text(file), QSettings::IniFormat);
    // Drops entries of an earlier layout, which would otherwise remain for widgets the window no
    // longer has.
    ini.clear();
    ini.setValue(QStringLiteral("geometry"), window.saveGeometry());
    const auto splitters = window.findChildren<QSplitter*>();
    for (qsizetype i = 0; i < splitters.size(); ++i)
        ini.setValue(key("splitter", i), splitters[i]->saveState());
    const auto tables = window.findChildren<QTableWidget*>();
    for (qsizetype i = 0; i < tables.size(); ++i) {
        ini.setValue(key("columns", i), tables[i]->horizontalHeader()->saveState());
        ini.setValue(key("column-count", i), tables[i]->columnCount());
    }
    const auto tabs = window.findChildren<QTabWidget*>();
    for (qsizetype i = 0; i < tabs.size(); ++i)
        ini.setValue(key("tab", i), tabs[i]->currentIndex());
    ini.sync();
}

bool restore_window_layout(QMainWindow& window, const std::filesystem::path& file) {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as no file instead of throwing.
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    QSettings ini(path_text(file), QSettings::IniFormat);
    // Each save writes the geometry, so a file without it is not taken as a layout and no widget
    // is touched.
    if (ini.status() != QSettings::NoError || !ini.contains(QStringLiteral("geometry")))
        return false;
    window.restoreGeometry(ini.value(QStringLiteral("geometry")).toByteArray());
    const auto splitters = window.findChildren<QSplitter*>();
    for (qsizetype i = 0; i < splitters.size(); ++i)
        if (ini.contains(key("splitter", i)))
            splitters[i]->restoreState(ini.value(key("splitter", i)).toByteArray());
    const auto tables = window.findChildren<QTableWidget*>();
    for (qsizetype i = 0; i < tables.size(); ++i)
        if (ini.contains(key("columns", i)))
            restore_columns(*tables[i], ini.value(key("columns", i)).toByteArray(),
                            ini.value(key("column-count", i)));
    const auto tabs = window.findChildren<QTabWidget*>();
    for (qsizetype i = 0; i < tabs.size(); ++i) {
        bool ok = false;
        // A missing or unreadable entry leaves ok false, and the tab stays as built. The range
        // check also drops -1, the index saved for a tab widget without pages.
        const int index = ini.value(key("tab", i)).toInt(&ok);
        if (ok && index >= 0 && index < tabs[i]->count()) tabs[i]->setCurrentIndex(index);
    }
    return true;
}

}  // namespace echolyte::ui
