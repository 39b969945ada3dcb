// The activity poller and the neg-risk lookup against the fake data API (v2 routes).
#include <gtest/gtest.h>

#include <set>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "monitor/activity.hpp"
#include "sim/fake_data_api.hpp"
#include "test_support.hpp"

namespace echolyte::monitor {
namespace {

using nlohmann::json;

// Runs the poller and the neg-risk lookup against a local fake server and checks the events they
// queue on a run. Most poller tests call one cycle at a time with an ActivityWindow that carries
// the newest stamp, the rows still waiting and a cut-off walk from one cycle to the next; two
// start the real thread and stop it through the run's flag. Taking events empties the queue but
// does not mark them seen, so tests do that themselves where a row must not come back. NOW is the
// fixed clock of the lookup tests and the moment the date texts are checked against.
constexpr double NOW = 1'750'000'000.0;

// Gives each test its own fake server and points the code under test at it through the
// environment. The environment belongs to the whole process, so whatever a test sets has to be
// taken back in TearDown.
class ActivityTest : public test::MonitorTest {
  protected:
    // The server must be started before its address is exported. A failed ASSERT here keeps the
    // test body from running, so no test goes on without the fake server.
    void SetUp() override {
        MonitorTest::SetUp();
        ASSERT_TRUE(m_api.start());
        core::export_env("ECHOLYTE_DATA_API", m_api.base_url());
    }
    // The poll interval is cleared for every test, although only the thread tests set it;
    // otherwise their short interval would carry over to later tests.
    void TearDown() override {
        core::unset_env("ECHOLYTE_DATA_API");
        core::unset_env(core::ACTIVITY_POLL.env);
        MonitorTest::TearDown();
    }
    // Keeps order and duplicates, because the tests check both: two fills of one transaction must
    // show up as two equal hashes.
    std::vector<std::string> hashes(const std::vector<core::TradeEvent>& evs) {
        std::vector<std::string> out;
        for (const auto& e : evs) out.push_back(e.tx_hash());
        return out;
    }
    sim::FakeDataApi m_api;
};

/// A trade row of the trader under the data API's own names.
json trade_row(const std::string& tx, long long t, const std::string& token = "11",
               double usdc = 5.0) {
    // The size is twice the amount so that it agrees with the fixed price: 5.0 at 0.5 is 10
    // shares.
    return {{"proxy_wallet", "0x1111111111111111111111111111111111111111"},
            {"timestamp", t},
            {"condition_id", "0xc0"},
            {"type", "TRADE"},
            {"size", usdc * 2},
            {"usdc_size", usdc},
            {"transaction_hash", tx},
            {"price", 0.5},
            {"token_id", token},
            {"side", "BUY"},
            {"outcome_index", 0},
            {"title", "Rain?"},
            {"outcome", "Yes"}};
}

// Built on a trade row, so price and size are still present; only the type and the empty side make
// it a redeem.
json redeem_row(const std::string& tx, long long t, const std::string& token, double usdc) {
    json r = trade_row(tx, t, token, usdc);
    r["type"] = "REDEEM";
    r["side"] = "";
    return r;
}

TEST_F(ActivityTest, PollerQueuesTradesAndRedeemsRowByRow) {
    // Must happen before the cycle, since the seen set is what keeps this row from being queued.
    m_run->state()->mark_seen("0xseen");
    json split = trade_row("0xsplit", 1'750'000'009);
    split["type"] = "SPLIT";
    m_api.set_activity(json::array({
        trade_row("0xa", 1'750'000'010),
        split,
        redeem_row("0xr", 1'750'000'008, "21", 12.0),  // the won outcome
        redeem_row("0xr", 1'750'000'008, "22", 0.0),   // the lost one, same transaction
        trade_row("0xseen", 1'750'000'007),
        trade_row("0xd", 1'750'000'006),  // two identical fills of one transaction
        trade_row("0xd", 1'750'000'006),
    }));
    ActivityWindow window;
    api_fallback_cycle(*m_run, window);
    auto evs = take_events();
    // Events keep the order of the answer. The split and the seen row are gone, while equal hashes
    // are kept, so rows are not merged by transaction.
    ASSERT_EQ(hashes(evs), (std::vector<std::string>{"0xa", "0xr", "0xr", "0xd", "0xd"}));
    for (const auto& e : evs) EXPECT_EQ(e.str("_source"), "api");
    // The server's row says token_id, usdc_size and proxy_wallet; the event is read under other
    // names, so this also proves the renaming.
    EXPECT_EQ(evs[0].asset(), "11");  // the record's own names
    EXPECT_EQ(evs[0].usdc_size(), 5.0);
    EXPECT_EQ(evs[0].str("proxyWallet"), TRADER);
    EXPECT_EQ(evs[1].type(), "REDEEM");
    EXPECT_EQ(evs[1].asset(), "21");
    EXPECT_EQ(evs[2].asset(), "22");
    // A redeem that paid nothing is still queued, since the losing shares have to be settled too.
    EXPECT_EQ(evs[2].usdc_size(), 0.0);
    // Each row's place among its transaction's rows tells identical fills apart.
    EXPECT_EQ(evs[1].json()["_fill_index"], 0);
    // The count runs per transaction and not over the page: 0xr gets 0 and 1, then 0xd starts
    // again at 0.
    EXPECT_EQ(evs[2].json()["_fill_index"], 1);
    EXPECT_EQ(evs[3].json()["_fill_index"], 0);
    EXPECT_EQ(evs[4].json()["_fill_index"], 1);
    // The highest stamp of the page, here from 0xa. The next poll starts from this value.
    EXPECT_EQ(window.newest, 1'750'000'010);

    auto req = m_api.requests_to("/v2/activity").back();
    EXPECT_EQ(req.params.find("user")->second, TRADER);
    EXPECT_EQ(req.params.find("type")->second, "TRADE,REDEEM");
    EXPECT_EQ(req.params.find("limit")->second, std::to_string(POLL_PAGE_SIZE));
    EXPECT_EQ(req.params.count("_t"), 1u);
    EXPECT_EQ(req.params.count("start"), 0u);  // the first poll reads the newest page
}

TEST_F(ActivityTest, LaterPollsReadEverythingSinceTheNewestItem) {
    m_api.set_activity(json::array({trade_row("0xold", 1'750'000'000)}));
    ActivityWindow window;
    api_fallback_cycle(*m_run, window);
    ASSERT_EQ(take_events().size(), 1u);
    m_run->state()->mark_seen("0xold");

    // A burst of 120 fills between two polls: every one arrives, page after page.
    json rows = json::array();
    // Integer division puts ten rows on each second, so the 120 fills cover 12 seconds, from
    // ...100 down to ...089.
    for (int i = 0; i < 120; ++i)
        rows.push_back(trade_row("0xb" + std::to_string(i), 1'750'000'100 - i / 10));
    rows.push_back(trade_row("0xold", 1'750'000'000));
    m_api.set_activity(rows);
    // Forgets the first poll's request, so that the count below covers the second poll alone.
    m_api.clear_requests();
    api_fallback_cycle(*m_run, window);
    EXPECT_EQ(take_events().size(), 120u);
    auto reqs = m_api.requests_to("/v2/activity");
    // 121 rows at 50 a page make three requests: 50, 50 and 21.
    ASSERT_EQ(reqs.size(), 3u);
    // The start stays the same on every page of one walk; only the cursor moves on. It lies
    // POLL_OVERLAP_S before the newest stamp known when the poll began.
    for (const auto& r : reqs)
        EXPECT_EQ(r.params.find("start")->second, std::to_string(1'750'000'000 - POLL_OVERLAP_S));
    EXPECT_EQ(reqs[1].params.count("cursor"), 1u);
    EXPECT_EQ(window.newest, 1'750'000'100);

    // A failed poll queues nothing and keeps the window.
    m_api.set_activity_reply(500, R"({"error":"internal"})");
    // If the window moved on after an error, rows that arrived in the meantime could be skipped
    // for good.
    api_fallback_cycle(*m_run, window);
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(window.newest, 1'750'000'100);
}

TEST_F(ActivityTest, ATradersRedeemSettlesAnotherRunsSharesAndIsNotItsTradersFill) {
    // Another followed trader holds the token: the redeem is queued on it too, marked as
    // another trader's, and on a run that does not hold the token not at all.
    const core::RunRef holder = std::make_shared<core::RunData>(
        core::copy_params(), core::RunTarget{"0x2222222222222222222222222222222222222222", ""});
    const core::RunRef stranger = std::make_shared<core::RunData>(
        core::copy_params(), core::RunTarget{"0x3333333333333333333333333333333333333333", ""});
    // Holding the redeemed token is the only thing that sets this run apart from the stranger
    // below.
    holder->state()->book_buy("21", 4.0, 2.0);
    m_api.set_activity(json::array({redeem_row("0xr", 1'750'000'008, "21", 12.0)}));
    ActivityWindow window;
    // The polled run is in the list as well, and must still get the redeem just once and without
    // the mark.
    api_fallback_cycle(*m_run, window, {m_run, holder, stranger});
    const auto own = take_events();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_FALSE(own[0].has(core::SHARED_REDEEM_KEY));
    const auto shared = holder->events().take_all();
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].tx_hash(), "0xr");
    EXPECT_TRUE(shared[0].has(core::SHARED_REDEEM_KEY));
    EXPECT_TRUE(stranger->events().take_all().empty());
}

TEST_F(ActivityTest, AWalkCutOffAtThePageLimitGoesOnWhereItStopped) {
    // 1,500 rows since the overlap, more than one poll reads (20 pages of 50): the next poll
    // reads on from the newest row read, not the same oldest rows again.
    constexpr long long T = 1'750'000'100;
    json rows = json::array();
    // Stamps run from T - 25 up to T - 11, a hundred rows to a second, with the newest row first.
    for (int i = 1499; i >= 0; --i)
        rows.push_back(trade_row("0xc" + std::to_string(i), T - 25 + i / 100));
    m_api.set_activity(rows);
    ActivityWindow window;
    // Set by hand as if an earlier poll had reached T, so that the first cycle already asks for a
    // span and not just the newest page.
    window.newest = T;
    // A set, because the second walk may read some rows of the first again; what counts is that no
    // hash is missing. The first poll can read at most 20 * 50 = 1,000 of the 1,500.
    std::set<std::string> queued;
    for (int poll = 0; poll < 2; ++poll) {
        api_fallback_cycle(*m_run, window);
        for (const auto& e : take_events()) {
            queued.insert(e.tx_hash());
            // Does the worker's part: a row that was taken but not marked seen would be queued
            // again by the next poll.
            m_run->state()->mark_seen(e.tx_hash());
        }
    }
    EXPECT_EQ(queued.size(), 1500u);
    EXPECT_FALSE(window.resume);  // the second walk reached the newest row
    // The newest row is at T - 11, yet the window stays at T: it does not move back to older
    // stamps.
    EXPECT_EQ(window.newest, T);
}

TEST_F(ActivityTest, ThePollersPagesKeepToTheRateInAnySecond) {
    // A poll of eight pages: its requests are spaced, not sent back to back.
    core::export_env(core::ACTIVITY_POLL.env, "0.05");
    // The thread runs on the current time, so the rows are stamped around it: 40 to a second, 400
    // rows over ten seconds.
    const auto now = static_cast<long long>(core::wall_now());
    json rows = json::array();
    for (int i = 0; i < 8 * POLL_PAGE_SIZE; ++i)
        rows.push_back(trade_row("0xe" + std::to_string(i), now - i / 40));
    m_api.set_activity(rows);
    // The lambda holds its own reference to the run, so the run outlives the fixture if the thread
    // is still finishing.
    core::start_loop_thread("test-poll", [run = m_run] { api_fallback_thread(run); });
    // Fourteen requests are more than the eight pages of one poll, so the step from one poll to
    // the next is measured too.
    ASSERT_TRUE(
        test::wait_until([&] { return m_api.requests_to("/v2/activity").size() >= 14; }, 10));
    m_run->flag()->store(false);
    EXPECT_LE(sim::most_in_window(m_api.requests_to("/v2/activity"), 1.0),
              static_cast<int>(ACTIVITY_MAX_RATE));
}

TEST_F(ActivityTest, AStampAheadOfOurClockDoesNotMoveTheWindowPastNow) {
    // The plus sign turns the lambda into a plain function pointer.
    core::set_wall_clock(+[] { return 1'750'000'500.25; });
    m_api.set_activity(json::array({trade_row("0xahead", 1'750'009'999)}));
    ActivityWindow window;
    api_fallback_cycle(*m_run, window);
    // The stamp is capped at the clock, with the fraction cut off: 500.25 becomes 500. A window at
    // ...9'999 would make later polls start after rows that are still to come.
    EXPECT_EQ(window.newest, 1'750'000'500);
}

TEST_F(ActivityTest, PollerRequeuesUntilSeenAndSkipsFailedPolls) {
    // A row without a token is not dropped: it is queued like the others and waits to be marked
    // seen.
    json no_token = trade_row("0xnoasset", 1'750'000'000);
    no_token.erase("token_id");
    m_api.set_activity(json::array(
        {no_token, trade_row("0xpair", 1'750'000'000), trade_row("0xpair", 1'750'000'000)}));
    ActivityWindow window;
    // While the worker has not taken them, later polls of the same overlap queue nothing more.
    for (int i = 0; i < 3; ++i) api_fallback_cycle(*m_run, window);
    // Three polls, but only one set of rows. Both rows of the pair are there, so the check for
    // waiting rows tells them apart by more than their hash.
    EXPECT_EQ(hashes(take_events()), (std::vector<std::string>{"0xnoasset", "0xpair", "0xpair"}));
    // Taken but not seen (as if the worker had failed): queued again, both rows of the pair.
    api_fallback_cycle(*m_run, window);
    // Taking the events emptied the queue without marking anything seen, so the poller has to
    // offer the same three again.
    EXPECT_EQ(take_events().size(), 3u);
    m_run->state()->mark_seen("0xnoasset");
    m_run->state()->mark_seen("0xpair");
    api_fallback_cycle(*m_run, window);
    EXPECT_TRUE(take_events().empty());
    // Once their transactions are seen, the rows are also removed from the waiting list, which
    // keeps it from growing over a long run.
    EXPECT_TRUE(window.waiting.empty());

    // The retired route's shape and other unreadable answers queue nothing.
    m_api.set_activity_reply(200, R"([{"transactionHash":"0x1"}])");
    // Both answers come with status 200, so it is their shape that has to be checked: first a bare
    // list, then an object without rows.
    api_fallback_cycle(*m_run, window);
    m_api.set_activity_reply(200, R"({"error":"busy"})");
    api_fallback_cycle(*m_run, window);
    EXPECT_TRUE(take_events().empty());
}

TEST_F(ActivityTest, PollerThreadKeepsPollingAfterAFailureAndEndsWithItsRun) {
    core::export_env(core::ACTIVITY_POLL.env, "0.05");
    m_api.set_activity_reply(500, "[]");
    core::start_loop_thread("test-poll", [run = m_run] { api_fallback_thread(run); });
    // A second request proves that the thread went on after the first one failed.
    ASSERT_TRUE(test::wait_until([&] { return m_api.requests_to("/v2/activity").size() >= 2; }, 5));
    m_api.set_activity(json::array({trade_row("0xlater", 1'750'000'000)}));
    ASSERT_TRUE(test::wait_until([&] { return m_run->events().size() > 0; }, 5));
    m_run->flag()->store(false);
    // The condition never holds, so this is just a pause. It lets a poll already under way finish
    // before the requests are counted.
    test::wait_until([] { return false; }, 0.15);
    const auto polls = m_api.requests_to("/v2/activity").size();
    // Six intervals of 0.05 s: a thread still running would have sent more requests by then.
    test::wait_until([] { return false; }, 0.3);
    EXPECT_EQ(m_api.requests_to("/v2/activity").size(), polls);
}

double fixed_now() {
    return NOW;
}

TEST_F(ActivityTest, NegriskLookupAcceptsTheTransactionOrRecentItems) {
    core::set_wall_clock(&fixed_now);
    m_run->state()->mark_seen("0xseen");
    // A row is taken if its hash is the one asked for, whatever its age, or if it is less than ten
    // seconds old: 0xlooked passes with stamp 1, nine seconds pass, exactly ten do not. 0xseen is
    // brand new but already handled. 0xcreated has its time only as a number in text form.
    m_api.set_activity(json::array({
        {{"transaction_hash", "0xlooked"},
         {"type", "TRADE"},
         {"timestamp", 1},
         {"side", "sell"},
         {"token_id", "11"},
         {"title", "T11"},
         {"outcome", "Yes"},
         {"price", "0.4"},
         {"usdc_size", 0},
         {"amount", 7.5}},
        {{"transaction_hash", "0xnine"},
         {"timestamp", NOW - 9},
         {"token_id", "12"},
         {"type", "REDEEM"}},
        {{"transaction_hash", "0xten"}, {"type", "TRADE"}, {"timestamp", NOW - 10}},
        {{"transaction_hash", "0xseen"}, {"type", "TRADE"}, {"timestamp", NOW}},
        {{"transaction_hash", "0xcreated"},
         {"type", "TRADE"},
         {"createdAt", std::to_string(NOW - 5)}},
    }));
    fetch_negrisk_trade(*m_run, "0xlooked");
    auto evs = take_events();
    ASSERT_EQ(hashes(evs), (std::vector<std::string>{"0xlooked", "0xnine", "0xcreated"}));

    const auto& first = evs[0].json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    // Pins the exact set of keys and their order, so a field added to or dropped from the event
    // shows up here.
    EXPECT_EQ(keys, (std::vector<std::string>{"transactionHash", "type", "side", "asset", "price",
                                              "usdcSize", "title", "outcome", "timestamp",
                                              "_source", "_fill_index"}));
    EXPECT_EQ(first["type"], "TRADE");
    // Values are brought into one form: the side in upper case, the price from text to a number.
    EXPECT_EQ(first["side"], "SELL");
    EXPECT_EQ(first["price"], 0.4);
    EXPECT_EQ(first["usdcSize"], 7.5);  // usdcSize 0: taken from amount
    EXPECT_EQ(first["timestamp"], 1.0);
    EXPECT_EQ(first["_source"], "blockchain");
    EXPECT_EQ(evs[1].json()["type"], "REDEEM");
    // The row had no side at all; the event still carries the key, with an empty text.
    EXPECT_EQ(evs[1].json()["side"], "");
    EXPECT_EQ(evs[2].json()["timestamp"], NOW - 5);

    // The lookup also stores the names it comes across, so the token's title is in the cache
    // afterwards.
    auto cached = core::token_cache().get("11");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->title, "T11");
    EXPECT_FALSE(core::token_cache().get("12"));  // no names, nothing cached

    auto req = m_api.requests_to("/v2/activity").back();
    EXPECT_EQ(req.params.find("limit")->second, "5");
    EXPECT_EQ(req.params.find("type")->second, "TRADE,REDEEM");
    EXPECT_EQ(req.params.count("_t"), 1u);
}

TEST_F(ActivityTest, NegriskLookupTimeRules) {
    core::set_wall_clock(&fixed_now);
    m_api.set_activity(json::array({
        {{"transaction_hash", "0xnotime"}, {"type", "TRADE"}},  // only by its hash
        {{"transaction_hash", "0xiso"},
         {"type", "TRADE"},
         {"createdAt", "2025-06-15T15:06:37Z"}},  // NOW - 3
        {{"transaction_hash", "0xfuture"}, {"type", "TRADE"}, {"timestamp", NOW + 100}},
        {{"transaction_hash", "0xdate-text"}, {"type", "TRADE"}, {"createdAt", "yesterday"}},
    }));
    // No row has this hash, so only the age decides. A row without a time or with an unreadable
    // one is left out, while a stamp ahead of the clock counts as recent.
    fetch_negrisk_trade(*m_run, "0xother");
    EXPECT_EQ(hashes(take_events()), (std::vector<std::string>{"0xiso", "0xfuture"}));
    fetch_negrisk_trade(*m_run, "0xnotime");
    auto evs = take_events();
    // Asked for by its hash, the row without a time is accepted and gets stamp 0. The other two
    // come again because they were taken but never marked seen.
    ASSERT_EQ(hashes(evs), (std::vector<std::string>{"0xnotime", "0xiso", "0xfuture"}));
    EXPECT_EQ(evs[0].json()["timestamp"], 0.0);

    m_api.set_activity_reply(503, "[]");
    fetch_negrisk_trade(*m_run, "0xnotime");
    EXPECT_TRUE(take_events().empty());
}

// NOW is 15:06:40 UTC on 2025-06-15. With +02:00 the two hours are subtracted, so 17:06:40 gives
// the same moment, and a text without a zone is read as UTC. A missing time of day, a month 13 or
// text after the zone gives no value at all, not a partly read date.
TEST(Iso8601, ParsesTheUsualForms) {
    EXPECT_EQ(parse_iso8601("1970-01-01T00:00:00Z"), 0.0);
    EXPECT_EQ(parse_iso8601("2025-06-15T15:06:40Z"), NOW);
    EXPECT_EQ(parse_iso8601("2025-06-15T17:06:40+02:00"), NOW);
    EXPECT_EQ(parse_iso8601("2025-06-15 15:06:40.5"), NOW + 0.5);
    EXPECT_FALSE(parse_iso8601("2025-06-15"));
    EXPECT_FALSE(parse_iso8601("2025-13-15T15:06:40Z"));
    EXPECT_FALSE(parse_iso8601("2025-06-15T15:06:40Zjunk"));
}

}  // namespace
}  // namespace echolyte::monitor
