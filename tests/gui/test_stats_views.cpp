// The main window's statistics column, positions panel and status bar, fed through its
// events: the tiles and P&L card, the connection labels, the status bar's message and network
// warning, the positions table with its totals.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>

#include "core/env.hpp"
#include "core/params.hpp"
#include "gui_support.hpp"
#include "ui/fit_label.hpp"
#include "ui/main_window.hpp"

using namespace echolyte;
using echolyte::gui_test::cell;
using echolyte::gui_test::fg;
using echolyte::gui_test::GuiTestEnv;
using echolyte::gui_test::on_modal;
using echolyte::gui_test::pos;
using echolyte::gui_test::snapshot;

// Feeds hand-built statistics snapshots and position lists to a real MainWindow, then checks the
// text, colour, size and visibility of the widgets that show them. A test opens its own window,
// changes fields of a snapshot, passes it in through the gui_test helpers and reads the labels,
// status bar or table back. QtTest runs init() and cleanup() around each test function and each
// data row, and a slot ending in _data supplies the rows for the slot it is named after. Within a
// test the same window takes several feeds, so their order matters: later checks rely on the state
// left by earlier ones.
class TestStatsViews : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestEnv> m_env;

  private Q_SLOTS:
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        core::reset_params();
        // The status bar shows this setting, so a value inherited from the shell or left by a
        // previous test would change the expected messages. Tests that need a wallet export it
        // themselves before they create the window.
        core::unset_env("TARGET_WALLET");
    }
    void cleanup() { m_env.reset(); }

    void the_status_bar_says_when_there_is_no_network() {
        ui::MainWindow w;
        w.show();
        // isVisible() is true only when the parents are shown too, so the window has to be on
        // screen before the label can be checked that way.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QLabel* network = gui_test::network_lbl(w);
        QVERIFY(network->isHidden());
        engine::StatsSnapshot s = snapshot();
        s.no_network = true;
        gui_test::feed_stats(w, s);
        QVERIFY(network->isVisible());
        QCOMPARE(network->text(), QStringLiteral("No network — retrying"));
        // The run's own message stays beside it.
        QVERIFY(gui_test::status_bar(w)->currentMessage().contains("Mode: DRY-RUN"));
        // The same snapshot is sent again with just the flag cleared, which shows that the warning
        // follows each snapshot and does not stay once raised.
        s.no_network = false;
        gui_test::feed_stats(w, s);
        QVERIFY(network->isHidden());
    }

    void a_tile_too_narrow_for_its_figure_shrinks_it() {
        ui::MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        gui_test::columns_splitter(w)->setSizes({180, 1000, 220});  // the narrowest column
        engine::StatsSnapshot s = snapshot();
        // These amounts are far longer than the column is wide: the P&L alone has 14 digits before
        // the decimal point, so both labels are forced to scale down.
        s.h_spent = 123456.78;
        s.h_limit = 234567.89;
        s.pnl = 12345678901234.5;
        gui_test::feed_stats(w, s);
        // Delivers the pending layout and resize events, so that fit_scale() and the grabbed image
        // below reflect the narrowed column and the new text.
        QCoreApplication::processEvents();
        for (QLabel* label : {gui_test::hourly_lbl(w), gui_test::pnl_lbl(w)}) {
            auto* fit = qobject_cast<ui::FitLabel*>(label);
            QVERIFY(fit);
            QVERIFY2(fit->fit_scale() < 1.0, qPrintable(label->text()));
            // What is drawn stays inside the label: its last column shows no text.
            const QImage img = label->grab().toImage();
            // Samples one pixel at mid-height of the rightmost column. Text running past the label
            // would be likely to leave the full text colour there; a blended, antialiased pixel
            // does not equal the ink colour and so does not count.
            const QColor edge = img.pixelColor(img.width() - 1, img.height() / 2);
            const QColor ink = label->palette().color(QPalette::WindowText);
            QVERIFY2(edge != ink, qPrintable(label->text()));
            bool inked = false;
            // Looks for at least one pixel in the exact text colour and stops at the first.
            // Without this, a label that drew nothing would also pass the edge check above.
            for (int x = 0; x < img.width() && !inked; ++x)
                for (int y = 0; y < img.height() && !inked; ++y)
                    inked = img.pixelColor(x, y) == ink;
            QVERIFY(inked);
        }
        // The hourly figure wraps between its amounts at a readable size, never inside one.
        s.h_spent = 258.79;
        // The share is 258.79 / 1000, about 26%, so the label has a percentage and two amounts to
        // place in the narrow column.
        s.h_limit = 1000.0;
        gui_test::feed_stats(w, s);
        QCoreApplication::processEvents();
        {
            auto* hourly = qobject_cast<ui::FitLabel*>(gui_test::hourly_lbl(w));
            const QFont f = hourly->font();
            // pixelSize() is -1 when the font was set in points, so the point size is converted at
            // 96 dots per inch: 9 pt becomes 9 * 4 / 3 = 12 px.
            const double px = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF() * 4.0 / 3.0;
            // The limit applies to the drawn size, not to the scale: a 12 px font may shrink to
            // about 0.67 before it falls under 8 px.
            QVERIFY2(hourly->fit_scale() * px >= 8.0, qPrintable(hourly->text()));
        }
        // A short figure keeps its size.
        s.pnl = 1.5;
        gui_test::feed_stats(w, s);
        // This label was scaled down for the 14-digit figure earlier, so a scale of exactly 1.0
        // shows that the size is worked out anew for each text and can grow back.
        QCOMPARE(qobject_cast<ui::FitLabel*>(gui_test::pnl_lbl(w))->fit_scale(), 1.0);
    }

    void statistics_tiles_data() {
        QTest::addColumn<double>("balance");
        QTest::addColumn<double>("h_spent");
        QTest::addColumn<double>("h_limit");
        QTest::addColumn<double>("pnl");
        // The expected texts are given as plain literals below; QtTest stores a const char* as a
        // QString, so these columns must have that type for QFETCH to match.
        QTest::addColumn<QString>("bal_text");
        QTest::addColumn<QString>("hourly_text");
        QTest::addColumn<QString>("pnl_text");
        QTest::addColumn<QString>("pnl_name");
        // A negative balance stands for an unknown one and shows a dash, while a real zero in the
        // next row shows $0.00. With an hourly limit of 0 there is nothing to divide by, and the
        // tile shows the configured 20% alone.
        QTest::newRow("no balance") << -1.0 << 0.0 << 0.0 << 1.5 << "—"
                                    << "20%"
                                    << "$+1.500"
                                    << "pnl-pos";
        QTest::newRow("zero balance") << 0.0 << 0.0 << 0.0 << -0.25 << "$0.00"
                                      << "20%"
                                      << "$-0.250"
                                      << "pnl-neg";
        // 3.456 / 28 is 0.1234, hence 12%, with the amounts rounded to cents. The P&L of -0.0004
        // rounds to zero at three decimals but keeps its minus sign and the loss name, because
        // both follow the value and not the rounded text.
        QTest::newRow("hourly share") << 12.5 << 3.456 << 28.0 << -0.0004 << "$12.50"
                                      << "12% ($3.46/$28.00)"
                                      << "$-0.000"
                                      << "pnl-neg";
        // Zero counts as a gain: it gets a plus sign and the pnl-pos name.
        QTest::newRow("zero pnl") << 140.0 << 28.0 << 28.0 << 0.0 << "$140.00"
                                  << "100% ($28.00/$28.00)"
                                  << "$+0.000"
                                  << "pnl-pos";
    }
    void statistics_tiles() {
        QFETCH(double, balance);
        QFETCH(double, h_spent);
        QFETCH(double, h_limit);
        QFETCH(double, pnl);
        QFETCH(QString, bal_text);
        QFETCH(QString, hourly_text);
        QFETCH(QString, pnl_text);
        QFETCH(QString, pnl_name);
        ui::MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        engine::StatsSnapshot s = snapshot();
        s.balance = balance;
        s.h_spent = h_spent;
        s.h_limit = h_limit;
        s.pnl = pnl;
        s.ratio = 0.015;
        s.min_bet = 250;
        s.copied = 5;
        s.placed = 7;
        s.volume = 3.14159;
        s.src_bc = 42;
        gui_test::feed_stats(w, s);
        QCOMPARE(gui_test::bal_lbl(w)->text(), bal_text);
        QCOMPARE(gui_test::hourly_lbl(w)->text(), hourly_text);
        QCOMPARE(gui_test::pnl_lbl(w)->text(), pnl_text);
        QCOMPARE(gui_test::pnl_lbl(w)->objectName(), pnl_name);
        // The P&L colour has to arrive through the palette, with no style sheet on the label
        // itself; the connection label, by contrast, carries its colour in its own style sheet.
        QVERIFY(gui_test::pnl_lbl(w)->styleSheet().isEmpty());
        QCOMPARE(gui_test::pnl_lbl(w)->font().pixelSize(), 14);
        QCOMPARE(gui_test::pnl_lbl(w)->palette().color(QPalette::WindowText).name(),
                 pnl_name == "pnl-pos" ? QStringLiteral("#3fb950") : QStringLiteral("#f85149"));
        QCOMPARE(gui_test::ratio_lbl(w)->text(), QStringLiteral("1.5%"));
        QCOMPARE(gui_test::minbet_lbl(w)->text(), QStringLiteral("$250"));
        QCOMPARE(gui_test::copied_lbl(w)->text(),
                 QStringLiteral("5 / 7"));  // copies (filled) / placed
        QCOMPARE(gui_test::vol_lbl(w)->text(), QStringLiteral("$3.14"));
        QCOMPARE(gui_test::srcbc_lbl(w)->text(), QStringLiteral("42"));
        QCOMPARE(gui_test::uptime_lbl(w)->text(),
                 QStringLiteral("0m 0s"));  // the window's own clock
    }

    void pnl_colour_follows_every_sign_change() {
        ui::MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The steps cover loss to gain, gain to loss, loss to a deeper loss with no change of
        // colour, and loss to zero, which must turn green. One window takes them all, so a colour
        // left over from the previous feed would show.
        for (double pnl : {-1.0, 2.0, -3.0, -4.0, 0.0}) {
            engine::StatsSnapshot s = snapshot();
            s.pnl = pnl;
            gui_test::feed_stats(w, s);
            QCOMPARE(gui_test::pnl_lbl(w)->palette().color(QPalette::WindowText).name(),
                     pnl >= 0 ? QStringLiteral("#3fb950") : QStringLiteral("#f85149"));
        }
    }

    void connection_label_and_status_bar_ping() {
        ui::MainWindow w;
        engine::StatsSnapshot s = snapshot();
        s.bc_on = true;
        // A ping of 0 means none has been measured, so neither the label nor the status bar
        // mentions it.
        s.ping_ms = 0;
        gui_test::feed_stats(w, s);
        QCOMPARE(gui_test::conn_lbl(w)->text(), QStringLiteral("connected"));
        QCOMPARE(gui_test::conn_lbl(w)->objectName(), QStringLiteral("connected"));
        QCOMPARE(gui_test::conn_lbl(w)->styleSheet(),
                 QStringLiteral("color:#3fb950; font-size:11px; padding:2px 4px;"));
        QVERIFY(!gui_test::status_bar(w)->currentMessage().contains("Ping"));
        // 41.5 shows as 42 and the 50.5 further down as 50: halves go to the even number. Rounding
        // halves up would give 51 there.
        s.ping_ms = 41.5;
        gui_test::feed_stats(w, s);
        QCOMPARE(gui_test::conn_lbl(w)->text(), QStringLiteral("connected  42ms"));
        QVERIFY(gui_test::status_bar(w)->currentMessage().endsWith("Mode: DRY-RUN  Ping: 42ms"));
        s.bc_on = false;
        s.ping_ms = 50.5;
        gui_test::feed_stats(w, s);
        // The label drops the ping once disconnected, although the snapshot still carries one; the
        // status bar goes on showing it.
        QCOMPARE(gui_test::conn_lbl(w)->text(), QStringLiteral("disconnected"));
        QCOMPARE(gui_test::conn_lbl(w)->objectName(), QStringLiteral("disconnected"));
        QCOMPARE(gui_test::conn_lbl(w)->styleSheet(),
                 QStringLiteral("color:#f85149; font-size:11px; padding:2px 4px;"));
        QVERIFY(gui_test::status_bar(w)->currentMessage().endsWith("Ping: 50ms"));
    }

    void live_run_labels_and_the_user_channel_badge() {
        ui::MainWindow w;
        QLabel* badge = gui_test::orders_lbl(w);
        engine::StatsSnapshot s = snapshot();
        s.copied = 3;
        s.placed = 3;
        s.user_channel = true;  // a late snapshot of a live run
        s.user_on = true;
        gui_test::feed_stats(w, s);
        // No translation catalogue is written in this test, so the label shows the translation key
        // itself. The same holds for the other stat_ texts.
        QCOMPARE(gui_test::pnl_title_lbl(w)->text(), QStringLiteral("stat_pnl"));
        QCOMPARE(gui_test::copied_lbl(w)->text(), QStringLiteral("3 / 3"));
        // isHidden() reads the label's own flag, so it works here although the window is never
        // shown; isVisible() would be false in any case.
        QVERIFY(badge->isHidden());  // a dry-run places no orders

        // The answer has to be arranged before the click, because the confirmation box opens
        // during it and the mode is checked straight afterwards.
        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        gui_test::btn_live(w)->click();
        QVERIFY(w.live_mode());
        QCOMPARE(gui_test::pnl_title_lbl(w)->text(), QStringLiteral("stat_equity"));
        QVERIFY(!badge->isHidden());
        // The snapshot fed before the switch said user_on, yet the badge starts as offline: a
        // state reported during the dry run does not count for the live run, which has to report
        // its own.
        QCOMPARE(badge->text(), QStringLiteral("stat_orders_offline"));

        s.copied = 1;
        s.placed = 4;
        gui_test::feed_stats(w, s);
        QCOMPARE(gui_test::copied_lbl(w)->text(), QStringLiteral("1 / 4"));
        QCOMPARE(badge->text(), QStringLiteral("stat_orders_live"));
        QCOMPARE(badge->objectName(), QStringLiteral("connected"));
        QVERIFY(badge->styleSheet().contains("#3fb950"));
        s.user_on = false;
        gui_test::feed_stats(w, s);
        QCOMPARE(badge->text(), QStringLiteral("stat_orders_offline"));
        QVERIFY(badge->styleSheet().contains("#f85149"));
        // Retranslating sets the titles again, and it must choose the title by the current mode;
        // otherwise a live window would fall back to the dry-run P&L title.
        w.retranslate();
        QCOMPARE(gui_test::pnl_title_lbl(w)->text(), QStringLiteral("stat_equity"));

        gui_test::btn_live(w)->click();  // back to dry-run
        QVERIFY(!w.live_mode());
        QCOMPARE(gui_test::pnl_title_lbl(w)->text(), QStringLiteral("stat_pnl"));
        QVERIFY(badge->isHidden());
        s.user_on = true;
        gui_test::feed_stats(w, s);  // the stopped live run's last word
        QVERIFY(badge->isHidden());
    }

    void status_bar_region_and_a_blocked_live_start() {
        core::export_env("TARGET_WALLET", "0xAbCdEf0123456789abcdef0123456789ABCDEF01");
        ui::MainWindow w;
        engine::StatsSnapshot s = snapshot();
        gui_test::feed_stats(w, s);  // no live start has checked the region yet
        QVERIFY(!gui_test::status_bar(w)->currentMessage().contains("region"));
        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        gui_test::btn_live(w)->click();
        QVERIFY(w.live_mode());
        s.live = true;
        s.region = "close_only";
        s.region_country = "PL";
        gui_test::feed_stats(w, s);
        QVERIFY(w.live_mode());
        QCOMPARE(gui_test::status_bar(w)->currentMessage(),
                 QStringLiteral("  Echolyte  |  Copying: 0xAbCdEf01...CDEF01  |  Mode: LIVE  |  "
                                "stat_region_close_only (PL)"));
        // The exchange blocks the region: the run went on as a dry run, and so does the window.
        s.live = false;
        // The cleared live flag and the blocked region arrive in one snapshot. The window must
        // leave live mode on that alone, with no click, and still name the region and country in
        // the message.
        s.region = "blocked";
        s.region_country = "US";
        gui_test::feed_stats(w, s);
        QVERIFY(!w.live_mode());
        QCOMPARE(gui_test::status_bar(w)->currentMessage(),
                 QStringLiteral("  Echolyte  |  Copying: 0xAbCdEf01...CDEF01  |  Mode: DRY-RUN  |  "
                                "stat_region_blocked (US)"));
        QVERIFY(gui_test::orders_lbl(w)->isHidden());
    }

    void status_bar_wallet_forms() {
        {
            // Long addresses are cut to their first 10 and last 6 characters, so this one becomes
            // 0xAbCdEf01...CDEF01.
            core::export_env("TARGET_WALLET", "0xAbCdEf0123456789abcdef0123456789ABCDEF01");
            ui::MainWindow w;
            QCOMPARE(
                gui_test::status_bar(w)->currentMessage(),
                QStringLiteral("  Echolyte  |  Copying: 0xAbCdEf01...CDEF01  |  Mode: DRY-RUN"));
        }
        {
            // Sixteen is exactly the 10 + 6 characters that shortening would keep, so the value is
            // shown whole.
            core::export_env("TARGET_WALLET", "\"0123456789abcd\"");  // 16 characters, quotes kept
            ui::MainWindow w;
            QCOMPARE(
                gui_test::status_bar(w)->currentMessage(),
                QStringLiteral("  Echolyte  |  Copying: \"0123456789abcd\"  |  Mode: DRY-RUN"));
        }
        {
            // No TARGET_WALLET setting: the trader the window copies.
            core::unset_env("TARGET_WALLET");
            core::export_env("TRADER_2_WALLET", "0x1111111111222222222233333333334444444444");
            ui::MainWindow w;
            // Removed before the comparison because a failing QCOMPARE returns from the function
            // at once, and init() does not unset this variable itself. The message was already
            // built when the window was created.
            core::unset_env("TRADER_2_WALLET");
            QCOMPARE(
                gui_test::status_bar(w)->currentMessage(),
                QStringLiteral("  Echolyte  |  Copying: 0x11111111...444444  |  Mode: DRY-RUN"));
        }
    }

    void positions_order_cells_and_totals() {
        ui::MainWindow w;
        QTableWidget* t = gui_test::pos_table(w);
        // Rows are ordered by P&L from highest to lowest, here +2, 0 and -1. The position with
        // price 0 comes last although its P&L of 0 would place it higher, since no price is known
        // for it.
        gui_test::feed_positions(
            w, {pos("Half market", "Yes", 10.0, 0.5, -1.0), pos("", "?", 4.0, 0.0, 0.0),
                pos("A market title longer than eighteen", "Up", 6.0, 0.4, 2.0),
                pos("Cents", "No", 1.0, 0.125, 0.0)});
        // Four positions and the total row, which sits below them.
        QCOMPARE(t->rowCount(), 5);
        // The title is cut to 18 characters, and the outcome in front does not count towards them.
        QCOMPARE(cell(t, 0, 0), QStringLiteral("Up A market title lon"));
        QCOMPARE(cell(t, 0, 1), QStringLiteral("40¢"));
        QCOMPARE(cell(t, 0, 2), QStringLiteral("$+2.00"));
        QCOMPARE(fg(t, 0, 2), QStringLiteral("#3fb950"));
        QCOMPARE(cell(t, 1, 0), QStringLiteral("No Cents"));
        QCOMPARE(cell(t, 1, 1), QStringLiteral("12¢"));
        QCOMPARE(cell(t, 1, 2), QStringLiteral("$+0.00"));
        QCOMPARE(cell(t, 2, 0), QStringLiteral("Yes Half market"));
        QCOMPARE(cell(t, 2, 2), QStringLiteral("$-1.00"));
        QCOMPARE(fg(t, 2, 2), QStringLiteral("#f85149"));
        QCOMPARE(cell(t, 3, 0), QStringLiteral("Loading..."));
        QCOMPARE(cell(t, 3, 1), QStringLiteral("..."));
        // No price known: no P&L (never the cost under the P&L column).
        QCOMPARE(cell(t, 3, 2), QStringLiteral("—"));
        QCOMPARE(t->item(3, 2)->data(Qt::ForegroundRole).isValid(), false);  // default colour
        QCOMPARE(cell(t, 4, 0), QStringLiteral("Total"));
        QCOMPARE(cell(t, 4, 1), QString());  // nothing under Price: prices do not add up
        // The total is 2.00 + 0.00 - 1.00.
        QCOMPARE(cell(t, 4, 2), QStringLiteral("$+1.00"));
        QCOMPARE(fg(t, 4, 0), QStringLiteral("#8b949e"));
        QCOMPARE(fg(t, 4, 1), QStringLiteral("#c9d1d9"));
        QCOMPARE(fg(t, 4, 2), QStringLiteral("#3fb950"));
        for (int c = 0; c < 3; ++c) {
            QVERIFY(t->item(4, c)->font().bold());
            QCOMPARE(t->item(1, c)->textAlignment(), int(Qt::AlignCenter));
        }
        for (int r = 0; r < 5; ++r) QCOMPARE(t->rowHeight(r), 28);
        QVERIFY(gui_test::unrealized_lbl(w)->text().contains("color:#3fb950"));
        QVERIFY(gui_test::unrealized_lbl(w)->text().contains("col_unrealized: $+1.00"));

        // A cut title's cell carries the whole title.
        QCOMPARE(t->item(0, 0)->toolTip(),
                 QStringLiteral("Up A market title longer than eighteen"));

        // Equal keys keep their order; a selection does not survive the next update.
        t->selectRow(0);
        // First and Second tie at a P&L of 0, so they must stay in the order given, while Third at
        // -3 goes below them and sets the total.
        gui_test::feed_positions(w, {pos("First", "A", 1, 0.5, 0), pos("Second", "B", 1, 0.5, 0),
                                     pos("Third", "C", 1, 0.2, -3)});
        QCOMPARE(cell(t, 0, 0), QStringLiteral("A First"));
        QCOMPARE(cell(t, 1, 0), QStringLiteral("B Second"));
        QCOMPARE(cell(t, 3, 2), QStringLiteral("$-3.00"));
        QCOMPARE(fg(t, 3, 2), QStringLiteral("#f85149"));
        QVERIFY(t->selectedItems().isEmpty());
        QVERIFY(gui_test::unrealized_lbl(w)->text().contains("color:#f85149"));

        // Shares bought by hand are set apart from the copies'.
        auto manual = pos("By hand", "Yes", 2, 0.5, 0.1);
        manual.manual = true;
        // Both positions have the same P&L, so the order given decides the rows: the copied one is
        // row 0 and the manual one row 1.
        gui_test::feed_positions(w, {pos("Copied", "No", 2, 0.5, 0.1), manual});
        QVERIFY(!t->item(0, 0)->font().italic());
        QVERIFY(t->item(1, 0)->font().italic());
        QCOMPARE(fg(t, 1, 0), QStringLiteral("#8b949e"));
        QVERIFY(t->item(1, 0)->toolTip().endsWith(QStringLiteral("panel_pos_manual")));
        QVERIFY(!t->item(0, 0)->toolTip().contains(QStringLiteral("panel_pos_manual")));

        gui_test::feed_positions(w, {});
        // With no positions the total row goes as well, and the sum of zero is coloured as a gain.
        QCOMPARE(t->rowCount(), 0);
        QVERIFY(gui_test::unrealized_lbl(w)->text().contains("color:#3fb950"));
        QVERIFY(gui_test::unrealized_lbl(w)->text().contains("col_unrealized: $+0.00"));
    }

    void position_price_cents_data() {
        QTest::addColumn<double>("price");
        QTest::addColumn<QString>("text");
        // 0.29 * 100 is slightly under 29 in floating point, so cutting off the decimals would
        // show 28¢; the price has to be rounded.
        QTest::newRow("0.29") << 0.29 << "29¢";
        // 0.575 * 100 comes out just below 57.5 and so rounds down to 57.
        QTest::newRow("0.575") << 0.575 << "57¢";
        // 0.995 * 100 comes out as 99.5 and rounds to 100, so a price below one dollar can still
        // read 100¢.
        QTest::newRow("0.995") << 0.995 << "100¢";
        // 0.125 is exact in binary, so 12.5 is a true tie and goes to the even 12; rounding halves
        // up would give 13.
        QTest::newRow("0.125") << 0.125 << "12¢";
        QTest::newRow("0.135") << 0.135 << "14¢";
    }
    void position_price_cents() {
        QFETCH(double, price);
        QFETCH(QString, text);
        ui::MainWindow w;
        gui_test::feed_positions(w, {pos("T", "Yes", 1, price, 0)});
        QCOMPARE(cell(gui_test::pos_table(w), 0, 1), text);
    }
};

// QtTest finds the private slots through the class's meta-object, so a new test needs no
// registration here. The moc output included below must stay after the class, as it needs the full
// definition.
ECHOLYTE_GUI_TEST_MAIN(TestStatsViews)
#include "test_stats_views.moc"
