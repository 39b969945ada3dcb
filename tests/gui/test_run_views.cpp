// The main window's views of a run, fed through its slots: the activity log and errors panel,
// the trades table with the market fill-in, the statistics tiles, the positions panel and the
// status bar.
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

#include "core/env.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "gui_support.hpp"
#include "ui/main_window.hpp"

using namespace echolyte;
using echolyte::gui_test::GuiTestEnv;
using echolyte::gui_test::last_line;
using echolyte::gui_test::last_text;
using echolyte::gui_test::on_modal;

namespace {

engine::StatsSnapshot snapshot() {
    engine::StatsSnapshot s;
    s.balance = -1.0;
    s.ratio = 0.01;
    s.min_bet = 100.0;
    s.uptime = "0m 1s";
    return s;
}

engine::PositionRow pos(std::string title, std::string outcome, double cost, double price,
                        double pnl) {
    return {std::move(title), std::move(outcome), cost, price, pnl, false};
}

QString cell(QTableWidget* t, int r, int c) {
    return t->item(r, c) ? t->item(r, c)->text() : "<none>";
}
QString fg(QTableWidget* t, int r, int c) {
    return t->item(r, c)->foreground().color().name();
}

}  // namespace

class TestRunViews : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestEnv> m_env;

  private Q_SLOTS:
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        core::reset_params();
        core::unset_env("TARGET_WALLET");
    }
    void cleanup() { m_env.reset(); }

    void log_lines_data() {
        QTest::addColumn<QString>("msg");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QString>("up_color");  // colour of "Up"/"Down", empty: not coloured
        QTest::addColumn<bool>("in_errors");
        QTest::newRow("plain") << "[12:00:00] Connecting to blockchain..." << false << "#8b949e"
                               << false << "" << false;
        QTest::newRow("error flag")
            << "[12:00:00] CLOB init error: x" << true << "#f85149" << false << "" << true;
        QTest::newRow("FAIL text")
            << "[12:00:00] Allowances: FAIL: x" << false << "#f85149" << false << "" << false;
        QTest::newRow("trader line")
            << "[12:00:00] Tarvik BUY Up 40c FAIL" << true << "#8b949e" << false << "" << false;
        QTest::newRow("buy") << "[12:00:00] BUY Up 40c $2.00" << false << "#c9d1d9" << true
                             << "#3fb950" << false;
        QTest::newRow("buy skip") << "[12:00:00] BUY Up 40c SKIP small" << false << "#8b949e"
                                  << false << "" << false;
        QTest::newRow("sell down") << "[12:00:00] SELL Down 37c P&L +1" << false << "#c9d1d9"
                                   << true << "#f85149" << false;
        QTest::newRow("auto-sell")
            << "[12:00:00] AUTO-SELL Up 99c" << false << "#e3b341" << true << "#3fb950" << false;
        QTest::newRow("redeem") << "[12:00:00] REDEEM WIN Up 5c" << false << "#e3b341" << false
                                << "" << false;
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
        const int err_blocks = w.err_text()->document()->characterCount();
        w.on_log(msg, error);
        QCOMPARE(last_text(w.log_text()), msg);
        for (const auto& f : last_line(w.log_text())) {
            const bool dir = f.text == "Up" || f.text == "Down";
            QCOMPARE(f.color, dir && !up_color.isEmpty() ? up_color : color);
            QCOMPARE(f.bold, bold);
        }
        QCOMPARE(w.err_text()->document()->characterCount() != err_blocks, in_errors);
        if (in_errors) {
            QCOMPARE(last_text(w.err_text()), msg);
            QCOMPARE(last_line(w.err_text()).size(), std::size_t{1});
            QCOMPARE(last_line(w.err_text()).front().color, QStringLiteral("#f85149"));
        }
    }

    void log_stamp_escaping_and_direction_words() {
        ui::MainWindow w;
        w.on_log("Connecting to blockchain...", false);
        QVERIFY(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] Connecting to blockchain\\.\\.\\.$")
                    .match(last_text(w.log_text()))
                    .hasMatch());
        w.on_log("[01:02:03] a <b>&amp; c</b> > d", false);
        QCOMPARE(last_text(w.log_text()), QStringLiteral("[01:02:03] a <b>&amp; c</b> > d"));
        w.on_log("[01:02:03]  BUY two blanks kept", false);
        QCOMPARE(last_text(w.log_text()), QStringLiteral("[01:02:03]  BUY two blanks kept"));
        // Only a whole "Up"/"Down" before a price in cents is coloured.
        for (const char* m : {"[01:02:03] BUY Upper 40c", "[01:02:03] BUY Up 40",
                              "[01:02:03] BUY Up 40cents", "[01:02:03] BUY xUp 40c"}) {
            w.on_log(m, false);
            for (const auto& f : last_line(w.log_text()))
                QCOMPARE(f.color, QStringLiteral("#c9d1d9"));
        }
        w.on_log("[01:02:03] SELL Up 1c, Down  22c", false);
        std::vector<QString> coloured;
        for (const auto& f : last_line(w.log_text()))
            if (f.color != "#c9d1d9") coloured.push_back(f.text + f.color);
        QCOMPARE(coloured, (std::vector<QString>{"Up#3fb950", "Down#f85149"}));
    }

    void the_log_follows_its_end_unless_scrolled_up() {
        ui::MainWindow w;
        w.resize(1400, 900);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QScrollBar* bar = w.log_text()->verticalScrollBar();
        auto add = [&](int n) {
            for (int i = 0; i < n; ++i)
                w.on_log(QStringLiteral("[01:02:03] line %1").arg(i), false);
            QCoreApplication::processEvents();
        };
        add(200);
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // A smaller window (the splitter's share shrinks, the range grows): still at the end.
        w.resize(1000, 700);
        QCoreApplication::processEvents();
        add(1);
        QCOMPARE(bar->value(), bar->maximum());
        w.resize(1400, 900);
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), bar->maximum());
        // Scrolled up by the user: new lines and a resize leave the view where it is.
        bar->setValue(10);
        add(20);
        w.resize(1200, 800);
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), 10);
        // Back at the end: following again.
        bar->setValue(bar->maximum());
        add(20);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void money_figures_widen_their_column_instead_of_being_cut() {
        ui::MainWindow w;
        QTableWidget* t = w.trades_table();
        auto fits = [](QTableWidget* table, int r, int c) {
            const QTableWidgetItem* item = table->item(r, c);
            return table->columnWidth(c) >
                   QFontMetrics(item->font()).horizontalAdvance(item->text());
        };
        const int before = t->columnWidth(5);
        w.on_trade("12:00:00", "BC", "BUY", "Yes", "Market", "50¢", "$123456.78 (fee $12.3456)",
                   "1");
        QVERIFY(t->columnWidth(5) > before);
        QVERIFY(fits(t, 0, 5));
        const int wide = t->columnWidth(5);
        w.on_trade("12:00:01", "BC", "BUY", "Yes", "Market", "50¢", "$1.00", "1");
        QCOMPARE(t->columnWidth(5), wide);  // a short figure changes nothing
        // A followed order's longer state text widens the status column too.
        w.on_trade("12:00:02", "BC", "BUY", "Yes", "Market", "50¢", "$1.00", "1", "order-w");
        w.on_order_update("order-w", "cancelled", 123456.5, 987654.25);
        QVERIFY(fits(t, 2, 6));
        // The user may widen the columns beside the market's.
        QCOMPARE(t->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);

        QTableWidget* p = w.pos_table();
        w.on_positions({pos("M", "Yes", 10, 0.5, 123456.78), pos("N", "No", 10, 0.5, 98765.43)});
        QVERIFY(fits(p, 0, 2));
        QVERIFY(fits(p, 2, 2));  // the bold total
    }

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
        QTest::newRow("auto-sell") << "AUTO-SELL"
                                   << ""
                                   << "#e3b341"
                                   << "#8b949e";
        QTest::newRow("redeem win") << "REDEEM WIN"
                                    << ""
                                    << "#e3b341"
                                    << "#8b949e";
        QTest::newRow("redeem loss") << "REDEEM LOSS"
                                     << "?"
                                     << "#e3b341"
                                     << "#8b949e";
        QTest::newRow("skip") << "SKIP"
                              << "Yes"
                              << "#8b949e"
                              << "#8b949e";
        QTest::newRow("no word") << " "
                                 << "up"
                                 << "#e6edf3"
                                 << "#8b949e";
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
        QTableWidget* t = w.trades_table();
        w.on_trade("12:34:56", "BC", action, side, "Will it rain?", "45¢", "$2.25", "987654321");
        QCOMPARE(t->rowCount(), 1);
        const QStringList expected{"12:34:56", action, side, "Will it rain?", "45¢", "$2.25", ""};
        for (int c = 0; c < 7; ++c) QCOMPARE(cell(t, 0, c), expected[c]);  // no order to follow
        QCOMPARE(fg(t, 0, 1), action_color);
        QCOMPARE(fg(t, 0, 2), side_color);
        QCOMPARE(t->item(0, 3)->data(Qt::UserRole).toString(), QStringLiteral("987654321"));
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        const int centre = Qt::AlignCenter;
        const int aligns[7] = {left, centre, centre, left, centre, centre, centre};
        for (int c = 0; c < 7; ++c) QCOMPARE(t->item(0, c)->textAlignment(), aligns[c]);
        QCOMPARE(t->rowHeight(0), 28);
    }

    void followed_orders_update_their_rows_in_place() {
        m_env->write_catalogue("en", {{"col_status_pending", "pending"},
                                      {"col_status_resting", "resting"},
                                      {"col_status_partly", "filled %1 of %2"},
                                      {"col_status_filled", "filled"},
                                      {"col_status_cancelled", "canceled"},
                                      {"col_status_cancelled_part", "canceled, %1 of %2 filled"},
                                      {"col_status_failed", "failed"}});
        settings::load_language("en");
        ui::MainWindow w;
        QTableWidget* t = w.trades_table();
        w.on_trade("1", "BC", "BUY", "Up", "M", "40¢", "$5.00", "tok", "order-a");
        w.on_trade("2", "BC", "SELL", "Up", "M", "45¢", "$2.00", "tok");  // not followed
        for (const char* key : {"order-b", "order-c", "order-d"})
            w.on_trade("3", "BC", "BUY", "Down", "M", "40¢", "$2.00", "tok", key);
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
            w.on_order_update(st.key, st.state, st.filled, st.size);
            QCOMPARE(cell(t, st.row, 6), QString::fromUtf8(st.text));
            QCOMPARE(fg(t, st.row, 6), QString::fromUtf8(st.color));
        }
        QCOMPARE(t->rowCount(), 5);
        QCOMPARE(cell(t, 1, 6), QString());

        // An order without a row, an empty key and a state word not known change nothing.
        auto statuses = [t] {
            QStringList out;
            for (int r = 0; r < t->rowCount(); ++r) out << cell(t, r, 6) + fg(t, r, 6);
            return out;
        };
        const QStringList before = statuses();
        w.on_order_update("order-x", "filled", 1, 1);
        w.on_order_update("", "filled", 1, 1);
        w.on_order_update("order-a", "exploded", 1, 1);
        QCOMPARE(statuses(), before);
        QCOMPARE(t->rowCount(), 5);

        // Another language shows the states it follows in its own words.
        m_env->write_catalogue("es", {{"col_status_filled", "ejecutada"},
                                      {"col_status_cancelled_part", "cancelada, %1 de %2"}});
        settings::load_language("es");
        w.retranslate();
        QCOMPARE(cell(t, 0, 6), QStringLiteral("ejecutada"));
        QCOMPARE(cell(t, 2, 6), QStringLiteral("cancelada, 1.5 de 5"));
    }

    void cleared_rows_take_their_order_keys_along() {
        ui::MainWindow w;
        QTableWidget* t = w.trades_table();
        w.on_trade("1", "BC", "BUY", "Up", "M", "40¢", "$5.00", "tok", "old-1");
        w.on_trade("2", "BC", "BUY", "Up", "M", "40¢", "$5.00", "tok", "old-2");
        t->setRowCount(0);
        w.on_trade("3", "BC", "BUY", "Up", "M", "40¢", "$5.00", "tok", "new-1");
        // The old orders' rows are gone; their late updates must not land on the new row.
        w.on_order_update("old-1", "failed", 0, 5);
        w.on_order_update("old-2", "failed", 0, 5);
        QCOMPARE(cell(t, 0, 6), QStringLiteral("col_status_pending"));
        w.on_order_update("new-1", "filled", 5, 5);
        QCOMPARE(cell(t, 0, 6), QStringLiteral("col_status_filled"));
        QCOMPARE(t->rowCount(), 1);
    }

    void loading_rows_filled_in_from_the_cache() {
        ui::MainWindow w;
        QTableWidget* t = w.trades_table();
        const std::string a =
            "71000000000000000000000000000000000000000000000000000000000000000001";
        const std::string b =
            "71000000000000000000000000000000000000000000000000000000000000000002";
        const std::string c =
            "71000000000000000000000000000000000000000000000000000000000000000003";
        w.on_trade("1", "BC", "AUTO-SELL", "?", "Loading...", "99¢", "$+1.00",
                   QString::fromStdString(a));
        w.on_trade("2", "BC", "REDEEM WIN", "", "Loading...", "99¢", "$+1.00",
                   QString::fromStdString(b));
        w.on_trade("3", "BC", "BUY", "Up", "Loading...", "50¢", "$1.00", QString::fromStdString(c));
        w.on_trade("4", "BC", "BUY", "?", "Loading...", "50¢", "$1.00", "");
        w.on_stats(snapshot());
        for (int r = 0; r < 4; ++r) QCOMPARE(cell(t, r, 3), QStringLiteral("Loading..."));

        core::token_cache().put(a, {"Loading...", "Yes"});  // still the placeholder
        w.on_stats(snapshot());
        QCOMPARE(cell(t, 0, 3), QStringLiteral("Loading..."));

        const std::string long_title = "Will the price of Bitcoin be above 100k on Friday?";
        core::token_cache().put(a, {long_title, "Down"});
        core::token_cache().put(b, {"Short title", "No"});
        core::token_cache().put(c, {"Other title", "Yes"});
        w.on_stats(snapshot());
        QCOMPARE(cell(t, 0, 3), QString::fromStdString(long_title).left(35));
        QCOMPARE(cell(t, 0, 2), QStringLiteral("Down"));
        QCOMPARE(fg(t, 0, 2), QStringLiteral("#f85149"));
        QCOMPARE(cell(t, 1, 2), QStringLiteral("No"));
        QCOMPARE(cell(t, 2, 3), QStringLiteral("Other title"));
        QCOMPARE(cell(t, 2, 2), QStringLiteral("Up"));          // a known side stays
        QCOMPARE(cell(t, 3, 3), QStringLiteral("Loading..."));  // no token id
        for (int r = 0; r < 3; ++r)
            QCOMPARE(cell(t, r, 1), QStringList({"AUTO-SELL", "REDEEM WIN", "BUY"})[r]);

        // A filled row never changes again.
        core::token_cache().put(b, {"Renamed", "Yes"});
        w.on_stats(snapshot());
        QCOMPARE(cell(t, 1, 3), QStringLiteral("Short title"));
    }

    void statistics_tiles_data() {
        QTest::addColumn<double>("balance");
        QTest::addColumn<double>("h_spent");
        QTest::addColumn<double>("h_limit");
        QTest::addColumn<double>("pnl");
        QTest::addColumn<QString>("bal_text");
        QTest::addColumn<QString>("hourly_text");
        QTest::addColumn<QString>("pnl_text");
        QTest::addColumn<QString>("pnl_name");
        QTest::newRow("no balance") << -1.0 << 0.0 << 0.0 << 1.5 << "—"
                                    << "20%"
                                    << "$+1.500"
                                    << "pnl-pos";
        QTest::newRow("zero balance") << 0.0 << 0.0 << 0.0 << -0.25 << "$0.00"
                                      << "20%"
                                      << "$-0.250"
                                      << "pnl-neg";
        QTest::newRow("hourly share") << 12.5 << 3.456 << 28.0 << -0.0004 << "$12.50"
                                      << "12% ($3.46/$28.00)"
                                      << "$-0.000"
                                      << "pnl-neg";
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
        w.on_stats(s);
        QCOMPARE(w.bal_lbl()->text(), bal_text);
        QCOMPARE(w.hourly_lbl()->text(), hourly_text);
        QCOMPARE(w.pnl_lbl()->text(), pnl_text);
        QCOMPARE(w.pnl_lbl()->objectName(), pnl_name);
        QVERIFY(w.pnl_lbl()->styleSheet().isEmpty());
        QCOMPARE(w.pnl_lbl()->font().pixelSize(), 14);
        QCOMPARE(w.pnl_lbl()->palette().color(QPalette::WindowText).name(),
                 pnl_name == "pnl-pos" ? QStringLiteral("#3fb950") : QStringLiteral("#f85149"));
        QCOMPARE(w.ratio_lbl()->text(), QStringLiteral("1.5%"));
        QCOMPARE(w.minbet_lbl()->text(), QStringLiteral("$250"));
        QCOMPARE(w.copied_lbl()->text(), QStringLiteral("5 / 7"));  // copies (filled) / placed
        QCOMPARE(w.vol_lbl()->text(), QStringLiteral("$3.14"));
        QCOMPARE(w.srcbc_lbl()->text(), QStringLiteral("42"));
        QCOMPARE(w.uptime_lbl()->text(), QStringLiteral("0m 0s"));  // the window's own clock
    }

    void pnl_colour_follows_every_sign_change() {
        ui::MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (double pnl : {-1.0, 2.0, -3.0, -4.0, 0.0}) {
            engine::StatsSnapshot s = snapshot();
            s.pnl = pnl;
            w.on_stats(s);
            QCOMPARE(w.pnl_lbl()->palette().color(QPalette::WindowText).name(),
                     pnl >= 0 ? QStringLiteral("#3fb950") : QStringLiteral("#f85149"));
        }
    }

    void connection_label_and_status_bar_ping() {
        ui::MainWindow w;
        engine::StatsSnapshot s = snapshot();
        s.bc_on = true;
        s.ping_ms = 0;
        w.on_stats(s);
        QCOMPARE(w.conn_lbl()->text(), QStringLiteral("connected"));
        QCOMPARE(w.conn_lbl()->objectName(), QStringLiteral("connected"));
        QCOMPARE(w.conn_lbl()->styleSheet(),
                 QStringLiteral("color:#3fb950; font-size:11px; padding:2px 4px;"));
        QVERIFY(!w.status_bar()->currentMessage().contains("Ping"));
        s.ping_ms = 41.5;
        w.on_stats(s);
        QCOMPARE(w.conn_lbl()->text(), QStringLiteral("connected  42ms"));
        QVERIFY(w.status_bar()->currentMessage().endsWith("Mode: DRY-RUN  Ping: 42ms"));
        s.bc_on = false;
        s.ping_ms = 50.5;
        w.on_stats(s);
        QCOMPARE(w.conn_lbl()->text(), QStringLiteral("disconnected"));
        QCOMPARE(w.conn_lbl()->objectName(), QStringLiteral("disconnected"));
        QCOMPARE(w.conn_lbl()->styleSheet(),
                 QStringLiteral("color:#f85149; font-size:11px; padding:2px 4px;"));
        QVERIFY(w.status_bar()->currentMessage().endsWith("Ping: 50ms"));
    }

    void live_run_labels_and_the_user_channel_badge() {
        ui::MainWindow w;
        QLabel* badge = w.orders_lbl();
        engine::StatsSnapshot s = snapshot();
        s.copied = 3;
        s.placed = 3;
        s.user_channel = true;  // a late snapshot of a live run
        s.user_on = true;
        w.on_stats(s);
        QCOMPARE(w.pnl_title_lbl()->text(), QStringLiteral("stat_pnl"));
        QCOMPARE(w.copied_lbl()->text(), QStringLiteral("3 / 3"));
        QVERIFY(badge->isHidden());  // a dry-run places no orders

        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        w.btn_live()->click();
        QVERIFY(w.live_mode());
        QCOMPARE(w.pnl_title_lbl()->text(), QStringLiteral("stat_equity"));
        QVERIFY(!badge->isHidden());
        QCOMPARE(badge->text(), QStringLiteral("stat_orders_offline"));

        s.copied = 1;
        s.placed = 4;
        w.on_stats(s);
        QCOMPARE(w.copied_lbl()->text(), QStringLiteral("1 / 4"));
        QCOMPARE(badge->text(), QStringLiteral("stat_orders_live"));
        QCOMPARE(badge->objectName(), QStringLiteral("connected"));
        QVERIFY(badge->styleSheet().contains("#3fb950"));
        s.user_on = false;
        w.on_stats(s);
        QCOMPARE(badge->text(), QStringLiteral("stat_orders_offline"));
        QVERIFY(badge->styleSheet().contains("#f85149"));
        w.retranslate();
        QCOMPARE(w.pnl_title_lbl()->text(), QStringLiteral("stat_equity"));

        w.btn_live()->click();  // back to dry-run
        QVERIFY(!w.live_mode());
        QCOMPARE(w.pnl_title_lbl()->text(), QStringLiteral("stat_pnl"));
        QVERIFY(badge->isHidden());
        s.user_on = true;
        w.on_stats(s);  // the stopped live run's last word
        QVERIFY(badge->isHidden());
    }

    void status_bar_region_and_a_blocked_live_start() {
        core::export_env("TARGET_WALLET", "0xAbCdEf0123456789abcdef0123456789ABCDEF01");
        ui::MainWindow w;
        engine::StatsSnapshot s = snapshot();
        w.on_stats(s);  // no live start has checked the region yet
        QVERIFY(!w.status_bar()->currentMessage().contains("region"));
        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        w.btn_live()->click();
        QVERIFY(w.live_mode());
        s.live = true;
        s.region = "close_only";
        s.region_country = "PL";
        w.on_stats(s);
        QVERIFY(w.live_mode());
        QCOMPARE(w.status_bar()->currentMessage(),
                 QStringLiteral("  Echolyte  |  Copying: 0xAbCdEf01...CDEF01  |  Mode: LIVE  |  "
                                "stat_region_close_only (PL)"));
        // The exchange blocks the region: the run went on as a dry run, and so does the window.
        s.live = false;
        s.region = "blocked";
        s.region_country = "US";
        w.on_stats(s);
        QVERIFY(!w.live_mode());
        QCOMPARE(w.status_bar()->currentMessage(),
                 QStringLiteral("  Echolyte  |  Copying: 0xAbCdEf01...CDEF01  |  Mode: DRY-RUN  |  "
                                "stat_region_blocked (US)"));
        QVERIFY(w.orders_lbl()->isHidden());
    }

    void status_bar_wallet_forms() {
        {
            core::export_env("TARGET_WALLET", "0xAbCdEf0123456789abcdef0123456789ABCDEF01");
            ui::MainWindow w;
            QCOMPARE(
                w.status_bar()->currentMessage(),
                QStringLiteral("  Echolyte  |  Copying: 0xAbCdEf01...CDEF01  |  Mode: DRY-RUN"));
        }
        {
            core::export_env("TARGET_WALLET", "\"0123456789abcd\"");  // 16 characters, quotes kept
            ui::MainWindow w;
            QCOMPARE(
                w.status_bar()->currentMessage(),
                QStringLiteral("  Echolyte  |  Copying: \"0123456789abcd\"  |  Mode: DRY-RUN"));
        }
        {
            // No setting: the trader the current run copies.
            core::unset_env("TARGET_WALLET");
            ui::MainWindow w([](bool, core::RunRef run) {
                run->set_target({"0x1111111111222222222233333333334444444444", ""});
                return std::unique_ptr<ui::WorkerHandle>();
            });
            QCOMPARE(
                w.status_bar()->currentMessage(),
                QStringLiteral("  Echolyte  |  Copying: 0x11111111...444444  |  Mode: DRY-RUN"));
        }
    }

    void positions_order_cells_and_totals() {
        ui::MainWindow w;
        QTableWidget* t = w.pos_table();
        w.on_positions({pos("Half market", "Yes", 10.0, 0.5, -1.0), pos("", "?", 4.0, 0.0, 0.0),
                        pos("A market title longer than eighteen", "Up", 6.0, 0.4, 2.0),
                        pos("Cents", "No", 1.0, 0.125, 0.0)});
        QCOMPARE(t->rowCount(), 5);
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
        QCOMPARE(cell(t, 4, 2), QStringLiteral("$+1.00"));
        QCOMPARE(fg(t, 4, 0), QStringLiteral("#8b949e"));
        QCOMPARE(fg(t, 4, 1), QStringLiteral("#c9d1d9"));
        QCOMPARE(fg(t, 4, 2), QStringLiteral("#3fb950"));
        for (int c = 0; c < 3; ++c) {
            QVERIFY(t->item(4, c)->font().bold());
            QCOMPARE(t->item(1, c)->textAlignment(), int(Qt::AlignCenter));
        }
        for (int r = 0; r < 5; ++r) QCOMPARE(t->rowHeight(r), 28);
        QVERIFY(w.unrealized_lbl()->text().contains("color:#3fb950"));
        QVERIFY(w.unrealized_lbl()->text().contains("col_unrealized: $+1.00"));

        // A cut title's cell carries the whole title.
        QCOMPARE(t->item(0, 0)->toolTip(),
                 QStringLiteral("Up A market title longer than eighteen"));

        // Equal keys keep their order; a selection does not survive the next update.
        t->selectRow(0);
        w.on_positions({pos("First", "A", 1, 0.5, 0), pos("Second", "B", 1, 0.5, 0),
                        pos("Third", "C", 1, 0.2, -3)});
        QCOMPARE(cell(t, 0, 0), QStringLiteral("A First"));
        QCOMPARE(cell(t, 1, 0), QStringLiteral("B Second"));
        QCOMPARE(cell(t, 3, 2), QStringLiteral("$-3.00"));
        QCOMPARE(fg(t, 3, 2), QStringLiteral("#f85149"));
        QVERIFY(t->selectedItems().isEmpty());
        QVERIFY(w.unrealized_lbl()->text().contains("color:#f85149"));

        // Shares bought by hand are set apart from the copies'.
        auto manual = pos("By hand", "Yes", 2, 0.5, 0.1);
        manual.manual = true;
        w.on_positions({pos("Copied", "No", 2, 0.5, 0.1), manual});
        QVERIFY(!t->item(0, 0)->font().italic());
        QVERIFY(t->item(1, 0)->font().italic());
        QCOMPARE(fg(t, 1, 0), QStringLiteral("#8b949e"));
        QVERIFY(t->item(1, 0)->toolTip().endsWith(QStringLiteral("panel_pos_manual")));
        QVERIFY(!t->item(0, 0)->toolTip().contains(QStringLiteral("panel_pos_manual")));

        w.on_positions({});
        QCOMPARE(t->rowCount(), 0);
        QVERIFY(w.unrealized_lbl()->text().contains("color:#3fb950"));
        QVERIFY(w.unrealized_lbl()->text().contains("col_unrealized: $+0.00"));
    }

    void position_price_cents_data() {
        QTest::addColumn<double>("price");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.29") << 0.29 << "29¢";
        QTest::newRow("0.575") << 0.575 << "57¢";
        QTest::newRow("0.995") << 0.995 << "100¢";
        QTest::newRow("0.125") << 0.125 << "12¢";
        QTest::newRow("0.135") << 0.135 << "14¢";
    }
    void position_price_cents() {
        QFETCH(double, price);
        QFETCH(QString, text);
        ui::MainWindow w;
        w.on_positions({pos("T", "Yes", 1, price, 0)});
        QCOMPARE(cell(w.pos_table(), 0, 1), text);
    }
};

ECHOLYTE_GUI_TEST_MAIN(TestRunViews)
#include "test_run_views.moc"
