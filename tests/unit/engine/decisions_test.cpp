/*
 * Checks how copy decisions turn a trader's buys, sells and redeems into log lines, table rows and
 * booked positions, costs and P&L, without placing an order. The fixture wires one emitter to both
 * the decisions object and a recorder, so a test feeds in an event group, waits for the recorded
 * lines and then reads the run's state. Buys finish on threads of their own, which is why tests
 * wait before they index lines and why teardown waits for those threads to end. Redeems are read
 * back without a wait. The last test covers the text and cent rounding helpers alone.
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"
#include "engine/copy_decisions.hpp"
#include "recorder.hpp"

namespace core = echolyte::core;
namespace engine = echolyte::engine;
using json = nlohmann::ordered_json;

namespace {

// A fixed processing time makes the expected stamps computable. Offsets such as 1.0 and 1.5 s
// subtract from it exactly in a double, so the delay boundary can be tested without rounding
// noise.
constexpr double T0 = 1'700'000'000.0;

// A dry-run decision fixture: state, parameters and events in; lines, rows and bookings out.
class DecisionsTest : public ::testing::Test {
  protected:
    // Parameters are reset first, so limits changed elsewhere in the process do not leak in. The
    // recorder is attached before the decisions object exists, so it sees every signal that object
    // emits. Tests that need a ratio other than 0.01 set it again before their first event.
    void SetUp() override {
        core::reset_params();
        m_run = core::make_run();
        m_run->set_bet_ratio(0.01);
        m_emitter = std::make_shared<engine::SignalEmitter>();
        m_rec = std::make_unique<echolyte::test::Recorder>(*m_emitter);
        engine::RunContext ctx{false, m_emitter, echolyte::trading::RunScope::standalone(m_run)};
        m_decisions = std::make_unique<engine::CopyDecisions>(ctx);
    }
    void TearDown() override {
        // Buy threads hold the emitter until they are done.
        m_rec->wait_for([] { return core::live_threads() == 0; });
    }
    // Builds an event with the fields a decision reads. Entries of `extra` are written last, so
    // they replace a default of the same key or add a new one such as detected_at. Hash and time
    // are the same for all, so several fills in one group look like parts of one transaction.
    static core::TradeEvent trade(const std::string& side, double usdc, double price,
                                  const std::string& token = "111", json extra = json::object()) {
        json j = {{"transactionHash", "0xabc"},
                  {"type", "TRADE"},
                  {"side", side},
                  {"asset", token},
                  {"price", price},
                  {"usdcSize", usdc},
                  {"title", "Will it rain?"},
                  {"outcome", "Yes"},
                  {"processed_at", T0}};
        for (auto& [k, v] : extra.items()) j[k] = v;
        return core::TradeEvent(j);
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto& l : m_rec->lines()) out.push_back(l.text);
        return out;
    }
    // Waits for at least n lines. Assert on the result before indexing texts(): after a timeout
    // the vector is shorter, and the index would run past its end.
    bool wait_lines(std::size_t n) {
        return m_rec->wait_for([&] { return m_rec->lines().size() >= n; });
    }
    // Goes through local_hms instead of a literal, so the expected stamp holds in any time zone.
    std::string ts() const { return "[" + core::local_hms(T0) + "]"; }

    // Declaration order matters: the recorder is built on a reference to the emitter, and members
    // are destroyed in reverse, so the recorder goes before the fixture's hold on the emitter
    // does.
    std::shared_ptr<engine::SignalEmitter> m_emitter;
    std::unique_ptr<echolyte::test::Recorder> m_rec;
    std::unique_ptr<engine::CopyDecisions> m_decisions;
    core::RunRef m_run;
};

TEST_F(DecisionsTest, GroupOfThreeFillsIsOneCopy) {
    // The fills are summed before the filters: 40 + 35 + 30 = 105 passes the $100 minimum that
    // none of them reaches alone. The copy is 105 × 0.01 = $1.05, which buys 1.05 / 0.5 = 2.1
    // shares.
    m_decisions->handle_buy_group(
        {trade("BUY", 40, 0.5), trade("BUY", 35, 0.5), trade("BUY", 30, 0.5)});
    ASSERT_TRUE(wait_lines(2));
    auto l = texts();
    EXPECT_EQ(l[0], ts() + " Tarvik Yes 50c  Will it rain?  $105.00 (x3)");
    EXPECT_EQ(l[1], ts() + " BUY Yes 50c  Will it rain?  $1.05  (2.1sh)  orig:$105.00 (x3)");
    auto rows = m_rec->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (QStringList{QString::fromStdString(core::local_hms(T0)), "BC", "BUY", "Yes",
                                    "Will it rain?", "50¢", "$1.05", "111", ""}));
    EXPECT_EQ(m_rec->row_states(), std::vector<std::string>{"booked"});  // a dry run's copy
    auto d = m_run->state()->snapshot();
    EXPECT_DOUBLE_EQ(*d.our_costs.find("111"), 1.05);
    EXPECT_DOUBLE_EQ(*d.our_positions.find("111"), 2.1);
    EXPECT_EQ(m_run->account()->snapshot().hourly_spends.size(), 1u);
    EXPECT_TRUE(m_rec->wait_for([&] { return m_rec->stats() == 1; }));
}

TEST_F(DecisionsTest, MergedEventHasNoGroupTag) {
    m_decisions->handle_buy_group({trade("BUY", 105, 0.5)});
    ASSERT_TRUE(wait_lines(2));
    EXPECT_EQ(texts()[0], ts() + " Tarvik Yes 50c  Will it rain?  $105.00");
    EXPECT_DOUBLE_EQ(*m_run->state()->snapshot().our_costs.find("111"), 1.05);
}

// One filter scenario. `name` becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct FilterCase {
    const char* name;
    double usdc;
    double price;
    const char* skip;  // nullptr: bought
};

class FilterTest : public DecisionsTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, SkipsOrBuys) {
    const auto& c = GetParam();
    m_decisions->handle_buy_group({trade("BUY", c.usdc, c.price)});
    // Both outcomes give two lines: the trader's fill first, then the SKIP or BUY.
    ASSERT_TRUE(wait_lines(2));
    auto l = texts();
    if (c.skip) {
        EXPECT_EQ(l[1], ts() + " " + c.skip);
        EXPECT_TRUE(m_run->state()->snapshot().our_positions.empty());
    } else {
        EXPECT_NE(l[1].find(" BUY Yes "), std::string::npos) << l[1];
    }
}

// The minimum is compared unrounded: 99.99 is refused although the message prints it as $100. Both
// ends of the price band, 0.03 and 0.97, are inside it.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterTest,
    ::testing::Values(FilterCase{"below_min_rounds_to_same_dollar", 99.99, 0.5,
                                 "SKIP ($100 < $100)"},
                      FilterCase{"well_below_min", 20, 0.5, "SKIP ($20 < $100)"},
                      FilterCase{"band_low_end_passes", 100, 0.03, nullptr},
                      FilterCase{"band_high_end_passes", 100, 0.97, nullptr},
                      FilterCase{"above_band", 100, 0.971, "SKIP (price 0.971 out of range)"},
                      FilterCase{"below_band", 100, 0.029, "SKIP (price 0.029 out of range)"}),
    [](const ::testing::TestParamInfo<FilterCase>& p) { return std::string(p.param.name); });

// 150 × 0.005 is $0.75, raised to the $1.00 floor, hence 2.0 shares at 0.5. Above the floor the
// ratio applies unchanged.
TEST_F(DecisionsTest, SmallCopyGetsTheMinimumBet) {
    m_run->set_bet_ratio(0.005);
    m_decisions->handle_buy_group({trade("BUY", 150, 0.5)});
    ASSERT_TRUE(wait_lines(2));
    EXPECT_EQ(texts()[1], ts() + " BUY Yes 50c  Will it rain?  $1.00  (2.0sh)  orig:$150.00");
    EXPECT_EQ(engine::calc_bet(150, 0.005), 1.0);
    EXPECT_EQ(engine::calc_bet(12345, 0.01), 123.45);
}

TEST_F(DecisionsTest, HourlyCapAppliesOnlyWithABalance) {
    auto st = m_run->account();
    st->with([](core::AccountData& d) { d.balance_usdc = 100.0; });
    st->add_hourly_spend(19.0);
    m_decisions->handle_buy_group({trade("BUY", 100, 0.5)});  // 19 + 1 = limit: passes
    ASSERT_TRUE(wait_lines(2));
    EXPECT_NE(texts()[1].find(" BUY "), std::string::npos);
    // The first copy must be finished before the window is adjusted: its $1 brings the spend to
    // 20, and -0.5 leaves 19.5. Another $1 would make 20.5, over the limit of 20.
    m_rec->wait_for([] { return core::live_threads() == 0; });
    st->add_hourly_spend(-0.5);  // 19.5 spent in the window now
    m_decisions->handle_buy_group({trade("BUY", 100, 0.5, "222")});
    ASSERT_TRUE(wait_lines(4));
    EXPECT_EQ(texts()[3], ts() + " SKIP (hourly $19.50/$20.00)");
}

TEST_F(DecisionsTest, SellWithoutPositionSaysSoWithoutStats) {
    m_decisions->handle_sell_group({trade("SELL", 50, 0.6)});
    ASSERT_TRUE(wait_lines(1));
    EXPECT_EQ(texts()[0], ts() + " SELL (no position) Will it rain?");
    EXPECT_EQ(m_rec->stats(), 0);
}

// The whole position goes, whatever the trader's sizes: 10 shares at 0.6 bring 6.0, less the cost
// of 4.0 gives 2.0. In a sale's row, column 6 holds the P&L where a buy shows its amount.
TEST_F(DecisionsTest, SellOfHeldPositionRealisesPnl) {
    m_run->state()->book_buy("111", 10.0, 4.0);
    m_decisions->handle_sell_group({trade("SELL", 50, 0.6), trade("SELL", 5, 0.6)});
    ASSERT_TRUE(wait_lines(1));
    EXPECT_EQ(texts()[0], ts() + " SELL Yes 60c  Will it rain?  P&L=+$2.000 (x2)");
    ASSERT_EQ(m_rec->rows().size(), 1u);
    EXPECT_EQ(m_rec->rows()[0][6], "+$2.000");
    EXPECT_DOUBLE_EQ(m_run->state()->snapshot().total_pnl, 2.0);
    EXPECT_EQ(m_rec->stats(), 1);
}

TEST_F(DecisionsTest, RedeemBooksWinLossOrNothing) {
    auto st = m_run->state();
    st->book_buy("111", 10.0, 4.0);
    st->book_buy("222", 5.0, 3.0);
    auto redeem = [](const std::string& token, double usdc) {
        return core::TradeEvent(json{{"type", "REDEEM"},
                                     {"asset", token},
                                     {"usdcSize", usdc},
                                     {"title", "Resolved market"}});
    };
    // 10 shares that cost 4 pay 10, so +6. A payout of zero loses the full cost of 3, which leaves
    // a total of 3.
    m_decisions->handle_redeem(redeem("111", 10.0));
    m_decisions->handle_redeem(redeem("222", 0.0));
    m_decisions->handle_redeem(redeem("333", 7.0));  // not held: nothing at all
    auto l = texts();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].find("] REDEEM WIN  Resolved market  P&L=+$6.000"), std::string::npos);
    EXPECT_NE(l[1].find("] REDEEM LOSS  Resolved market  P&L=-$3.000"), std::string::npos);
    auto rows = m_rec->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][2], "REDEEM WIN");
    EXPECT_EQ(rows[0][3], "");
    EXPECT_EQ(rows[0][5], "99¢");
    EXPECT_DOUBLE_EQ(st->snapshot().total_pnl, 3.0);
    EXPECT_TRUE(st->snapshot().our_positions.empty());
}

TEST_F(DecisionsTest, RedeemWaitsWhileASaleHoldsThePosition) {
    auto st = m_run->state();
    st->book_buy("111", 10.0, 4.0);
    st->book_buy("222", 5.0, 3.0);
    ASSERT_TRUE(st->claim_position("111"));  // an auto-sale of each is on the wire
    ASSERT_TRUE(st->claim_position("222"));
    auto redeem = [](const std::string& token) {
        return core::TradeEvent(json{{"type", "REDEEM"}, {"asset", token}, {"usdcSize", 10.0}});
    };
    m_decisions->handle_redeem(redeem("111"));
    m_decisions->handle_redeem(redeem("222"));
    // With both positions claimed, settling must book nothing and keep both redeems queued for a
    // later pass.
    m_decisions->settle_pending_redeems();
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(st->snapshot().pending_redeems.size(), 2u);

    st->release_position("111");      // that sale failed: the position is still ours
    st->close_position("222", 0.75);  // that one went through: nothing left to settle
    m_decisions->settle_pending_redeems();
    auto l = texts();
    ASSERT_EQ(l.size(), 1u);
    // The event carries no title, so the placeholder is shown. The total is 6 from this redeem
    // plus the 0.75 booked by the sale; the other redeem leaves the queue without a line.
    EXPECT_NE(l[0].find("] REDEEM WIN  Loading...  P&L=+$6.000"), std::string::npos) << l[0];
    const auto d = st->snapshot();
    EXPECT_DOUBLE_EQ(d.total_pnl, 6.75);
    EXPECT_TRUE(d.our_positions.empty());
    EXPECT_TRUE(d.pending_redeems.empty());
}

// The tag needs more than one second between detected_at and processed_at: 1.5 s gives +1500ms,
// exactly 1.0 s gives nothing, and so does an event without detected_at.
TEST_F(DecisionsTest, DelayTagOnlyForSlowChainEvents) {
    auto chain = trade("BUY", 100, 0.5, "111", json{{"detected_at", T0 - 1.5}});
    EXPECT_EQ(engine::delay_tag(chain), " +1500ms");
    EXPECT_EQ(engine::delay_tag(trade("BUY", 100, 0.5, "1", json{{"detected_at", T0 - 1.0}})), "");
    EXPECT_EQ(engine::delay_tag(trade("BUY", 100, 0.5)), "");
    m_decisions->handle_buy_group({chain});
    ASSERT_TRUE(wait_lines(1));
    EXPECT_EQ(texts()[0], ts() + " +1500ms Tarvik Yes 50c  Will it rain?  $100.00");
}

TEST(PnlText, SignsAndNegativeZero) {
    EXPECT_EQ(engine::pnl_text(2.0), "+$2.000");
    EXPECT_EQ(engine::pnl_text(-3.0), "-$3.000");
    EXPECT_EQ(engine::pnl_text(-0.0), "+$0.000");
    // The sign must follow the rounded value: -0.0004 becomes zero at three decimals and may not
    // print as -$0.000.
    EXPECT_EQ(engine::pnl_text(-0.0004), "+$0.000");
    EXPECT_EQ(engine::pnl_text(0.0), "+$0.000");
    // Halves go to the even cent: 12.5 gives 12, not 13, while 99.5 gives 100.
    EXPECT_EQ(engine::cents_of(0.125), 12);
    EXPECT_EQ(engine::cents_of(0.995), 100);
}

}  // namespace
