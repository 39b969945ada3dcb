// The network status of a run: the window says "No network — retrying" while every endpoint
// of the simulated market is unreachable (its ports closed), and stops saying it once one
// answers again. The real worker runs against the simulated market on loopback.
#include <QLabel>
#include <QStatusBar>
#include <QtTest>

#include "core/env.hpp"
#include "core/params.hpp"
#include "core/run.hpp"
#include "gui_support.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_node.hpp"
#include "sim/loopback_env.hpp"
#include "trading/client_registry.hpp"
#include "ui/desk_handle.hpp"
#include "ui/main_window.hpp"

using namespace echolyte;
using echolyte::gui_test::GuiTestEnv;
using echolyte::gui_test::log_has;
using echolyte::gui_test::wait_until;

namespace {

const std::string TRADER = "0xAbCdEf0123456789aBCdef0123456789ABCDEF01";

}  // namespace

class TestNetwork : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestEnv> m_env;
    std::unique_ptr<sim::FakeNode> m_node;
    std::unique_ptr<sim::FakeDataApi> m_data;
    std::unique_ptr<sim::FakeClob> m_clob;

  private Q_SLOTS:
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        core::reset_params();
        m_node = std::make_unique<sim::FakeNode>();
        m_data = std::make_unique<sim::FakeDataApi>();
        m_clob = std::make_unique<sim::FakeClob>();
        QVERIFY(m_node->start());
        QVERIFY(m_data->start());
        QVERIFY(m_clob->start());
        sim::use_loopback_fakes({*m_node, *m_data, *m_clob},
                                {{"ECHOLYTE_WARMUP_STEP_S", "0.05"},
                                 {"ECHOLYTE_WS_RECONNECT_S", "0.2"},
                                 {"ECHOLYTE_ACTIVITY_POLL_S", "0.1"},
                                 {"ECHOLYTE_PING_INTERVAL_S", "0.1"},
                                 {"ECHOLYTE_NO_NETWORK_AFTER_S", "0.5"},
                                 {"TARGET_WALLET", TRADER},
                                 {"ALCHEMY_KEY", "test-node-key-123"}});
    }
    void cleanup() {
        QVERIFY(ui::finish_parked_workers(5000));
        QVERIFY(wait_until([] { return core::live_threads() == 0; }, 10000));
        trading::reset_clob_client();
        m_clob.reset();
        m_data.reset();
        m_node.reset();
        for (const char* key : {"ECHOLYTE_ACTIVITY_POLL_S", "ECHOLYTE_PING_INTERVAL_S",
                                "ECHOLYTE_NO_NETWORK_AFTER_S"})
            core::unset_env(key);
        m_env.reset();
    }
    void cleanupTestCase() { core::shutdown_threads(5.0); }

    void no_network_is_said_while_every_endpoint_is_unreachable() {
        ui::MainWindow w(ui::copy_desk_factory());
        w.show();
        QLabel* network = gui_test::network_lbl(w);
        QVERIFY(wait_until([&] { return log_has(w, "✓ Ready — watching for new trades"); }));
        QVERIFY(wait_until([&] { return log_has(w, "BC: connected"); }));
        QTest::qWait(1000);  // longer than the outage takes to show: every endpoint answers
        QVERIFY(network->isHidden());

        // The whole market goes: every port closed, the chain connection cut.
        m_node->stop();
        m_data->stop();
        m_clob->stop();
        QVERIFY(wait_until([&] { return network->isVisible(); }));
        QCOMPARE(network->text(), QStringLiteral("No network — retrying"));
        QCOMPARE(gui_test::conn_lbl(w)->objectName(), QStringLiteral("disconnected"));
        QVERIFY(gui_test::status_bar(w)->currentMessage().contains("Mode: DRY-RUN"));
        // The log and the errors panel say what failed, as before.
        QVERIFY(wait_until([&] { return log_has(w, "Data API /v2/activity: "); }));
        QVERIFY(gui_test::err_text(w)->toPlainText().contains("Data API /v2/activity: "));
        QVERIFY(wait_until([&] { return log_has(w, "Node HTTP: "); }));

        // One endpoint answers again (the data API, at a new address): the warning goes, and
        // the log says the route is back.
        sim::FakeDataApi again;
        QVERIFY(again.start());
        core::export_env("ECHOLYTE_DATA_API", again.base_url());
        QVERIFY(wait_until([&] { return network->isHidden(); }));
        QVERIFY(wait_until([&] { return log_has(w, "Data API /v2/activity: answering again"); }));
        // It stays away while that endpoint keeps answering, the others still down.
        QTest::qWait(1500);
        QVERIFY(network->isHidden());
        w.close();
        QVERIFY(ui::finish_parked_workers(5000));
        QVERIFY(wait_until([] { return core::live_threads() == 0; }, 10000));
    }
};

ECHOLYTE_GUI_TEST_MAIN(TestNetwork)
#include "test_network.moc"
