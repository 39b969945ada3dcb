// Going live and quitting live are money actions: the window asks with "No" as the default and
// says what it would trade with; quitting a live run cancels the run's open orders. The real
// worker trades at the simulated order book on loopback.
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "core/env.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "gui_support.hpp"
#include "monitor/contracts.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_node.hpp"
#include "sim/fake_user_channel.hpp"
#include "sim/loopback_env.hpp"
#include "trading/client_registry.hpp"
#include "ui/desk_handle.hpp"
#include "ui/main_window.hpp"

using namespace echolyte;
using echolyte::gui_test::GuiTestEnv;
using echolyte::gui_test::log_has;
using echolyte::gui_test::on_modal;
using echolyte::gui_test::wait_until;

namespace {

// Drives a real main window through its live switch and its close, against simulated node, data
// and order book servers owned by the test object. Before each test, init starts the fakes and
// points the environment at them. A test then builds a window, go_live answers the question and
// waits until the run is listening, and push_trader_buy sends the fill that makes the run place an
// order. Afterwards cleanup waits for the worker threads to end before it destroys the fakes.
const std::string KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const std::string FUNDER = "0x1111111111111111111111111111111111111111";
const std::string TRADER = "0xAbCdEf0123456789aBCdef0123456789ABCDEF01";
const std::string TOKEN =
    "71321045679252212594626385532706912750332728571942532289631379312455583992563";

}  // namespace

// QtTest runs the private slots as tests, with init and cleanup around each one; the two helpers
// stay outside the slots so that they are not run as tests.
class TestLiveQuit : public QObject {
    Q_OBJECT
    std::unique_ptr<GuiTestEnv> m_env;
    // One test object lives through all the tests, so init makes the fakes anew and cleanup resets
    // them by hand.
    std::unique_ptr<sim::FakeNode> m_node;
    std::unique_ptr<sim::FakeDataApi> m_data;
    std::unique_ptr<sim::FakeClob> m_clob;

    // The trader buys $200 of the token at 0.5.
    void push_trader_buy() {
        // Amounts travel as whole millionths: 200.0 becomes "200000000" and 400.0 becomes
        // "400000000", and 200 / 400 is the price of 0.5.
        auto units = [](double x) { return std::to_string(static_cast<long long>(x * 1e6)); };
        const std::vector<std::string> words = {
            sim::abi_word("0"),          sim::abi_word(TOKEN), sim::abi_word(units(200.0)),
            sim::abi_word(units(400.0)), sim::abi_word("0"),   sim::abi_word("0"),
            sim::abi_word("0")};
        auto log = sim::FakeNode::make_log(
            std::string(monitor::CURRENT_EXCHANGES[0]),
            {std::string(monitor::ORDER_FILLED_V2_TOPIC), "0x" + std::string(64, 'a'),
             sim::address_topic(TRADER),
             sim::address_topic(std::string(monitor::CURRENT_EXCHANGES[0]))},
            words, "0x" + std::string(63, '0') + "1", 0);
        QVERIFY(m_node->push_log(log) >= 1);
    }
    // Goes live through the question, answered Yes.
    void go_live(ui::MainWindow& w) {
        // The answer is set up before the click, because the modal box keeps click() from
        // returning until it is closed.
        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        gui_test::btn_live(w)->click();
        QVERIFY(w.live_mode());
        // The mode flips at once but the connections come up in the background. A fill pushed
        // before the subscriptions stand could pass unheard, so the helper waits for them.
        QVERIFY(wait_until([&] { return log_has(w, "Ready"); }));
        QVERIFY(m_node->wait_for_subscriptions(3, 10));
        QVERIFY(m_clob->user_channel()->wait_for_subscribed(1, 10));
    }

