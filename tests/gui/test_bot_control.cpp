// The main window running the real copy worker: the first run, the ratio dialog, the live
// switch, new settings and closing. The worker's endpoints point at a closed loopback port, so
// nothing leaves the machine and every request fails at once.
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include "core/env.hpp"
#include "core/params.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "gui_support.hpp"
#include "ui/desk_handle.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_window.hpp"

using namespace echolyte;
using echolyte::gui_test::GuiTestEnv;
using echolyte::gui_test::on_modal;

namespace {

// Gives one entry per text block. A document has at least one block even when empty, so first()
// and last() on the result are valid before anything is logged.
QStringList log_lines(QTextEdit* e) {
    QStringList out;
    for (QTextBlock b = e->document()->begin(); b.isValid(); b = b.next()) out << b.text();
    return out;
}

// Must be called before the click that opens the dialog: the dialog is modal, so the click does
// not return until this handler has accepted it. The value is a percentage, so 2.5 becomes a ratio
// of 0.025. A non-null shown receives the value offered before it is overwritten, and has to
// outlive that click.
void accept_ratio(double percent, double* shown = nullptr) {
    on_modal<QInputDialog>([percent, shown](QInputDialog* d) {
        if (shown) *shown = d->doubleValue();
        d->setDoubleValue(percent);
        d->accept();
    });
}

// The run of the window's first trader (null when it has none).
core::RunRef first_run(const ui::MainWindow& w) {
    return w.desk()->run_of(w.traders().front().wallet);
}

// Arm this before the click that asks the question, as with accept_ratio(). The box must have a
// Yes button, since button() returns null for one that is absent.
void answer_yes() {
    on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
}

}  // namespace

