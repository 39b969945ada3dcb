// The chain subscription under faults, against the fake node: blocks missed during a drop or a
// stall are read back over HTTP and each fill is queued once; failed reads are repeated; a
// fill that leaves the chain is named in a warning and never queued again.
#include <functional>
#include <set>
#include <vector>

#include "chain_fixture.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "monitor/chain_backfill.hpp"
#include "monitor/chain_feed.hpp"
#include "monitor/chain_ledger.hpp"

namespace echolyte::monitor {
namespace {

using nlohmann::json;
using test::wait_until;

class ChainFeedTest : public ChainTest {
  protected:
    void SetUp() override {
        ChainTest::SetUp();
        core::export_env(core::CHAIN_BACKFILL_RETRY.env, "0.02");
        m_node.set_block_interval_ms(0);  // blocks only when a test makes one
    }

    /// A fill of the trader on a current exchange, with its own hash and index.
    json fill(int n, int index = 0) {
        json log = vector_log(0);
        std::string tail = std::to_string(n);
        log["transactionHash"] = "0x" + std::string(64 - tail.size(), 'c') + tail;
        log["logIndex"] = "0x" + std::to_string(index);
        return log;
    }
    /// Starts the subscription and waits until its four subscriptions are in place and it
    /// has seen a new block.
    void start_and_see_a_block() {
        start();
        ASSERT_TRUE(m_node.wait_for_subscriptions(4, 5));
        ASSERT_TRUE(wait_log("BC: connected"));
        see_a_block();
    }
    /// Makes a block and waits until the subscription has heard of it: a marker fill pushed
    /// after it comes back on the same connection, so the head before it has been read.
    void see_a_block() {
        m_node.mine_block();
        ASSERT_EQ(m_node.push_log(fill(1000 + m_markers, 0)), 1);
        ++m_markers;
        ASSERT_EQ(take_keys(1).size(), 1u);
    }
    int m_markers = 0;

    /// Queued fills as "hash#index", in queue order, taken off the queue.
    std::vector<std::string> take_keys(std::size_t at_least, double timeout_s = 5) {
        wait_until([&] { return m_run->events().size() >= at_least; }, timeout_s);
        std::vector<std::string> out;
        for (const auto& ev : take_events())
            out.push_back(chain_fill_key(ev.tx_hash(), json::parse(ev.json()["logIndex"].dump())));
        return out;
    }
    static std::string key(const json& log) {
        return chain_fill_key(log["transactionHash"].get<std::string>(), log["logIndex"]);
    }
    /// The eth_getLogs requests seen so far: (fromBlock, toBlock) of each.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> log_ranges() {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const auto& r : m_node.rpc_requests()) {
            json body = json::parse(r.body, nullptr, false);
            if (!body.is_object() || body.value("method", "") != "eth_getLogs") continue;
            const json& f = body["params"][0];
            out.emplace_back(*parse_hex_quantity(f["fromBlock"].get<std::string>()),
                             *parse_hex_quantity(f["toBlock"].get<std::string>()));
        }
        return out;
    }
};

TEST(ChainFillKey, OneFillOneKeyWhateverTheSpelling) {
    const std::string tx = "0xABCdef";
    const std::string want = "0xabcdef#26";
    for (const json& index : {json("0x1a"), json("0x1A"), json("0x001a"), json(26)})
        EXPECT_EQ(chain_fill_key(tx, index), want) << index.dump();
    EXPECT_NE(chain_fill_key(tx, "0x1b"), want);
    EXPECT_EQ(chain_fill_key("", "0x1"), "");

    ChainLedger ledger;
    EXPECT_EQ(ledger.admit(want), ChainLedger::Admit::fresh);
    EXPECT_EQ(ledger.admit(want), ChainLedger::Admit::duplicate);
    EXPECT_EQ(ledger.admit(""), ChainLedger::Admit::fresh);  // no key: nothing to match
    EXPECT_FALSE(ledger.withdraw("0xnever#1"));              // never queued: not a trade
    EXPECT_EQ(ledger.admit("0xnever#1"), ChainLedger::Admit::fresh);
    EXPECT_TRUE(ledger.withdraw(want));
    EXPECT_FALSE(ledger.withdraw(want));  // warned once
    EXPECT_EQ(ledger.admit(want), ChainLedger::Admit::withdrawn);
}

