// The worker against the simulated market on loopback: fake node, data API and order book.
#include "worker_fixture.hpp"

namespace {

using namespace echolyte::test;

TEST_F(WorkerTest, LiveFillBecomesOneSignedOrderAndTheSellSellsOnce) {
    start(true);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(wait_for([this] { return account()->snapshot().balance_usdc >= 0; }));
    EXPECT_TRUE(has_line("CLOB client initialized."));
    EXPECT_TRUE(has_line("Allowances: OK"));
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c  Will it rain tomorrow?"); }));
    EXPECT_TRUE(has_line(" Tarvik Yes 50c  Will it rain tomorrow?  $200.00"));
    auto orders = m_clob.accepted_orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].side, "BUY");
    EXPECT_EQ(orders[0].token_id, TOKEN);
    EXPECT_DOUBLE_EQ(orders[0].price, 0.5);
    EXPECT_DOUBLE_EQ(orders[0].size, 20.0);  // $10 at 0.5
    ASSERT_EQ(m_rec->rows().size(), 1u);
    EXPECT_EQ(m_rec->rows()[0][2], "BUY");

    m_data.set_positions(json::array({{{"token_id", TOKEN}, {"size", 20.0}}}));
    push_fill(TX2, false, 120.0, 200.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" SELL Yes 60c"); }));
    // The same sale delivered again by the activity feed changes nothing.
    m_run->events().push(core::TradeEvent(nlohmann::ordered_json{{"transactionHash", TX2},
                                                                 {"type", "TRADE"},
                                                                 {"side", "SELL"},
                                                                 {"asset", TOKEN},
                                                                 {"price", 0.6},
                                                                 {"usdcSize", 120.0}}));
    QThread::msleep(300);
    orders = m_clob.accepted_orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].side, "SELL");
    EXPECT_EQ(count_lines(" SELL Yes 60c"), 1);
    EXPECT_TRUE(record()->snapshot().our_positions.empty());
}

TEST_F(WorkerTest, DryRunBooksWithoutTheOrderBook) {
    start(false);
    ASSERT_TRUE(ready());
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c"); }));
    EXPECT_TRUE(m_clob.accepted_orders().empty());
    EXPECT_TRUE(m_clob.requests_to("/order").empty());
    EXPECT_TRUE(m_clob.requests_to("/auth/api-key").empty());
    EXPECT_FALSE(has_line("CLOB client initialized."));
    EXPECT_EQ(account()->snapshot().balance_usdc, -1.0);
    EXPECT_DOUBLE_EQ(*record()->snapshot().our_positions.find(TOKEN), 20.0);
}

TEST_F(WorkerTest, WarmUpMarksHistoryAndEarlyTradesAsSeen) {
    m_data.set_activity(json::array({{{"transaction_hash", "0xold1"},
                                      {"token_id", "555"},
                                      {"title", "Old market"},
                                      {"outcome", "No"}},
                                     {{"transaction_hash", "0xold2"}}}));
    // A trade queued before the warm-up ends is never copied.
    next_run().events().push(core::TradeEvent(nlohmann::ordered_json{{"transactionHash", "0xearly"},
                                                                     {"type", "TRADE"},
                                                                     {"side", "BUY"},
                                                                     {"asset", TOKEN},
                                                                     {"price", 0.5},
                                                                     {"usdcSize", 500.0}}));
    next_run().log("queued during start");
    start(false);
    ASSERT_TRUE(ready());
    auto lines = m_rec->lines();
    std::vector<std::string> texts;
    for (auto& l : lines) texts.push_back(l.text);
    auto at = [&](const std::string& s) {
        return std::find(texts.begin(), texts.end(), s) - texts.begin();
    };
    EXPECT_LT(at("Connecting to blockchain..."), at("Loading market history..."));
    EXPECT_TRUE(has_line("2 trades loaded. Warming up token cache..."));
    // Few cached tokens: eight steps, the last frame from the fourth step on.
    EXPECT_EQ(count_lines("Analyzing market data... "), 8);
    EXPECT_EQ(count_lines("Analyzing market data... ▪▪▪▪"), 5);
    EXPECT_LT(at("Analyzing market data... ▪▫▫▫"), at("Analyzing market data... ▪▪▫▫"));
    ASSERT_TRUE(wait_for([&] { return has_line("queued during start"); }));
    EXPECT_GT(at("queued during start"), at("✓ Ready — watching for new trades"));
    EXPECT_TRUE(record()->is_seen("0xearly"));
    EXPECT_TRUE(core::token_cache().get("555").has_value());
    QThread::msleep(200);
    EXPECT_FALSE(has_line("Tarvik"));
}

