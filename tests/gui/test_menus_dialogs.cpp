// The main window's menu bar and its commands (one action per command, shared with the
// toolbar), the keyboard shortcuts, the trading settings dialog, About and the shortcuts list.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "core/config.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/version.hpp"
#include "gui_support.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_window.hpp"
#include "ui/trading_settings_dialog.hpp"

using namespace echolyte;
using echolyte::gui_test::GuiTestEnv;
using echolyte::gui_test::last_line;
using echolyte::gui_test::last_text;
using echolyte::gui_test::on_modal;

namespace {

// Settings that the tests here export or store through the dialog. They live in the process
// environment and outlast a window, so init() and cleanup() both unset the whole list. A key
// missing here could carry one test's value into the next, and the dialog would then show that
// value where a default is expected.
const char* const TRADING_KEYS[] = {"MIN_PRICE",        "MAX_PRICE",        "MAX_TRADE_AGE_S",
                                    "COPY_ORDER_TTL_S", "SELL_ORDER_TTL_S", "SELL_MAX_SLIPPAGE",
                                    "MIN_SIZE_POLICY",  "AUTO_SELL"};

// Object names identify the commands because texts may change: the live command switches between
// two labels. Separators are left out, so regrouping a menu does not fail the comparison, while
// reordering its commands does.
QStringList action_names(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) out << a->objectName();
    return out;
}

// Finds a dialog's control by object name, with the widget type given by the caller, as in
// field<QCheckBox>(d, "auto-sell"). Renaming a control in the dialog therefore means renaming it
// in these tests.
template <class T>
T* field(QWidget* dialog, const char* name) {
    return gui_test::named<T>(dialog, QString::fromLatin1(name));
}

}  // namespace

