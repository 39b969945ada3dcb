// The "Charts" tab and the "Export…" action of the main window, on a real journal file.
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtTest>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "engine/journal_hooks.hpp"
#include "engine/run_events.hpp"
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

/// The one axis of a chart in a direction.
template <class Axis>
Axis* axis_of(QChart* chart, Qt::Orientation o) {
    const auto axes = chart->axes(o);
    return axes.size() == 1 ? qobject_cast<Axis*>(axes.first()) : nullptr;
}

/// True for 1, 2 or 5 × 10^n.
bool round_step(double step) {
    if (!(step > 0)) return false;
    const double lead = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    for (double m : {1.0, 2.0, 5.0})
        if (std::fabs(lead - m) < 1e-6) return true;
    return false;
}

/// A value axis's ticks are round multiples of a round step, from min to max.
void expect_round_value_axis(QValueAxis* y, double top) {
    QVERIFY(y);
    QVERIFY(y->tickCount() >= 2);
    const double step = (y->max() - y->min()) / (y->tickCount() - 1);
    QVERIFY2(round_step(step), qPrintable(QString::number(step)));
    QCOMPARE(std::fmod(std::fabs(y->min()) + 1e-9 * step, step) < 1e-6 * step, true);
    QVERIFY2(y->max() >= top, qPrintable(QString::number(y->max())));
}

}  // namespace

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
        const auto other = j.book(engine::book_wallet(false, WALLET), "0x" + std::string(40, '2'));
        QVERIFY(book && other);
        const double t = core::wall_now() - 600;
        using journal::Stage;
        using journal::TradeKind;
        auto row = [](journal::BookId b, const char* id, TradeKind k, double usdc, double pnl,
                      double at) {
            return journal::TradeRecord{b,   id, "c",  k,   "1", "Rain?", "Yes",
                                        0.5, 2,  usdc, pnl, "",  "",      at};
        };
        QVERIFY(j.write_and_wait({
            row(*book, "b1", TradeKind::buy, 10, 0, t),
            row(*book, "s1", TradeKind::sell, 12, 2, t + 60),
            row(*other, "x", TradeKind::buy, 99, 0, t),
            journal::CopyStage{*book, "c1", Stage::fill_detected, t},
            journal::CopyStage{*book, "c1", Stage::answered, t + 0.008},
            journal::CopyStage{*book, "c2", Stage::fill_detected, t + 1},
            journal::CopyStage{*book, "c2", Stage::answered, t + 1.120},
            // A dry run's copy: booked (its first fill) 3 ms after the fill was seen.
            journal::CopyStage{*book, "c3", Stage::fill_detected, t + 2},
            journal::CopyStage{*book, "c3", Stage::first_fill, t + 2.003},
        }));
    }

  private Q_SLOTS:
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        m_env->write_catalogue(
            QStringLiteral("en"),
            {{QStringLiteral("panel_chart_latency_figures"),
              QStringLiteral("p50 %1 ms · p99 %2 ms · %3 copies")},
             {QStringLiteral("panel_chart_latency_dry"),
              QStringLiteral("Copy latency (fill detected → copy booked)")},
             {QStringLiteral("dlg_export_done"), QStringLiteral("Exported %1 rows to %2")}});
        settings::load_language("en");
        m_dir = std::make_unique<QTemporaryDir>();
        const std::filesystem::path dir = m_dir->path().toStdString();
        engine::set_journal_location(
            [dir]() -> std::optional<std::filesystem::path> { return dir; });
        core::export_env("WALLET_ADDRESS", WALLET);
        core::export_env("TARGET_WALLET", TRADER);
    }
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
        // The window's dry-run book: its copy counts, booked instead of posted.
        const QString latency = view.latency_chart()->title();
        QVERIFY2(latency.startsWith(QStringLiteral("Copy latency (fill detected → copy booked)")),
                 qPrintable(latency));
        QVERIFY(latency.contains(QStringLiteral("p50 8.0 ms")));
        QVERIFY(latency.contains(QStringLiteral("p99 120 ms")));
        QVERIFY(latency.contains(QStringLiteral("3 copies")));
        QCOMPARE(view.pnl_chart()->series().size(), 2);
        QCOMPARE(view.volume_chart()->series().size(), 1);
    }

    // Round ticks and distinct labels on every axis; the two P&L lines over one time range.
    void axes_tick_on_round_values() {
        write_journal();
        ui::ChartsView view;
        view.show();  // reads the book, and redraws as the marked line grows
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const double now = core::wall_now();
        view.add_marked_pnl(now - 400, 1.5);
        view.add_marked_pnl(now - 100, 2.6);

        auto* x = axis_of<QDateTimeAxis>(view.pnl_chart(), Qt::Horizontal);
        QVERIFY(x);
        const qint64 lo = x->min().toMSecsSinceEpoch();
        const qint64 hi = x->max().toMSecsSinceEpoch();
        const int n = x->tickCount();
        QVERIFY(n >= 2);
        std::set<QString> labels;
        for (int i = 0; i < n; ++i) {
            const QDateTime tick = QDateTime::fromMSecsSinceEpoch(lo + (hi - lo) * i / (n - 1));
            QCOMPARE(tick.time().second(), 0);  // the span is minutes: whole minutes
            QCOMPARE(tick.time().msec(), 0);
            labels.insert(tick.toString(x->format()));
        }
        QCOMPARE(static_cast<int>(labels.size()), n);

        // Realised from 0 before the first sale to its last value where the marked line ends.
        auto* realised = qobject_cast<QLineSeries*>(view.pnl_chart()->series().at(0));
        auto* marked = qobject_cast<QLineSeries*>(view.pnl_chart()->series().at(1));
        QVERIFY(realised && marked);
        const auto r = realised->points();
        const auto m = marked->points();
        QVERIFY(r.size() >= 2 && m.size() == 2);
        QCOMPARE(r.first().x(), std::min(r.at(1).x(), m.first().x()));
        QCOMPARE(r.first().y(), 0.0);
        QCOMPARE(r.last().x(), m.last().x());
        QCOMPARE(r.last().y(), 2.0);
        QVERIFY(lo <= r.first().x() && hi >= r.last().x());

        expect_round_value_axis(axis_of<QValueAxis>(view.pnl_chart(), Qt::Vertical), 2.6);
        expect_round_value_axis(axis_of<QValueAxis>(view.volume_chart(), Qt::Vertical), 10.0);
        // Counts: whole numbers only.
        auto* count = axis_of<QValueAxis>(view.latency_chart(), Qt::Vertical);
        expect_round_value_axis(count, 1.0);  // one copy in each of three buckets
        QVERIFY((count->max() - count->min()) / (count->tickCount() - 1) >= 1.0);
        QCOMPARE(count->labelFormat(), QStringLiteral("%.0f"));
    }

    void main_window_has_the_tabs_and_exports_through_a_file_dialog() {
        write_journal();
        ui::MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(gui_test::tabs(w)->count(), 3);  // trading, charts, traders
        QCOMPARE(gui_test::tabs(w)->widget(1), static_cast<QWidget*>(gui_test::charts(w)));
        const QString target = m_dir->filePath(QStringLiteral("out"));
        // The name is typed as a whole path: the dialog's own first selection, which it makes
        // once it has read its folder, never replaces it.
        const auto save_as_target = [&](QFileDialog* d) {
            auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(target);
            QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
        };
        on_modal<QFileDialog>(save_as_target);
        gui_test::btn_export(w)->click();
        std::ifstream in((target + QStringLiteral(".csv")).toStdString());
        QVERIFY(in.good());
        std::stringstream text;
        text << in.rdbuf();
        // The header and the three trades of every book.
        int lines = 0;
        for (char c : text.str()) lines += c == '\n';
        QCOMPARE(lines, 4);

        // The note stays while the status line is rewritten, until the user's next action.
        auto* note = w.statusBar()->findChild<QLabel*>(QStringLiteral("export-note"));
        QVERIFY(note);
        QVERIFY(note->text().startsWith(QStringLiteral("Exported 3 rows")));
        QVERIFY(note->isVisible());
        // A run's statistics rewrite the status line.
        const QString line = w.statusBar()->currentMessage();
        engine::StatsSnapshot stats;
        stats.ping_ms = 42;
        w.on_event(engine::StatsChanged{stats});
        QVERIFY(w.statusBar()->currentMessage() != line);
        QVERIFY(note->isVisible());
        QTest::mouseClick(gui_test::tabs(w)->tabBar(), Qt::LeftButton, {},
                          gui_test::tabs(w)->tabBar()->tabRect(1).center());
        QVERIFY(!note->isVisible());
        // The next export says so again.
        on_modal<QFileDialog>(save_as_target);
        gui_test::btn_export(w)->click();
        QVERIFY(note->isVisible());
    }
};

ECHOLYTE_GUI_TEST_MAIN(TestCharts)
#include "test_charts.moc"