TEST_F(WorkerTest, SettingsSavedWhileABuyWaitsToRetryNeitherOrderNorBook) {
    // A live buy is refused for lack of balance and waits before its one retry; meanwhile the
    // user saves settings with another key and wallet. The old run's retry must not reach the
    // book with the new key, and nothing may be booked in the new record (or the old one).
    core::export_env("ECHOLYTE_BUY_RETRY_WAIT_S", "1.0");
    start(true);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(wait_for([this] { return account()->snapshot().balance_usdc >= 0; }));
    m_clob.script_order(sim::OrderRefusal::not_enough_balance());
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line("BUY error (insufficient_balance)"); }));

    // The save, as the main window does it: the run stops, the new settings come in force, a
    // fresh record, the order client reset, a new dry-run worker.
    m_old_worker = std::move(m_worker);
    m_old_rec = std::move(m_rec);  // the old run's buy still reports through its emitter
    auto& old_rec = m_old_rec;
    m_old_worker->stop();
    ASSERT_TRUE(m_old_worker->wait(3000));
    const auto old_state = record();
    core::export_env("PRIVATE_KEY",
                     "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");
    core::export_env("WALLET_ADDRESS", "0x2222222222222222222222222222222222222222");
    m_record = std::make_shared<core::State>();
    m_account = std::make_shared<core::Account>();
    trading::reset_clob_client();
    start(false);

    // Longer than the retry wait: the old buy is done by then, one way or the other.
    EXPECT_TRUE(old_rec->wait_for(
        [&] {
            for (const auto& l : old_rec->lines())
                if (l.text.find("dropped: the run was stopped") != std::string::npos) return true;
            return false;
        },
        3000));
    for (const auto& o : m_clob.accepted_orders())
        ADD_FAILURE() << "an order reached the book for " << o.account << " (maker " << o.maker
                      << ")";
    EXPECT_EQ(m_clob.requests_to("/order").size(), 1u);  // the refused one only
    const auto fresh = record()->snapshot();
    EXPECT_TRUE(fresh.our_positions.empty());
    EXPECT_EQ(fresh.total_copies, 0);
    EXPECT_TRUE(account()->snapshot().hourly_spends.empty());
    EXPECT_TRUE(old_state->snapshot().our_positions.empty());
    for (const auto& l : old_rec->lines()) EXPECT_EQ(l.text.find("BUY FAIL"), std::string::npos);
}

TEST_F(WorkerTest, LiveBuysWaitForTheFirstBalance) {
    // Without a balance the hourly cap cannot be known: a live run skips the buy rather than
    // trade without a cap, and says why its balance is missing (once a minute at most).
    core::export_env(core::BALANCE_THROTTLE.env, "0.2");
    m_clob.override_route("/balance-allowance", 503, R"({"error":"balance service down"})");
    start(true);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(wait_for([&] { return has_line("Balance read failed: "); }));
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line("] SKIP: balance unknown"); }));
    QThread::msleep(1500);  // more failing reads meanwhile
    EXPECT_TRUE(m_clob.requests_to("/order").empty());
    EXPECT_EQ(count_lines("Balance read failed: "), 1);
    for (const auto& l : m_rec->lines()) {
        if (l.text.find("Balance read failed: ") != std::string::npos) {
            EXPECT_TRUE(l.error);
        }
    }

    m_clob.clear_override("/balance-allowance");
    ASSERT_TRUE(wait_for([this] { return account()->snapshot().balance_usdc >= 0; }));
    push_fill(TX2, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c  Will it rain tomorrow?"); }));
    EXPECT_EQ(m_clob.accepted_orders().size(), 1u);
    core::unset_env(core::BALANCE_THROTTLE.env);
}

