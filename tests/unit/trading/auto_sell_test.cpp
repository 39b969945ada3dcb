// Midpoint prices (batch shapes and the per-token fallback) and the auto-sell pass.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "core/run.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "ops_support.hpp"
#include "trading/operations.hpp"
#include "trading/run_scope.hpp"

namespace echolyte::trading {
namespace {

using namespace test;
using Prices = std::map<std::string, double>;

class AutoSellTest : public OpsTest {
  protected:
    void SetUp() override {
        OpsTest::SetUp();
        s_clob->set_midpoint(TOKEN_A, 0.42);
        s_clob->set_midpoint(TOKEN_B, 0.5);
        s_clob->set_midpoint(TOKEN_C, 0.995);
    }
    void TearDown() override {
        s_clob->set_midpoint(TOKEN_A, 0.42);
        s_clob->set_midpoint(TOKEN_B, 0.5);
        OpsTest::TearDown();
    }
    [[nodiscard]] std::optional<std::pair<double, double>> pnl_entry(
        const std::string& token) const {
        return state()->with(
            [&](const core::StateData& d) -> std::optional<std::pair<double, double>> {
                const auto* e = d.positions_pnl.find(token);
                if (e == nullptr) return std::nullopt;
                return *e;
            });
    }

    std::vector<core::LogEntry> autosell_lines() {
        std::vector<core::LogEntry> out;
        for (auto& l : take_logs())
            if (l.text.rfind("AUTOSELL", 0) == 0) out.push_back(std::move(l));
        return out;
    }

