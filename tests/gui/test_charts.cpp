// The "Charts" tab and the "Export…" action of the main window, on a real journal file.
#include <QFileDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QtCharts/QChart>
#include <QtTest>

#include <fstream>
#include <sstream>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "engine/journal_hooks.hpp"
#include "gui_support.hpp"
#include "journal/journal.hpp"
#include "ui/charts_view.hpp"
#include "ui/main_window.hpp"

using namespace echolyte;
using echolyte::gui_test::GuiTestEnv;
using echolyte::gui_test::on_modal;

namespace {

// A book is found by wallet and trader together. init() exports this same pair, so the views open
// the book that write_journal() fills.
const std::string WALLET = "0x1111111111111111111111111111111111111111";
const std::string TRADER = "0xabcdef0123456789abcdef0123456789abcdef01";

}  // namespace

// write_journal() puts known records into a journal in a temporary directory, and init() points
// the engine at that directory. The chart view and the main window then read it on their own, so
// the tests compare figures worked out by hand with chart titles, an exported file and the status
// bar. A test that needs data must call write_journal() before it builds the view.
class TestCharts : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestEnv> m_env;
    // Holds the journal. It has to live as long as the engine may ask for the location, so
    // cleanup() takes the location back before deleting it.
    std::unique_ptr<QTemporaryDir> m_dir;

    // A journal with two copies of the window's book (and one of another trader's).
    void write_journal() {
        auto opened = journal::Journal::open(m_dir->path().toStdString());
        QVERIFY(opened.journal);
        auto& j = *opened.journal;
        // The window starts in dry-run: its book is the dry runs' book of the wallet.
        const auto book = j.book(engine::book_wallet(false, WALLET), TRADER);
        // Same wallet, other trader. Its one trade must stay out of the charts but does appear in
        // the export, which covers all books.
        const auto other = j.book(engine::book_wallet(false, WALLET), "0x" + std::string(40, '2'));
        QVERIFY(book && other);
        // Ten minutes ago, so that the latest record, at t + 60, is still in the past.
        const double t = core::wall_now() - 600;
        using journal::Stage;
        using journal::TradeKind;
        // Fills in the fields that don't matter here, leaving only the book, id, kind, amount, P&L
        // and time to vary.
        auto row = [](journal::BookId b, const char* id, TradeKind k, double usdc, double pnl,
                      double at) {
            return journal::TradeRecord{b,   id, "c",  k,   "1", "Rain?", "Yes",
                                        0.5, 2,  usdc, pnl, "",  "",      at};
        };
        // A latency is the time between the two stages that share a copy id. c1 takes 0.008 s, or
        // 8 ms; c2 runs from t + 1 to t + 1.120, or 120 ms. The *other book has no stages, so two
        // copies are all there is to measure.
        QVERIFY(j.write_and_wait({
            row(*book, "b1", TradeKind::buy, 10, 0, t),
            row(*book, "s1", TradeKind::sell, 12, 2, t + 60),
            row(*other, "x", TradeKind::buy, 99, 0, t),
            journal::CopyStage{*book, "c1", Stage::fill_detected, t},
            journal::CopyStage{*book, "c1", Stage::answered, t + 0.008},
            journal::CopyStage{*book, "c2", Stage::fill_detected, t + 1},
            journal::CopyStage{*book, "c2", Stage::answered, t + 1.120},
        }));
    }

  private Q_SLOTS:
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        // Without a catalogue the texts show as their bare keys, with no place for the figures the
        // tests look for. The file is written after GuiTestEnv has set the folder, and the
        // language loaded again to pick it up.
        m_env->write_catalogue(
            QStringLiteral("en"),
            {{QStringLiteral("panel_chart_latency_figures"),
              QStringLiteral("p50 %1 ms · p99 %2 ms · %3 copies")},
             {QStringLiteral("dlg_export_done"), QStringLiteral("Exported %1 rows to %2")}});
        settings::load_language("en");
        m_dir = std::make_unique<QTemporaryDir>();
        const std::filesystem::path dir = m_dir->path().toStdString();
        // The lambda holds its own copy of the path, because it is called long after init() has
        // returned.
        engine::set_journal_location(
            [dir]() -> std::optional<std::filesystem::path> { return dir; });
        core::export_env("WALLET_ADDRESS", WALLET);
        core::export_env("TARGET_WALLET", TRADER);
    }
    // The location is withdrawn first, so nothing can open a journal in a directory that is about
    // to be removed.
    void cleanup() {
        engine::set_journal_location(nullptr);
        core::unset_env("WALLET_ADDRESS");
        core::unset_env("TARGET_WALLET");
        m_env.reset();
        m_dir.reset();
    }

    void histogram_buckets() {
        // Each bucket holds latencies up to its edge; the last one everything above 2 s.
        const std::vector<double> values{0, 5, 5.01, 10, 49.9, 50, 2000, 2000.5, 1e6};
        const auto counts = ui::latency_histogram(values);
        // 0 and 5 fall into the first bucket, 5.01 and 10 into the second, 49.9 and 50 into the
        // fourth: an edge belongs to the bucket below it. 2000 is the last value of the ninth,
        // while 2000.5 and 1e6 go to the open tenth. The counts add up to the nine inputs.
        const std::vector<int> expected{2, 2, 0, 2, 0, 0, 0, 0, 1, 2};
        QCOMPARE(counts, expected);
    }

    void charts_read_the_book_of_the_window() {
        write_journal();
        ui::ChartsView view;
        view.refresh();
        // Of the two latencies, 8 and 120 ms, the median reported is the lower one and not their
        // mean of 64. Small values show one decimal, large ones none.
        QVERIFY2(view.latency_chart()->title().contains(QStringLiteral("p50 8.0 ms")),
                 qPrintable(view.latency_chart()->title()));
        QVERIFY(view.latency_chart()->title().contains(QStringLiteral("p99 120 ms")));
        QVERIFY(view.latency_chart()->title().contains(QStringLiteral("2 copies")));
        QCOMPARE(view.pnl_chart()->series().size(), 2);
        QCOMPARE(view.volume_chart()->series().size(), 1);
    }

    void main_window_has_the_tabs_and_exports_through_a_file_dialog() {
        write_journal();
        ui::MainWindow w;
        QCOMPARE(w.tabs()->count(), 2);
        QCOMPARE(w.tabs()->widget(1), static_cast<QWidget*>(w.charts()));
        const QString target = m_dir->filePath(QStringLiteral("out"));
        // The callback runs while click() below is still blocked in the dialog, so capturing
        // `target` by reference is fine. accept() is protected in QFileDialog, hence the call by
        // name; queued, it runs after this callback has returned.
        on_modal<QFileDialog>([&](QFileDialog* d) {
            d->selectFile(target);
            QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
        });
        w.btn_export()->click();
        // The name chosen has no suffix, so this also checks that the export adds ".csv".
        std::ifstream in((target + QStringLiteral(".csv")).toStdString());
        QVERIFY(in.good());
        std::stringstream text;
        text << in.rdbuf();
        // The header and the three trades of every book.
        int lines = 0;
        for (char c : text.str()) lines += c == '\n';
        // One header plus b1, s1 and x. The four copy stages are no trades and add no lines.
        QCOMPARE(lines, 4);
        // Only the start is compared, because the rest of the message is the path of a temporary
        // directory.
        QVERIFY(w.statusBar()->currentMessage().startsWith(QStringLiteral("Exported 3 rows")));
    }
};

ECHOLYTE_GUI_TEST_MAIN(TestCharts)
#include "test_charts.moc"