TEST(ChainFillKey, TheLedgerForgetsItsOldestKeysFirst) {
    // A key of the usual form (a full transaction hash) is kept packed, any other as text;
    // the order of arrival spans both kinds.
    const std::string hash = "0x" + std::string(62, 'a') + "b7";
    const std::vector<std::function<std::string(std::size_t)>> kinds = {
        [](std::size_t n) { return chain_fill_key("0xab", json(n)); },
        [&](std::size_t n) { return chain_fill_key(hash, json(n)); },
        [&](std::size_t n) { return chain_fill_key(n % 3 ? hash : "0xab", json(n)); },
    };
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
        SCOPED_TRACE(kind);
        const auto& key_of = kinds[kind];
        ChainLedger ledger;
        for (std::size_t n = 0; n < ChainLedger::KEPT_KEYS; ++n)
            ASSERT_EQ(ledger.admit(key_of(n)), ChainLedger::Admit::fresh);
        EXPECT_TRUE(ledger.withdraw(key_of(1)));
        ASSERT_EQ(ledger.admit(key_of(ChainLedger::KEPT_KEYS)), ChainLedger::Admit::fresh);
        // The oldest key went; the newer ones, and what left the chain, are still known.
        EXPECT_FALSE(ledger.withdraw(key_of(0)));
        EXPECT_EQ(ledger.admit(key_of(2)), ChainLedger::Admit::duplicate);
        EXPECT_EQ(ledger.admit(key_of(3)), ChainLedger::Admit::duplicate);
        EXPECT_EQ(ledger.admit(key_of(1)), ChainLedger::Admit::withdrawn);
        EXPECT_EQ(ledger.admit(key_of(0)), ChainLedger::Admit::fresh);  // forgotten: taken again
        EXPECT_EQ(ledger.admit(key_of(ChainLedger::KEPT_KEYS)), ChainLedger::Admit::duplicate);
    }
}

TEST(ChainFillKey, KeysOfFullHashesMatchExactly) {
    const std::string hash = "0x" + std::string(60, '0') + "c0de";
    ChainLedger ledger;
    EXPECT_EQ(ledger.admit(chain_fill_key("0x" + std::string(60, '0') + "C0DE", "0x1a")),
              ChainLedger::Admit::fresh);
    EXPECT_EQ(ledger.admit(chain_fill_key(hash, 26)), ChainLedger::Admit::duplicate);
    // Another index, another hash, an index that is no number: other fills.
    for (const auto& other :
         {chain_fill_key(hash, 27), chain_fill_key("0x" + std::string(60, '0') + "c0df", 26),
          chain_fill_key(hash, "negrisk"), chain_fill_key(hash, json(-26)), hash + "#026"})
        EXPECT_EQ(ledger.admit(other), ChainLedger::Admit::fresh) << other;
    EXPECT_EQ(ledger.admit(chain_fill_key(hash, "negrisk")), ChainLedger::Admit::duplicate);
    EXPECT_TRUE(ledger.withdraw(chain_fill_key(hash, 26)));
    EXPECT_EQ(ledger.admit(chain_fill_key(hash, "0x1a")), ChainLedger::Admit::withdrawn);
}

TEST(ChainFeedScan, BlockNumberOfAMessage) {
    EXPECT_EQ(scan_block_number(R"({"params":{"result":{"blockNumber" : "0x3b9aca5"}}})"),
              0x3b9aca5u);
    EXPECT_FALSE(scan_block_number(R"({"blockNumber":12})"));
    EXPECT_FALSE(scan_block_number(R"({"blockNumber":"12"})"));
    EXPECT_FALSE(scan_block_number(R"({"number":"0x1"})"));
}

// The loop drains whatever is queued: a transaction whose fills were queued one by one could
// be drained between two of them and copied in two parts.
TEST_F(ChainFeedTest, ATransactionsFillsAreQueuedTogether) {
    ChainFeed feed(m_run);
    EXPECT_EQ(feed.on_log(fill(20, 0)), ChainAction::queued);
    EXPECT_EQ(feed.on_log(fill(20, 1)), ChainAction::queued);
    EXPECT_EQ(m_run->events().size(), 0u);  // held: more of the transaction may follow
    EXPECT_TRUE(feed.holding());

    EXPECT_EQ(feed.on_log(fill(21, 0)), ChainAction::queued);  // another transaction
    EXPECT_EQ(take_keys(2, 0), (std::vector<std::string>{key(fill(20, 0)), key(fill(20, 1))}));
    EXPECT_EQ(feed.on_log(fill(20, 1)), ChainAction::duplicate);

    // A held fill that leaves the chain was taken: it is queued, and the warning names it.
    json removed = fill(21, 0);
    removed["removed"] = true;
    EXPECT_EQ(feed.on_log(removed), ChainAction::removed);
    EXPECT_EQ(take_keys(1, 0), std::vector<std::string>{key(fill(21, 0))});
    EXPECT_TRUE(wait_log("BC warning: chain reorganisation removed the BUY fill", 5));

    EXPECT_EQ(feed.on_log(fill(22, 0)), ChainAction::queued);
    EXPECT_EQ(feed.flush(), 1u);
    EXPECT_FALSE(feed.holding());
    EXPECT_EQ(take_keys(1, 0), std::vector<std::string>{key(fill(22, 0))});
}