// Each test builds its own MainWindow on the fresh environment from init() and drives it by
// triggering actions, clicking buttons or sending keys. Modal dialogs are answered by a handler
// registered with on_modal before the step that opens them. Expected texts are mostly catalogue
// keys such as menu_file, so the wording shown to users can change without touching the tests.
class TestMenusDialogs : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestEnv> m_env;

    // Opens the trading settings through its menu item and hands the dialog to `act`.
    static void with_trading_settings(ui::MainWindow& w,
                                      std::function<void(ui::TradingSettingsDialog*)> act) {
        // Without this flag a menu item that opened nothing would pass, since the checks inside
        // `act` would simply not run.
        bool opened = false;
        // Registered before the trigger: the dialog is expected to open, be answered and close
        // inside trigger(), so there is no later point at which to reach it. `act` has to close
        // the dialog itself, with accept() or reject().
        on_modal<ui::TradingSettingsDialog>([&](ui::TradingSettingsDialog* d) {
            opened = true;
            act(d);
        });
        gui_test::action(w, "action-trading-settings")->trigger();
        // QVERIFY returns from this helper alone. The test is recorded as failed, but the calling
        // function goes on to its next statement.
        QVERIFY(opened);
    }

  private Q_SLOTS:
    // Qt Test runs this before every test function and every data row. The parameters are reset
    // and the keys unset before a window exists, so each window starts from the defaults.
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        core::reset_params();
        for (const char* key : TRADING_KEYS) core::unset_env(key);
        core::unset_env("TARGET_WALLET");
    }
    // Runs after a failed test too, so values exported before the failure do not reach the next
    // one.
    void cleanup() {
        for (const char* key : TRADING_KEYS) core::unset_env(key);
        m_env.reset();
    }

    void the_menus_hold_every_command_with_its_shortcut_and_status_tip() {
        ui::MainWindow w;
        const QList<QAction*> menus = w.menuBar()->actions();
        // Checked first because the lines below index menus 0 to 2.
        QCOMPARE(menus.size(), 3);
        QCOMPARE(menus[0]->text(), QStringLiteral("menu_file"));
        QCOMPARE(menus[1]->text(), QStringLiteral("menu_trading"));
        QCOMPARE(menus[2]->text(), QStringLiteral("menu_help"));
        // The lists are compared in order, so a command added to a menu has to be entered here at
        // its place and in the table of commands below.
        QCOMPARE(action_names(menus[0]->menu()),
                 QStringList({"action-export", "action-settings", "action-quit"}));
        QCOMPARE(action_names(menus[1]->menu()),
                 QStringList({"action-live", "action-ratio", "action-minbet", "action-hourly",
                              "action-traders", "action-trading-settings"}));
        QCOMPARE(action_names(menus[2]->menu()), QStringList({"action-about", "action-shortcuts"}));

        struct Command {
            const char* action;
            const char* keys;  // "" for none
            const char* tip;
        };
        // The same eleven commands as in the three menu lists above, three, six and two, so each
        // has its shortcut and tip checked.
        const Command commands[] = {
            {"action-export", "Ctrl+E", "tip_export"},
            {"action-settings", "", "tip_settings"},
            {"action-quit", "Ctrl+Q", "tip_quit"},
            {"action-live", "Ctrl+L", "tip_live"},
            {"action-ratio", "", "tip_ratio"},
            {"action-minbet", "", "tip_minbet"},
            {"action-hourly", "", "tip_hourly"},
            {"action-traders", "", "tip_traders"},
            {"action-trading-settings", "Ctrl+,", "tip_trading_settings"},
            {"action-about", "", "tip_about"},
            {"action-shortcuts", "F1", "tip_shortcuts"},
        };
        for (const Command& c : commands) {
            QAction* a = gui_test::action(w, c.action);
            // PortableText gives "Ctrl+E" on every platform, where the native form may use symbols
            // or translated key names. An action without a shortcut yields an empty string, which
            // matches "".
            QCOMPARE(a->shortcut().toString(QKeySequence::PortableText), QString(c.keys));
            QCOMPARE(a->statusTip(), QString(c.tip));
        }
        // The live command says what it will do.
        QAction* live = gui_test::action(w, "action-live");
        // A window starts in dry-run, so the first label offers to enable live mode.
        QCOMPARE(live->text(), QStringLiteral("menu_live_enable"));
        // One answer for two triggers: going live asks for confirmation, going back to dry-run
        // does not. A dialog on the second trigger would find no handler waiting.
        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        live->trigger();
        QVERIFY(w.live_mode());
        QCOMPARE(live->text(), QStringLiteral("menu_live_stop"));
        live->trigger();
        QVERIFY(!w.live_mode());
        QCOMPARE(live->text(), QStringLiteral("menu_live_enable"));
    }

    void a_status_tip_stands_until_the_pointer_leaves_then_the_run_message_is_back() {
        ui::MainWindow w;
        // Taken before the tip is shown, to compare with what stands in the bar at the end.
        const QString run = gui_test::status_bar(w)->currentMessage();
        QStatusTipEvent tip(QStringLiteral("tip_ratio"));
        // sendEvent delivers at once, without the event loop, so the bar can be read on the next
        // line. Qt sends this same event when the pointer rests on a menu item.
        QCoreApplication::sendEvent(&w, &tip);
        QCOMPARE(gui_test::status_bar(w)->currentMessage(), QStringLiteral("tip_ratio"));
        gui_test::feed_stats(w, engine::StatsSnapshot{});  // a run's update meanwhile
        QCOMPARE(gui_test::status_bar(w)->currentMessage(), QStringLiteral("tip_ratio"));
        // Qt announces that the pointer has left with an empty tip. The braces matter: with round
        // brackets this line would declare a function instead of an object.
        QStatusTipEvent gone{QString()};
        QCoreApplication::sendEvent(&w, &gone);
        QCOMPARE(gui_test::status_bar(w)->currentMessage(), run);
    }

    // Qt Test calls this function first and then runs the test of the same name once for each row.
    // The button column holds object names, except "live", which the test looks up through
    // btn_live.
    void a_toolbar_button_and_its_menu_item_trigger_one_action_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("dialog_title");
        QTest::newRow("live") << "live"
                              << "action-live"
                              << "dlg_live_title";
        QTest::newRow("ratio") << "btn-ratio"
                               << "action-ratio"
                               << "dlg_ratio_title";
        QTest::newRow("min bet") << "btn-minbet"
                                 << "action-minbet"
                                 << "dlg_minbet_title";
        QTest::newRow("hourly") << "btn-hourly"
                                << "action-hourly"
                                << "dlg_hourly_title";
        QTest::newRow("export") << "btn-export"
                                << "action-export"
                                << "dlg_export_title";
    }
    void a_toolbar_button_and_its_menu_item_trigger_one_action() {
        QFETCH(QString, button);
        QFETCH(QString, action);
        QFETCH(QString, dialog_title);
        ui::MainWindow w;
        QAction* a = gui_test::action(w, action.toLatin1().constData());
        // The spy sits on the action, not on the button, so a button wired straight to its own
        // slot would open the right dialog and still be noticed.
        QSignalSpy triggered(a, &QAction::triggered);
        QPushButton* b =
            button == "live" ? gui_test::btn_live(w) : gui_test::named<QPushButton>(&w, button);
        QStringList titles;
        for (int i = 0; i < 2; ++i) {
            // Each dialog is answered with its way out: nothing changes.
            on_modal<QDialog>([&](QDialog* d) {
                // The title is noted before the dialog is answered, one entry per pass.
                titles << d->windowTitle();
                // A message box with a No button is declined through that button, the others are
                // rejected. The test for No keeps a message box without one from being asked to
                // click a null button.
                if (auto* box = qobject_cast<QMessageBox*>(d); box && box->button(QMessageBox::No))
                    box->button(QMessageBox::No)->click();
                else
                    d->reject();
            });
            // First pass through the toolbar, second through the menu. The handler is registered
            // anew in each pass.
            if (i == 0)
                b->click();
            else
                a->trigger();
        }
        // One signal per pass. A button that bypassed the action would leave the count at 1.
        QCOMPARE(triggered.count(), 2);
        QCOMPARE(titles, QStringList({dialog_title, dialog_title}));
        QVERIFY(!w.live_mode());
        // Declining must not store anything either: no settings file has come into being.
        QVERIFY(!QFile::exists(m_env->env_file()));
    }

    // Setup is kept out of the table above because it opens a window of its own, which the test
    // reads through settings_win() instead of answering it as a modal dialog.
    void the_settings_button_and_menu_item_open_the_setup_window() {
        ui::MainWindow w;
        QSignalSpy triggered(gui_test::action(w, "action-settings"), &QAction::triggered);
        gui_test::btn_settings(w)->click();
        ui::SetupWindow* first = w.settings_win();
        QVERIFY(first && first->isVisible());
        gui_test::action(w, "action-settings")->trigger();
        // Asking again brings up another SetupWindow, not the one already open. The old pointer is
        // only compared, not followed.
        QVERIFY(w.settings_win() != first);
        QCOMPARE(triggered.count(), 2);
        w.close();
    }

    void keyboard_shortcuts_reach_their_commands() {
        ui::MainWindow w;
        w.show();
        // Keys reach the active window; a dialog that closed leaves none active here.
        auto activate = [&w] {
            QApplication::setActiveWindow(&w);
            return QTest::qWaitForWindowActive(&w);
        };
        // Repeated before each key press below, since a dialog has opened and closed in between.
        QVERIFY(activate());
        QString asked;
        on_modal<QMessageBox>([&](QMessageBox* box) {
            asked = box->windowTitle();
            box->button(QMessageBox::No)->click();
        });
        QTest::keySequence(&w, QKeySequence(Qt::CTRL | Qt::Key_L));
        // QTRY_ macros keep processing events until the value matches or time runs out, so a
        // shortcut handled a little later still counts. `asked` stays empty if no dialog came up.
        QTRY_COMPARE(asked, QStringLiteral("dlg_live_title"));
        QVERIFY(!w.live_mode());

        QString listed;
        QVERIFY(activate());
        on_modal<QMessageBox>([&](QMessageBox* box) {
            listed = box->text();
            box->accept();
        });
        QTest::keySequence(&w, QKeySequence(Qt::Key_F1));
        QTRY_VERIFY(!listed.isEmpty());
        // Each line pairs the keys with the command's label. The live command is listed as
        // menu_live_enable because the question before was answered with No. The dash is not
        // ASCII, hence fromUtf8.
        for (const char* line : {"Ctrl+E  —  menu_export", "Ctrl+Q  —  menu_quit",
                                 "Ctrl+L  —  menu_live_enable", "F1  —  menu_shortcuts"})
            QVERIFY2(listed.contains(QString::fromUtf8(line)), qPrintable(listed));

        // Kept for last, as this shortcut closes the window the others need.
        QVERIFY(activate());
        QTest::keySequence(&w, QKeySequence(Qt::CTRL | Qt::Key_Q));  // a dry run quits at once
        QTRY_VERIFY(!w.isVisible());
    }

    void about_names_the_version_commit_licence_and_data_directory() {
        ui::MainWindow w;
        QString text;
        QString style;
        // Text and style are copied out while the box is open, and the checks run after it has
        // closed.
        on_modal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            style = box->styleSheet();
            box->accept();
        });
        gui_test::action(w, "action-about")->trigger();
        // A string_view need not end in a null character, so its length is passed along.
        const auto qs = [](std::string_view v) { return QString::fromUtf8(v.data(), v.size()); };
        QVERIFY2(text.contains(qs(core::program_version())), qPrintable(text));
        QVERIFY(text.contains(qs(core::build_commit())));
        QVERIFY(text.contains(QStringLiteral("All rights reserved")));
        // The directory may be shown with native separators or with forward slashes. The two
        // differ on Windows, and either is accepted.
        QVERIFY(text.contains(QDir::toNativeSeparators(m_env->data_dir())) ||
                text.contains(m_env->data_dir()));
        QCOMPARE(style, QString::fromUtf8(ui::DARK_STYLE));
    }

    void trading_settings_cancel_leaves_everything_as_it_was() {
        // File and environment are given the same values, so a change to either one by Cancel
        // would show up below.
        m_env->write_env("MIN_PRICE=0.05\nAUTO_SELL=1\n");
        core::export_env("MIN_PRICE", "0.05");
        core::export_env("AUTO_SELL", "1");
        const QString file_before = m_env->env_text();
        ui::MainWindow w;
        // The number of text blocks stands for the number of log lines: a message written by
        // Cancel would raise it.
        const int blocks = gui_test::log_text(w)->document()->blockCount();
        with_trading_settings(w, [](ui::TradingSettingsDialog* d) {
            QCOMPARE(d->styleSheet(), QString::fromUtf8(ui::DARK_STYLE));
            // The values in force, the defaults where the settings give none.
            QCOMPARE(field<QDoubleSpinBox>(d, "min-price")->value(), 0.05);
            QCOMPARE(field<QDoubleSpinBox>(d, "max-price")->value(), 0.97);
            QCOMPARE(field<QDoubleSpinBox>(d, "max-trade-age")->value(), 120.0);
            QCOMPARE(field<QDoubleSpinBox>(d, "copy-order-ttl")->value(), 60.0);
            QCOMPARE(field<QDoubleSpinBox>(d, "sell-order-ttl")->value(), 30.0);
            QCOMPARE(field<QDoubleSpinBox>(d, "sell-max-slippage")->value(), 0.05);
            QCOMPARE(field<QComboBox>(d, "min-size-policy")->currentData().toString(),
                     QStringLiteral("raise"));
            QVERIFY(field<QCheckBox>(d, "auto-sell")->isChecked());
            // The edits give Cancel something to discard. Without them the checks below would pass
            // even if reject() stored the fields.
            field<QDoubleSpinBox>(d, "min-price")->setValue(0.2);
            field<QCheckBox>(d, "auto-sell")->setChecked(false);
            d->reject();
        });
        QCOMPARE(m_env->env_text(), file_before);
        QCOMPARE(core::env_raw("MIN_PRICE").value_or(""), std::string("0.05"));
        QCOMPARE(core::env_raw("AUTO_SELL").value_or(""), std::string("1"));
        // Showing the default 0.97 in the dialog must not turn it into a setting of its own.
        QVERIFY(!core::env_raw("MAX_PRICE"));
        QCOMPARE(core::price_band().min, 0.05);
        QVERIFY(core::auto_sell_enabled());
        QCOMPARE(gui_test::log_text(w)->document()->blockCount(), blocks);
    }

    void trading_settings_ok_stores_what_changed_and_puts_it_in_force() {
        ui::MainWindow w;
        with_trading_settings(w, [](ui::TradingSettingsDialog* d) {
            field<QDoubleSpinBox>(d, "min-price")->setValue(0.1);
            field<QDoubleSpinBox>(d, "max-price")->setValue(0.9);
            field<QDoubleSpinBox>(d, "max-trade-age")->setValue(30);
            // Index 1 is the "skip" policy, as the stored entry below shows. The dialog opens on
            // "raise".
            field<QComboBox>(d, "min-size-policy")->setCurrentIndex(1);
            field<QCheckBox>(d, "auto-sell")->setChecked(false);
            d->accept();
        });
        // Compared as whole lines: a plain substring search for MIN_PRICE=0.1 would also accept
        // MIN_PRICE=0.15.
        const QStringList lines = m_env->env_text().split('\n');
        for (const char* entry : {"MIN_PRICE=0.1", "MAX_PRICE=0.9", "MAX_TRADE_AGE_S=30.0",
                                  "MIN_SIZE_POLICY=skip", "AUTO_SELL=0"})
            QVERIFY2(lines.contains(QString::fromLatin1(entry)), qPrintable(m_env->env_text()));
        // What did not change is not written.
        QVERIFY(!m_env->env_text().contains("COPY_ORDER_TTL_S"));
        QVERIFY(!m_env->env_text().contains("SELL_MAX_SLIPPAGE"));
        // In force for the run going on: its next decision reads these.
        QCOMPARE(core::price_band().min, 0.1);
        QCOMPARE(core::price_band().max, 0.9);
        QCOMPARE(core::max_trade_age_s(), 30.0);
        QVERIFY(!core::raise_to_min_size());
        QVERIFY(!core::auto_sell_enabled());
        // The message names just the changed settings, old value first, in the order of
        // TRADING_KEYS. The old values are the defaults in force before, for example 0.03 for
        // MIN_PRICE.
        QCOMPARE(last_text(gui_test::log_text(w)),
                 QStringLiteral("Trading settings changed: MIN_PRICE 0.03 → 0.1, MAX_PRICE 0.97 → "
                                "0.9, MAX_TRADE_AGE_S 120.0 → 30.0, MIN_SIZE_POLICY raise → skip, "
                                "AUTO_SELL 1 → 0"));
        QCOMPARE(last_line(gui_test::log_text(w)).front().color, QStringLiteral("#e3b341"));
        // OK without a change writes and logs nothing.
        const int blocks = gui_test::log_text(w)->document()->blockCount();
        const QString file = m_env->env_text();
        // The fields now open on the values stored a moment ago, so this also checks that they
        // survive the round trip through the controls: a rounding difference would count as a
        // change.
        with_trading_settings(w, [](ui::TradingSettingsDialog* d) { d->accept(); });
        QCOMPARE(gui_test::log_text(w)->document()->blockCount(), blocks);
        QCOMPARE(m_env->env_text(), file);
    }

    void a_price_band_with_nothing_in_it_is_refused() {
        ui::MainWindow w;
        with_trading_settings(w, [](ui::TradingSettingsDialog* d) {
            // A minimum of 0.8 above a maximum of 0.5 leaves no price that could pass.
            field<QDoubleSpinBox>(d, "min-price")->setValue(0.8);
            field<QDoubleSpinBox>(d, "max-price")->setValue(0.5);
            d->accept();
            // accept() has to leave the dialog open, so the user can correct the values instead of
            // entering them again.
            QVERIFY(d->isVisible());
            QLabel* error = field<QLabel>(d, "trading-error");
            QVERIFY(!error->isHidden());
            QCOMPARE(error->text(), QStringLiteral("dlg_trading_band_error"));
            // Corrected in the same dialog: 0.8 to 0.9 is a valid band, so this second accept()
            // closes it and stores both values.
            field<QDoubleSpinBox>(d, "max-price")->setValue(0.9);
            d->accept();
        });
        QCOMPARE(core::price_band().min, 0.8);
        QCOMPARE(core::price_band().max, 0.9);
        QVERIFY(m_env->env_text().split('\n').contains("MIN_PRICE=0.8"));
    }
};

// The class has Q_OBJECT inside a .cpp file, so moc's output for it is included below, after the
// class is complete.
ECHOLYTE_GUI_TEST_MAIN(TestMenusDialogs)
#include "test_menus_dialogs.moc"
