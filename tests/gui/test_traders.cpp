// The window following several traders with the real copy desk: the traders tab lists them with
// their state and figures, adds, edits, pauses and removes them (each change checked in the
// settings file and in the desk), the trader column and the filter come with the second trader,
// and the filter shows one trader's rows and figures. Dry runs whose endpoints point at a closed
// loopback port, so nothing leaves the machine.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "core/account.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "gui_support.hpp"
#include "settings/traders.hpp"
#include "ui/desk_handle.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_window.hpp"
#include "ui/startup.hpp"
#include "ui/trader_dialog.hpp"

using namespace echolyte;
using echolyte::gui_test::cell;
using echolyte::gui_test::GuiTestEnv;
using echolyte::gui_test::named;
using echolyte::gui_test::on_modal;

namespace {

// Written in mixed case on purpose: one test offers the same address in small letters and expects
// it to be recognised, and others compare the window's selected trader with the lower-case form.
const std::string TARVIK = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
const std::string ORSA = "0x2222222222222222222222222222222222222222";
const std::string BEL = "0x3333333333333333333333333333333333333333";
const std::string KES = "0x4444444444444444444444444444444444444444";
// Two different tokens, so that positions held for different traders stay separate rows in the
// positions table.
const std::string TOKEN_A = "1001";
const std::string TOKEN_B = "1002";

// The settings of three traders: Tarvik the first (TARGET_WALLET), Orsa with her own limits,
// Bel paused at a ratio the dialog's two decimals cannot show.
const char* const THREE_TRADERS =
    "TARGET_WALLET=0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359\n"
    "TRADER_2_WALLET=0x2222222222222222222222222222222222222222\n"
    "TRADER_2_LABEL=Orsa\n"
    "TRADER_2_RATIO=0.02\n"
    "TRADER_2_MIN_ORIG_BET=50\n"
    "TRADER_2_MAX_BET=25\n"
    "TRADER_2_HOURLY_SHARE=0.4\n"
    "TRADER_3_WALLET=0x3333333333333333333333333333333333333333\n"
    "TRADER_3_LABEL=Bel\n"
    "TRADER_3_RATIO=0.00125\n"
    "TRADER_3_ENABLED=0\n";

// The columns of the traders table in their order from the left. The names serve as plain column
// numbers for cell(), so LABEL must stay 0 and a column moved in the table must move here too.
enum Col { LABEL, WALLET, STATE, RATIO, MIN_BET, MAX_BET, SHARE, COPIES, VOLUME, PNL, LAST };

QTableWidget* traders_table(const QWidget& w) {
    return named<QTableWidget>(&w, QStringLiteral("traders-table"));
}
QPushButton* button(const QWidget& w, const char* name) {
    return named<QPushButton>(&w, QString::fromLatin1(name));
}
QComboBox* filter(const QWidget& w) {
    return named<QComboBox>(&w, QStringLiteral("trader-filter"));
}
QStringList filter_items(const QWidget& w) {
    QStringList out;
    for (int i = 0; i < filter(w)->count(); ++i) out << filter(w)->itemText(i);
    return out;
}
// The row of the traders table showing this label, or -1.
int row_of(const QWidget& w, const QString& label) {
    // The search stops at the first match, so of two traders sharing a label the upper row is
    // found. The same-label test relies on that.
    QTableWidget* t = traders_table(w);
    for (int r = 0; r < t->rowCount(); ++r)
        if (cell(t, r, LABEL) == label) return r;
    return -1;
}
void select_row(const QWidget& w, const QString& label) {
    // The label must be in the table: for one that is not, row_of gives -1, which is no row to
    // select.
    traders_table(w)->selectRow(row_of(w, label));
}
QStringList file_lines(const GuiTestEnv& env) {
    // Skipping empty parts drops the empty piece after the last newline, so whole lists of lines
    // can be compared. The order of the file is kept.
    return env.env_text().split('\n', Qt::SkipEmptyParts);
}
QStringList trader_lines(const GuiTestEnv& env) {
    // The pattern is anchored at the start of the line and keeps the file's order. Keys such as
    // BET_RATIO fall outside it, so an exact comparison speaks of wallets and TRADER_ keys alone.
    return file_lines(env).filter(QRegularExpression(QStringLiteral("^(TRADER_|TARGET_WALLET)")));
}
// The trades rows shown (not hidden by the filter), by their amount cell.
QStringList shown_amounts(const QWidget& w) {
    // The amount is column 5, ahead of the trader column at 7, so the index holds whether or not
    // that column is there. Rows are read from top to bottom, which lets the tests check their
    // order too.
    QTableWidget* t = gui_test::trades_table(w);
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        if (!t->isRowHidden(r)) out << cell(t, r, 5);
    return out;
}
engine::TraderEvent trade_of(const std::string& wallet, const std::string& label,
                             const std::string& amount) {
    // Apart from the wallet, the label and the amount, the trades are all alike, time and token
    // included. The tests therefore give each trade its own amount and recognise the row by it.
    return {wallet, label,
            engine::TradeRow{"12:00:00", "BC", "BUY", "Yes", "Market", "50¢", amount, TOKEN_A, "",
                             engine::ROW_BOOKED}};
}
void set_figures(const ui::MainWindow& w, const std::string& wallet, long long copied,
                 long long placed, double volume, double pnl) {
    // Writes straight into the trader's record and tells the window nothing. The window takes the
    // figures up later by itself, so checks on them have to wait with the QTRY_ macros. The pair
    // reads copied, then placed: 3 and 4 show as "3 / 4".
    w.desk()->record_of(wallet)->with([&](core::StateData& d) {
        d.copies_filled = copied;
        d.total_copies = placed;
        d.total_vol = volume;
        d.total_pnl = pnl;
    });
}
void hold(const ui::MainWindow& w, const std::string& wallet, const std::string& token,
          double shares, double cost, double price, double pnl) {
    // The profit is stored as given, not worked out here, so callers pass one that fits the other
    // numbers: 5 shares at 0.60 are worth 3.00, less the cost of 2.50 leaves 0.50.
    w.desk()->record_of(wallet)->with([&](core::StateData& d) {
        d.our_positions[token] = shares;
        d.our_costs[token] = cost;
        d.positions_pnl[token] = {price, pnl};
    });
}

/// What to type into the trader dialog; a field left empty or below 0 is left as it opened.
struct Typed {
    // Untouched is marked by -1 and not by 0, because 0 is a value a test may want to type, as for
    // the hourly share of an added trader. Ratio and share are in percent, as in the dialog: 3.0
    // ends up as 0.03 in the settings.
    Typed(QString l = {}, QString w = {}, double ratio = -1, double max = -1, double share = -1)
        : label(std::move(l)),
          wallet(std::move(w)),
          ratio_pct(ratio),
          max_bet(max),
          share_pct(share) {}
    QString label;
    QString wallet;
    double ratio_pct;
    double max_bet;
    double share_pct;
};

/// Opens the dialog with `open`, types `typed`, presses OK; the dialog's refusal ("" when it
/// closed). A refused dialog is cancelled afterwards.
QString through_dialog(const std::function<void()>& open, const Typed& typed) {
    QString refusal;
    bool opened = false;
    // The handler is set before open() runs, since a modal dialog holds the caller until it is
    // closed. It fills opened and refusal by reference, so both may be read only after open() has
    // returned.
    on_modal<ui::TraderDialog>([&](ui::TraderDialog* d) {
        opened = true;
        if (!typed.label.isEmpty()) named<QLineEdit>(d, "trader-label")->setText(typed.label);
        if (!typed.wallet.isEmpty()) named<QLineEdit>(d, "trader-wallet")->setText(typed.wallet);
        if (typed.ratio_pct >= 0)
            named<QDoubleSpinBox>(d, "trader-ratio")->setValue(typed.ratio_pct);
        if (typed.max_bet >= 0) named<QDoubleSpinBox>(d, "trader-max-bet")->setValue(typed.max_bet);
        if (typed.share_pct >= 0)
            named<QDoubleSpinBox>(d, "trader-share")->setValue(typed.share_pct);
        d->accept();
        // An accepted dialog hides itself; one still visible after accept() has refused the input.
        // It must then be closed with reject(), or the modal dialog would keep the test waiting.
        if (d->isVisible()) {
            auto* error = named<QLabel>(d, "trader-error");
            // A refusal without a visible reason gets a text of its own, so it cannot pass for the
            // empty string that means success.
            refusal = error->isVisible() ? error->text() : QStringLiteral("(no reason shown)");
            d->reject();
        }
    });
    open();
    // Also different from the empty string: a button that opens nothing fails a check that expects
    // the input to be taken.
    if (!opened) return QStringLiteral("(no dialog)");
    return refusal;
}

/// Removes a trader through its row's Remove…, answering with the button named `answer`
/// ("remove-keep", "remove-manual") or Cancel.
void remove_through_dialog(const ui::MainWindow& w, const QString& label, const char* answer) {
    // The row is selected first because the Remove button sits outside the table and needs to know
    // which trader is meant.
    select_row(w, label);
    QString text;
    on_modal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        // A null answer stands for Cancel; otherwise the button is looked up by its object name,
        // which does not depend on the language.
        if (answer)
            named<QPushButton>(box, QString::fromLatin1(answer))->click();
        else
            box->button(QMessageBox::Cancel)->click();
    });
    button(w, "btn-trader-remove")->click();
    // The text stays empty when no box came up, so this proves the question was asked and named
    // the right trader. When it fails, QCOMPARE leaves only this helper; the calling test goes on
    // but is marked as failed.
    QCOMPARE(text, QStringLiteral("Stop following %1?").arg(label));
}

}  // namespace