  private Q_SLOTS:
    void init() {
        m_env = std::make_unique<GuiTestEnv>();
        core::reset_params();
        m_node = std::make_unique<sim::FakeNode>();
        m_data = std::make_unique<sim::FakeDataApi>();
        m_clob = std::make_unique<sim::FakeClob>();
        QVERIFY(m_node->start());
        QVERIFY(m_data->start());
        // The market lists the same token id that push_trader_buy puts into its log.
        m_clob->add_market({"0xc0d1", "Will it rain tomorrow?", {{TOKEN, "Yes"}, {"1", "No"}}});
        QVERIFY(m_clob->start());
        QVERIFY(m_clob->start_user_channel());
        m_clob->set_default_balance(500'000'000);  // $500
        // TARGET_WALLET is the address in the pushed log, so the run takes that fill as its
        // trader's. BET_RATIO 0.05 is what the question shows as 5.0%.
        sim::use_loopback_fakes({*m_node, *m_data, *m_clob}, {{"ECHOLYTE_WARMUP_STEP_S", "0.05"},
                                                              {"ECHOLYTE_WS_RECONNECT_S", "0.2"},
                                                              {"TARGET_WALLET", TRADER},
                                                              {"ALCHEMY_KEY", "test-node-key-123"},
                                                              {"PRIVATE_KEY", KEY},
                                                              {"WALLET_ADDRESS", FUNDER},
                                                              {"BET_RATIO", "0.05"}});
    }
    void cleanup() {
        // The runs of the test end before the fakes they talk to.
        QVERIFY(ui::finish_parked_workers(5000));
        // Only with no thread left can the client and the fakes go; a running worker could still
        // call them.
        QVERIFY(wait_until([] { return core::live_threads() == 0; }));
        trading::reset_clob_client();
        m_clob.reset();
        m_data.reset();
        m_node.reset();
        m_env.reset();
    }

    void enter_on_the_live_question_stays_in_dry_run() {
        m_env->write_catalogue(QStringLiteral("en"), {{"dlg_live_details",
                                                       "Trader: %1 | ratio %2 | min %3 | cap %4 | "
                                                       "balance %5"},
                                                      {"dlg_live_balance_unknown", "unknown"}});
        settings::load_language("en");
        ui::MainWindow w(ui::copy_desk_factory());
        // A known balance makes the cap in the question predictable: 20% of $250 is $50.00.
        w.account()->with([](core::AccountData& d) { d.balance_usdc = 250.0; });
        QString details;
        bool no_is_default = false;
        on_modal<QMessageBox>([&](QMessageBox* box) {
            details = box->informativeText();
            no_is_default = box->defaultButton() == box->button(QMessageBox::No);
            // Return presses the default button, so the mode check after the click also proves
            // which answer Enter gives.
            QTest::keyClick(box, Qt::Key_Return);
        });
        gui_test::btn_live(w)->click();
        QVERIFY(no_is_default);
        QVERIFY(!w.live_mode());
        QCOMPARE(details, QString::fromStdString("Trader: " + TRADER +
                                                 " | ratio 5.0% | min $100 | cap 20% ($50.00) | "
                                                 "balance $250.00"));
    }

    void closing_a_live_run_asks_and_quitting_cancels_its_open_orders() {
        // The order has to stay open on the book, or quitting would have nothing to cancel.
        m_clob->set_order_behaviour(sim::OrderBehaviour::rests());
        auto w = std::make_unique<ui::MainWindow>(ui::copy_desk_factory());
        go_live(*w);
        push_trader_buy();
        QVERIFY(wait_until([&] { return m_clob->accepted_orders().size() == 1; }));
        QVERIFY(wait_until([&] { return log_has(*w, "resting on the book"); }));

        // "No" (also the default): the window stays and the run goes on.
        on_modal<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
        // close() returns false when the window refuses the close event.
        QVERIFY(!w->close());
        QVERIFY(w->desk() && w->desk()->running());
        // Posting and cancelling use the same path, so a single request means that no cancel was
        // sent.
        QVERIFY(m_clob->requests_to("/order").size() == 1);  // the post, no cancel

        // "Yes": the run stops and its resting order comes off the book before the window goes.
        on_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        QVERIFY(w->close());
        QVERIFY(!w->desk()->running());
        int cancels = 0;
        // Each comparison adds 1 for a DELETE and 0 for the earlier post.
        for (const auto& r : m_clob->requests_to("/order")) cancels += r.method == "DELETE";
        QCOMPARE(cancels, 1);
        // The log line may arrive after close() has returned; the window object still exists to
        // receive it, as closing does not destroy it.
        QVERIFY(
            wait_until([&] { return log_has(*w, "Open orders cancelled as the run stopped"); }));
    }

    void closing_a_dry_run_asks_nothing() {
        ui::MainWindow w(ui::copy_desk_factory());
        // No answer is set up here, so a question would leave close() waiting.
        QVERIFY(w.close());
    }
    void cleanupTestCase() { core::shutdown_threads(5.0); }
};

ECHOLYTE_GUI_TEST_MAIN(TestLiveQuit)
#include "test_live_quit.moc"