TEST_F(ChainFeedTest, ADropMidBurstIsBackFilledAndEachFillQueuedOnce) {
    start_and_see_a_block();
    const std::uint64_t seen = m_node.block_number();
    // A burst of five fills of one transaction; the connection drops after the second.
    ASSERT_EQ(m_node.push_log(fill(1, 0)), 1);
    ASSERT_EQ(m_node.push_log(fill(1, 1)), 1);
    ASSERT_EQ(take_keys(2).size(), 2u);
    m_node.drop_all();
    for (int i = 2; i < 5; ++i) EXPECT_EQ(m_node.push_log(fill(1, i)), 0);  // nobody listening
    m_node.mine_block();
    EXPECT_EQ(m_node.push_log(fill(2, 0)), 0);  // a later transaction, in the next block

    ASSERT_TRUE(m_node.wait_for_connections(2, 5));
    ASSERT_TRUE(wait_log("BC back-fill: blocks " + std::to_string(seen) + "-" +
                         std::to_string(seen + 1) + " read, 4 missed fill(s) queued"));
    // The same fills once more, live: a node re-delivering after the reconnect.
    json again = {{"jsonrpc", "2.0"},
                  {"method", "eth_subscription"},
                  {"params", {{"subscription", "0x1"}, {"result", fill(1, 3)}}}};
    m_node.push_text(again.dump());
    m_node.push_text(json{{"params", {{"result", fill(9, 0)}}}}.dump());  // a marker
    auto keys = take_keys(5);
    const std::vector<std::string> want = {key(fill(1, 2)), key(fill(1, 3)), key(fill(1, 4)),
                                           key(fill(2, 0)), key(fill(9, 0))};
    EXPECT_EQ(keys, want);

    // One request per subscription filter, from the newest block seen before the drop (a
    // drop can come between two logs of one block) to the head, with the same filters.
    auto ranges = log_ranges();
    ASSERT_EQ(ranges.size(), 3u);
    for (const auto& r : ranges) EXPECT_EQ(r, std::make_pair(seen, seen + 1));
    std::vector<json> filters;
    for (const auto& r : m_node.rpc_requests()) {
        json body = json::parse(r.body);
        if (body["method"] != "eth_getLogs") continue;
        json f = body["params"][0];
        f.erase("fromBlock");
        f.erase("toBlock");
        filters.push_back(f);
    }
    std::vector<json> subscribed;
    for (const auto& text : subscribe_requests(m_run->maker_topic()))
        subscribed.push_back(json::parse(text)["params"][1]);
    EXPECT_EQ(filters, subscribed);
}

TEST_F(ChainFeedTest, AWideGapIsReadInChunksTheProviderServes) {
    start_and_see_a_block();
    const std::uint64_t seen = m_node.block_number();
    m_node.drop_all();
    m_node.set_block_number(seen + 4500);
    EXPECT_EQ(m_node.push_log(fill(3)), 0);
    ASSERT_TRUE(wait_log(" missed fill(s) queued", 10));
    EXPECT_NE(found().text.find("1 missed"), std::string::npos) << found().text;
    EXPECT_EQ(take_keys(1), std::vector<std::string>{key(fill(3))});
    auto ranges = log_ranges();
    ASSERT_EQ(ranges.size(), 9u);  // three chunks, three filters each
    std::uint64_t next = seen;
    for (std::size_t i = 0; i < ranges.size(); i += 3) {
        EXPECT_EQ(ranges[i].first, next);
        EXPECT_LE(ranges[i].second - ranges[i].first + 1, 2000u);
        next = ranges[i].second + 1;
    }
    EXPECT_EQ(next, seen + 4501);
    for (const auto& l : lines_with("BC back-fill"))
        EXPECT_EQ(l.text.find("failed"), std::string::npos) << l.text;
}

