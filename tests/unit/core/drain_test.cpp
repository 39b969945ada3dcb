/*
 * Feeds hand-written trade events into a run's queue and checks which trades come out when the
 * queue is drained. Events of one transaction and token collapse into one trade whose size sums
 * its distinct fills, so a fill reported twice or by two feeds must not add up. The run's state
 * holds what is already known: tests write to it through mark_seen or mark_handled, and later
 * drains leave out what it records. The last test drains while several threads are still pushing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/registries.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"

using echolyte::core::TradeEvent;
using json = nlohmann::ordered_json;

namespace {

class DrainTest : public ::testing::Test {
  protected:
    void push(json j) { m_run->events().push(TradeEvent(std::move(j))); }
    // Empties the queue of this test's run, so a second call returns only what was pushed in
    // between and still counts as new.
    std::vector<TradeEvent> drain() { return m_run->drain_events(); }
    echolyte::core::State& state() { return *m_run->state(); }

    // A fresh run per test: its own queue and record.
    echolyte::core::RunRef m_run = echolyte::core::make_run();
};

TEST_F(DrainTest, EmptyQueueGivesNothing) {
    EXPECT_TRUE(drain().empty());
}

// Sizes add up across types: 10 as a number, "5.5" as text and a missing size as nothing make
// 15.5. Other fields, such as the title, stay those of the first event.
TEST_F(DrainTest, MergesOneTransactionIntoItsFirstEvent) {
    push({{"transactionHash", "0xA"}, {"asset", "1"}, {"usdcSize", 10}, {"title", "first"}});
    push({{"transactionHash", "0xA"}, {"asset", "1"}, {"usdcSize", "5.5"}, {"title", "second"}});
    push({{"transactionHash", "0xA"}, {"asset", "1"}, {"title", "third"}});
    auto out = drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].str("title"), "first");
    EXPECT_DOUBLE_EQ(out[0].json()["usdcSize"].get<double>(), 15.5);
    EXPECT_TRUE(out[0].has("processed_at"));
}

// The third event joins the trade opened by the first, 1 + 3 = 4, and that trade keeps its place
// ahead of 0xB although its last fill arrived later.
TEST_F(DrainTest, KeepsOrderOfFirstAppearance) {
    push({{"transactionHash", "0xA"}, {"usdcSize", 1}, {"id", "a1"}});
    push({{"transactionHash", "0xB"}, {"usdcSize", 2}, {"id", "b1"}});
    push({{"transactionHash", "0xA"}, {"usdcSize", 3}, {"id", "a2"}});
    auto out = drain();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].tx_hash(), "0xA");
    EXPECT_DOUBLE_EQ(out[0].usdc_size(), 4.0);
    EXPECT_EQ(out[1].tx_hash(), "0xB");
    EXPECT_EQ(out[1].json()["usdcSize"], 2);  // a lone event keeps its size as produced
}

// Three separate reasons to drop an event: a hash already marked seen, an empty hash and no hash
// field at all.
TEST_F(DrainTest, DropsSeenAndHashlessEvents) {
    state().mark_seen("0xSEEN");
    push({{"transactionHash", "0xSEEN"}, {"usdcSize", 1}});
    push({{"transactionHash", ""}, {"usdcSize", 1}});
    push({{"usdcSize", 1}});
    EXPECT_TRUE(drain().empty());
}

// A transaction handled from chain fills is known fill by fill: a later fill of it (read back
// after a reconnect) is taken, the same fill again is not. One handled through the activity
// feed tells no fills apart, so nothing more of it is taken.
TEST_F(DrainTest, AfterAHandledTransactionOnlyItsUnseenChainFillsAreTaken) {
    auto chain = [](const std::string& tx, const std::string& log, double usdc) {
        return json{{"transactionHash", tx}, {"asset", "1"},       {"type", "TRADE"},
                    {"usdcSize", usdc},      {"detected_at", 1.0}, {"logIndex", log}};
    };
    push(chain("0xC", "0x0", 100));
    push(chain("0xC", "0x1", 200));
    push({{"transactionHash", "0xF"}, {"asset", "1"}, {"type", "TRADE"}, {"usdcSize", 50}});
    // Marking is a step of its own after the drain; the second half of the test depends on the
    // record it leaves for 0xC and 0xF.
    for (const auto& ev : drain()) echolyte::core::mark_handled(state(), ev);

    push(chain("0xC", "0x1", 200));  // again (a back-fill of a fill already taken)
    push(chain("0xC", "0x2", 400));  // missed while the connection was down
    push(chain("0xF", "0x0", 50));   // the chain's copy of a fill the feed brought
    // Names no log index, so it cannot be told apart from the fills of 0xC already taken, and its
    // 700 must not show up in the result.
    push({{"transactionHash", "0xC"}, {"asset", "1"}, {"type", "TRADE"}, {"usdcSize", 700}});
    const auto out = drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tx_hash(), "0xC");
    EXPECT_DOUBLE_EQ(out[0].usdc_size(), 400.0);
    for (const auto& ev : out) echolyte::core::mark_handled(state(), ev);
    push(chain("0xC", "0x2", 400));
    EXPECT_TRUE(drain().empty());
}

TEST_F(DrainTest, LoneTextSizeIsKeptUnchanged) {
    push({{"transactionHash", "0xA"}, {"usdcSize", "12.5"}});
    auto out = drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].json()["usdcSize"], "12.5");
}

// Unreadable text neither throws nor drops the event: "lots" adds 0 to the other event's 2.5, and
// the price "cheap" reads as 0. The differing ids keep the two events separate fills.
TEST_F(DrainTest, TextThatIsNoNumberCountsAsZero) {
    push({{"transactionHash", "0xA"}, {"usdcSize", "lots"}, {"price", "cheap"}, {"id", "1"}});
    push({{"transactionHash", "0xA"}, {"usdcSize", 2.5}, {"id", "2"}});
    auto out = drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].usdc_size(), 2.5);
    EXPECT_DOUBLE_EQ(out[0].price(), 0.0);
}

// Each fill counts once, whichever feeds report it.
struct FillCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the list and made
    // only of letters, digits and underscores.
    const char* name;
    std::vector<json> events;
    double size;
};

class FillCountTest : public DrainTest, public ::testing::WithParamInterface<FillCase> {};

// The helpers below give every event the same hash, token and side, so each case must end in
// exactly one trade and only its size varies.
TEST_P(FillCountTest, CountsEachFillOnce) {
    for (const auto& e : GetParam().events) push(e);
    auto out = drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].usdc_size(), GetParam().size);
}

json chain(int log_index, double size) {
    return {{"transactionHash", "0xT"},
            {"asset", "7"},
            {"side", "BUY"},
            {"price", 0.5},
            {"usdcSize", size},
            {"_source", "blockchain"},
            {"detected_at", 1.0},
            {"logIndex", log_index}};
}
json feed(const char* id, double size) {
    json j = {{"transactionHash", "0xT"}, {"asset", "7"},    {"side", "BUY"}, {"price", 0.5},
              {"usdcSize", size},         {"_source", "api"}};
    // A null id leaves the key out altogether, which is how a case builds a feed item without
    // identity.
    if (id) j["id"] = id;
    return j;
}
// An activity row as the poller and the neg-risk lookup queue it: no id, its place among its
// transaction's rows in the data API's answer.
json row(int index, double size) {
    json j = feed(nullptr, size);
    j["_fill_index"] = index;
    return j;
}

// Chain fills replace what the feeds said about the transaction, in either order: a feed item of
// 10 followed by logs of 10 and 3 gives 13, not 23. Without chain fills, the id or the row index
// separates fills: rows 0 and 1 of 8 each give 16, while two items with neither count once as 8.
INSTANTIATE_TEST_SUITE_P(
    Feeds, FillCountTest,
    ::testing::Values(
        FillCase{"two_logs_add_up", {chain(1, 10), chain(2, 5)}, 15},
        FillCase{"same_log_twice_counts_once", {chain(1, 10), chain(1, 10)}, 10},
        FillCase{"feed_adds_nothing_to_chain", {chain(1, 10), feed("x", 10)}, 10},
        FillCase{"feed_first_then_chain", {feed("x", 10), chain(1, 10), chain(2, 3)}, 13},
        FillCase{"feed_item_twice_by_id", {feed("x", 10), feed("x", 10)}, 10},
        FillCase{"feed_items_differ", {feed("x", 10), feed("y", 4)}, 14},
        FillCase{"lookup_twice_without_id", {feed(nullptr, 8), feed(nullptr, 8)}, 8},
        FillCase{"identical_rows_are_two_fills", {row(0, 8), row(1, 8)}, 16},
        FillCase{"poller_and_lookup_same_rows", {row(0, 8), row(1, 8), row(0, 8)}, 16},
        FillCase{"chain_wins_over_rows", {row(0, 8), row(1, 8), chain(4, 16)}, 16}),
    [](const ::testing::TestParamInfo<FillCase>& p) { return std::string(p.param.name); });

// Tokens of one transaction stay separate trades, the repeated row does not raise 25 to 50, and
// the losing token still yields a trade of size 0.
TEST_F(DrainTest, RedeemRowsSettleEachTokenApart) {
    // One redeem transaction lists one row per outcome: the won side pays, the lost side 0.
    auto redeem = [](const char* token, double usdc, int index) {
        return json{{"transactionHash", "0xR"}, {"type", "REDEEM"}, {"asset", token},
                    {"usdcSize", usdc},         {"_source", "api"}, {"_fill_index", index}};
    };
    push(redeem("1", 25.0, 0));
    push(redeem("2", 0.0, 1));
    push(redeem("1", 25.0, 0));  // the same row from a second answer
    push({{"transactionHash", "0xB"}, {"type", "TRADE"}, {"asset", "9"}, {"usdcSize", 3}});
    auto out = drain();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].asset(), "1");
    EXPECT_DOUBLE_EQ(out[0].usdc_size(), 25.0);
    EXPECT_EQ(out[1].asset(), "2");
    EXPECT_DOUBLE_EQ(out[1].usdc_size(), 0.0);
    EXPECT_EQ(out[1].tx_hash(), "0xR");
    EXPECT_EQ(out[2].tx_hash(), "0xB");
}

TEST_F(DrainTest, ManyProducersOneConsumerLoseAndDoubleNothing) {
    constexpr int PRODUCERS = 4;
    constexpr int PER = 2000;
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([this, p, &done] {
            for (int i = 0; i < PER; ++i)
                push({{"transactionHash", "0x" + std::to_string(p) + "_" + std::to_string(i)},
                      {"usdcSize", 1}});
            // Raised only after this thread's last push, so a count of PRODUCERS means that
            // nothing more will be queued.
            ++done;
        });
    }
    // A multiset keeps repeats: a lost event makes the total fall short of 8000, and a doubled one
    // makes it larger than the set of unique hashes.
    std::multiset<std::string> got;
    while (true) {
        // Read before the drain: once it is true, all pushes have happened and the drain that
        // follows sees everything left.
        bool finished = done.load() == PRODUCERS;
        for (auto& e : drain()) got.insert(e.tx_hash());
        if (finished && m_run->events().size() == 0) break;
    }
    // The threads use the fixture's run and the local counter, so they must end before the test
    // returns; destroying a thread that is still joinable would also terminate the program.
    for (auto& t : producers) t.join();
    for (auto& e : drain()) got.insert(e.tx_hash());
    EXPECT_EQ(got.size(), static_cast<std::size_t>(PRODUCERS * PER));
    std::set<std::string> unique(got.begin(), got.end());
    EXPECT_EQ(unique.size(), got.size());
}

}  // namespace
