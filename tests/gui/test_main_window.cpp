// The main window without an engine: layout, texts, theme, the toolbar and its dialogs, the
// live switch, the uptime clock and new settings.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/state.hpp"
#include "gui_support.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_window.hpp"
#include "ui/window_layout.hpp"

using namespace echolyte;
using echolyte::gui_test::GuiTestEnv;
using echolyte::gui_test::last_line;
using echolyte::gui_test::last_text;
using echolyte::gui_test::on_modal;

namespace {

// Checks the main window by reading its widgets through the gui_test helpers and by clicking its
// real buttons while on_modal answers the dialogs. No desk factory is passed, so clicks change the
// mode, the parameters and the log without any trading behind them. Each test builds its own
// window after init has reset the parameters, environment, clock and locale, so starting values
// are known. Texts come from catalogues that a test writes; where an entry is missing the key
// itself is shown, and many checks rely on that. The uptime test moves time by hand through
// g_mono.
double g_mono = 1000.0;
// A plain function reading a global, because set_mono_clock is handed a function address; a test
// moves time by writing g_mono.
double fake_mono() {
    return g_mono;
}

}  // namespace

// QtTest runs init and cleanup around each test. The slot ending in _data is not a test of its
// own: it supplies the rows for the slot of the same name without that ending.
class TestMainWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestEnv> m_env;

  private Q_SLOTS:
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        core::reset_params();
        // These two would otherwise carry over from the surrounding environment; the status bar
        // test counts on an empty target.
        core::unset_env("BET_RATIO");
        core::unset_env("TARGET_WALLET");
        core::set_mono_clock(nullptr);
        // Some tests make German the default locale and do not put it back, so it is set again
        // before each test.
        QLocale::setDefault(QLocale::c());
    }
    void cleanup() {
        // Without this the next test could go on reading the frozen time of fake_mono.
        core::set_mono_clock(nullptr);
        m_env.reset();
    }

    void window_title_sizes_and_icon() {
        ui::MainWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Echolyte  v1.0"));
        QCOMPARE(w.minimumSize(), QSize(1100, 680));
        QCOMPARE(w.size(), QSize(1280, 760));
        QVERIFY(!w.windowIcon().isNull());
        // Without the icon file the icon is drawn: the green hexagon with its corner at the top.
        const QImage icon = w.windowIcon().pixmap(64, 64).toImage();
        // In the 64 by 64 picture, (32, 5) lies just inside the top corner. The pixel above it at
        // the edge and the one at the middle of the left side are transparent, which shows the
        // margin around the shape.
        QCOMPARE(icon.pixelColor(32, 5).name(), QStringLiteral("#238636"));
        QCOMPARE(icon.pixelColor(32, 0).alpha(), 0);
        QCOMPARE(icon.pixelColor(1, 32).alpha(), 0);
    }

    void keys_shown_without_catalogue() {
        ui::MainWindow w;
        // The window shortens toolbar labels to their last word when it is built, but a key has no
        // spaces and so comes through whole.
        QCOMPARE(gui_test::btn_live(w)->text(), QStringLiteral("btn_live_enable"));
        QCOMPARE(gui_test::btn_ratio(w)->text(), QStringLiteral("btn_ratio"));
        QCOMPARE(gui_test::btn_minbet(w)->text(), QStringLiteral("btn_minbet"));
        QCOMPARE(gui_test::btn_hourly(w)->text(), QStringLiteral("btn_hourly"));
        QCOMPARE(gui_test::btn_settings(w)->text(), QStringLiteral("btn_settings"));
        QCOMPARE(gui_test::mode_lbl(w)->text(), QStringLiteral("mode_dryrun"));
        QCOMPARE(gui_test::conn_lbl(w)->text(), QStringLiteral("connecting"));
        QCOMPARE(gui_test::pnl_title_lbl(w)->text(), QStringLiteral("stat_pnl"));
        QCOMPARE(gui_test::stats_box(w)->title(), QStringLiteral("panel_statistics"));
        QCOMPARE(gui_test::err_box(w)->title(), QStringLiteral("panel_errors"));
        // This label joins a translated title and an amount, so only its first part is a key.
        QCOMPARE(gui_test::unrealized_lbl(w)->text(), QStringLiteral("col_unrealized: $0.00"));
        QCOMPARE(gui_test::trades_table(w)->horizontalHeaderItem(3)->text(),
                 QStringLiteral("col_market"));
        QCOMPARE(gui_test::trades_table(w)->horizontalHeaderItem(6)->text(),
                 QStringLiteral("col_status"));
        QCOMPARE(gui_test::pos_table(w)->horizontalHeaderItem(2)->text(),
                 QStringLiteral("col_pnl"));
    }

    void last_word_labels_then_whole_labels_after_retranslation() {
        // The odd spacing is deliberate: "Min  Bet " must still give "Bet", so the double space
        // and the trailing one must not count as words.
        m_env->write_catalogue("en", {{"btn_ratio", "Copy Ratio"},
                                      {"btn_minbet", "Min  Bet "},
                                      {"btn_hourly", "   "},
                                      {"stat_ratio", "Ratio"},
                                      {"panel_trades", "Trades"}});
        settings::load_language("en");
        ui::MainWindow w;
        QCOMPARE(gui_test::btn_ratio(w)->text(), QStringLiteral("Ratio"));
        QCOMPARE(gui_test::btn_minbet(w)->text(), QStringLiteral("Bet"));
        QCOMPARE(gui_test::btn_hourly(w)->text(), QStringLiteral("   "));  // no word: shown whole

        m_env->write_catalogue("es", {{"btn_ratio", "Ratio de copia"},
                                      {"btn_minbet", "Apuesta mínima"},
                                      {"btn_hourly", "Límite por hora"},
                                      {"btn_settings", "Ajustes"},
                                      {"mode_dryrun", "SIMULACIÓN"},
                                      {"panel_trades", "Operaciones"},
                                      {"col_side", "Lado"},
                                      {"col_pnl", "G/P"},
                                      {"stat_pnl", "Ganancia"},
                                      {"stat_ratio", "Ratio"},
                                      {"stat_uptime", "Tiempo"}});
        settings::load_language("es");
        // Loading a language does not change the labels of an open window; retranslate() has to be
        // called after it. It sets the toolbar texts whole, where construction took the last word.
        w.retranslate();
        QCOMPARE(gui_test::btn_ratio(w)->text(), QStringLiteral("Ratio de copia"));
        QCOMPARE(gui_test::btn_minbet(w)->text(), QStringLiteral("Apuesta mínima"));
        QCOMPARE(gui_test::btn_hourly(w)->text(), QStringLiteral("Límite por hora"));
        QCOMPARE(gui_test::btn_settings(w)->text(), QStringLiteral("Ajustes"));
        QCOMPARE(gui_test::mode_lbl(w)->text(), QStringLiteral("SIMULACIÓN"));
        // Neither catalogue has this key, so it stays visible as it is after the change of
        // language.
        QCOMPARE(gui_test::btn_live(w)->text(), QStringLiteral("btn_live_enable"));
        QCOMPARE(gui_test::trades_box(w)->title(), QStringLiteral("Operaciones"));
        QCOMPARE(gui_test::trades_table(w)->horizontalHeaderItem(2)->text(),
                 QStringLiteral("Lado"));
        QCOMPARE(gui_test::pos_table(w)->horizontalHeaderItem(2)->text(), QStringLiteral("G/P"));
        QCOMPARE(gui_test::pnl_title_lbl(w)->text(), QStringLiteral("Ganancia"));
        QCOMPARE(gui_test::stat_labels(w).at("stat_uptime")->text(), QStringLiteral("Tiempo"));
        QCOMPARE(gui_test::stat_labels(w).at("stat_copied")->text(), QStringLiteral("stat_copied"));
        // Not touched by retranslation: they follow the next update.
        QCOMPARE(gui_test::conn_lbl(w)->text(), QStringLiteral("connecting"));
    }

    void every_toolbar_button_and_tile_says_what_it_is() {
        ui::MainWindow w;
        const std::vector<std::pair<QPushButton*, QString>> buttons{
            {gui_test::btn_live(w), "tip_live"},         {gui_test::btn_ratio(w), "tip_ratio"},
            {gui_test::btn_minbet(w), "tip_minbet"},     {gui_test::btn_hourly(w), "tip_hourly"},
            {gui_test::btn_settings(w), "tip_settings"}, {gui_test::btn_export(w), "tip_export"}};
        // No catalogue is loaded with these entries, so each tooltip is its own key and a mixed-up
        // button would show.
        for (const auto& [button, key] : buttons) QCOMPARE(button->toolTip(), key);
        QCOMPARE(gui_test::stat_labels(w).size(), std::size_t{8});
        // The tooltip sits on the tile around the label, so it also covers the value. Its key is
        // built from the label's: "stat_volume" gives "tip_stat_volume".
        for (const auto& [key, label] : gui_test::stat_labels(w))
            QCOMPARE(label->parentWidget()->toolTip(), QStringLiteral("tip_") + key);
        // The profit card is not among the eight stat labels and needs a check of its own.
        QCOMPARE(gui_test::pnl_title_lbl(w)->parentWidget()->toolTip(),
                 QStringLiteral("tip_stat_pnl"));
        // In the language chosen later too.
        m_env->write_catalogue("es", {{"tip_ratio", "La parte que se compra"},
                                      {"tip_stat_volume", "Todo lo comprado"}});
        settings::load_language("es");
        w.retranslate();
        QCOMPARE(gui_test::btn_ratio(w)->toolTip(), QStringLiteral("La parte que se compra"));
        QCOMPARE(gui_test::stat_labels(w).at("stat_volume")->parentWidget()->toolTip(),
                 QStringLiteral("Todo lo comprado"));
        // The loaded language does not belong to the window, so it is switched back once the
        // checks are done.
        settings::load_language("en");
    }

    void initial_tiles_follow_the_parameters() {
        // The parameters are set before the window is built, because these tiles take their first
        // values during construction: 0.015 is shown as 1.5%.
        core::set_bet_ratio(0.015);
        core::set_min_orig_bet(250);
        ui::MainWindow w;
        QCOMPARE(gui_test::ratio_lbl(w)->text(), QStringLiteral("1.5%"));
        QCOMPARE(gui_test::minbet_lbl(w)->text(), QStringLiteral("$250"));
        QCOMPARE(gui_test::copied_lbl(w)->text(), QStringLiteral("0 / 0"));
        QCOMPARE(gui_test::hourly_lbl(w)->text(), QStringLiteral("0%"));
        // A balance that is not known yet shows as a dash, which keeps it apart from a real
        // balance of zero.
        QCOMPARE(gui_test::bal_lbl(w)->text(), QStringLiteral("—"));
        QCOMPARE(gui_test::vol_lbl(w)->text(), QStringLiteral("$0.00"));
        QCOMPARE(gui_test::uptime_lbl(w)->text(), QStringLiteral("0m 0s"));
        QCOMPARE(gui_test::srcbc_lbl(w)->text(), QStringLiteral("0"));
        // Zero carries a plus sign and takes the name used for gains, so a fresh window does not
        // look like a loss.
        QCOMPARE(gui_test::pnl_lbl(w)->text(), QStringLiteral("$+0.000"));
        QCOMPARE(gui_test::pnl_lbl(w)->objectName(), QStringLiteral("pnl-pos"));
        QCOMPARE(gui_test::conn_lbl(w)->objectName(), QStringLiteral("disconnected"));
        std::vector<QString> keys;
        for (const auto& [k, label] : gui_test::stat_labels(w)) {
            keys.push_back(k);
            QCOMPARE(label->objectName(), QStringLiteral("stat-label"));
        }
        QCOMPARE(keys.size(), std::size_t{8});
        QVERIFY(gui_test::stat_labels(w).count("stat_pnl") == 0);
        // The style sheet picks its rules by object name, so a wrong name here would lose the look
        // without any other sign.
        for (QLabel* v : {gui_test::ratio_lbl(w), gui_test::copied_lbl(w), gui_test::minbet_lbl(w),
                          gui_test::hourly_lbl(w), gui_test::bal_lbl(w), gui_test::vol_lbl(w),
                          gui_test::uptime_lbl(w), gui_test::srcbc_lbl(w)})
            QCOMPARE(v->objectName(), QStringLiteral("stat-value"));
    }

    void tables_and_splitters() {
        ui::MainWindow w;
        QTableWidget* t = gui_test::trades_table(w);
        QCOMPARE(t->columnCount(), 7);
        QCOMPARE(t->columnWidth(0), 75);
        QCOMPARE(t->columnWidth(1), 100);
        QCOMPARE(t->columnWidth(2), 65);
        QCOMPARE(t->columnWidth(4), 60);
        QCOMPARE(t->columnWidth(5), 85);
        QCOMPARE(t->columnWidth(6), 150);
        // The market column takes whatever width is left, which is why it is missing from the
        // fixed widths above.
        QCOMPARE(t->horizontalHeader()->sectionResizeMode(3), QHeaderView::Stretch);
        QVERIFY(t->alternatingRowColors());
        QVERIFY(!t->verticalHeader()->isVisible());
        QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
        QTableWidget* p = gui_test::pos_table(w);
        QCOMPARE(p->columnCount(), 3);
        QCOMPARE(p->columnWidth(1), 55);
        QCOMPARE(p->columnWidth(2), 70);
        QVERIFY(!p->alternatingRowColors());

        auto* hsplit = gui_test::columns_splitter(w);
        QVERIFY(hsplit);
        QCOMPARE(hsplit->orientation(), Qt::Horizontal);
        QVERIFY(!hsplit->childrenCollapsible());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The sizes are read only after the window is exposed, since a splitter has no settled
        // layout before that.
        const QList<int> before = hsplit->sizes();
        w.resize(1600, 760);
        // The new layout may arrive through the event loop, so the check is repeated until the
        // sizes change.
        QTRY_VERIFY(hsplit->sizes() != before);
        const QList<int> after = hsplit->sizes();
        // The outer columns keep their widths and the middle one takes all the extra room.
        QCOMPARE(after[0], before[0]);
        QCOMPARE(after[2], before[2]);
        QVERIFY(after[1] > before[1]);
        // Dragging cannot squeeze the side columns below their minimums.
        hsplit->setSizes({0, 2000, 0});
        // Zero was asked for on both sides, yet the splitter has to respect the minimum widths of
        // the columns it holds.
        QVERIFY(hsplit->sizes()[0] >= 180);
        QVERIFY(hsplit->sizes()[2] >= 220);
    }

    void the_window_opens_as_it_was_left() {
        QSize size;
        // These outlive the inner block, so that the second window can be compared with the first
        // after that one is closed and destroyed.
        QList<int> splitter;
        {
            ui::MainWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.resize(1500, 820);
            auto* hsplit = gui_test::columns_splitter(w);
            QVERIFY(hsplit);
            // The three widths add up to 1500, the width just given to the window.
            hsplit->setSizes({260, 900, 340});
            gui_test::trades_table(w)->setColumnWidth(0, 110);
            gui_test::tabs(w)->setCurrentIndex(1);
            // Pending resize and layout events are handled first, so that the sizes read next are
            // settled.
            QCoreApplication::processEvents();
            // The sizes the window really took are remembered, not the ones asked for, as borders
            // and handles may shift them a little.
            size = w.size();
            splitter = hsplit->sizes();
            w.close();
        }
        ui::MainWindow again;
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.size(), size);
        auto* hsplit = gui_test::columns_splitter(again);
        QCOMPARE(hsplit->sizes(), splitter);
        QCOMPARE(gui_test::trades_table(again)->columnWidth(0), 110);
        QCOMPARE(gui_test::tabs(again)->currentIndex(), 1);
        // A layout file that cannot be read leaves the window as built.
        again.close();
        // The file is overwritten only after the second window has closed, so that its own saving
        // cannot replace the broken content.
        QFile broken(
            QString::fromStdString(ui::window_layout_file(settings::app_data_dir()).string()));
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Both values are unreadable and there is no entry for the tab or the column width, so the
        // third window must show its built-in 0 and 75.
        broken.write("geometry=@ByteArray(not a geometry)\n[splitter]\n0=nonsense\n");
        broken.close();
        ui::MainWindow third;
        QCOMPARE(gui_test::tabs(third)->currentIndex(), 0);
        QCOMPARE(gui_test::trades_table(third)->columnWidth(0), 75);
    }

    void dry_run_start_line_and_status_bar() {
        ui::MainWindow w;
        QVERIFY(!w.live_mode());
        QVERIFY(w.desk() == nullptr);  // no engine in this window
        // A log line comes back as a list of coloured pieces, so its colour is read from the first
        // piece.
        const auto line = last_line(gui_test::log_text(w));
        QCOMPARE(last_text(gui_test::log_text(w)),
                 QStringLiteral("── Starting Echolyte (DRY-RUN) ──"));
        QCOMPARE(line.front().color, QStringLiteral("#58a6ff"));
        // init removed TARGET_WALLET, which leaves the place after "Copying:" empty between its
        // spaces.
        QCOMPARE(gui_test::status_bar(w)->currentMessage(),
                 QStringLiteral("  Echolyte  |  Copying:   |  Mode: DRY-RUN"));
    }

    void live_switch_no_keeps_everything() {
        ui::MainWindow w;
        // One row is put in first, because an empty table could not show whether answering No had
        // cleared it.
        gui_test::feed_trade(w, "12:00:00", "BC", "BUY", "Up", "Market", "50¢", "$1.00", "1");
        const int log_blocks = gui_test::log_text(w)->document()->blockCount();
        // The flag proves that the question appeared; without it, a click that did nothing would
        // pass all the later checks.
        bool asked = false;
        on_modal<QMessageBox>([&](QMessageBox* box) {
            asked = true;
            QCOMPARE(box->windowTitle(), QStringLiteral("dlg_live_title"));
            QCOMPARE(box->text(), QStringLiteral("dlg_live_text"));
            box->button(QMessageBox::No)->click();
        });
        gui_test::btn_live(w)->click();
        QVERIFY(asked);
        QVERIFY(!w.live_mode());
        QCOMPARE(gui_test::trades_table(w)->rowCount(), 1);
        QCOMPARE(gui_test::log_text(w)->document()->blockCount(), log_blocks);
        QCOMPARE(gui_test::mode_lbl(w)->objectName(), QStringLiteral("mode-sim"));
    }

    void live_switch_yes_then_back() {
        ui::MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The pixel is 3 from the left edge at half height, so it hits the badge's background and
        // not its text.
        QCOMPARE(
            gui_test::painted_color(gui_test::mode_lbl(w), {3, gui_test::mode_lbl(w)->height() / 2})
                .name(),
            QStringLiteral("#2d1f5e"));
        gui_test::feed_trade(w, "12:00:00", "BC", "BUY", "Up", "Market", "50¢", "$1.00", "1");
        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        gui_test::btn_live(w)->click();
        QVERIFY(w.live_mode());
        // Going live starts with an empty table, so rows from the simulation do not mix with real
        // trades.
        QCOMPARE(gui_test::trades_table(w)->rowCount(), 0);
        QCOMPARE(last_text(gui_test::log_text(w)),
                 QStringLiteral("── Starting Echolyte (LIVE) ──"));
        QCOMPARE(gui_test::mode_lbl(w)->text(), QStringLiteral("mode_live"));
        // Qt does not restyle a widget just because its object name changes. The names are
        // therefore checked first and the painted colours after them.
        QCOMPARE(gui_test::mode_lbl(w)->objectName(), QStringLiteral("mode-live"));
        QCOMPARE(gui_test::btn_live(w)->text(), QStringLiteral("btn_live_stop"));
        QCOMPARE(gui_test::btn_live(w)->objectName(), QStringLiteral("btn-live-on"));
        QVERIFY(gui_test::status_bar(w)->currentMessage().endsWith("Mode: LIVE"));
        // The new object names took effect: green badge, red-outlined stop button.
        QCOMPARE(
            gui_test::painted_color(gui_test::mode_lbl(w), {3, gui_test::mode_lbl(w)->height() / 2})
                .name(),
            QStringLiteral("#238636"));
        // Row 0 at the middle of the button is its top border, which carries the red.
        QCOMPARE(
            gui_test::painted_color(gui_test::btn_live(w), {gui_test::btn_live(w)->width() / 2, 0})
                .name(),
            QStringLiteral("#f85149"));

        // Stopping live trading asks nothing and keeps the rows.
        gui_test::feed_trade(w, "12:00:01", "BC", "BUY", "Up", "Market", "50¢", "$1.00", "1");
        // No answer is set up for this click; if a question did come, click() would wait for it.
        gui_test::btn_live(w)->click();
        QVERIFY(!w.live_mode());
        QCOMPARE(gui_test::trades_table(w)->rowCount(), 1);
        QCOMPARE(last_text(gui_test::log_text(w)),
                 QStringLiteral("── Starting Echolyte (DRY-RUN) ──"));
        QCOMPARE(gui_test::btn_live(w)->objectName(), QStringLiteral("btn-live"));
        QCOMPARE(
            gui_test::painted_color(gui_test::mode_lbl(w), {3, gui_test::mode_lbl(w)->height() / 2})
                .name(),
            QStringLiteral("#2d1f5e"));
    }

    void toolbar_and_card_looks() {
        ui::MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        using gui_test::painted_color;
        // Row 2 is inside the fill, just below the border that row 0 would hit.
        QCOMPARE(
            painted_color(gui_test::btn_live(w), {gui_test::btn_live(w)->width() / 2, 2}).name(),
            QStringLiteral("#238636"));
        QCOMPARE(
            painted_color(gui_test::btn_ratio(w), {gui_test::btn_ratio(w)->width() / 2, 0}).name(),
            QStringLiteral("#30363d"));  // the plain button's border
        QWidget* card = gui_test::pnl_lbl(w)->parentWidget();
        // Column 1 lies in the coloured strip along the card's left edge.
        QCOMPARE(painted_color(card, {1, card->height() / 2}).name(), QStringLiteral("#3fb950"));
        // The labels on the card share its surface but not its green edge.
        const QImage title = gui_test::pnl_title_lbl(w)->grab().toImage();
        // Each pixel of the label's leftmost column is checked. The strip's #3fb950 has green 185
        // and red 63, a gap of 122, while a neutral surface stays well below the limit of 40.
        for (int y = 0; y < title.height(); ++y) {
            const QColor c = title.pixelColor(0, y);
            QVERIFY2(c.green() - c.red() < 40, qPrintable(c.name()));
        }
        QCOMPARE(gui_test::pnl_lbl(w)->font().pixelSize(), 18);
    }

    void parameter_dialogs_store_and_log_data() {
        // The values of each row below are streamed in the order of these columns, and the test
        // fetches them by name, so a new column has to be added in all three places.
        QTest::addColumn<int>("button");  // 1 min bet, 2 hourly
        QTest::addColumn<double>("initial");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("entered");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("line");
        // The file keeps the number with its decimal, 250.0, while the log line shows whole
        // dollars.
        QTest::newRow("min bet") << 1 << 100.0 << 1.0 << 100000.0 << 0 << 250.0
                                 << "MIN_ORIG_BET=250.0"
                                 << "Min orig bet changed → $250";
        // The dialog works in percent but the setting is a fraction: 30 / 100 is stored as 0.3,
        // and the default 0.2 opens as 20.
        QTest::newRow("hourly") << 2 << 20.0 << 1.0 << 100.0 << 0 << 30.0 << "MAX_HOURLY_PCT=0.3"
                                << "Hourly limit changed → 30%";
        // In doubles 0.07 * 100 comes out slightly above 7, so this row checks that neither the
        // stored text nor the log line shows the rounding error.
        QTest::newRow("hourly 7") << 2 << 20.0 << 1.0 << 100.0 << 0 << 7.0 << "MAX_HOURLY_PCT=0.07"
                                  << "Hourly limit changed → 7%";
    }
    void parameter_dialogs_store_and_log() {
        QFETCH(int, button);
        QFETCH(double, initial);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        QFETCH(int, decimals);
        QFETCH(double, entered);
        QFETCH(QString, stored);
        QFETCH(QString, line);
        // German swaps the roles of point and comma, so this would expose a dialog that follows
        // the system locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        ui::MainWindow w;
        QString shown;
        // The handler runs while the click below is still waiting on the dialog, so shown is
        // filled by the time click() returns.
        on_modal<QInputDialog>([&](QInputDialog* d) {
            QCOMPARE(d->styleSheet(), QString::fromUtf8(ui::DARK_STYLE));  // the window's theme
            QCOMPARE(d->doubleValue(), initial);
            QCOMPARE(d->doubleMinimum(), minimum);
            QCOMPARE(d->doubleMaximum(), maximum);
            QCOMPARE(d->doubleDecimals(), decimals);
            // The text is taken from the spin box inside the dialog, because doubleValue() would
            // not reveal how the number is written.
            shown = d->findChild<QDoubleSpinBox*>()->text();
            d->setDoubleValue(entered);
            d->accept();
        });
        (button == 1 ? gui_test::btn_minbet(w) : gui_test::btn_hourly(w))->click();
        QCOMPARE(shown, QString::fromStdString(core::format_fixed(initial, 0)));
        // The minimum bet is kept as entered, the hourly limit as a hundredth of it.
        if (button == 1)
            QCOMPARE(core::min_orig_bet(), entered);
        else
            QCOMPARE(core::max_hourly_pct(), entered / 100);
        // Whole lines are compared, so that a longer value such as 0.35 would not pass for 0.3.
        QVERIFY2(m_env->env_text().split('\n').contains(stored), qPrintable(m_env->env_text()));
        QCOMPARE(last_text(gui_test::log_text(w)), line);
        QCOMPARE(last_line(gui_test::log_text(w)).front().color, QStringLiteral("#e3b341"));
    }

    void cancelled_dialogs_change_nothing() {
        ui::MainWindow w;
        const int blocks = gui_test::log_text(w)->document()->blockCount();
        for (QPushButton* b :
             {gui_test::btn_ratio(w), gui_test::btn_minbet(w), gui_test::btn_hourly(w)}) {
            on_modal<QInputDialog>([](QInputDialog* d) {
                // The largest value is set before cancelling, so a dialog that stored its value
                // anyway would be noticed: 100000 is far from the expected 100.
                d->setDoubleValue(d->doubleMaximum());
                d->reject();
            });
            b->click();
        }
        QCOMPARE(core::min_orig_bet(), 100.0);
        QCOMPARE(core::max_hourly_pct(), 0.2);
        // Not even an empty settings file may appear, since nothing was accepted.
        QVERIFY(!QFile::exists(m_env->env_file()));
        QCOMPARE(gui_test::log_text(w)->document()->blockCount(), blocks);
    }

    void ratio_dialog_without_worker_opens_at_the_constant_and_does_nothing() {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        ui::MainWindow w;
        QString shown;
        on_modal<QInputDialog>([&](QInputDialog* d) {
            QCOMPARE(d->doubleValue(), 1.0);
            QCOMPARE(d->doubleMinimum(), 0.01);
            QCOMPARE(d->doubleMaximum(), 100.0);
            QCOMPARE(d->doubleDecimals(), 2);
            shown = d->findChild<QDoubleSpinBox*>()->text();
            // Accepting 1.5 would mean a ratio of 0.015; the check below expects it to stay at
            // 0.01, because without a worker the entry has no effect.
            d->setDoubleValue(1.5);
            d->accept();
        });
        // The count is taken after construction, which writes the start line, and before the
        // click, so any line logged by the dialog would show.
        const int blocks = gui_test::log_text(w)->document()->blockCount();
        gui_test::btn_ratio(w)->click();
        QCOMPARE(shown, QStringLiteral("1.00"));  // a point whatever the locale
        QCOMPARE(core::bet_ratio(), 0.01);
        QVERIFY(!QFile::exists(m_env->env_file()));
        QCOMPARE(gui_test::log_text(w)->document()->blockCount(), blocks);
    }

    void settings_save_restarts_in_dry_run_on_a_fresh_state() {
        // The Russian texts are written before the form selects that language, so they are there
        // when saving loads it.
        m_env->write_catalogue("ru", {{"btn_settings", "Настройки"}, {"mode_dryrun", "ДЕМО"}});
        ui::MainWindow w;
        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        gui_test::btn_live(w)->click();
        QVERIFY(w.live_mode());
        gui_test::feed_trade(w, "12:00:00", "BC", "BUY", "Up", "Market", "50¢", "$1.00", "1");
        gui_test::feed_log(w, "[12:00:00] boom", true);
        // A count other than zero marks the old record, so that a fresh one can be told from it.
        w.record()->with([](core::StateData& d) { d.total_copies = 5; });
        // Kept to compare identity: the restart has to bring a new record and not just zero the
        // old one.
        const auto old_state = w.record();

        gui_test::btn_settings(w)->click();
        ui::SetupWindow* s = w.settings_win();
        QVERIFY(s && s->isVisible());
        s->inputs()
            .at("PRIVATE_KEY")
            ->setText("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
        s->inputs().at("WALLET_ADDRESS")->setText("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
        s->inputs().at("ALCHEMY_KEY")->setText("abcdefghij");
        s->inputs().at("TARGET_WALLET")->setText("0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359");
        s->lang_combo()->setCurrentIndex(1);  // Русский: rebuilds the form, typed values gone
        // The window and its inputs are fetched again after the rebuild, since those from before
        // it may no longer be the ones shown.
        s = w.settings_win();
        s->inputs()
            .at("PRIVATE_KEY")
            ->setText("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
        s->inputs().at("WALLET_ADDRESS")->setText("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
        s->inputs().at("ALCHEMY_KEY")->setText("abcdefghij");
        s->inputs().at("TARGET_WALLET")->setText("0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359");
        s->save();

        // The run was live before saving, so this shows that new settings do not carry live
        // trading over.
        QVERIFY(!w.live_mode());
        QVERIFY(w.record() != old_state);
        QCOMPARE(w.record()->with([](const core::StateData& d) { return d.total_copies; }), 0LL);
        QCOMPARE(last_text(gui_test::log_text(w)),
                 QStringLiteral("Settings saved. Bot restarted."));
        QCOMPARE(last_line(gui_test::log_text(w)).front().color, QStringLiteral("#3fb950"));
        // The start line comes just before the last one: the restart happens first and the
        // confirmation is logged after it.
        QCOMPARE(gui_test::log_text(w)->document()->lastBlock().previous().text(),
                 QStringLiteral("── Starting Echolyte (DRY-RUN) ──"));
        QCOMPARE(gui_test::mode_lbl(w)->objectName(), QStringLiteral("mode-sim"));
        // Retranslated into the saved language; nothing cleared.
        QCOMPARE(gui_test::btn_settings(w)->text(), QStringLiteral("Настройки"));
        QCOMPARE(gui_test::mode_lbl(w)->text(), QStringLiteral("ДЕМО"));
        // The row was added after going live and is still there, so a restart from the settings,
        // unlike the switch to live, keeps the table.
        QCOMPARE(gui_test::trades_table(w)->rowCount(), 1);
        QVERIFY(!gui_test::err_text(w)->toPlainText().isEmpty());
        // The target is shortened to its first ten characters, three dots and its last six.
        QVERIFY(gui_test::status_bar(w)->currentMessage().contains("Copying: 0xfB691609...c5d359"));
        settings::load_language("en");
    }

    void every_settings_click_opens_a_window() {
        ui::MainWindow w;
        gui_test::btn_settings(w)->click();
        ui::SetupWindow* first = w.settings_win();
        // settings_win() gives the latest window only, so the first one is remembered before the
        // second click.
        gui_test::btn_settings(w)->click();
        QVERIFY(w.settings_win() != first);
        QVERIFY(first->isVisible());
        QVERIFY(w.settings_win()->isVisible());
        const int blocks = gui_test::log_text(w)->document()->blockCount();
        first->close();  // closing without saving calls nothing
        // An unchanged log shows that closing alone did not restart anything, as a restart writes
        // its start line.
        QCOMPARE(gui_test::log_text(w)->document()->blockCount(), blocks);
        // Closing the main window takes its setup windows along.
        QPointer<ui::SetupWindow> second = w.settings_win();
        w.close();
        QVERIFY(!second || !second->isVisible());
    }

    void uptime_counts_from_the_latest_start() {
        g_mono = 1000.0;
        // The clock is replaced before the window is built, because the window notes its start
        // time then; here that is 1000.
        core::set_mono_clock(&fake_mono);
        ui::MainWindow w;
        auto tick_at = [&](double t) {
            g_mono = t;
            // The slot is called directly by name, so the test does not have to wait for the
            // window's timer.
            QMetaObject::invokeMethod(&w, "tick_uptime");
            return gui_test::uptime_lbl(w)->text();
        };
        // 1059 is 59 seconds after the start, and one second later the minutes begin.
        QCOMPARE(tick_at(1059), QStringLiteral("0m 59s"));
        QCOMPARE(tick_at(1060), QStringLiteral("1m 0s"));
        // 3599 seconds are 59 * 60 + 59; at 3600 the text changes to hours and minutes and the
        // seconds are dropped.
        QCOMPARE(tick_at(1000 + 3599), QStringLiteral("59m 59s"));
        QCOMPARE(tick_at(1000 + 3600), QStringLiteral("1h 0m"));
        // 25 hours and 61 seconds give 25h 1m: the hours do not roll over into days, and the odd
        // second is left out.
        QCOMPARE(tick_at(1000 + 25 * 3600 + 61), QStringLiteral("25h 1m"));
        // A restart counts from zero again.
        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        // The clock still stands at the last tick when the new run starts, so that moment becomes
        // the new zero.
        gui_test::btn_live(w)->click();
        // Five seconds past the restart show as 0m 5s; counting from the first start would still
        // give 25h 1m.
        QCOMPARE(tick_at(1000 + 25 * 3600 + 61 + 5), QStringLiteral("0m 5s"));
    }
};

// The class has Q_OBJECT inside a .cpp file, so the generated .moc file has to be included after
// it.
ECHOLYTE_GUI_TEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