    const std::vector<std::string> m_ids{TOKEN_A, TOKEN_B, "999"};
};

TEST_F(AutoSellTest, BatchShapesGiveTheSamePrices) {
    // An empty list is answered without asking the exchange.
    EXPECT_TRUE(get_token_prices_batch({}).empty());
    EXPECT_TRUE(s_clob->requests().empty());

    const Prices expected{{TOKEN_A, 0.42}, {TOKEN_B, 0.5}};
    for (auto shape : {sim::MidpointsShape::bare_map, sim::MidpointsShape::nested_mid}) {
        s_clob->set_midpoints_shape(shape);
        EXPECT_EQ(get_token_prices_batch(m_ids), expected);
    }
    const auto requests = s_clob->requests_to("/midpoints");
    ASSERT_EQ(requests.size(), 2u);
    // One request carries the tokens in the order given, joined by commas, including the one that
    // gets no price.
    EXPECT_EQ(requests[0].params.find("token_ids")->second, TOKEN_A + "," + TOKEN_B + ",999");
    EXPECT_TRUE(s_clob->requests_to("/midpoint").empty());  // the unpriced token is just absent

    // Null, empty and zero values leave their token without a price; keys are taken as given.
    for (const char* body : {R"({"a":null,"b":"","c":0,"d":0.0,"e":"0.25","f":0.75})",
                             R"({"mid":{"a":null,"b":"","c":0,"d":0.0,"e":"0.25","f":0.75}})"}) {
        // None of the asked tokens is in this answer, yet "e" and "f" come back: the result
        // follows the answer's keys, and a price may be text or a number.
        s_clob->override_route("/midpoints", 200, body);
        EXPECT_EQ(get_token_prices_batch(m_ids), (Prices{{"e", 0.25}, {"f", 0.75}})) << body;
    }
    EXPECT_TRUE(s_clob->requests_to("/midpoint").empty());
}

TEST_F(AutoSellTest, ManyTokensAreAskedInPartsThatEachFitAUrl) {
    // More positions than one URL holds: the order book answers 414 to a longer one, which
    // would send every token to a request of its own.
    std::vector<std::string> ids;
    Prices expected;
    for (int i = 0; i < 120; ++i) {
        ids.push_back(TOKEN_A.substr(0, TOKEN_A.size() - 3) + std::to_string(100 + i));
        s_clob->set_midpoint(ids.back(), 0.25);
        expected[ids.back()] = 0.25;
    }
    EXPECT_EQ(get_token_prices_batch(ids), expected);
    const auto batches = s_clob->requests_to("/midpoints");
    ASSERT_EQ(batches.size(), 3u);
    std::vector<std::string> asked;
    for (const auto& b : batches) {
        std::stringstream list(b.params.find("token_ids")->second);
        std::size_t n = 0;
        for (std::string id; std::getline(list, id, ',') && ++n;) asked.push_back(id);
        EXPECT_LE(n, MIDPOINTS_PER_REQUEST);
    }
    EXPECT_EQ(asked, ids);
    EXPECT_TRUE(s_clob->requests_to("/midpoint").empty());
}

TEST_F(AutoSellTest, AnUnusableBatchAnswerFallsBackToOneRequestPerToken) {
    struct Case {
        int status;
        const char* body;
    };
    // These answers are an error status or valid JSON of the wrong shape: a list, a "mid" that is
    // a number, a bare string. Each leads to single requests, unlike the failures in the next
    // test.
    for (const auto& c : {Case{500, R"({"error":"Internal Server Error"})"}, Case{200, "[]"},
                          Case{200, R"({"mid":0.5})"}, Case{200, R"("0.5")"}}) {
        s_clob->override_route("/midpoints", c.status, c.body);
        // Drops the previous round's requests so that the list of asked tokens below covers this
        // round alone.
        s_clob->clear_requests();
        // "999" has no order book (404): it is skipped, the others keep their prices.
        EXPECT_EQ(get_token_prices_batch(m_ids), (Prices{{TOKEN_A, 0.42}, {TOKEN_B, 0.5}}))
            << c.body;
        std::vector<std::string> asked;
        for (const auto& q : s_clob->requests_to("/midpoint"))
            asked.push_back(q.params.find("token_id")->second);
        // A 404 does not end the loop: the tokens are asked in list order, "999" included.
        EXPECT_EQ(asked, m_ids) << c.body;
    }
    // An answer without "mid" stores a zero.
    s_clob->override_route("/midpoint", 200, "{}");
    // This differs from the batch, where a zero leaves the token out: here the token is present
    // with the price 0.0.
    EXPECT_EQ(get_token_prices_batch({TOKEN_A}), (Prices{{TOKEN_A, 0.0}}));
}

TEST_F(AutoSellTest, AFailedBatchGivesNoPricesAndNoFallback) {
    // A body that is no JSON, or a map holding a value that cannot be read as a price, fails the
    // whole batch. The result is empty and no token is asked singly.
    for (const char* body : {"not json", R"({"x":"abc"})", R"({"mid":{"x":[1]}})"}) {
        s_clob->override_route("/midpoints", 200, body);
        EXPECT_TRUE(get_token_prices_batch(m_ids).empty()) << body;
    }
    EXPECT_TRUE(s_clob->requests_to("/midpoint").empty());

    // A network failure: nothing listens on the port any more.
    sim::HttpFake closed;
    // Starting and stopping a second server yields a local address whose port was in use a moment
    // ago, so the connection fails quickly.
    ASSERT_TRUE(closed.start());
    const std::string url = closed.base_url();
    closed.stop();
    core::export_env("ECHOLYTE_CLOB_HOST", url);
    EXPECT_TRUE(get_token_prices_batch(m_ids).empty());
}

TEST_F(AutoSellTest, NoPositionsMeansNoRequest) {
    EXPECT_TRUE(check_auto_sell(m_run, true).sold.empty());
    EXPECT_TRUE(s_clob->requests().empty());
    EXPECT_TRUE(s_data->requests_to("/v2/positions").empty());
}

TEST_F(AutoSellTest, SellsOwnPositionsAtTheAutoSellPriceWithAProfit) {
    struct Case {
        const char* name;
        double mid;
        double cost;
        double entry_pnl;
        bool sold;
    };
    const std::vector<Case> cases{
        {"at 0.99 with a profit", 0.99, 6.0, 3.9, true},
        {"just below 0.99", 0.985, 6.0, 3.85, false},
        {"no cost", 0.995, 0.0, 9.95, false},
        {"at 0.99 with a loss", 0.99, 9.95, -0.05, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_run = RunScope::standalone();  // a fresh record for every case
        book(TOKEN_A, 10.0, c.cost);
        s_clob->set_midpoint(TOKEN_A, c.mid);
        const auto sold = check_auto_sell(m_run, false).sold;
        const auto entry = pnl_entry(TOKEN_A);
        if (c.sold) {
            ASSERT_EQ(sold.size(), 1u);
            EXPECT_EQ(sold[0].token, TOKEN_A);
            EXPECT_EQ(sold[0].price, c.mid);
            EXPECT_DOUBLE_EQ(sold[0].pnl, c.entry_pnl);
            EXPECT_FALSE(entry);  // the entry goes with the sold position
            EXPECT_EQ(state()->position_shares(TOKEN_A), 0.0);
            EXPECT_DOUBLE_EQ(state()->snapshot().total_pnl, c.entry_pnl);
        } else {
            EXPECT_TRUE(sold.empty());
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->first, c.mid);
            EXPECT_DOUBLE_EQ(entry->second, c.entry_pnl);
            EXPECT_EQ(state()->position_shares(TOKEN_A), 10.0);
        }
        EXPECT_TRUE(autosell_lines().empty());
    }
}

TEST_F(AutoSellTest, AccountOnlyPositionsArePricedButNeverSold) {
    s_clob->set_midpoint(TOKEN_A, 0.995);
    s_clob->set_midpoint(TOKEN_B, 0.995);
    book(TOKEN_B, 0.0, 1.0);  // an own entry without shares is no candidate of its own
    book(TOKEN_A, 10.0, 6.0);
    m_run.data().account()->with([](core::AccountData& d) {
        d.api_positions = {{TOKEN_B, 4.0, 1.0, "t", "Yes"},
                           {"", 3.0, 1.0, "no asset", "Yes"},
                           {TOKEN_C, 5.0, 2.0, "t", "No"},
                           {TOKEN_A, 99.0, 1.0, "t", "Yes"}};
    });
    const auto sold = check_auto_sell(m_run, false).sold;
    ASSERT_EQ(sold.size(), 1u);
    EXPECT_EQ(sold[0].token, TOKEN_A);
    EXPECT_DOUBLE_EQ(sold[0].pnl, 3.95);
    // Own positions first, then the account's, each once.
    const auto asked = s_clob->requests_to("/midpoints");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].params.find("token_ids")->second, TOKEN_A + "," + TOKEN_B + "," + TOKEN_C);
    EXPECT_DOUBLE_EQ(pnl_entry(TOKEN_B)->second, 2.98);
    EXPECT_DOUBLE_EQ(pnl_entry(TOKEN_C)->second, 2.975);
    const auto d = state()->snapshot();
    EXPECT_FALSE(d.our_positions.contains(TOKEN_C));
    EXPECT_TRUE(d.our_positions.contains(TOKEN_B));
}

