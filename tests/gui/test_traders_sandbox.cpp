// The window on the simulated market playing three traders: each trader's copies come to the
// trades table under its name and its figures to the traders tab, and a restart on the same
// data directory shows the journal's rows again, each under its trader.
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <set>

#include "app/sandbox.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/run.hpp"
#include "engine/journal_hooks.hpp"
#include "gui_support.hpp"
#include "settings/paths.hpp"
#include "settings/settings.hpp"
#include "sim/sandbox_market.hpp"
#include "trading/client_registry.hpp"
#include "ui/desk_handle.hpp"
#include "ui/main_window.hpp"
#include "ui/startup.hpp"

using namespace echolyte;
using echolyte::gui_test::cell;
using echolyte::gui_test::wait_until;

namespace {

// The cadences of the end-to-end tests: a script of a few seconds is followed closely.
const std::vector<std::pair<std::string, std::string>> FAST_CADENCES = {
    {"ECHOLYTE_WARMUP_STEP_S", "0.05"},       {"ECHOLYTE_ACTIVITY_POLL_S", "0.25"},
    {"ECHOLYTE_ENRICH_INTERVAL_S", "0.5"},    {"ECHOLYTE_CACHE_WARMUP_S", "2"},
    {"ECHOLYTE_POSITIONS_INTERVAL_S", "0.5"}, {"ECHOLYTE_PING_INTERVAL_S", "1"},
    {"ECHOLYTE_WS_RECONNECT_S", "0.3"},       {"ECHOLYTE_BALANCE_THROTTLE_S", "0.3"},
    {"ECHOLYTE_AUTO_SELL_CHECK_S", "0.4"},    {"ECHOLYTE_BUY_RETRY_WAIT_S", "0.2"},
};
constexpr int TRADER_COL = 7;

// Every trades row as "trader | action | amount", sorted (restored rows come book by book).
QStringList trade_rows(const QWidget& w) {
    QTableWidget* t = gui_test::trades_table(w);
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << cell(t, r, TRADER_COL) + " | " + cell(t, r, 1) + " | " + cell(t, r, 5);
    out.sort();
    return out;
}

int ready_lines(const QWidget& w) {
    return static_cast<int>(
        gui_test::log_text(w)->toPlainText().count(QStringLiteral("✓ Ready — watching")));
}

}  // namespace

class TestTradersSandbox : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() {
        core::export_env(FAST_CADENCES);
        settings::set_credential_store_disabled(true);
        // Runs keep their journal where the settings are, as the program's do.
        engine::set_journal_location(
            []() -> std::optional<std::filesystem::path> { return settings::app_data_dir(); });
    }
    void cleanupTestCase() {
        engine::set_journal_location(nullptr);
        core::shutdown_threads(5.0);
        QVERIFY(ui::finish_parked_workers(5000));
    }

    void three_traders_copied_each_under_its_name_and_restored_after_a_restart() {
        QTemporaryDir dir;
        app::SandboxSession session(settings::to_path(dir.path()));
        sim::SandboxConfig config;
        config.seed = 23;
        config.traders = 3;
        config.fills_per_second = 8.0;
        config.scene_limit = 30;
        config.lead_in_s = 1.0;
        config.activity_lag_s = 0.3;
        config.chain_outages = false;
        std::string error;
        QVERIFY2(session.start(config, error), error.c_str());
        (void)ui::load_startup_settings();
        settings::load_language("en");
        const auto& traders = session.market()->identity().traders;
        QCOMPARE(traders.size(), std::size_t{3});

        QStringList before;
        std::vector<long long> copies_before;
        {
            ui::MainWindow w(ui::copy_desk_factory());
            QCOMPARE(w.desk()->traders().size(), std::size_t{3});
            QVERIFY(wait_until([&] { return ready_lines(w) == 3; }, 20000));
            session.start_script();
            QVERIFY(wait_until([&] { return session.market()->script_done(); }, 60000));
            QTest::qWait(2500);  // the trades behind the last events

            // Each trader's copies under its own name, at its own ratio.
            std::set<QString> named;
            QTableWidget* t = gui_test::trades_table(w);
            for (int r = 0; r < t->rowCount(); ++r) named.insert(cell(t, r, TRADER_COL));
            for (const auto& trader : traders)
                QVERIFY2(named.count(QString::fromStdString(trader.label)) == 1,
                         trader.label.c_str());
            for (const auto& status : w.desk()->traders()) {
                QVERIFY2(status.stats.copied > 0, status.config.label.c_str());
                copies_before.push_back(status.stats.copied);
            }
            QTRY_COMPARE(cell(named_table(w), 0, 7), QString::number(copies_before[0]) + " / " +
                                                         QString::number(copies_before[0]));
            before = trade_rows(w);
            QVERIFY(!before.isEmpty());
            w.close();
        }
        QVERIFY(ui::finish_parked_workers(5000));
        QVERIFY(wait_until([] { return core::live_threads() == 0; }, 10000));
        trading::reset_clob_client();

        // The same data directory: each book again, its rows under its trader.
        {
            ui::MainWindow w(ui::copy_desk_factory());
            QVERIFY(wait_until([&] { return trade_rows(w) == before; }, 20000));
            QVERIFY(wait_until(
                [&] {
                    std::vector<long long> copies;
                    for (const auto& status : w.desk()->traders())
                        copies.push_back(status.stats.copied);
                    return copies == copies_before;
                },
                20000));
            w.close();
        }
        QVERIFY(ui::finish_parked_workers(5000));
        QVERIFY(wait_until([] { return core::live_threads() == 0; }, 10000));
        session.stop();
    }

  private:
    static QTableWidget* named_table(const QWidget& w) {
        return gui_test::named<QTableWidget>(&w, QStringLiteral("traders-table"));
    }
};

ECHOLYTE_GUI_TEST_MAIN(TestTradersSandbox)
#include "test_traders_sandbox.moc"
