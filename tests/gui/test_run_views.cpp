// The main window's activity log, errors panel and trades table, fed through its events: the
// look of log lines and the follow rule, trade rows with their order states and the market
// fill-in, readable figures, and every panel through a short run and its restart.
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "core/env.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "engine/journal_hooks.hpp"
#include "gui_support.hpp"
#include "settings/paths.hpp"
#include "ui/fit_label.hpp"
#include "ui/main_window.hpp"

using namespace echolyte;
using echolyte::gui_test::cell;
using echolyte::gui_test::fg;
using echolyte::gui_test::GuiTestEnv;
using echolyte::gui_test::last_line;
using echolyte::gui_test::last_text;
using echolyte::gui_test::on_modal;
using echolyte::gui_test::pos;
using echolyte::gui_test::snapshot;

// Events are fed into a MainWindow, either through the gui_test helpers or straight into on_event,
// and the result is read back from the widgets as text, colour, alignment and column width. Log
// lines go to the log and, for some errors, to the errors panel as well. Trade rows go to the
// table, where order updates find them by order key and statistics updates fill in market names
// from the token cache. Where no catalogue is written, status texts appear as their keys, such as
// col_status_booked. Each test and data row has its own window, because rows and followed orders
// build up within one.
class TestRunViews : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestEnv> m_env;

  private Q_SLOTS:
    // The parameters and the trader address are process-wide, so they are put back before every
    // test and data row.
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        core::reset_params();
        core::unset_env("TARGET_WALLET");
    }
    void cleanup() { m_env.reset(); }

    // Rows for log_lines. They pin down which rule wins when a message fits several: the error
    // flag, FAIL in the text, a leading action word, or something standing before that word.
    void log_lines_data() {
        QTest::addColumn<QString>("msg");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QString>("up_color");  // colour of "Up"/"Down", empty: not coloured
        QTest::addColumn<bool>("in_errors");
        QTest::newRow("plain") << "[12:00:00] Connecting to blockchain..." << false << "#8b949e"
                               << false << "" << false;
        // The flag alone decides on the errors panel. This is the one row that expects a line
        // there.
        QTest::newRow("error flag")
            << "[12:00:00] CLOB init error: x" << true << "#f85149" << false << "" << true;
        // FAIL in the text turns the line red, but without the flag it stays out of the errors
        // panel.
        QTest::newRow("FAIL text")
            << "[12:00:00] Allowances: FAIL: x" << false << "#f85149" << false << "" << false;
        // A name before BUY makes it a trader's line. That outweighs both the flag and the word
        // FAIL: the line stays grey, "Up" is not coloured, and the errors panel gets nothing.
        QTest::newRow("trader line")
            << "[12:00:00] Tarvik BUY Up 40c FAIL" << true << "#8b949e" << false << "" << false;
        QTest::newRow("buy") << "[12:00:00] BUY Up 40c $2.00" << false << "#c9d1d9" << true
                             << "#3fb950" << false;
        // SKIP takes the bold and the direction colour away from what would otherwise be a BUY
        // line.
        QTest::newRow("buy skip") << "[12:00:00] BUY Up 40c SKIP small" << false << "#8b949e"
                                  << false << "" << false;
        // The direction word has its own colour whatever the action is: "Down" is red here, and
        // the gain behind it plays no part.
        QTest::newRow("sell down") << "[12:00:00] SELL Down 37c P&L +1" << false << "#c9d1d9"
                                   << true << "#f85149" << false;
        // Amber like a redeem line, but bold and with its direction word coloured.
        QTest::newRow("auto-sell")
            << "[12:00:00] AUTO-SELL Up 99c" << false << "#e3b341" << true << "#3fb950" << false;
        // "Up 5c" has the form of a direction with a price, yet on a redeem line it keeps the
        // colour of the rest.
        QTest::newRow("redeem") << "[12:00:00] REDEEM WIN Up 5c" << false << "#e3b341" << false
                                << "" << false;
        // A delay in front of BUY has the same effect as a trader's name: the line is grey and not
        // bold.
        QTest::newRow("delay tag")
            << "[12:00:00] +2.1s BUY Up 40c" << false << "#8b949e" << false << "" << false;
    }
    void log_lines() {
        QFETCH(QString, msg);
        QFETCH(bool, error);
        QFETCH(QString, color);
        QFETCH(bool, bold);
        QFETCH(QString, up_color);
        QFETCH(bool, in_errors);
        ui::MainWindow w;
        // Characters are counted, not blocks: an empty document already has one block, so a first
        // error line would leave the block count at 1.
        const int err_blocks = gui_test::err_text(w)->document()->characterCount();
        gui_test::feed_log(w, msg, error);
        QCOMPARE(last_text(gui_test::log_text(w)), msg);
        // A line is stored as fragments of equal format. Each must have the line's colour and
        // weight, except that a direction word may have a colour of its own; it still shares the
        // weight.
        for (const auto& f : last_line(gui_test::log_text(w))) {
            const bool dir = f.text == "Up" || f.text == "Down";
            QCOMPARE(f.color, dir && !up_color.isEmpty() ? up_color : color);
            QCOMPARE(f.bold, bold);
        }
        // Checks both directions: a line that belongs in the errors panel has arrived, and one
        // that does not has left the panel unchanged.
        QCOMPARE(gui_test::err_text(w)->document()->characterCount() != err_blocks, in_errors);
        if (in_errors) {
            QCOMPARE(last_text(gui_test::err_text(w)), msg);
            // A single fragment means that nothing inside the line, not even a direction word, is
            // coloured separately in this panel.
            QCOMPARE(last_line(gui_test::err_text(w)).size(), std::size_t{1});
            QCOMPARE(last_line(gui_test::err_text(w)).front().color, QStringLiteral("#f85149"));
        }
    }

    void log_stamp_escaping_and_direction_words() {
        ui::MainWindow w;
        // A message without a stamp gets one from the window. The time comes from the clock, so
        // the check is on its shape.
        gui_test::feed_log(w, "Connecting to blockchain...", false);
        QVERIFY(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] Connecting to blockchain\\.\\.\\.$")
                    .match(last_text(gui_test::log_text(w)))
                    .hasMatch());
        // Text that looks like HTML has to appear as written: &amp; stays five characters and does
        // not become a single ampersand, and <b> does not turn anything bold.
        gui_test::feed_log(w, "[01:02:03] a <b>&amp; c</b> > d", false);
        QCOMPARE(last_text(gui_test::log_text(w)),
                 QStringLiteral("[01:02:03] a <b>&amp; c</b> > d"));
        // HTML would normally fold the two blanks into one.
        gui_test::feed_log(w, "[01:02:03]  BUY two blanks kept", false);
        QCOMPARE(last_text(gui_test::log_text(w)),
                 QStringLiteral("[01:02:03]  BUY two blanks kept"));
        // Only a whole "Up"/"Down" before a price in cents is coloured.
        for (const char* m : {"[01:02:03] BUY Upper 40c", "[01:02:03] BUY Up 40",
                              "[01:02:03] BUY Up 40cents", "[01:02:03] BUY xUp 40c"}) {
            // Each message misses one condition: "Upper" runs on after the word, "40" has no c,
            // "40cents" runs on after the c, and "xUp" has a letter in front. As BUY lines they
            // keep the plain light colour throughout.
            gui_test::feed_log(w, m, false);
            for (const auto& f : last_line(gui_test::log_text(w)))
                QCOMPARE(f.color, QStringLiteral("#c9d1d9"));
        }
        // Two matches in one line, with prices of one and two digits and two blanks before the
        // second price. Both words have to be found.
        gui_test::feed_log(w, "[01:02:03] SELL Up 1c, Down  22c", false);
        std::vector<QString> coloured;
        for (const auto& f : last_line(gui_test::log_text(w)))
            if (f.color != "#c9d1d9") coloured.push_back(f.text + f.color);
        // The fragments hold just the words, so the prices next to them keep the line's own
        // colour.
        QCOMPARE(coloured, (std::vector<QString>{"Up#3fb950", "Down#f85149"}));
    }

    void the_log_follows_its_end_unless_scrolled_up() {
        ui::MainWindow w;
        w.resize(1400, 900);
        w.show();
        // The scroll range depends on the laid-out size of the log, so the window has to be on
        // screen before the bar's values mean anything.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QScrollBar* bar = gui_test::log_text(w)->verticalScrollBar();
        // Events are processed after the batch, so that layout and scrolling put off to the event
        // loop are done before the bar is read.
        auto add = [&](int n) {
            for (int i = 0; i < n; ++i)
                gui_test::feed_log(w, QStringLiteral("[01:02:03] line %1").arg(i), false);
            QCoreApplication::processEvents();
        };
        add(200);
        // Ensures that there is something to scroll. With a range of 0 the next check would hold
        // without any following.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // A smaller window (the splitter's share shrinks, the range grows): still at the end.
        w.resize(1000, 700);
        QCoreApplication::processEvents();
        // One more line after the shrinking shows that the resize itself was not taken for the
        // user scrolling up.
        add(1);
        QCOMPARE(bar->value(), bar->maximum());
        w.resize(1400, 900);
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), bar->maximum());
        // The trades panel dragged taller (the log's share shrinks) and a restart of the bot,
        // whose start line lands in the log: still at the end.
        auto* centre = gui_test::named<QSplitter>(&w, QStringLiteral("centre-splitter"));
        centre->setSizes({700, 120});
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), bar->maximum());
        // One confirmation for two clicks: the first goes live and asks, the second returns to
        // dry-run without asking. That is why the last start line below says DRY-RUN.
        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        gui_test::btn_live(w)->click();
        gui_test::btn_live(w)->click();
        QCoreApplication::processEvents();
        QCOMPARE(last_text(gui_test::log_text(w)),
                 QStringLiteral("── Starting Echolyte (DRY-RUN) ──"));
        QCOMPARE(bar->value(), bar->maximum());
        // Scrolled up by the user: new lines, a resize, a drag and a restart leave the view
        // where it is.
        bar->setValue(10);
        add(20);
        w.resize(1200, 800);
        centre->setSizes({400, 300});
        // The window is in dry-run again after the two clicks above, so this single click asks
        // once more and ends in live mode.
        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        gui_test::btn_live(w)->click();
        QCoreApplication::processEvents();
        // New lines are added below the view, so an unchanged bar value means an unchanged view,
        // even though the range has grown.
        QCOMPARE(bar->value(), 10);
        // Back at the end: following again.
        bar->setValue(bar->maximum());
        // Being at the end is what turns following back on. No other command is needed.
        add(20);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // A short run as the engine reports it: a dry-run copy, a live copy resting on the book, a
    // sale with a profit, one with a loss, a settlement won and one lost, then the statistics
    // and positions after them; then a restart that brings today's rows back from the journal.
    void the_panels_show_a_run_and_its_restart() {
        // Declared before the window, so the directory outlives it and is removed when the test
        // ends.
        QTemporaryDir journal;
        // The path is captured by value, so the function stored by the engine does not refer to a
        // local of this test. The last line of the test takes it out again.
        engine::set_journal_location(
            [dir = journal.path()] { return std::optional(settings::to_path(dir)); });
        ui::MainWindow w;
        QTableWidget* t = gui_test::trades_table(w);
        // Nine events: six trade rows, two log notes and one order change. The order change
        // follows the row that carries order-1, since it is by that key that the row is found.
        const std::vector<engine::RunEvent> run{
            engine::LogNote{"[12:00:01] BUY Yes 50c  Will it rain?  $5.00  (10sh)", false},
            engine::TradeRow{"12:00:01", "BC", "BUY", "Yes", "Will it rain?", "50¢", "$5.00",
                             "tok-a", "", "booked"},
            engine::TradeRow{"12:00:02", "BC", "BUY", "No", "Fed cuts?", "40¢", "$4.00 (fee $0.05)",
                             "tok-b", "order-1", ""},
            engine::OrderChanged{"order-1", "resting", 0, 10},
            engine::TradeRow{"12:00:03", "BC", "SELL", "Yes", "Will it rain?", "60¢", "$+1.000",
                             "tok-a", "", "booked"},
            engine::TradeRow{"12:00:04", "BC", "SELL", "Up", "BTC up?", "30¢", "$-0.800", "tok-c",
                             "", "booked"},
            engine::TradeRow{"12:00:05", "BC", "REDEEM WIN", "", "Loading...", "99¢", "$+2.000",
                             "tok-d", "", ""},
            engine::TradeRow{"12:00:06", "BC", "REDEEM LOSS", "", "Senate race", "99¢", "$-3.000",
                             "tok-e", "", ""},
            engine::LogNote{"[12:00:06] Order FAILED: not enough balance", true},
        };
        // Goes in through on_event, the window's own entry for engine events, in the order a run
        // would produce them.
        for (const auto& ev : run) w.on_event(ev);
        engine::StatsSnapshot s = snapshot();
        s.balance = 96.2;
        s.pnl = -0.8;
        s.volume = 9.0;
        s.copied = 1;
        s.placed = 2;
        s.src_bc = 6;
        gui_test::feed_stats(w, s);
        // The second position has a price of 0, which stands for no price known yet.
        gui_test::feed_positions(w, {pos("Fed cuts?", "No", 4.05, 0.35, -0.55),
                                     pos("Will it snow?", "Yes", 2.0, 0.0, 0.0)});

        // The trades table: every row, its colours and what its status cell says.
        struct Row {
            const char* action;
            const char* action_color;
            const char* amount;
            const char* status;
        };
        // The status comes from different sources: "booked" arrives with the row, "resting"
        // through the later order change, and the redeem rows carry neither a state nor an order
        // key and stay blank.
        const Row rows[] = {{"BUY", "#3fb950", "$5.00", "col_status_booked"},
                            {"BUY", "#3fb950", "$4.00 (fee $0.05)", "col_status_resting"},
                            {"SELL", "#f85149", "$+1.000", "col_status_booked"},
                            {"SELL", "#f85149", "$-0.800", "col_status_booked"},
                            {"REDEEM WIN", "#e3b341", "$+2.000", ""},
                            {"REDEEM LOSS", "#e3b341", "$-3.000", ""}};
        QCOMPARE(t->rowCount(), 6);
        for (int r = 0; r < 6; ++r) {
            QCOMPARE(cell(t, r, 1), QString::fromUtf8(rows[r].action));
            QCOMPARE(fg(t, r, 1), QString::fromUtf8(rows[r].action_color));
            QCOMPARE(cell(t, r, 5), QString::fromUtf8(rows[r].amount));
            QCOMPARE(cell(t, r, 6), QString::fromUtf8(rows[r].status));
        }
        QCOMPARE(fg(t, 0, 6), QStringLiteral("#8b949e"));  // booked: grey, no order to follow
        QCOMPARE(fg(t, 1, 6), QStringLiteral("#e3b341"));
        // The tiles, the card, the positions and the two text panes.
        QCOMPARE(gui_test::pnl_lbl(w)->text(), QStringLiteral("$-0.800"));
        QCOMPARE(gui_test::pnl_lbl(w)->objectName(), QStringLiteral("pnl-neg"));
        QCOMPARE(gui_test::bal_lbl(w)->text(), QStringLiteral("$96.20"));
        QCOMPARE(gui_test::vol_lbl(w)->text(), QStringLiteral("$9.00"));
        // Copied trades first, then placed ones.
        QCOMPARE(gui_test::copied_lbl(w)->text(), QStringLiteral("1 / 2"));
        QCOMPARE(gui_test::srcbc_lbl(w)->text(), QStringLiteral("6"));
        QTableWidget* p = gui_test::pos_table(w);
        // Two positions and the total below them.
        QCOMPARE(p->rowCount(), 3);
        QCOMPARE(cell(p, 0, 2), QStringLiteral("$-0.55"));
        QCOMPARE(cell(p, 1, 2), QStringLiteral("—"));  // no price yet: no P&L
        QCOMPARE(cell(p, 2, 0), QStringLiteral("Total"));
        // The position without a price adds nothing, so the total equals the first row's -0.55.
        QCOMPARE(cell(p, 2, 2), QStringLiteral("$-0.55"));
        QVERIFY(gui_test::unrealized_lbl(w)->text().contains("col_unrealized: $-0.55"));
        QCOMPARE(last_text(gui_test::err_text(w)),
                 QStringLiteral("[12:00:06] Order FAILED: not enough balance"));
        // The first note was not flagged as an error, so the panel holds just the one line.
        QCOMPARE(gui_test::err_text(w)->document()->blockCount(), 1);

        // A restart: the run's book comes back from the journal in a table started afresh. The
        // followed order shows the state the journal holds, a dry run's row that it was booked;
        // neither is ever "pending".
        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        // Switching to live restarts the run, and the click returns with the table already
        // emptied.
        gui_test::btn_live(w)->click();
        QCOMPARE(t->rowCount(), 0);
        // The rows coming back are fed by hand here, as the journal would deliver them. The order
        // state follows in a second event.
        gui_test::feed_trade(w, "12:00:02", "BC", "BUY", "No", "Fed cuts?", "40¢", "$4.00", "tok-b",
                             "order-1");
        gui_test::feed_order(w, "order-1", "partly_filled", 2.5, 10);
        QCOMPARE(cell(t, 0, 6), QStringLiteral("col_status_partly"));
        gui_test::btn_live(w)->click();  // back to dry-run: another restart
        QCOMPARE(t->rowCount(), 0);
        gui_test::feed_trade(w, "12:00:01", "BC", "BUY", "Yes", "Will it rain?", "50¢", "$5.00",
                             "tok-a", "", "booked");
        QCOMPARE(cell(t, 0, 6), QStringLiteral("col_status_booked"));
        // order-1 had a row before the restart. Its update must not land on the row that now
        // stands at the same place.
        gui_test::feed_order(w, "order-1", "filled", 10, 10);  // the old run's order: no row now
        QCOMPARE(cell(t, 0, 6), QStringLiteral("col_status_booked"));
        // The location is process-wide and points into a directory about to be deleted, so later
        // tests must not inherit it.
        engine::set_journal_location({});
    }

    void money_figures_widen_their_column_instead_of_being_cut() {
        ui::MainWindow w;
        w.show();
        // Widths are measured on a window that is on screen, with the style sheet's font applied.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTableWidget* t = gui_test::trades_table(w);
        // In the font the table draws with (the style sheet's, or the cell's own bold), with
        // the style sheet's padding of 8 on either side.
        auto fits = [](QTableWidget* table, int r, int c) {
            const QTableWidgetItem* item = table->item(r, c);
            // A cell with a font of its own, such as a bold one, is wider than the table's font
            // suggests. item->font() alone would not tell whether a font was set.
            const QFont font = item->data(Qt::FontRole).isValid() ? item->font() : table->font();
            // 16 is the padding of 8 on the left plus 8 on the right.
            return table->columnWidth(c) >= QFontMetrics(font).horizontalAdvance(item->text()) + 16;
        };
        const int before = t->columnWidth(5);
        // The longest amount and action text in this test, in the first row, so the starting
        // widths have to give way.
        gui_test::feed_trade(w, "12:00:00", "BC", "REDEEM LOSS", "Yes", "Market", "50¢",
                             "$123456.78 (fee $12.3456)", "1");
        QVERIFY(t->columnWidth(5) > before);
        QVERIFY(fits(t, 0, 5));
        QVERIFY(fits(t, 0, 0));  // the time with its seconds
        QVERIFY(fits(t, 0, 1));
        // The width reached is kept: the shorter figure fed next must not shrink the column again,
        // which would cut the first row.
        const int wide = t->columnWidth(5);
        gui_test::feed_trade(w, "12:00:01", "BC", "BUY", "Yes", "Market", "50¢", "$1.00", "1");
        QCOMPARE(t->columnWidth(5), wide);  // a short figure changes nothing
        // A followed order's longer state text widens the status column too.
        gui_test::feed_trade(w, "12:00:02", "BC", "BUY", "Yes", "Market", "50¢", "$1.00", "1",
                             "order-w");
        gui_test::feed_order(w, "order-w", "cancelled", 123456.5, 987654.25);
        QVERIFY(fits(t, 2, 6));
        // The user may widen the columns beside the market's.
        QCOMPARE(t->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);

        QTableWidget* p = gui_test::pos_table(w);
        // The total is 123456.78 + 98765.43 = 222222.21, in row 2 below the two positions. Being
        // bold, it needs more room than a figure of the same length above it.
        gui_test::feed_positions(
            w, {pos("M", "Yes", 10, 0.5, 123456.78), pos("N", "No", 10, 0.5, 98765.43)});
        QVERIFY(fits(p, 0, 2));
        QVERIFY(fits(p, 2, 2));  // the bold total
    }

    // Rows for trade_rows. Action and side are coloured independently of each other, so each row
    // gives both colours.
    void trade_rows_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("action_color");
        QTest::addColumn<QString>("side_color");
        QTest::newRow("buy up") << "BUY"
                                << "Up"
                                << "#3fb950"
                                << "#3fb950";
        QTest::newRow("sell down") << "SELL"
                                   << "Down"
                                   << "#f85149"
                                   << "#f85149";
        // An empty side still has a cell, in the grey used for sides other than Up and Down.
        QTest::newRow("auto-sell") << "AUTO-SELL"
                                   << ""
                                   << "#e3b341"
                                   << "#8b949e";
        QTest::newRow("redeem win") << "REDEEM WIN"
                                    << ""
                                    << "#e3b341"
                                    << "#8b949e";
        // Win and loss share the amber colour. The "?" of a side not yet known is grey.
        QTest::newRow("redeem loss") << "REDEEM LOSS"
                                     << "?"
                                     << "#e3b341"
                                     << "#8b949e";
        // "Yes" is grey as well: of the side words used here, just Up and Down have a colour.
        QTest::newRow("skip") << "SKIP"
                              << "Yes"
                              << "#8b949e"
                              << "#8b949e";
        // A blank action falls back to the default text colour instead of failing, and "up" in
        // lower case does not count as a direction.
        QTest::newRow("no word") << " "
                                 << "up"
                                 << "#e6edf3"
                                 << "#8b949e";
        // Starting with BUY is not enough: "BUYING" gets the default colour.
        QTest::newRow("other") << "BUYING"
                               << "Up"
                               << "#e6edf3"
                               << "#3fb950";
    }
    void trade_rows() {
        QFETCH(QString, action);
        QFETCH(QString, side);
        QFETCH(QString, action_color);
        QFETCH(QString, side_color);
        ui::MainWindow w;
        QTableWidget* t = gui_test::trades_table(w);
        // The last argument is the token id. No order key is given, so the status cell has to stay
        // empty.
        gui_test::feed_trade(w, "12:34:56", "BC", action, side, "Will it rain?", "45¢", "$2.25",
                             "987654321");
        QCOMPARE(t->rowCount(), 1);
        const QStringList expected{"12:34:56", action, side, "Will it rain?", "45¢", "$2.25", ""};
        for (int c = 0; c < 7; ++c) QCOMPARE(cell(t, 0, c), expected[c]);  // no order to follow
        QCOMPARE(fg(t, 0, 1), action_color);
        QCOMPARE(fg(t, 0, 2), side_color);
        // The token id is not shown in any column. It is kept as data on the market cell.
        QCOMPARE(t->item(0, 3)->data(Qt::UserRole).toString(), QStringLiteral("987654321"));
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        const int centre = Qt::AlignCenter;
        // Time and market are read as text and stand on the left, the other five columns are
        // centred.
        const int aligns[7] = {left, centre, centre, left, centre, centre, centre};
        for (int c = 0; c < 7; ++c) QCOMPARE(t->item(0, c)->textAlignment(), aligns[c]);
        QCOMPARE(t->rowHeight(0), 28);
    }

    void followed_orders_update_their_rows_in_place() {
        // A catalogue is needed here because the plain keys contain no %1 and %2, so the filled
        // and total sizes would not show in the cells.
        m_env->write_catalogue("en", {{"col_status_pending", "pending"},
                                      {"col_status_resting", "resting"},
                                      {"col_status_partly", "filled %1 of %2"},
                                      {"col_status_filled", "filled"},
                                      {"col_status_cancelled", "canceled"},
                                      {"col_status_cancelled_part", "canceled, %1 of %2 filled"},
                                      {"col_status_failed", "failed"}});
        settings::load_language("en");
        ui::MainWindow w;
        QTableWidget* t = gui_test::trades_table(w);
        gui_test::feed_trade(w, "1", "BC", "BUY", "Up", "M", "40¢", "$5.00", "tok", "order-a");
        // Placed between the followed orders so that row and order numbers differ: order-b sits in
        // row 2, not in row 1.
        gui_test::feed_trade(w, "2", "BC", "SELL", "Up", "M", "45¢", "$2.00",
                             "tok");  // not followed
        for (const char* key : {"order-b", "order-c", "order-d"})
            gui_test::feed_trade(w, "3", "BC", "BUY", "Down", "M", "40¢", "$2.00", "tok", key);
        // A row with an order key and no state is pending until its first update.
        QCOMPARE(cell(t, 0, 6), QStringLiteral("pending"));
        QCOMPARE(fg(t, 0, 6), QStringLiteral("#58a6ff"));

        struct Step {
            const char* key;
            const char* state;
            double filled;
            double size;
            int row;
            const char* text;
            const char* color;
        };
        // The steps run in sequence, order-a passing through its whole life in one row. 3.333 is
        // shown as 3.33, while 12.5 and 5 get no trailing zeros. A cancelled order has two texts:
        // with 1.5 filled it names the amounts, with nothing filled it just says canceled.
        const Step steps[] = {
            {"order-a", "resting", 0, 12.5, 0, "resting", "#e3b341"},
            {"order-a", "partly_filled", 2.5, 12.5, 0, "filled 2.5 of 12.5", "#e3b341"},
            {"order-a", "partly_filled", 3.333, 12.5, 0, "filled 3.33 of 12.5", "#e3b341"},
            {"order-a", "filled", 12.5, 12.5, 0, "filled", "#3fb950"},
            {"order-b", "partly_filled", 1.5, 5, 2, "filled 1.5 of 5", "#e3b341"},
            {"order-b", "cancelled", 1.5, 5, 2, "canceled, 1.5 of 5 filled", "#8b949e"},
            {"order-c", "cancelled", 0, 5, 3, "canceled", "#8b949e"},
            {"order-d", "failed", 0, 5, 4, "failed", "#f85149"},
        };
        for (const Step& st : steps) {
            gui_test::feed_order(w, st.key, st.state, st.filled, st.size);
            QCOMPARE(cell(t, st.row, 6), QString::fromUtf8(st.text));
            QCOMPARE(fg(t, st.row, 6), QString::fromUtf8(st.color));
        }
        // The updates changed rows without adding one.
        QCOMPARE(t->rowCount(), 5);
        // The sale without an order key has stayed blank through the updates of its neighbours.
        QCOMPARE(cell(t, 1, 6), QString());

        // An order without a row, an empty key and a state word not known change nothing.
        auto statuses = [t] {
            QStringList out;
            // Text and colour are joined, so a change in either one shows in the comparison.
            for (int r = 0; r < t->rowCount(); ++r) out << cell(t, r, 6) + fg(t, r, 6);
            return out;
        };
        const QStringList before = statuses();
        // "order-x" was never given to a row. The empty key matters because the sale in row 1 has
        // none, and must not be taken for its match. The last call has a real row but an unknown
        // state, so order-a stays filled.
        gui_test::feed_order(w, "order-x", "filled", 1, 1);
        gui_test::feed_order(w, "", "filled", 1, 1);
        gui_test::feed_order(w, "order-a", "exploded", 1, 1);
        QCOMPARE(statuses(), before);
        QCOMPARE(t->rowCount(), 5);

        // Another language shows the states it follows in its own words.
        m_env->write_catalogue("es", {{"col_status_filled", "ejecutada"},
                                      {"col_status_cancelled_part", "cancelada, %1 de %2"}});
        settings::load_language("es");
        // Loading a language does not touch the cells; retranslate() writes them again. For row 2
        // it needs the state and both amounts kept from the last update, as 1.5 and 5 reappear in
        // the new text.
        w.retranslate();
        QCOMPARE(cell(t, 0, 6), QStringLiteral("ejecutada"));
        QCOMPARE(cell(t, 2, 6), QStringLiteral("cancelada, 1.5 de 5"));
    }

    // An order key must not outlive its row. If keys were tied to bare row numbers, an update for
    // old-1 would hit whatever stands in row 0 after clearing.
    void cleared_rows_take_their_order_keys_along() {
        ui::MainWindow w;
        QTableWidget* t = gui_test::trades_table(w);
        gui_test::feed_trade(w, "1", "BC", "BUY", "Up", "M", "40¢", "$5.00", "tok", "old-1");
        gui_test::feed_trade(w, "2", "BC", "BUY", "Up", "M", "40¢", "$5.00", "tok", "old-2");
        // Cleared on the table itself, not through a command of the window, so the keys have to
        // vanish with the rows without any further call.
        t->setRowCount(0);
        gui_test::feed_trade(w, "3", "BC", "BUY", "Up", "M", "40¢", "$5.00", "tok", "new-1");
        // The old orders' rows are gone; their late updates must not land on the new row.
        gui_test::feed_order(w, "old-1", "failed", 0, 5);
        gui_test::feed_order(w, "old-2", "failed", 0, 5);
        QCOMPARE(cell(t, 0, 6), QStringLiteral("col_status_pending"));
        // The new row still follows its own order, so clearing has not broken the tracking of
        // later rows.
        gui_test::feed_order(w, "new-1", "filled", 5, 5);
        QCOMPARE(cell(t, 0, 6), QStringLiteral("col_status_filled"));
        QCOMPARE(t->rowCount(), 1);
    }

    void loading_rows_filled_in_from_the_cache() {
        ui::MainWindow w;
        QTableWidget* t = gui_test::trades_table(w);
        // The three ids differ in their last digit alone and are far too long for a 64-bit integer
        // or the precision of a double. Treating them as numbers would mix up the rows.
        const std::string a =
            "71000000000000000000000000000000000000000000000000000000000000000001";
        const std::string b =
            "71000000000000000000000000000000000000000000000000000000000000000002";
        const std::string c =
            "71000000000000000000000000000000000000000000000000000000000000000003";
        // Four starting points: a side shown as "?", an empty side, a side already known, and a
        // row without a token id.
        gui_test::feed_trade(w, "1", "BC", "AUTO-SELL", "?", "Loading...", "99¢", "$+1.00",
                             QString::fromStdString(a));
        gui_test::feed_trade(w, "2", "BC", "REDEEM WIN", "", "Loading...", "99¢", "$+1.00",
                             QString::fromStdString(b));
        gui_test::feed_trade(w, "3", "BC", "BUY", "Up", "Loading...", "50¢", "$1.00",
                             QString::fromStdString(c));
        gui_test::feed_trade(w, "4", "BC", "BUY", "?", "Loading...", "50¢", "$1.00", "");
        // A statistics update is the moment at which waiting rows are looked up. With these tokens
        // absent from the cache, it changes nothing.
        gui_test::feed_stats(w, snapshot());
        for (int r = 0; r < 4; ++r) QCOMPARE(cell(t, r, 3), QStringLiteral("Loading..."));

        // A cache entry may itself hold the placeholder title. That must not count as an answer,
        // or the row would stop waiting for the real one.
        core::token_cache().put(a, {"Loading...", "Yes"});  // still the placeholder
        gui_test::feed_stats(w, snapshot());
        QCOMPARE(cell(t, 0, 3), QStringLiteral("Loading..."));

        const std::string long_title = "Will the price of Bitcoin be above 100k on Friday?";
        core::token_cache().put(a, {long_title, "Down"});
        core::token_cache().put(b, {"Short title", "No"});
        core::token_cache().put(c, {"Other title", "Yes"});
        // Filling the cache does not alter the table by itself; the next statistics update does.
        gui_test::feed_stats(w, snapshot());
        // The market cell takes at most 35 characters. This title has 50 and ends after "above "
        // with its blank.
        QCOMPARE(cell(t, 0, 3), QString::fromStdString(long_title).left(35));
        // The "?" is replaced by the cached side, and the cell takes the colour of a direction it
        // did not have before.
        QCOMPARE(cell(t, 0, 2), QStringLiteral("Down"));
        QCOMPARE(fg(t, 0, 2), QStringLiteral("#f85149"));
        // An empty side is filled in just like a "?".
        QCOMPARE(cell(t, 1, 2), QStringLiteral("No"));
        QCOMPARE(cell(t, 2, 3), QStringLiteral("Other title"));
        QCOMPARE(cell(t, 2, 2), QStringLiteral("Up"));          // a known side stays
        QCOMPARE(cell(t, 3, 3), QStringLiteral("Loading..."));  // no token id
        // The fill-in touches market and side; the action column stays as it was fed.
        for (int r = 0; r < 3; ++r)
            QCOMPARE(cell(t, r, 1), QStringList({"AUTO-SELL", "REDEEM WIN", "BUY"})[r]);

        // A filled row never changes again.
        core::token_cache().put(b, {"Renamed", "Yes"});
        // The row no longer shows the placeholder, so it is not looked up again and the new title
        // in the cache has no effect.
        gui_test::feed_stats(w, snapshot());
        QCOMPARE(cell(t, 1, 3), QStringLiteral("Short title"));
    }
};

// As moc output for a class declared in a .cpp file, the include below has to follow the class
// definition.
ECHOLYTE_GUI_TEST_MAIN(TestRunViews)
#include "test_run_views.moc"
