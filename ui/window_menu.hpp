#pragma once

#include <utility>
#include <vector>

#include <QObject>
#include <QString>

class QAction;
class QMainWindow;
class QMenu;

namespace echolyte::ui {

/// The main window's commands, one QAction each, and its menu bar: File (Export…, Settings…,
/// Quit), Trading (Go Live / Stop, Ratio…, Min bet…, Hourly cap…, Traders…, Trading
/// settings…) and Help
/// (About, Keyboard shortcuts). A toolbar button and its menu item trigger the same action.
/// Each action is named "action-{command}" (action-export, action-live, ...).
class WindowMenu : public QObject {
    Q_OBJECT
  public:
    /// Creates the actions (children of `window`, so their shortcuts work anywhere in it) and
    /// the window's menu bar holding them.
    explicit WindowMenu(QMainWindow& window);

    /// The live command's text for the mode.
    void set_live(bool live);
    /// Texts and status tips in the language now loaded.
    void retranslate(bool live);
    /// Every command with a shortcut: its text (without mnemonics) and its keys, in menu order.
    [[nodiscard]] std::vector<std::pair<QString, QString>> shortcut_list() const;

    QAction* export_journal = nullptr;
    QAction* settings = nullptr;
    QAction* quit = nullptr;
    QAction* live = nullptr;
    QAction* ratio = nullptr;
    QAction* minbet = nullptr;
    QAction* hourly = nullptr;
    QAction* trading_settings = nullptr;
    /// Switches to the traders tab.
    QAction* traders = nullptr;
    QAction* about = nullptr;
    QAction* shortcuts = nullptr;

  private:
    [[nodiscard]] std::vector<QAction*> all() const;

    QMenu* m_file = nullptr;
    QMenu* m_trading = nullptr;
    QMenu* m_help = nullptr;
};

}  // namespace echolyte::ui
