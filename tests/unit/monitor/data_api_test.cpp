// The data API v2 client: requests, the field-name mapping, cursor paging, failures as error
// lines, and the positions lookups, against the fake data API.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "monitor/data_api.hpp"
#include "monitor/endpoints.hpp"
#include "sim/fake_data_api.hpp"
#include "test_support.hpp"

namespace echolyte::monitor {
namespace {

using nlohmann::json;

/// A monotonic clock the test moves by hand, far from every other test's throttle marks.
double g_mono = 0.0;
// A plain function because set_mono_clock() is handed a function's address, which cannot carry a
// captured variable; hence the global g_mono behind it.
double manual_mono() {
    return g_mono;
}

// Points the client at a fake data API on loopback and puts its monotonic clock under the test's
// control, so that the limit on repeated error lines can be checked without waiting. Client state
// such as the throttle marks outlives a single test, so tests must not assume a fresh client.
class DataApiTest : public test::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        ASSERT_TRUE(m_api.start());
        core::export_env("ECHOLYTE_DATA_API", m_api.base_url());
        // The static value survives from test to test: the first one starts at 1.001e9 s, the
        // second at 1.002e9 s. Each start is a million seconds after the last, so an error
        // reported by an earlier test cannot suppress a line expected in this one.
        static double epoch = 1.0e9;
        epoch += 1.0e6;
        g_mono = epoch;
        core::set_mono_clock(&manual_mono);
    }
    void TearDown() override {
        // The manual clock is taken out before the base class tears down, so later tests do not
        // run on a clock that stands still.
        core::set_mono_clock(nullptr);
        core::unset_env("ECHOLYTE_DATA_API");
        MonitorTest::TearDown();
    }
    /// `n` trade rows of the trader, newest first, under the data API's own names.
    static json trades(int n, const std::string& prefix = "0xt") {
        // Row i is i seconds older than row 0 and has the hash prefix + i, so a test can tell from
        // the hash alone which position a row had.
        json rows = json::array();
        for (int i = 0; i < n; ++i)
            rows.push_back({{"proxy_wallet", TRADER},
                            {"timestamp", 1'750'000'000 - i},
                            {"type", "TRADE"},
                            {"transaction_hash", prefix + std::to_string(i)},
                            {"token_id", "77"},
                            {"usdc_size", 1.5},
                            {"side", "BUY"}});
        return rows;
    }
    // Drains the whole process log and keeps the error lines; other lines are lost. Two calls in a
    // row therefore report separate periods, which the throttle tests depend on.
    std::vector<core::LogEntry> error_lines() {
        std::vector<core::LogEntry> out;
        for (auto& l : core::process_log().take_all())
            if (l.error) out.push_back(l);
        return out;
    }
    static std::string param(const sim::RecordedRequest& r, const std::string& name) {
        auto it = r.params.find(name);
        // The marker keeps a parameter that was not sent apart from one sent with an empty value.
        return it == r.params.end() ? "<absent>" : it->second;
    }
    sim::FakeDataApi m_api;
};

TEST_F(DataApiTest, ActivityRowsArriveUnderTheRecordsOwnNames) {
    m_api.set_activity(json::array({{{"proxy_wallet", TRADER},
                                     {"timestamp", 1'750'000'000},
                                     {"condition_id", "0xc0"},
                                     {"type", "TRADE"},
                                     {"size", 10},
                                     {"usdc_size", 5.5},
                                     {"transaction_hash", "0xaa"},
                                     {"price", 0.55},
                                     {"token_id", "123"},
                                     {"side", "BUY"},
                                     {"outcome_index", 1},
                                     {"title", "Rain?"},
                                     {"event_slug", "rain"},
                                     {"outcome", "No"},
                                     {"pseudonym", "Mean-Record"}}}));
    auto items = fetch_activity("0x1111111111111111111111111111111111111111", 5, 4.0, true);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    // Going through text yields a plain json value, whose comparison ignores key order. Equality
    // with the full object also fails on a surplus key, such as a token_id left beside asset.
    const json item = json::parse((*items)[0].dump());
    EXPECT_EQ(item, (json{{"proxyWallet", TRADER},
                          {"timestamp", 1'750'000'000},
                          {"conditionId", "0xc0"},
                          {"type", "TRADE"},
                          {"size", 10},
                          {"usdcSize", 5.5},
                          {"transactionHash", "0xaa"},
                          {"price", 0.55},
                          {"asset", "123"},
                          {"side", "BUY"},
                          {"outcomeIndex", 1},
                          {"title", "Rain?"},
                          {"eventSlug", "rain"},
                          {"outcome", "No"},
                          {"pseudonym", "Mean-Record"}}));

    const auto reqs = m_api.requests_to(ACTIVITY_ROUTE);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(param(reqs[0], "user"), TRADER);
    EXPECT_EQ(param(reqs[0], "limit"), "5");
    // The last argument, true, adds the "_t" parameter; the next test passes false and expects it
    // to be absent.
    EXPECT_NE(param(reqs[0], "_t"), "<absent>");
    EXPECT_TRUE(m_api.requests_to("/activity").empty());  // never the retired route
    EXPECT_TRUE(error_lines().empty());
}

// Covers three ends of a walk: one page is enough, the row limit falls inside a later page, and
// the page bound stops it. Only the last counts as truncated.
TEST_F(DataApiTest, WalksPagesByCursorUpToTheRowsWanted) {
    m_api.set_activity(trades(250));
    auto warm = fetch_activity(TRADER, 200, 4.0, false);
    ASSERT_TRUE(warm);
    EXPECT_EQ(warm->size(), 200u);
    ASSERT_EQ(m_api.requests_to(ACTIVITY_ROUTE).size(), 1u);  // one page holds 200
    EXPECT_EQ(param(m_api.requests_to(ACTIVITY_ROUTE)[0], "_t"), "<absent>");

    m_api.clear_requests();
    ActivityRequest req;
    req.user = TRADER;
    // Pages of 50 reach 120 rows on the third request: 50, 100, then 20 more. The rows left unread
    // on the server do not make the answer truncated, since the caller received what it asked for.
    req.page_size = 50;
    req.max_rows = 120;
    auto rows = fetch_activity_rows(req, 4.0);
    ASSERT_TRUE(rows);
    EXPECT_FALSE(rows->truncated);
    ASSERT_EQ(rows->items.size(), 120u);
    // The hash carries the row's position, so this finds a row skipped, repeated or moved at a
    // page boundary.
    for (std::size_t i = 0; i < rows->items.size(); ++i)
        EXPECT_EQ(rows->items[i]["transactionHash"], "0xt" + std::to_string(i));
    const auto reqs = m_api.requests_to(ACTIVITY_ROUTE);
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(param(reqs[0], "cursor"), "<absent>");
    EXPECT_NE(param(reqs[1], "cursor"), "<absent>");
    // The cursor has to advance with every page; sending the same one again would fetch the second
    // page twice.
    EXPECT_NE(param(reqs[1], "cursor"), param(reqs[2], "cursor"));

    // A walk that runs past the page bound says so.
    m_api.set_activity(trades(DATA_MAX_PAGES + 5));
    // With one row a page and a row limit of 1000, the page bound is met first. The call still
    // succeeds with the rows read so far, and the truncated flag is the caller's sign that more
    // exist.
    req.page_size = 1;
    req.max_rows = 1000;
    rows = fetch_activity_rows(req, 4.0);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->truncated);
    EXPECT_EQ(rows->items.size(), static_cast<std::size_t>(DATA_MAX_PAGES));
}

// Rows that arrive during a newest-first walk push the others back, so a row could be met twice.
// Starting from a fixed time and reading oldest first puts new rows behind the part already read.
TEST_F(DataApiTest, AWalkFromAStartReadsEachRowOnceWhileRowsArrive) {
    m_api.set_activity(trades(60));
    // Six pages at 20 ms take at least 120 ms, while a new row joins about every 5 ms, so rows do
    // arrive between pages.
    m_api.set_delay_ms(20);
    std::atomic<bool> walking{true};
    // The thread uses walking and m_api by reference. No assertion stands between here and join(),
    // because returning with a joinable std::thread would terminate the whole test program. The
    // limit of 400 rows ends the loop even without the flag.
    std::thread trader([&] {
        // The trader keeps trading while the walk pages: newer rows join the list.
        for (int i = 1; walking.load() && i < 400; ++i) {
            json row = trades(1, "0xnew")[0];
            row["transaction_hash"] = "0xnew" + std::to_string(i);
            row["timestamp"] = 1'750'000'000 + i;
            m_api.add_activity(row);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ActivityRequest req;
    req.user = TRADER;
    req.page_size = 10;
    req.max_rows = 1000;
    // This is the timestamp of the oldest of the 60 rows (i = 59), so the walk has to cover all of
    // them.
    req.start = 1'750'000'000 - 59;
    req.oldest_first = true;
    auto rows = fetch_activity_rows(req, 4.0);
    walking = false;
    trader.join();
    ASSERT_TRUE(rows);
    std::set<std::string> read;
    // insert() reports false in .second when the hash is already in the set, which means that the
    // row was read twice.
    for (const auto& item : rows->items)
        EXPECT_TRUE(read.insert(item["transactionHash"].get<std::string>()).second)
            << item["transactionHash"] << " read twice";
    // The 60 rows present at the start must be there. How many of the newer ones were read depends
    // on timing, so they are not counted.
    for (int i = 0; i < 60; ++i) EXPECT_TRUE(read.count("0xt" + std::to_string(i))) << i;
    EXPECT_GE(m_api.requests_to(ACTIVITY_ROUTE).size(), 6u);
    EXPECT_EQ(param(m_api.requests_to(ACTIVITY_ROUTE)[0], "sort_direction"), "ASC");
}

// A failure must come back as an empty optional and never as an empty list, because a caller would
// take an empty list to mean that the trader did nothing.
TEST_F(DataApiTest, EveryAnswerOfAnotherShapeIsAVisibleFailure) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string words;  // what the error line quotes
    };
    const std::vector<Case> cases = {
        {"retired", 410, sim::DATA_V1_RETIRED_BODY, "HTTP 410: Data API v1 has been retired"},
        {"server error", 500, R"({"error":"internal"})", "HTTP 500: internal"},
        {"v1 bare list", 200, R"([{"transactionHash":"0x1"}])", "unexpected answer"},
        {"error object with 200", 200, R"({"error":"busy"})", "unexpected answer"},
        {"no json", 200, "<html>oops</html>", "unexpected answer"},
        {"data no list", 200, R"({"data":"x"})", "unexpected answer"},
        {"row no object", 200, R"({"data":[1]})", "unexpected answer"},
        {"cursor no text", 200, R"({"data":[],"pagination":{"next_cursor":5}})",
         "unexpected answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves past the error interval; otherwise the line of the previous case would suppress
        // this one, since both concern the same route.
        g_mono += DATA_ERROR_INTERVAL_S + 1;
        m_api.set_activity_reply(c.status, c.body);
        EXPECT_FALSE(fetch_activity(TRADER, 5, 4.0, true));  // never an empty list
        auto lines = error_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].text.find("Data API /v2/activity: " + c.words), std::string::npos)
            << lines[0].text;
        // rfind with start position 0 can match only at the beginning, so this means "starts with
        // [".
        EXPECT_EQ(lines[0].text.rfind("[", 0), 0u);  // stamped with the local time
    }

    // A miss is no failure: data null is an empty list.
    m_api.set_activity_reply(200, R"({"data":null,"pagination":{"next_cursor":null}})");
    auto none = fetch_activity(TRADER, 5, 4.0, true);
    // The optional holds a value and the list in it is empty: a successful answer without rows, in
    // contrast to the cases above.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(error_lines().empty());
}

TEST_F(DataApiTest, AFailingRouteIsReportedOncePerMinute) {
    m_api.set_activity_reply(410, sim::DATA_V1_RETIRED_BODY);
    m_api.set_positions_reply(503, R"({"error":"unavailable"})");
    for (int i = 0; i < 3; ++i) (void)fetch_activity(TRADER, 5, 4.0, true);
    EXPECT_EQ(error_lines().size(), 1u);
    // The interval is kept per route, so the activity error just written does not silence this
    // one.
    EXPECT_FALSE(fetch_account_positions(TRADER, 4.0));  // another route: its own line
    EXPECT_EQ(error_lines().size(), 1u);
    // One second short of the interval nothing is written; two seconds later it is one second
    // past, and the line returns. The suppressed attempt in between must not restart the interval,
    // or only 2 s of it would have passed by then.
    g_mono += DATA_ERROR_INTERVAL_S - 1;
    (void)fetch_activity(TRADER, 5, 4.0, true);
    EXPECT_TRUE(error_lines().empty());
    g_mono += 2;
    (void)fetch_activity(TRADER, 5, 4.0, true);
    EXPECT_EQ(error_lines().size(), 1u);
}

TEST_F(DataApiTest, ARouteThatAnswersAgainSaysSoOnce) {
    // Counts the recovery lines and drains the log while doing so, so each call covers the time
    // since the one before. The comparison adds 0 or 1 to n.
    auto recovered = [] {
        int n = 0;
        for (const auto& l : core::process_log().take_all())
            n += !l.error &&
                 l.text.find("Data API /v2/activity: answering again") != std::string::npos;
        return n;
    };
    m_api.set_activity_reply(200, R"({"data":[],"pagination":{"next_cursor":null}})");
    // Whether a route is down is remembered across tests, so one good answer settles it and the
    // recovery line it may cause is thrown away.
    ASSERT_TRUE(fetch_activity(TRADER, 5, 4.0, true));
    (void)recovered();  // an earlier test's failure of the route may be answered here
    ASSERT_TRUE(fetch_activity(TRADER, 5, 4.0, true));
    EXPECT_EQ(recovered(), 0);  // never down: nothing to say
    m_api.set_activity_reply(503, R"({"error":"unavailable"})");
    EXPECT_FALSE(fetch_activity(TRADER, 5, 4.0, true));
    // Two failures followed by two successes have to give one recovery line: it marks the change
    // from failing to answering and not each single answer.
    EXPECT_FALSE(fetch_activity(TRADER, 5, 4.0, true));
    m_api.set_activity_reply(200, R"({"data":[],"pagination":{"next_cursor":null}})");
    ASSERT_TRUE(fetch_activity(TRADER, 5, 4.0, true));
    ASSERT_TRUE(fetch_activity(TRADER, 5, 4.0, true));
    EXPECT_EQ(recovered(), 1);
}

TEST_F(DataApiTest, PositionSizeOfOneTokenPagesUntilItIsFound) {
    json rows = json::array();
    // These 150 rows push token 42 to index 150, so finding it requires following the cursor to
    // the second page.
    for (int i = 0; i < 150; ++i)
        rows.push_back({{"proxy_wallet", TRADER},
                        {"token_id", std::to_string(1000 + i)},
                        {"condition_id", "0xc1"},
                        {"current_size", 3}});
    rows.push_back({{"proxy_wallet", TRADER},
                    {"token_id", "42"},
                    {"condition_id", "0xc1"},
                    {"current_size", 0.37},
                    {"avg_price", 0.5}});
    // The size is sent as text here, and "2.25" has to be read as the number 2.25.
    rows.push_back({{"proxy_wallet", TRADER},
                    {"token_id", "43"},
                    {"condition_id", "0xc2"},
                    {"current_size", "2.25"}});
    m_api.set_positions(rows);

    // The result is an optional compared with a number, so a failed lookup, which holds nothing,
    // would not pass as equal.
    EXPECT_EQ(fetch_position_size(TRADER, "42", "", 4.0), 0.37);  // below one share too
    auto reqs = m_api.requests_to(POSITIONS_ROUTE);
    ASSERT_EQ(reqs.size(), 2u);  // found on the second page
    EXPECT_EQ(param(reqs[0], "user"), TRADER);
    EXPECT_EQ(param(reqs[0], "condition"), "<absent>");
    EXPECT_NE(param(reqs[1], "cursor"), "<absent>");

    m_api.clear_requests();
    EXPECT_EQ(fetch_position_size(TRADER, "43", "0xc2", 4.0), 2.25);
    reqs = m_api.requests_to(POSITIONS_ROUTE);
    ASSERT_EQ(reqs.size(), 1u);  // the market filter leaves one page
    EXPECT_EQ(param(reqs[0], "condition"), "0xc2");

    // The list was read to its end without a match, so the answer is a definite 0.0, not the empty
    // optional that stands for "could not be determined".
    EXPECT_EQ(fetch_position_size(TRADER, "44", "", 4.0), 0.0);  // not held
    EXPECT_EQ(fetch_position_size("0x2222222222222222222222222222222222222222", "42", "", 4.0),
              0.0);

    // The row is found but its size is unreadable. Answering 0.0 would claim that the position is
    // gone, so the result has to be empty.
    for (const json& size : {json("lots"), json(nullptr), json::array({4})}) {
        m_api.set_positions(json::array({{{"token_id", "42"}, {"current_size", size}}}));
        EXPECT_FALSE(fetch_position_size(TRADER, "42", "", 4.0)) << size;
    }
    m_api.set_positions_reply(500, R"({"error":"internal"})");
    EXPECT_FALSE(fetch_position_size(TRADER, "42", "", 4.0));
}

TEST_F(DataApiTest, AccountPositionsReadEveryPage) {
    json rows = json::array();
    // Token i has size i + 1, so row 229 is expected with 230.0; a row lost or shifted between
    // pages would show in the last item as well as in the count.
    for (int i = 0; i < 230; ++i)
        rows.push_back({{"token_id", std::to_string(i)},
                        {"current_size", 1 + i},
                        {"avg_price", 0.25},
                        {"entry_cost_usdc", 2.5},
                        {"title", "T"},
                        {"outcome", "Yes"}});
    m_api.set_positions(rows);
    auto items = fetch_account_positions(TRADER, 4.0);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 230u);
    EXPECT_EQ((*items)[229].token_id, "229");
    EXPECT_EQ((*items)[229].current_size, 230.0);
    EXPECT_EQ((*items)[229].avg_price, 0.25);
    EXPECT_EQ((*items)[229].cost, 2.5);
    EXPECT_EQ(m_api.requests_to(POSITIONS_ROUTE).size(), 3u);
}

}  // namespace
}  // namespace echolyte::monitor