// Each test builds its window as a local, so the window is destroyed before cleanup() drops the
// environment it ran in.
class TestBotControl : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestEnv> m_env;

  private Q_SLOTS:
    void initTestCase() { gui_test::use_closed_endpoints(); }
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        core::reset_params();
        // Values left by an earlier test or by the shell would change the starting ratio, or give
        // the live run keys it is expected to lack.
        for (const char* k : {"PRIVATE_KEY", "WALLET_ADDRESS", "ALCHEMY_KEY", "BET_RATIO"})
            core::unset_env(k);
        core::export_env("TARGET_WALLET", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359");
    }
    void cleanup() { m_env.reset(); }
    void cleanupTestCase() {
        core::shutdown_threads(5.0);
        QVERIFY(ui::finish_parked_workers(5000));
    }

    void first_run_is_dry_with_the_environment_ratio() {
        // Set before the window is built, because constructing the window already starts the run
        // that picks up the ratio.
        core::export_env("BET_RATIO", "0.02");
        ui::MainWindow w(ui::copy_desk_factory());
        QVERIFY(w.desk());
        QVERIFY(w.desk()->running() && first_run(w));
        QVERIFY(!w.live_mode());
        QCOMPARE(first_run(w)->bet_ratio(), 0.02);
        QCOMPARE(log_lines(gui_test::log_text(w)).first(),
                 QStringLiteral("── Starting Echolyte (DRY-RUN) ──"));
        // The run's signals reach the window.
        QTRY_VERIFY(
            log_lines(gui_test::log_text(w)).join('\n').contains("Connecting to blockchain..."));
        // The label changes only once the event loop has delivered the run's events, so this polls
        // instead of comparing at once.
        QTRY_COMPARE_WITH_TIMEOUT(gui_test::ratio_lbl(w)->text(), QStringLiteral("2.0%"), 10000);
        QCOMPARE(gui_test::conn_lbl(w)->objectName(), QStringLiteral("disconnected"));
    }

    void ratio_dialog_changes_the_run_and_survives_the_live_switch() {
        ui::MainWindow w(ui::copy_desk_factory());
        double shown = 0;
        accept_ratio(2.5, &shown);
        gui_test::btn_ratio(w)->click();
        // With BET_RATIO unset the ratio is the default 0.01, which the dialog offers as 1.0
        // percent.
        QCOMPARE(shown, 1.0);
        QCOMPARE(first_run(w)->bet_ratio(), 0.025);
        QCOMPARE(core::bet_ratio(), 0.01);  // the constant stays
        // Splitting into lines makes this a whole-line match, so a longer number that merely
        // starts with 0.025 would not pass.
        QVERIFY(m_env->env_text().split('\n').contains("BET_RATIO=0.025"));
        QCOMPARE(log_lines(gui_test::log_text(w)).last(), QStringLiteral("Ratio changed → 2.50%"));

        // Kept for comparison: the live switch has to produce a different run, yet one that
        // carries the 0.025 over.
        const core::RunRef dry = first_run(w);
        answer_yes();
        gui_test::btn_live(w)->click();
        QVERIFY(w.live_mode());
        QVERIFY(first_run(w) && first_run(w) != dry);
        QVERIFY(w.desk()->running());
        QCOMPARE(first_run(w)->bet_ratio(), 0.025);
        QTRY_COMPARE_WITH_TIMEOUT(gui_test::ratio_lbl(w)->text(), QStringLiteral("2.5%"), 10000);
        // Live without keys: the order client reports why it cannot start.
        QTRY_VERIFY_WITH_TIMEOUT(
            log_lines(gui_test::log_text(w)).join('\n').contains("CLOB init error"), 10000);
        QTRY_VERIFY(!gui_test::err_text(w)->toPlainText().isEmpty());
    }

    void ratio_is_stored_as_the_quotient() {
        ui::MainWindow w(ui::copy_desk_factory());
        accept_ratio(0.07);
        gui_test::btn_ratio(w)->click();
        // 0.07 / 100 in double precision is 0.0007000000000000001, and the file keeps every digit
        // so that the same double is read back. The log line rounds to two decimals.
        QVERIFY2(m_env->env_text().split('\n').contains("BET_RATIO=0.0007000000000000001"),
                 qPrintable(m_env->env_text()));
        QCOMPARE(log_lines(gui_test::log_text(w)).last(), QStringLiteral("Ratio changed → 0.07%"));
    }

    void new_settings_restart_in_dry_run_on_a_fresh_state() {
        ui::MainWindow w(ui::copy_desk_factory());
        accept_ratio(3);
        gui_test::btn_ratio(w)->click();
        answer_yes();
        gui_test::btn_live(w)->click();
        QVERIFY(w.live_mode());
        // A non-zero count makes the fresh state visible: the restart must bring it back to 0.
        w.record()->with([](core::StateData& d) { d.total_copies = 5; });
        const auto old_state = w.record();

        // No handler is armed here, because this click returns while the settings window is still
        // open, and the test then fills it in directly.
        gui_test::btn_settings(w)->click();
        ui::SetupWindow* s = w.settings_win();
        QVERIFY(s);
        s->inputs()
            .at("PRIVATE_KEY")
            ->setText("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
        s->inputs().at("WALLET_ADDRESS")->setText("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
        s->inputs().at("ALCHEMY_KEY")->setText("abcdefghij");
        s->inputs().at("TARGET_WALLET")->setText("0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359");
        s->save();

        // Checked without waiting: the restart has to be complete by the time save() returns.
        QVERIFY(!w.live_mode());
        QVERIFY(w.desk()->running() && first_run(w));
        QCOMPARE(first_run(w)->bet_ratio(), 0.03);
        QVERIFY(w.record() != old_state);
        QCOMPARE(w.record()->with([](const core::StateData& d) { return d.total_copies; }), 0);
        const QStringList lines = log_lines(gui_test::log_text(w));
        // The window logged the same line when it first started, so the last occurrence is the
        // restart's. Requiring an index above 0 rules out both "not found" (-1) and that first
        // line.
        const int start = lines.lastIndexOf("── Starting Echolyte (DRY-RUN) ──");
        QVERIFY(start > 0);
        QCOMPARE(lines.indexOf("Settings saved. Bot restarted.", start), start + 1);
        QCOMPARE(gui_test::mode_lbl(w)->objectName(), QStringLiteral("mode-sim"));
        // The address is shortened to its first 10 and last 6 characters.
        QVERIFY(gui_test::status_bar(w)->currentMessage().contains("Copying: 0xfB691609...c5d359"));
    }

    void a_run_without_a_trader_says_so() {
        // Undoes what init() exported, and has to come before the window starts its run.
        core::unset_env("TARGET_WALLET");
        ui::MainWindow w(ui::copy_desk_factory());
        QTRY_VERIFY(log_lines(gui_test::log_text(w))
                        .join('\n')
                        .contains("No trader to copy: set one in Settings"));
        QVERIFY(gui_test::err_text(w)->toPlainText().contains(
            "No trader to copy: set one in Settings"));
        // An absence proves something only after the wait above, when the run has already reported
        // the lack of a trader.
        QVERIFY(
            !log_lines(gui_test::log_text(w)).join('\n').contains("Connecting to blockchain..."));
    }

    void closing_stops_the_worker() {
        ui::MainWindow w(ui::copy_desk_factory());
        w.show();
        // Waits for the run to get under way, so that close() has a working run to stop.
        QTRY_VERIFY(log_lines(gui_test::log_text(w)).join('\n').contains("Ready"));
        w.close();
        // No polling here: the worker must have stopped before close() returns.
        QVERIFY(!w.desk()->running());
        QVERIFY(!first_run(w));  // its run ended
    }
};

ECHOLYTE_GUI_TEST_MAIN(TestBotControl)
#include "test_bot_control.moc"
