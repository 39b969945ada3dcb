/*
 * Builds the window's commands as QAction objects and arranges them in three menus. The
 * constructor first creates the actions with names and shortcuts but no texts, then fills the
 * menus, and last calls retranslate(), which sets the titles, texts and status tips through tx().
 * The live mode is not stored here, so callers pass it in whenever the texts are set.
 * shortcut_list() reads the actions as they stand, so its result follows the language too.
 */
#include "ui/window_menu.hpp"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>

#include "ui/i18n.hpp"

namespace echolyte::ui {

namespace {

// The menus' surfaces on the dark window: the item under the pointer stands out.
const char* const MENU_STYLE = R"(
QMenuBar { background: #161b22; color: #e6edf3; }
QMenuBar::item:selected { background: #21262d; }
QMenu { background: #161b22; color: #e6edf3; border: 1px solid #30363d; }
QMenu::item:selected { background: #21262d; }
QMenu::item:disabled { color: #8b949e; }
QMenu::separator { height: 1px; background: #30363d; margin: 4px 8px; }
)";

// The window is the action's parent and deletes it. An action created without keys is left out of
// shortcut_list().
QAction* make_action(QMainWindow& window, const char* name, const QKeySequence& keys = {}) {
    auto* action = new QAction(&window);
    action->setObjectName(QString::fromLatin1(name));
    if (!keys.isEmpty()) action->setShortcut(keys);
    // Active wherever the focus is in the window, also while the menu bar is hidden.
    window.addAction(action);
    return action;
}

}  // namespace

// The window is also the parent of this object, so the public action pointers are meant for use
// while the window exists.
WindowMenu::WindowMenu(QMainWindow& window) : QObject(&window) {
    export_journal = make_action(window, "action-export", QKeySequence(Qt::CTRL | Qt::Key_E));
    settings = make_action(window, "action-settings");
    quit = make_action(window, "action-quit", QKeySequence(Qt::CTRL | Qt::Key_Q));
    live = make_action(window, "action-live", QKeySequence(Qt::CTRL | Qt::Key_L));
    ratio = make_action(window, "action-ratio");
    minbet = make_action(window, "action-minbet");
    hourly = make_action(window, "action-hourly");
    trading_settings =
        make_action(window, "action-trading-settings", QKeySequence(Qt::CTRL | Qt::Key_Comma));
    traders = make_action(window, "action-traders");
    about = make_action(window, "action-about");
    shortcuts = make_action(window, "action-shortcuts", QKeySequence(Qt::Key_F1));
    // On macOS, Qt moves actions with these roles into the application menu. Setting them outright
    // keeps that from depending on Qt's matching of the item's text, which changes with the
    // language.
    quit->setMenuRole(QAction::QuitRole);
    about->setMenuRole(QAction::AboutRole);
    trading_settings->setMenuRole(QAction::PreferencesRole);

    QMenuBar* bar = window.menuBar();
    // The menus added below are children of the bar, so the sheet set on it styles them as well.
    bar->setStyleSheet(QString::fromUtf8(MENU_STYLE));
    // Created without a title, like the two menus after it; retranslate() supplies all three, so
    // it must run after they exist.
    m_file = bar->addMenu(QString());
    m_file->addAction(export_journal);
    m_file->addAction(settings);
    m_file->addSeparator();
    m_file->addAction(quit);
    m_trading = bar->addMenu(QString());
    m_trading->addAction(live);
    m_trading->addSeparator();
    m_trading->addAction(ratio);
    m_trading->addAction(minbet);
    m_trading->addAction(hourly);
    m_trading->addSeparator();
    m_trading->addAction(traders);
    m_trading->addAction(trading_settings);
    m_help = bar->addMenu(QString());
    m_help->addAction(about);
    m_help->addAction(shortcuts);
    // Starts with the text for a run that is not live; a window already live must call
    // set_live(true) or retranslate(true) afterwards.
    retranslate(false);
}

// Listed in menu order, not in the order of creation, because shortcut_list() keeps this sequence.
// A new command has to be added here as well as to its menu, or its shortcut stays out of that
// list.
std::vector<QAction*> WindowMenu::all() const {
    return {export_journal, settings,         quit,  live,     ratio, minbet, hourly,
            traders,        trading_settings, about, shortcuts};
}

// The text names what triggering the command would do next, so live mode shows the stop text. Only
// the text changes here, not the mode itself.
void WindowMenu::set_live(bool live_mode) {
    live->setText(tx(live_mode ? "menu_live_stop" : "menu_live_enable"));
}

// Needs the mode now in force: false during a live run would put the enable text back on the live
// command.
void WindowMenu::retranslate(bool live_mode) {
    m_file->setTitle(tx("menu_file"));
    m_trading->setTitle(tx("menu_trading"));
    m_help->setTitle(tx("menu_help"));
    export_journal->setText(tx("menu_export"));
    settings->setText(tx("menu_settings"));
    quit->setText(tx("menu_quit"));
    ratio->setText(tx("menu_ratio"));
    minbet->setText(tx("menu_minbet"));
    hourly->setText(tx("menu_hourly"));
    trading_settings->setText(tx("menu_trading_settings"));
    traders->setText(tx("menu_traders"));
    about->setText(tx("menu_about"));
    shortcuts->setText(tx("menu_shortcuts"));
    set_live(live_mode);
    // The status bar says what a menu item does while the pointer is on it; the toolbar's
    // buttons say the same in their tooltips.
    export_journal->setStatusTip(tx("tip_export"));
    settings->setStatusTip(tx("tip_settings"));
    quit->setStatusTip(tx("tip_quit"));
    live->setStatusTip(tx("tip_live"));
    ratio->setStatusTip(tx("tip_ratio"));
    minbet->setStatusTip(tx("tip_minbet"));
    hourly->setStatusTip(tx("tip_hourly"));
    trading_settings->setStatusTip(tx("tip_trading_settings"));
    traders->setStatusTip(tx("tip_traders"));
    about->setStatusTip(tx("tip_about"));
    shortcuts->setStatusTip(tx("tip_shortcuts"));
}

std::vector<std::pair<QString, QString>> WindowMenu::shortcut_list() const {
    std::vector<std::pair<QString, QString>> out;
    for (QAction* action : all()) {
        // With the keys set in the constructor this leaves export, quit, live, trading settings
        // and shortcuts, in that order.
        if (action->shortcut().isEmpty()) continue;
        // The text as read: without its mnemonic, "(&F)" in some languages, "&F" in others.
        QString text = action->text();
        // The bracketed form has to go first: "Name(&F)" becomes "Name", whereas removing the
        // ampersand first would leave "Name(F)". The next line then turns "&Name" into "Name".
        text.remove(QRegularExpression(QStringLiteral("\\(&[^)]\\)")));
        text.remove(QLatin1Char('&'));
        // NativeText writes the keys the way the platform shows them, so the string is for
        // display.
        out.emplace_back(text, action->shortcut().toString(QKeySequence::NativeText));
    }
    return out;
}

}  // namespace echolyte::ui