TEST_F(AutoSellTest, ATokenWithoutAPriceKeepsItsEntry) {
    book(TOKEN_A, 10.0, 6.0);
    book(TOKEN_B, 10.0, 6.0);
    state()->with([](core::StateData& d) {
        d.positions_pnl.set(TOKEN_A, {0.5, -1.0});
        d.positions_pnl.set(TOKEN_B, {0.995, 3.95});  // left by an earlier pass
    });
    // A failed batch gives no prices: no entry changes.
    s_clob->override_route("/midpoints", 200, "not json");
    auto sold = check_auto_sell(m_run, false).sold;
    EXPECT_EQ(pnl_entry(TOKEN_A), (std::pair{0.5, -1.0}));
    // The earlier entry of TOKEN_B is what the pass goes by: it is sold at that price.
    ASSERT_EQ(sold.size(), 1u);
    EXPECT_EQ(sold[0].token, TOKEN_B);
    EXPECT_EQ(sold[0].price, 0.995);
    EXPECT_FALSE(pnl_entry(TOKEN_B));
}

TEST_F(AutoSellTest, APositionNoLongerHeldOrListedLosesItsPrice) {
    book(TOKEN_A, 10.0, 6.0);
    state()->with([](core::StateData& d) {
        d.positions_pnl.set(TOKEN_B, {0.5, 1.0});  // held once, sold since
        d.positions_pnl.set(TOKEN_C, {0.5, 1.0});  // sold by us, still listed by the account
    });
    m_run.data().account()->with([](core::AccountData& d) {
        d.api_positions = {{TOKEN_C, 5.0, 2.0, "t", "No"}};
    });
    (void)check_auto_sell(m_run, false);
    EXPECT_TRUE(pnl_entry(TOKEN_A));
    EXPECT_FALSE(pnl_entry(TOKEN_B));
    EXPECT_TRUE(pnl_entry(TOKEN_C));
}

TEST_F(AutoSellTest, LiveAutoSaleIsPlacedAtTheCapWithPnlAtTheMidpoint) {
    book(TOKEN_C, 10.0, 6.0);
    account_holds(TOKEN_C, 10);
    const auto sold = check_auto_sell(m_run, true).sold;
    ASSERT_EQ(sold.size(), 1u);
    EXPECT_EQ(sold[0].price, 0.995);
    EXPECT_DOUBLE_EQ(sold[0].pnl, 3.95);
    const auto orders = new_orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].side, "SELL");
    EXPECT_DOUBLE_EQ(orders[0].price, 0.99);
    EXPECT_DOUBLE_EQ(orders[0].size, 10.0);
    EXPECT_TRUE(autosell_lines().empty());
}