// Qt Test calls init() before each test function and cleanup() after it, so the tests share no
// settings file and may run alone or in another order. Each builds its window after start_with(),
// because the window and its desk begin from the settings then in force.
class TestTraders : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestEnv> m_env;

    static void forget_trader_settings() {
        // Environment variables belong to the process and outlast a test's settings file. Left
        // alone, a TRADER_3_ key of one test would give the next one a trader it never wrote. The
        // first trader's own keys are listed by hand below.
        for (const auto& key : settings::trader_setting_keys()) core::unset_env(key);
        for (const char* k : {"TARGET_WALLET", "BET_RATIO", "MIN_ORIG_BET"}) core::unset_env(k);
    }
    // The settings file holds `text`, read and put in force as at start-up.
    void start_with(const QByteArray& text) {
        // The file has to be written before the start-up settings are loaded, as the loading is
        // what puts its text in force.
        m_env->write_env(text);
        (void)ui::load_startup_settings();
        // The texts these checks read in full; every other one shows its key.
        m_env->write_catalogue("en", {{"dlg_trader_refused", "Not taken: %1"},
                                      {"dlg_remove_text", "Stop following %1?"},
                                      {"dlg_live_details", "%1 ratio %2 min %3 cap %4 balance %5"},
                                      {"dlg_live_other_trader", "Also %1 (%2) ratio %3 min %4"}});
        // Loaded after the catalogue is written and before a window exists, so the window's texts
        // come from it. This is why the tests compare with keys such as "panel_trader_running".
        settings::load_language("en");
    }

  private Q_SLOTS:
    void initTestCase() { gui_test::use_closed_endpoints(); }
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        // The parameters are shared by the whole process, and some tests change the ratio, the
        // minimum and the hourly cap. Without the reset those values would be the next test's
        // starting point.
        core::reset_params();
        forget_trader_settings();
    }
    void cleanup() {
        m_env.reset();
        forget_trader_settings();
    }
    void cleanupTestCase() {
        core::shutdown_threads(5.0);
        // Workers that are still busy when the time is up fail the suite here, instead of running
        // on while the process is torn down.
        QVERIFY(ui::finish_parked_workers(5000));
    }

    void three_traders_are_listed_with_their_state_and_figures() {
        start_with(THREE_TRADERS);
        ui::MainWindow w(ui::copy_desk_factory());
        QCOMPARE(gui_test::tabs(w)->tabText(2), QStringLiteral("panel_tab_traders"));
        QTableWidget* t = traders_table(w);
        QCOMPARE(t->rowCount(), 3);
        struct Row {
            const char* label;
            const char* wallet;
            const char* state;
            const char* ratio;
            const char* min_bet;
            const char* max_bet;
            const char* share;
        };
        // What THREE_TRADERS leaves out shows its default: ratio 1.0%, minimum $100, and a dash
        // for no cap or share. Bel's 0.00125 is 0.125%, which one decimal shows as 0.1%; the run's
        // exact ratio is checked further down.
        const Row rows[] = {
            {"Tarvik", "0xfB691609...c5d359", "panel_trader_running", "1.0%", "$100", "—", "—"},
            {"Orsa", "0x22222222...222222", "panel_trader_running", "2.0%", "$50", "$25.00",
             "40.0%"},
            {"Bel", "0x33333333...333333", "panel_trader_paused", "0.1%", "$100", "—", "—"},
        };
        for (int r = 0; r < 3; ++r) {
            const Row& e = rows[r];
            QCOMPARE(cell(t, r, LABEL), QString(e.label));
            QCOMPARE(cell(t, r, WALLET), QString(e.wallet));
            QCOMPARE(cell(t, r, STATE), QString(e.state));
            QCOMPARE(cell(t, r, RATIO), QString(e.ratio));
            QCOMPARE(cell(t, r, MIN_BET), QString(e.min_bet));
            QCOMPARE(cell(t, r, MAX_BET), QString(e.max_bet));
            QCOMPARE(cell(t, r, SHARE), QString(e.share));
            // No trade has come in yet, so the last column has nothing to show.
            QCOMPARE(cell(t, r, LAST), QStringLiteral("—"));
        }
        // The cell shortens the address; the tooltip is where the full one can still be read.
        QCOMPARE(t->item(0, WALLET)->toolTip(), QString::fromStdString(TARVIK));
        // Each trader runs at its own sizing; the disabled one paused.
        QCOMPARE(w.desk()->run_of(ORSA)->bet_ratio(), 0.02);
        QCOMPARE(w.desk()->run_of(ORSA)->max_bet(), 25.0);
        QCOMPARE(w.desk()->run_of(BEL)->bet_ratio(), 0.00125);
        QVERIFY(w.desk()->run_of(BEL)->paused());
        QVERIFY(!w.desk()->run_of(TARVIK)->paused());

        // Their figures come with their runs' statistics; the statistics show the total.
        set_figures(w, TARVIK, 2, 2, 20.0, -0.5);
        // The totals checked below add up from both calls: copied 2 + 3 = 5, placed 2 + 4 = 6,
        // volume 20.00 + 12.50 = 32.50. Bel has no figures and adds nothing.
        set_figures(w, ORSA, 3, 4, 12.5, 1.25);
        // The waiting macro keeps the event loop running, without which the window could not
        // refresh. The first figure gets ten seconds; those after it use the default wait.
        QTRY_COMPARE_WITH_TIMEOUT(cell(t, 1, COPIES), QStringLiteral("3 / 4"), 10000);
        QTRY_COMPARE(cell(t, 1, VOLUME), QStringLiteral("$12.50"));
        QTRY_COMPARE(cell(t, 1, PNL), QStringLiteral("$+1.25"));
        QTRY_COMPARE(cell(t, 0, PNL), QStringLiteral("$-0.50"));
        QTRY_COMPARE(gui_test::copied_lbl(w)->text(), QStringLiteral("5 / 6"));
        QTRY_COMPARE(gui_test::vol_lbl(w)->text(), QStringLiteral("$32.50"));
        QCOMPARE(gui_test::stats_box(w)->title(), QStringLiteral("panel_statistics"));

        // Three traders: the rows name theirs, the filter offers each.
        QCOMPARE(gui_test::trades_table(w)->columnCount(), 8);
        QCOMPARE(gui_test::trades_table(w)->horizontalHeaderItem(7)->text(),
                 QStringLiteral("col_trader"));
        QCOMPARE(gui_test::pos_table(w)->columnCount(), 4);
        // The window is never shown in this test, so isVisible() would be false for anything in
        // it. isVisibleTo() asks whether the box would appear if the window did.
        QVERIFY(filter(w)->isVisibleTo(&w));
        // The entry for all traders comes first and the traders follow in the order of the
        // settings. The filter test counts key presses by this order.
        QCOMPARE(filter_items(w), QStringList({"panel_all_traders", "Tarvik", "Orsa", "Bel"}));
        // The bar names the first trader and counts the others: three traders give "+2", and the
        // paused Bel is among them.
        QVERIFY(gui_test::status_bar(w)->currentMessage().contains(
            "Copying: 0xfB691609...c5d359 +2  |"));
        // Trading → Traders… shows the tab.
        gui_test::action(w, "action-traders")->trigger();
        QCOMPARE(gui_test::tabs(w)->currentWidget(),
                 named<QWidget>(&w, QStringLiteral("traders-panel")));
    }

    void adding_a_trader_checks_it_stores_it_and_starts_it() {
        start_with(THREE_TRADERS);
        ui::MainWindow w(ui::copy_desk_factory());
        // Taken once the window is up, so a difference found later comes from the dialog and not
        // from the start.
        const QStringList before = file_lines(*m_env);
        auto add = [&] { button(w, "btn-trader-add")->click(); };
        // Refused with the reason, in the dialog; nothing changes.
        const std::pair<const char*, const char*> refused[] = {
            {"0x44444", "Not taken: the wallet is not 0x and 40 hexadecimal digits"},
            // Tarvik's wallet in other letters is still Tarvik's.
            {"0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359",
             "Not taken: the wallet is followed already"},
            {"0x2222222222222222222222222222222222222222",
             "Not taken: the wallet is followed already"},
        };
        // The first input is too short; the other two are well formed but already followed.
        // through_dialog cancels the refused dialog, so each round opens a new one.
        for (const auto& [wallet, reason] : refused)
            QCOMPARE(through_dialog(add, {"Kes", QString::fromLatin1(wallet)}), QString(reason));
        QCOMPARE(file_lines(*m_env), before);
        QCOMPARE(w.desk()->traders().size(), std::size_t{3});
        QCOMPARE(traders_table(w)->rowCount(), 3);

        QCOMPARE(through_dialog(add, {"Kes", QString::fromStdString(KES), 3.0, 10.0, 0}),
                 QString());
        const QStringList lines = file_lines(*m_env);
        // The new trader takes the next number, 4. The minimum was not typed, so the value the
        // dialog opened with is stored, 100.0. The last two lines belong to Orsa and Bel and show
        // that their settings survive the writing, Bel's fine ratio included.
        for (const char* line :
             {"TRADER_4_WALLET=0x4444444444444444444444444444444444444444", "TRADER_4_LABEL=Kes",
              "TRADER_4_RATIO=0.03", "TRADER_4_MIN_ORIG_BET=100.0", "TRADER_4_MAX_BET=10.0",
              "TRADER_4_HOURLY_SHARE=0.0", "TRADER_4_ENABLED=1", "TRADER_2_LABEL=Orsa",
              "TRADER_3_RATIO=0.00125"})
            QVERIFY2(lines.contains(line), line);
        // Running at once, in the same session, at its own ratio.
        QCOMPARE(w.desk()->traders().size(), std::size_t{4});
        // Checked before the run is used through the pointer in the next lines.
        QVERIFY(w.desk()->run_of(KES));
        QCOMPARE(w.desk()->run_of(KES)->bet_ratio(), 0.03);
        QCOMPARE(w.desk()->run_of(KES)->max_bet(), 10.0);
        QCOMPARE(cell(traders_table(w), 3, LABEL), QStringLiteral("Kes"));
        QCOMPARE(filter_items(w).last(), QStringLiteral("Kes"));
        QVERIFY(gui_test::log_text(w)->toPlainText().contains(
            "Trader added: Kes (0x44444444...444444): ratio 3.00%, min $100, max bet $10.00"));
        // A start of the program reads the same four.
        QCOMPARE(settings::read_traders(settings::load_env(), core::copy_params()).traders,
                 w.traders());
    }

    void editing_a_trader_changes_its_run_and_the_file() {
        start_with(THREE_TRADERS);
        ui::MainWindow w(ui::copy_desk_factory());
        // The row is there before the edit, so the new label has to reach old rows and not just
        // those that come later.
        w.on_trader_event(trade_of(ORSA, "Orsa", "$1.00"));
        auto edit = [&] { button(w, "btn-trader-edit")->click(); };
        select_row(w, "Orsa");
        // The empty wallet leaves the address as it is. The percentages become fractions in the
        // file: 4.0 gives 0.04 and 50.0 gives 0.5, while the maximum bet stays in dollars.
        QCOMPARE(through_dialog(edit, {"Orsa K", {}, 4.0, 10.0, 50.0}), QString());
        const QStringList lines = file_lines(*m_env);
        for (const char* line : {"TRADER_2_LABEL=Orsa K", "TRADER_2_RATIO=0.04",
                                 "TRADER_2_MAX_BET=10.0", "TRADER_2_HOURLY_SHARE=0.5",
                                 "TRADER_2_WALLET=0x2222222222222222222222222222222222222222"})
            QVERIFY2(lines.contains(line), line);
        // The run is found by wallet, which the edit did not touch, so the new label does not
        // matter for the lookup.
        const core::RunRef run = w.desk()->run_of(ORSA);
        QCOMPARE(run->bet_ratio(), 0.04);
        QCOMPARE(run->max_bet(), 10.0);
        QCOMPARE(run->hourly_share(), 0.5);
        QCOMPARE(run->label(), std::string("Orsa K"));
        // Its rows and the filter name it anew.
        QCOMPARE(cell(gui_test::trades_table(w), 0, 7), QStringLiteral("Orsa K"));
        QCOMPARE(filter_items(w).at(2), QStringLiteral("Orsa K"));

        // Bel's ratio is finer than the dialog shows: left as it opened, it stays exactly.
        select_row(w, "Bel");
        // Two decimals can hold 0.125% only as 0.12 or 0.13. Storing what the box shows would turn
        // 0.00125 into 0.0012 or 0.0013 through a mere change of label.
        QCOMPARE(through_dialog(edit, {"Bel B"}), QString());
        QCOMPARE(w.desk()->run_of(BEL)->bet_ratio(), 0.00125);
        QVERIFY(file_lines(*m_env).contains("TRADER_3_RATIO=0.00125"));

        // The first trader stays TARGET_WALLET with BET_RATIO.
        select_row(w, "Tarvik");
        QCOMPARE(through_dialog(edit, {{}, {}, 1.5}), QString());
        // The first trader's ratio goes to BET_RATIO and not to a numbered key: 1.5% is written as
        // 0.015.
        QVERIFY(file_lines(*m_env).contains("BET_RATIO=0.015"));
        QVERIFY(file_lines(*m_env).contains(
            "TARGET_WALLET=0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359"));
        QCOMPARE(w.desk()->run_of(TARVIK)->bet_ratio(), 0.015);
    }

    void pausing_and_resuming_a_trader() {
        start_with(THREE_TRADERS);
        ui::MainWindow w(ui::copy_desk_factory());
        // One button serves both directions; its text follows the state of the selected trader, so
        // the same pointer can be used throughout.
        QPushButton* pause = button(w, "btn-trader-pause");
        select_row(w, "Tarvik");
        QCOMPARE(pause->text(), QStringLiteral("btn_trader_pause"));
        pause->click();
        QVERIFY(w.desk()->run_of(TARVIK)->paused());
        // The first trader's wallet is in TARGET_WALLET, yet its pause is kept under a numbered
        // key, TRADER_1_ENABLED.
        QVERIFY(file_lines(*m_env).contains("TRADER_1_ENABLED=0"));
        QCOMPARE(cell(traders_table(w), 0, STATE), QStringLiteral("panel_trader_paused"));
        QCOMPARE(pause->text(), QStringLiteral("btn_trader_resume"));
        pause->click();
        QVERIFY(!w.desk()->run_of(TARVIK)->paused());
        // Back at the default: a one-line file of the first trader's keys never grows.
        QVERIFY(!m_env->env_text().contains("TRADER_1_ENABLED"));
        QCOMPARE(cell(traders_table(w), 0, STATE), QStringLiteral("panel_trader_running"));

        // Bel starts paused; Resume lifts it.
        select_row(w, "Bel");
        QCOMPARE(pause->text(), QStringLiteral("btn_trader_resume"));
        pause->click();
        QVERIFY(!w.desk()->run_of(BEL)->paused());
        // For a numbered trader the key stays in the file and turns to 1, whereas the first
        // trader's key is dropped on resuming.
        QVERIFY(file_lines(*m_env).contains("TRADER_3_ENABLED=1"));
    }

    void removing_a_trader_asks_what_becomes_of_its_positions() {
        start_with(THREE_TRADERS);
        ui::MainWindow w(ui::copy_desk_factory());
        // Both traders need something in hand: Orsa's position is what keeps her in the desk after
        // "remove-keep", and Bel's is what "remove-manual" hands over to the account.
        hold(w, ORSA, TOKEN_A, 5.0, 2.5, 0.6, 0.5);
        hold(w, BEL, TOKEN_B, 8.0, 4.0, 0.5, 0.0);
        const QStringList before = file_lines(*m_env);

        // Cancel: nothing changes.
        remove_through_dialog(w, "Orsa", nullptr);
        QCOMPARE(file_lines(*m_env), before);
        QCOMPARE(w.desk()->traders().size(), std::size_t{3});

        // Keep: gone from the settings (renumbered), leaving until it holds nothing.
        remove_through_dialog(w, "Orsa", "remove-keep");
        QStringList lines = trader_lines(*m_env);
        // Bel moves up from 3 to 2, leaving no gap in the numbers and no TRADER_3_ key behind.
        QVERIFY(lines.contains("TRADER_2_WALLET=0x3333333333333333333333333333333333333333"));
        QVERIFY(lines.contains("TRADER_2_LABEL=Bel"));
        QVERIFY(lines.filter("TRADER_3_").isEmpty());
        QVERIFY(lines.filter("0x2222").isEmpty());
        // The row is looked up by label because a trader on the way out is no longer in the
        // settings, so its place in the table should not be taken for granted.
        QCOMPARE(cell(traders_table(w), row_of(w, "Orsa"), STATE),
                 QStringLiteral("panel_trader_leaving"));
        QVERIFY(w.desk()->run_of(ORSA)->paused());
        // Its last position sold, it leaves.
        w.desk()->record_of(ORSA)->with([](core::StateData& d) {
            // Emptying shares and costs stands for the last sale. The price and profit entry made
            // by hold() stays in the record and does not keep her from leaving.
            d.our_positions = {};
            d.our_costs = {};
        });
        // row_of runs again at each try, and -1 means the row is gone. The desk notices the empty
        // record by itself, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(row_of(w, "Orsa"), -1, 5000);
        QVERIFY(!w.desk()->run_of(ORSA));
        QVERIFY(gui_test::log_text(w)->toPlainText().contains(
            "Trader left: Orsa holds nothing any more"));

        // Manual: gone at once; its shares are the account's own.
        remove_through_dialog(w, "Bel", "remove-manual");
        QCOMPARE(w.desk()->traders().size(), std::size_t{1});
        QVERIFY(!w.desk()->run_of(BEL));
        // The 8 shares given to Bel by hold() must turn up whole in the account's manual shares.
        const double manual = w.desk()->account()->with(
            [](const core::AccountData& d) { return *d.manual_shares.find(TOKEN_B); });
        QCOMPARE(manual, 8.0);
        // The record can still be reached after the run is gone. It must be empty, or the same
        // shares would count both for Bel and for the account.
        QVERIFY(w.desk()->record_of(BEL)->with(
            [](const core::StateData& d) { return d.our_positions.empty(); }));
        QVERIFY(trader_lines(*m_env).filter("TRADER_2_").isEmpty());
        QCOMPARE(trader_lines(*m_env),
                 QStringList({"TARGET_WALLET=0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359"}));
    }

    void the_filter_shows_one_traders_rows_and_figures() {
        start_with(THREE_TRADERS);
        ui::MainWindow w(ui::copy_desk_factory());
        w.on_trader_event(trade_of(TARVIK, "Tarvik", "$1.00"));
        w.on_trader_event(trade_of(ORSA, "Orsa", "$2.00"));
        w.on_trader_event(trade_of(BEL, "Bel", "$3.00"));
        set_figures(w, TARVIK, 2, 2, 20.0, 0.0);
        set_figures(w, ORSA, 3, 4, 12.5, 0.0);
        // The two profits cancel out, +1.00 and -1.00, so the total of all traders is told apart
        // from either trader's own figure.
        hold(w, TARVIK, TOKEN_A, 10.0, 5.0, 0.6, 1.0);
        hold(w, ORSA, TOKEN_B, 4.0, 2.0, 0.25, -1.0);
        QTRY_COMPARE_WITH_TIMEOUT(gui_test::copied_lbl(w)->text(), QStringLiteral("5 / 6"), 10000);
        QTableWidget* pos = gui_test::pos_table(w);
        QTRY_COMPARE(pos->rowCount(), 3);  // two positions and the total

        // Orsa alone: her rows, her positions, her figures.
        filter(w)->setFocus();
        // Starts from the first entry, so that two presses of Down land on index 2, Orsa. Key
        // presses work the box as a user does and emit activated(), which setCurrentIndex() alone
        // does not.
        filter(w)->setCurrentIndex(0);
        QTest::keyClick(filter(w), Qt::Key_Down);
        QTest::keyClick(filter(w), Qt::Key_Down);
        QCOMPARE(w.selected_trader(), core::to_lower(ORSA));
        // Checked without waiting: the rows are hidden as soon as the choice changes, while the
        // figures below follow with a refresh.
        QCOMPARE(shown_amounts(w), QStringList({"$2.00"}));
        QCOMPARE(gui_test::stats_box(w)->title(), QStringLiteral("panel_statistics — Orsa"));
        QTRY_COMPARE(gui_test::copied_lbl(w)->text(), QStringLiteral("3 / 4"));
        QTRY_COMPARE(gui_test::vol_lbl(w)->text(), QStringLiteral("$12.50"));
        // Her one position and the total row, which comes last. Her 4 shares at 0.25 are worth
        // 1.00 against a cost of 2.00, hence $-1.00.
        QTRY_COMPARE(pos->rowCount(), 2);
        QCOMPARE(cell(pos, 0, 3), QStringLiteral("Orsa"));
        QCOMPARE(cell(pos, 1, 0), QStringLiteral("Total"));
        QCOMPARE(cell(pos, 1, 2), QStringLiteral("$-1.00"));
        QVERIFY(gui_test::unrealized_lbl(w)->text().contains("$-1.00"));
        // Rows keep arriving while filtered: Tarvik's hidden, Orsa's shown.
        w.on_trader_event(trade_of(TARVIK, "Tarvik", "$4.00"));
        w.on_trader_event(trade_of(ORSA, "Orsa", "$5.00"));
        // Tarvik's new row is in the table but hidden; it shows up in its place, as $4.00, once
        // all traders are chosen again.
        QCOMPARE(shown_amounts(w), QStringList({"$2.00", "$5.00"}));
        // The traders tab shows her row selected.
        QCOMPARE(traders_table(w)->selectionModel()->selectedRows().value(0).row(), 1);

        // All traders: every row, the total again.
        QTest::keyClick(filter(w), Qt::Key_Home);
        // An empty wallet stands for all traders. Home jumps to the first entry of the filter.
        QVERIFY(w.selected_trader().empty());
        QCOMPARE(shown_amounts(w), QStringList({"$1.00", "$2.00", "$3.00", "$4.00", "$5.00"}));
        QCOMPARE(gui_test::stats_box(w)->title(), QStringLiteral("panel_statistics"));
        QTRY_COMPARE(gui_test::copied_lbl(w)->text(), QStringLiteral("5 / 6"));
        QTRY_COMPARE(pos->rowCount(), 3);
        // +1.00 and -1.00 make zero, which is written with a plus sign.
        QVERIFY(gui_test::unrealized_lbl(w)->text().contains("$+0.00"));

        // A row of the traders tab selects its trader too.
        select_row(w, "Tarvik");
        // The selected trader is kept by its wallet in small letters, so the mixed-case constant
        // has to be lowered before it is compared.
        QCOMPARE(w.selected_trader(), core::to_lower(TARVIK));
        QCOMPARE(filter(w)->currentText(), QStringLiteral("Tarvik"));
        QCOMPARE(shown_amounts(w), QStringList({"$1.00", "$4.00"}));
    }

    void the_filter_tells_apart_two_traders_of_the_same_label() {
        // Labels need not differ: the filter keeps the selected wallet's positions only.
        QByteArray text(THREE_TRADERS);
        // Only the label changes; the two wallets stay different, and they are all that tells the
        // traders apart.
        text.replace("TRADER_3_LABEL=Bel", "TRADER_3_LABEL=Orsa");
        start_with(text);
        ui::MainWindow w(ui::copy_desk_factory());
        hold(w, ORSA, TOKEN_A, 10.0, 5.0, 0.6, 1.0);
        hold(w, BEL, TOKEN_B, 4.0, 2.0, 0.25, -1.0);
        QTableWidget* pos = gui_test::pos_table(w);
        QTRY_COMPARE_WITH_TIMEOUT(pos->rowCount(), 3, 10000);
        select_row(w, "Orsa");  // the first of the two
        QCOMPARE(w.selected_trader(), core::to_lower(ORSA));
        QTRY_COMPARE(pos->rowCount(), 2);
        // The total shows which wallet was kept: the first Orsa alone has +1.00, while a filter by
        // label would take both and show zero.
        QCOMPARE(cell(pos, 1, 2), QStringLiteral("$+1.00"));
    }

    void the_trader_column_comes_with_the_second_trader_and_goes_with_the_last_but_one() {
        start_with("TARGET_WALLET=0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359\n");
        ui::MainWindow w(ui::copy_desk_factory());
        w.on_trader_event(trade_of(TARVIK, "Tarvik", "$1.00"));
        QCOMPARE(traders_table(w)->rowCount(), 1);
        // With one trader the column naming it is left out: seven columns instead of eight here,
        // and three instead of four for the positions.
        QCOMPARE(gui_test::trades_table(w)->columnCount(), 7);
        QCOMPARE(gui_test::pos_table(w)->columnCount(), 3);
        QVERIFY(!filter(w)->isVisibleTo(&w));

        auto add = [&] { button(w, "btn-trader-add")->click(); };
        // Only the label and the wallet are typed, so the lines compared below hold the dialog's
        // opening values: ratio 0.01, minimum 100.0, and zeros for no cap and no share.
        QCOMPARE(through_dialog(add, {"Orsa", QString::fromStdString(ORSA)}), QString());
        QCOMPARE(gui_test::trades_table(w)->columnCount(), 8);
        // The rows from before name their trader too.
        QCOMPARE(cell(gui_test::trades_table(w), 0, 7), QStringLiteral("Tarvik"));
        QCOMPARE(gui_test::pos_table(w)->columnCount(), 4);
        QVERIFY(filter(w)->isVisibleTo(&w));
        QCOMPARE(trader_lines(*m_env),
                 QStringList({"TARGET_WALLET=0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
                              "TRADER_2_WALLET=0x2222222222222222222222222222222222222222",
                              "TRADER_2_LABEL=Orsa", "TRADER_2_RATIO=0.01",
                              "TRADER_2_MIN_ORIG_BET=100.0", "TRADER_2_MAX_BET=0.0",
                              "TRADER_2_HOURLY_SHARE=0.0", "TRADER_2_ENABLED=1"}));

        // Removal with "remove-manual" takes effect at once, so the checks that follow need no
        // waiting.
        remove_through_dialog(w, "Orsa", "remove-manual");
        QCOMPARE(gui_test::trades_table(w)->columnCount(), 7);
        QCOMPARE(gui_test::trades_table(w)->columnWidth(6), 150);  // the status as it was
        QCOMPARE(gui_test::pos_table(w)->columnCount(), 3);
        QVERIFY(!filter(w)->isVisibleTo(&w));
        // A single trader is named without a "+" count after the address.
        QVERIFY(
            gui_test::status_bar(w)->currentMessage().contains("Copying: 0xfB691609...c5d359  |"));
        QCOMPARE(trader_lines(*m_env),
                 QStringList({"TARGET_WALLET=0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359"}));
    }

    void the_toolbar_acts_on_the_first_trader_and_the_hourly_cap_on_every_one() {
        start_with(THREE_TRADERS);
        ui::MainWindow w(ui::copy_desk_factory());
        // Prepares the reply to the next input dialog, so it has to be called before the click
        // that opens it, once per click. The number is captured by value because the inner handler
        // runs after this lambda has returned.
        auto answer = [](double value) {
            on_modal<QInputDialog>([value](QInputDialog* d) {
                d->setDoubleValue(value);
                d->accept();
            });
        };
        answer(2.5);
        gui_test::btn_ratio(w)->click();
        answer(250);
        gui_test::btn_minbet(w)->click();
        answer(30);
        gui_test::btn_hourly(w)->click();
        // The dialogs take percent and dollars: 2.5 becomes 0.025, 250 stays 250, and the hourly
        // cap of 30 becomes 0.3. Orsa keeps her own ratio and minimum, but the cap reaches all
        // three runs.
        QCOMPARE(w.desk()->run_of(TARVIK)->bet_ratio(), 0.025);
        QCOMPARE(w.desk()->run_of(TARVIK)->min_orig_bet(), 250.0);
        QCOMPARE(w.desk()->run_of(ORSA)->bet_ratio(), 0.02);
        QCOMPARE(w.desk()->run_of(ORSA)->min_orig_bet(), 50.0);
        for (const auto& wallet : {TARVIK, ORSA, BEL})
            QCOMPARE(w.desk()->run_of(wallet)->max_hourly_pct(), 0.3);
        QTRY_COMPARE(cell(traders_table(w), 0, RATIO), QStringLiteral("2.5%"));

        // Going live names every trader it will copy, each with its own sizing.
        QString details;
        // Answering No keeps the program in the dry run; the text is copied out first because the
        // box is gone afterwards.
        on_modal<QMessageBox>([&](QMessageBox* box) {
            details = box->informativeText();
            box->button(QMessageBox::No)->click();
        });
        gui_test::btn_live(w)->click();
        QVERIFY(!w.live_mode());
        // One line for each trader, the first with the cap and the balance, the others with just
        // their ratio and minimum. The balance part shows a key from the catalogue because no
        // balance is known.
        QCOMPARE(details.split('\n'),
                 QStringList({"0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359 ratio 2.5% min $250 "
                              "cap 30% balance dlg_live_balance_unknown",
                              "Also Orsa (0x22222222...222222) ratio 2.0% min $50",
                              "Also Bel (0x33333333...333333) ratio 0.1% min $100"}));
    }

    void a_settings_save_restarts_every_trader_on_a_fresh_record() {
        start_with(THREE_TRADERS);
        ui::MainWindow w(ui::copy_desk_factory());
        set_figures(w, ORSA, 3, 4, 12.5, 1.25);
        // Taken before the save, so the comparison below can tell a new record from the old one
        // with its figures set to zero.
        const auto old_record = w.desk()->record_of(ORSA);
        gui_test::btn_settings(w)->click();
        ui::SetupWindow* s = w.settings_win();
        QVERIFY(s);
        s->inputs()
            .at("PRIVATE_KEY")
            ->setText("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
        s->inputs().at("WALLET_ADDRESS")->setText("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
        s->inputs().at("ALCHEMY_KEY")->setText("abcdefghij");
        // The first trader's wallet is entered unchanged, so the same three traders are expected
        // after the save.
        s->inputs().at("TARGET_WALLET")->setText(QString::fromStdString(TARVIK));
        s->save();
        QCOMPARE(w.desk()->traders().size(), std::size_t{3});
        QVERIFY(w.desk()->run_of(ORSA));
        QVERIFY(w.desk()->run_of(BEL)->paused());
        QVERIFY(w.desk()->record_of(ORSA) != old_record);
        // It was 4 before the save; a fresh record starts from 0.
        QCOMPARE(w.desk()->record_of(ORSA)->with(
                     [](const core::StateData& d) { return d.total_copies; }),
                 0LL);
        QCOMPARE(w.desk()->run_of(ORSA)->bet_ratio(), 0.02);
        QCOMPARE(gui_test::trades_table(w)->columnCount(), 8);
    }

    void the_layout_of_one_count_of_columns_is_not_forced_on_another() {
        // Left with three traders (a trader column), opened again with one, and back.
        start_with(THREE_TRADERS);
        {
            // The inner block destroys the window before the next one is built. The 90 set here
            // belongs to a layout of eight columns and must not turn up in one of seven.
            ui::MainWindow w(ui::copy_desk_factory());
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            gui_test::trades_table(w)->setColumnWidth(0, 90);
            QVERIFY(w.close());
        }
        // Without this the second and third trader would still be in the environment, and the next
        // window would not open with one trader. The test environment itself stays, so the windows
        // follow one another on the same stored layout.
        forget_trader_settings();
        start_with("TARGET_WALLET=0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359\n");
        {
            ui::MainWindow w(ui::copy_desk_factory());
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QTableWidget* t = gui_test::trades_table(w);
            QCOMPARE(t->horizontalHeader()->count(), 7);
            for (int c = 0; c < 7; ++c) QCOMPARE(t->horizontalHeader()->visualIndex(c), c);
            // The default width and not the 90 from before. The 95 set next is in turn a width
            // that the eight-column table must not take over.
            QCOMPARE(t->columnWidth(0), 75);
            t->setColumnWidth(0, 95);
            QVERIFY(w.close());
        }
        start_with(THREE_TRADERS);
        ui::MainWindow w(ui::copy_desk_factory());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QHeaderView* h = gui_test::trades_table(w)->horizontalHeader();
        QCOMPARE(h->count(), 8);
        // The trader column keeps its logical index 7, which is what cell() reads, and is merely
        // displayed second. Code that looks cells up must not use the place on the screen.
        QCOMPARE(h->visualIndex(7), 1);  // the trader column after the time
        // Neither the 90 of the first window nor the 95 of the second, but the default.
        QCOMPARE(gui_test::trades_table(w)->columnWidth(0), 75);
    }

    void the_first_trader_added_to_an_empty_list_is_copied_at_once() {
        start_with("");
        ui::MainWindow w(ui::copy_desk_factory());
        QVERIFY(!w.desk()->running());  // nothing to copy
        auto add = [&] { button(w, "btn-trader-add")->click(); };
        QCOMPARE(through_dialog(add, {{}, QString::fromStdString(ORSA)}), QString());
        // The desk goes from idle to running through the dialog alone; no start button is pressed.
        QVERIFY(w.desk()->running());
        QVERIFY(w.desk()->run_of(ORSA));
        // It is the first trader: TARGET_WALLET, under the first's default label.
        QVERIFY(file_lines(*m_env).contains(
            "TARGET_WALLET=0x2222222222222222222222222222222222222222"));
        QCOMPARE(cell(traders_table(w), 0, LABEL), QStringLiteral("Tarvik"));
    }
};

// Supplies the program's main for this class. The moc file has to be included after it because a
// class with Q_OBJECT is defined in this source file and not in a header.
ECHOLYTE_GUI_TEST_MAIN(TestTraders)
#include "test_traders.moc"