TEST_F(ChainFeedTest, ASilentConnectionIsReplacedAndItsGapBackFilled) {
    core::export_env(core::CHAIN_HEAD_SILENCE.env, "0.5");
    m_node.set_block_interval_ms(50);
    start();
    ASSERT_TRUE(m_node.wait_for_subscriptions(4, 5));
    ASSERT_TRUE(wait_log("BC: connected"));
    wait_until([] { return false; }, 0.3);  // blocks arrive: the connection is healthy
    EXPECT_EQ(m_node.total_connections(), 1);

    m_node.silence_open_connections();  // open, answering pings, but sending nothing
    EXPECT_EQ(m_node.push_log(fill(4)), 0);
    bool error = false;
    ASSERT_TRUE(wait_log("BC error: no new block for", 5, &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(connected());
    ASSERT_TRUE(m_node.wait_for_connections(2, 5));
    ASSERT_TRUE(wait_log("1 missed fill(s) queued", 5));
    EXPECT_EQ(take_keys(1), std::vector<std::string>{key(fill(4))});
    // One line about the stalled connection's end, no close or error line besides it.
    EXPECT_EQ(lines_with("BC closed").size(), 0u);
    EXPECT_EQ(lines_with("BC error").size(), 1u);
    EXPECT_TRUE(connected());
}

TEST_F(ChainFeedTest, FailingBackFillReadsAreRepeatedAndAGiveUpIsReadLater) {
    start_and_see_a_block();
    // Three failures: repeated within the pass.
    m_node.drop_all();
    m_node.fail_next_rpc(3, 503);
    EXPECT_EQ(m_node.push_log(fill(5)), 0);
    ASSERT_TRUE(wait_log("1 missed fill(s) queued", 5));
    EXPECT_EQ(take_keys(1), std::vector<std::string>{key(fill(5))});
    auto retries = lines_with("failed (HTTP 503");
    ASSERT_EQ(retries.size(), 3u);
    EXPECT_NE(retries[0].text.find("retry 1/4"), std::string::npos) << retries[0].text;
    EXPECT_TRUE(retries[0].error);
    for (const auto& l : m_logs) EXPECT_EQ(l.text.find("testkey"), std::string::npos) << l.text;

    // More failures than a pass allows: the pass gives up, and the next reconnect reads the
    // same blocks again.
    ASSERT_TRUE(m_node.wait_for_subscriptions(4, 5));
    see_a_block();
    const std::uint64_t seen = m_node.block_number();
    m_node.drop_all();
    m_node.fail_next_rpc(BACKFILL_ATTEMPTS, 500);
    EXPECT_EQ(m_node.push_log(fill(6)), 0);
    ASSERT_TRUE(wait_log("BC back-fill: blocks from " + std::to_string(seen) +
                             " not read; read again after the next reconnect",
                         5));
    EXPECT_TRUE(take_events().empty());
    m_node.mine_block();
    m_node.mine_block();
    m_node.drop_all();
    ASSERT_TRUE(wait_log("BC back-fill: blocks " + std::to_string(seen) + "-", 5));
    EXPECT_EQ(take_keys(1), std::vector<std::string>{key(fill(6))});
}

TEST_F(ChainFeedTest, AFillThatLeavesTheChainIsNamedAndNeverQueuedAgain) {
    start_and_see_a_block();
    ASSERT_EQ(m_node.push_log(fill(7)), 1);
    ASSERT_EQ(take_keys(1).size(), 1u);

    // A log that leaves the chain before it was ever queued is no trade: no warning.
    json other = fill(8);
    other["removed"] = true;
    m_node.push_text(json{{"params", {{"result", other}}}}.dump());
    ASSERT_EQ(m_node.remove_log(fill(7)["transactionHash"], 0), 1);
    bool error = false;
    ASSERT_TRUE(wait_log("BC warning: chain reorganisation removed the BUY fill", 5, &error));
    EXPECT_TRUE(error);
    EXPECT_NE(found().text.find(fill(7)["transactionHash"].get<std::string>()), std::string::npos);
    EXPECT_NE(found().text.find("(log 0x0)"), std::string::npos) << found().text;
    EXPECT_EQ(lines_with("BC warning").size(), 1u);

    // The fill comes back in the new chain, live and through a back-fill: never queued again.
    m_node.mine_block();
    ASSERT_EQ(m_node.push_log(fill(7)), 1);
    m_node.drop_all();
    ASSERT_TRUE(wait_log("read, 0 missed fill(s) queued", 5));
    m_node.push_text(json{{"params", {{"result", fill(9, 1)}}}}.dump());  // a marker
    EXPECT_EQ(take_keys(1), std::vector<std::string>{key(fill(9, 1))});
}

}  // namespace
}  // namespace echolyte::monitor