TEST_F(AutoSellTest, EveryFailedSaleIsLoggedSkipResultsIncluded) {
    book(TOKEN_C, 10.0, 6.0);
    // The account shows no shares: two skip results, then the never-filled drop.
    for (const char* reason : {"__skip:zero_balance_retry", "__skip:zero_balance_retry",
                               "order never filled (0 balance)"}) {
        EXPECT_TRUE(check_auto_sell(m_run, true).sold.empty());
        const auto lines = autosell_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, std::string("AUTOSELL fail: ") + reason);
        EXPECT_TRUE(lines[0].error);
    }
    EXPECT_FALSE(state()->snapshot().our_positions.contains(TOKEN_C));

    // A long failure text is cut to 80 characters.
    book(TOKEN_C, 10.0, 6.0);
    account_holds(TOKEN_C, 10);
    s_clob->script_order(sim::OrderRefusal::refused_with_200(std::string(150, 'y')));
    EXPECT_TRUE(check_auto_sell(m_run, true).sold.empty());
    const auto lines = autosell_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text,
              "AUTOSELL fail: " + core::cut(R"(HTTP 200: {"error":")" + std::string(150, 'y'), 80));
    EXPECT_TRUE(state()->snapshot().our_positions.contains(TOKEN_C));
    EXPECT_TRUE(new_orders().empty());
}

TEST_F(AutoSellTest, ASaleAnsweredAfterTheStopIsReportedWithWhatItSold) {
    // The sale is matched at once, but its answer is on its way when the run stops: the pass
    // reports it, so that what it sold is booked and journalled like any sale.
    book(TOKEN_C, 10.0, 6.0);
    account_holds(TOKEN_C, 10);
    s_clob->set_private_delay_ms(300);
    // A window run over the test's record, with an order client of its own.
    const auto run = RunScope::begin(m_run.data_ref());
    AutoSellPass pass;
    {
        StopOnPost stop(*s_clob, run.flag());
        pass = check_auto_sell(run, true);
    }
    s_clob->set_private_delay_ms(0);
    EXPECT_TRUE(pass.run_stopped);
    ASSERT_EQ(pass.sold.size(), 1u);
    EXPECT_TRUE(pass.sold[0].after_stop);
    ASSERT_TRUE(pass.sold[0].change);
    EXPECT_DOUBLE_EQ(pass.sold[0].change->filled, 10.0);
    EXPECT_FALSE(pnl_entry(TOKEN_C));
}

TEST_F(AutoSellTest, ARunStoppedWhileLatePricesArriveSellsNothing) {
    // 120 positions, one of them at 0.995: three batches of midpoints, every answer a second
    // late. The run stops while the second batch is on its way; the prices that come after it
    // sell nothing.
    book(TOKEN_C, 10.0, 6.0);
    account_holds(TOKEN_C, 10);
    for (int i = 0; i < 119; ++i) {
        const std::string id = TOKEN_A.substr(0, TOKEN_A.size() - 3) + std::to_string(100 + i);
        book(id, 1.0, 0.5);
        s_clob->set_midpoint(id, 0.5);
    }
    s_clob->set_round_trip_ms(1000);
    const auto run = RunScope::begin(m_run.data_ref());
    std::thread stopper([flag = run.flag()] {
        for (int i = 0; i < 2500 && s_clob->requests_to("/midpoints").size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        flag->store(false);
    });
    const AutoSellPass pass = check_auto_sell(run, true);
    stopper.join();
    s_clob->set_round_trip_ms(0);
    EXPECT_TRUE(pass.run_stopped);
    EXPECT_TRUE(pass.sold.empty());
    EXPECT_TRUE(s_clob->requests_to("/order").empty());
    EXPECT_EQ(state()->position_shares(TOKEN_C), 10.0);
}

TEST_F(AutoSellTest, APassThatWaitedForAWorkerUntilItsRunEndedSellsNothing) {
    // Upkeep holds its share of the pool; the run's pass queues behind it, and the run ends
    // before a worker takes the pass.
    book(TOKEN_C, 10.0, 6.0);
    account_holds(TOKEN_C, 10);
    const auto run = RunScope::begin(m_run.data_ref());
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    for (int i = 0; i < core::upkeep_bound(); ++i)
        core::start_upkeep_task("held", [gate] {
            std::unique_lock lock(gate->mutex);
            gate->cv.wait(lock, [&] { return gate->open; });
        });
    auto pass = std::make_shared<std::optional<AutoSellPass>>();
    auto pass_mutex = std::make_shared<std::mutex>();
    core::start_upkeep_task("autosell", [run, pass, pass_mutex] {
        AutoSellPass p = check_auto_sell(run, true);
        std::lock_guard lock(*pass_mutex);
        *pass = std::move(p);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(*pass_mutex);
        EXPECT_FALSE(pass->has_value());  // still waiting for a worker
    }
    run.flag()->store(false);
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->cv.notify_all();
    for (int i = 0; i < 2500 && core::live_threads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(*pass_mutex);
    ASSERT_TRUE(pass->has_value());
    EXPECT_TRUE((*pass)->run_stopped);
    EXPECT_TRUE((*pass)->sold.empty());
    EXPECT_TRUE(s_clob->requests_to("/midpoints").empty());
    EXPECT_TRUE(s_clob->requests_to("/order").empty());
}

}  // namespace
}  // namespace echolyte::trading