TEST_F(WorkerTest, DroppingAWorkerWhileItsLiveBuyIsOnTheWire) {
    // The window deletes a finished worker while a buy of its run waits for the order book;
    // the buy still reports, reading the run's ratio, never the deleted worker.
    start(true, 0.05);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(wait_for([this] { return account()->snapshot().balance_usdc >= 0; }));
    m_clob.script_order(sim::OrderRefusal::hang(5.0));
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return m_clob.requests_to("/order").size() == 1; }));
    m_worker->stop();
    ASSERT_TRUE(m_worker->wait(5000));
    const int stats_before = m_rec->stats();  // from here on only the buy emits
    m_worker.reset();
    m_clob.release_hangs();
    // The post got no answer; its repeat would wait, and the run is over.
    ASSERT_TRUE(wait_for([&] { return has_line("dropped: the run was stopped"); }));
    ASSERT_TRUE(wait_for([&] { return m_rec->stats() > stats_before; }));
    EXPECT_DOUBLE_EQ(m_rec->last_ratio(), 0.05);
}

TEST_F(WorkerTest, RedeemHeldByASaleIsBookedOnceTheSaleLetsGo) {
    start(false);
    ASSERT_TRUE(ready());
    auto st = record();
    st->book_buy(TOKEN, 10.0, 4.0);
    ASSERT_TRUE(st->claim_position(TOKEN));  // an auto-sale of it is on the wire
    m_run->events().push(
        core::TradeEvent(nlohmann::ordered_json{{"transactionHash", "0xredeem1"},
                                                {"type", "REDEEM"},
                                                {"asset", TOKEN},
                                                {"usdcSize", 10.0},
                                                {"title", "Will it rain tomorrow?"},
                                                {"outcome", "Yes"}}));
    ASSERT_TRUE(wait_for([&] { return st->is_seen("0xredeem1"); }));
    QThread::msleep(300);  // several passes while the sale holds the position
    EXPECT_FALSE(has_line("REDEEM"));
    st->release_position(TOKEN);  // the sale failed: the position is still ours to settle
    ASSERT_TRUE(wait_for([&] { return has_line("] REDEEM WIN  Will it rain tomorrow?"); }, 3000));
    EXPECT_DOUBLE_EQ(st->snapshot().total_pnl, 6.0);
    EXPECT_TRUE(st->snapshot().our_positions.empty());
}

TEST_F(WorkerTest, WithoutATraderTheRunSaysSoAndPollsNobody) {
    core::unset_env("TARGET_WALLET");
    core::reset_params();  // no trader from an earlier run either
    start(false);
    ASSERT_TRUE(wait_for([&] { return has_line("No trader to copy: set one in Settings"); }));
    for (const auto& l : m_rec->lines()) {
        if (l.text == "No trader to copy: set one in Settings") {
            EXPECT_TRUE(l.error);
        }
    }
    QThread::msleep(500);
    EXPECT_TRUE(m_data.requests_to("/activity").empty());
    EXPECT_EQ(m_node.total_connections(), 0);
    EXPECT_FALSE(has_line("✓ Ready"));
}

TEST_F(WorkerTest, StopDuringWarmUpEndsWithoutReady) {
    core::export_env("ECHOLYTE_WARMUP_STEP_S", "0.5");
    start(false);
    ASSERT_TRUE(wait_for([&] { return has_line("Analyzing market data... ▪▫▫▫"); }));
    m_worker->stop();
    EXPECT_TRUE(m_worker->wait(3000));
    EXPECT_FALSE(has_line("✓ Ready"));
}

}  // namespace
