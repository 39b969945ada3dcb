// The chain fill subscription against the fake node: requests, routing, close and reconnect,
// pong time-out, stop, and the missing node key.
#include <regex>

#include "chain_fixture.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/state.hpp"
#include "monitor/chain_feed.hpp"
#include "monitor/contracts.hpp"
#include "monitor/log_router.hpp"
#include "monitor/monitor_threads.hpp"

namespace echolyte::monitor {
namespace {

using nlohmann::json;
using test::wait_until;
using test::word;

// The expected list is the three log requests followed by the heads request, so the comparison
// fixes both the texts and the order in which they are sent. The key from SetUp shows up as the
// last part of the handshake path.
TEST_F(ChainTest, ConnectsSendsTheFourRequestsAndQueuesFills) {
    start();
    ASSERT_TRUE(m_node.wait_for_subscriptions(4, 5));
    auto requests = subscribe_requests(m_run->maker_topic());
    requests.push_back(heads_request());
    EXPECT_EQ(m_node.received(), requests);
    EXPECT_EQ(m_node.handshake_paths(), std::vector<std::string>{"/v2/testkey"});
    ASSERT_TRUE(wait_log("BC: connected"));
    // regex_match must cover the whole line, so this fixes the [HH:MM:SS] stamp and also rules out
    // any text after "connected"; wait_log alone is satisfied by a substring.
    EXPECT_TRUE(std::regex_match(found().text, std::regex(R"(\[\d\d:\d\d:\d\d\] BC: connected)")));
    EXPECT_FALSE(found().error);
    EXPECT_TRUE(connected());

    // A V2 fill on the current exchange and one on the neg-risk V2 exchange (request 3).
    const double before = core::wall_now();
    EXPECT_EQ(m_node.push_log(vector_log(0)), 1);
    EXPECT_EQ(m_node.push_log(vector_log(1)), 1);
    // An original-layout fill of the original exchange (request 1), hash already seen.
    m_run->state()->mark_seen("0xold");
    // In the original layout the first two words are the asset ids and the last two the amounts:
    // asset 0 is the USDC side, so this is a buy of token 12345, 52 USDC for 100 shares, price
    // 0.52.
    json old = sim::FakeNode::make_log(
        std::string(CTF_CONTRACT),
        {std::string(ORDER_FILLED_TOPIC), "0x" + std::string(64, '1'), m_run->maker_topic()},
        {word(0), word(12345), word(52'000'000), word(100'000'000)}, "0xold", 7);
    EXPECT_EQ(m_node.push_log(old), 1);
    ASSERT_TRUE(wait_until([this] { return m_run->events().size() >= 3; }, 5));
    auto evs = take_events();
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[0].side(), "BUY");
    // vector_log(0) sets logIndex to "0x" plus 0 + 3, so the index has to travel unchanged from
    // the pushed log into the queued event.
    EXPECT_EQ(evs[0].json()["logIndex"], "0x3");
    EXPECT_EQ(evs[1].side(), "SELL");
    EXPECT_EQ(evs[2].tx_hash(), "0xold");  // queued although seen: the drain drops it
    EXPECT_DOUBLE_EQ(evs[2].price(), 0.52);
    // The decoder leaves detected_at out, so its presence here shows that the subscription path
    // stamps it, between the time noted before the first push and now.
    for (const auto& e : evs) {
        EXPECT_GE(e.num("detected_at"), before);
        EXPECT_LE(e.num("detected_at"), core::wall_now());
    }
}

// Proves a negative by order: messages that must leave no trace go first and a valid fill goes
// last. Once the fill is queued, the earlier ones have been handled, and a count of one shows that
// none of them produced an event.
TEST_F(ChainTest, IgnoresRepliesRemovedLogsAndMalformedMessages) {
    m_node.set_reject_subscriptions(true);  // error replies instead of subscription ids
    start();
    ASSERT_TRUE(wait_log("BC: connected"));
    // The node refuses the subscriptions in this test, so readiness is judged by the four requests
    // it has received and not by wait_for_subscriptions().
    ASSERT_TRUE(wait_until([&] { return m_node.received().size() == 4; }, 5));
    m_node.push_text(R"({"jsonrpc":"2.0","id":1,"result":"0x9cef478923ff08bf"})");
    m_node.push_text("not json at all");
    m_node.push_text(R"({"jsonrpc":"2.0","method":"eth_subscription","params":[1,2]})");
    json removed = vector_log(0);
    removed["removed"] = true;
    m_node.push_text(json{{"jsonrpc", "2.0"},
                          {"method", "eth_subscription"},
                          {"params", {{"subscription", "0x1"}, {"result", removed}}}}
                         .dump());
    // This message has neither a method nor a subscription id, which shows that routing goes by
    // params.result alone.
    m_node.push_text(json{{"params", {{"result", vector_log(0)}}}}.dump());  // a marker
    ASSERT_TRUE(wait_until([this] { return m_run->events().size() >= 1; }, 5));
    EXPECT_EQ(take_events().size(), 1u);  // only the marker; messages arrive in order
    EXPECT_TRUE(connected());             // error replies change nothing
}

// A neg-risk log carries no usable fill, so it merely triggers a query of the activity route, and
// the queued event comes from the row found there. Three logs that must not trigger the query
// (hash seen, hash empty, log removed) are pushed before the one that must.
TEST_F(ChainTest, NegriskLogsStartALookupOnlyForUnseenHashes) {
    m_api.set_activity(json::array({{{"transaction_hash", "0xnew"},
                                     {"type", "TRADE"},
                                     {"token_id", "5"},
                                     {"side", "buy"},
                                     {"price", 0.5},
                                     {"usdc_size", 10}}}));
    m_run->state()->mark_seen("0xseen");
    start();
    ASSERT_TRUE(m_node.wait_for_subscriptions(3, 5));
    // The trader's topic stands in third place, as the subscription filter demands. The five data
    // words are zero, so the BUY asserted below can come only from the activity row.
    auto negrisk = [this](const std::string& tx, bool removed) {
        json log = sim::FakeNode::make_log(
            std::string(NEGRISK_CONTRACT),
            {std::string(NEGRISK_TOPIC), "0x" + std::string(64, '2'), m_run->maker_topic()},
            {word(0), word(0), word(0), word(0), word(0)}, tx);
        log["removed"] = removed;
        return log;
    };
    EXPECT_EQ(m_node.push_log(negrisk("0xseen", false)), 1);
    EXPECT_EQ(m_node.push_log(negrisk("", false)), 1);
    EXPECT_EQ(m_node.push_log(negrisk("0xnew", true)), 1);
    EXPECT_EQ(m_node.push_log(negrisk("0xnew", false)), 1);
    ASSERT_TRUE(wait_until([this] { return m_run->events().size() >= 1; }, 5));
    // The predicate is never true, so this is a plain wait of 0.3 s. It gives a wrongly started
    // lookup time to show up before the events and requests are counted.
    wait_until([] { return false; }, 0.3);
    auto evs = take_events();
    ASSERT_EQ(evs.size(), 1u);  // the neg-risk log itself is never decoded
    EXPECT_EQ(evs[0].tx_hash(), "0xnew");
    EXPECT_EQ(evs[0].side(), "BUY");
    EXPECT_EQ(evs[0].str("_source"), "blockchain");
    // One request in total for four logs: the seen, the empty and the removed hash did not reach
    // the data API.
    EXPECT_EQ(m_api.requests_to("/v2/activity").size(), 1u);
}

// A close frame from the node is a normal end: one plain line with the code, no "BC error" line,
// then a pause and a new connection that sends its requests afresh.
TEST_F(ChainTest, CloseThenReconnectAfterThePause) {
    start();
    ASSERT_TRUE(m_node.wait_for_subscriptions(3, 5));
    ASSERT_TRUE(wait_log("BC: connected"));
    // Taken before the close is sent, so the time measured further down includes the whole pause
    // and cannot come out shorter than it.
    const double closed_at = core::mono_now();
    m_node.close_all(4000, "maintenance");
    bool error = true;
    ASSERT_TRUE(wait_log("BC closed (code=4000)", 5, &error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(std::regex_match(found().text,
                                 std::regex(R"(\[\d\d:\d\d:\d\d\] BC closed \(code=4000\))")));
    EXPECT_FALSE(connected());
    // m_logs holds what wait_log() has drained so far, including the lines it passed over on the
    // way to the close line, so an error line written before the close would be found here.
    for (const auto& l : m_logs) EXPECT_EQ(l.text.find("BC error"), std::string::npos) << l.text;

    ASSERT_TRUE(m_node.wait_for_connections(2, 5));
    // The shortest pause is 0.3 - 0.1 = 0.2 s; the bound of 0.19 leaves 10 ms for clock tolerance.
    EXPECT_GE(core::mono_now() - closed_at, 0.19);  // the reconnect pause, 0.3 s ± 0.1 s
    // The subscription says it is back, once.
    ASSERT_TRUE(wait_log("BC: connected again"));
    EXPECT_FALSE(found().error);
    EXPECT_TRUE(
        std::regex_match(found().text, std::regex(R"(\[\d\d:\d\d:\d\d\] BC: connected again)")));
    ASSERT_TRUE(m_node.wait_for_subscriptions(3, 5));
    EXPECT_TRUE(connected());
    // Two connections with four requests each, three for logs and one for heads.
    EXPECT_EQ(m_node.received().size(), 8u);  // the requests again on the new connection
}

// Without a close frame two lines are expected, the error first and then the close with code
// "none". wait_log() never goes back to lines it has passed, so the order of these calls also
// checks the order of the lines.
TEST_F(ChainTest, DropWithoutCloseFrameIsAnErrorAndReconnects) {
    start();
    ASSERT_TRUE(m_node.wait_for_subscriptions(3, 5));
    ASSERT_TRUE(wait_log("BC: connected"));
    m_node.drop_all();
    bool error = false;
    ASSERT_TRUE(wait_log("BC error: ", 5, &error));
    EXPECT_TRUE(error);
    ASSERT_TRUE(wait_log("BC closed (code=none)"));
    ASSERT_TRUE(m_node.wait_for_connections(2, 5));
    // The first connection's line is already behind m_seen, so this must be a later one; as a
    // substring the text also matches "connected again".
    ASSERT_TRUE(wait_log("BC: connected"));
}

// The ping settings are exported before start() so that they are in place when the thread begins;
// TearDown unsets both.
TEST_F(ChainTest, MissingPongEndsTheConnection) {
    core::export_env(core::WS_PING_INTERVAL.env, "0.2");
    core::export_env(core::WS_PONG_TIMEOUT.env, "0.3");
    start();
    ASSERT_TRUE(m_node.wait_for_subscriptions(3, 5));
    ASSERT_TRUE(wait_log("BC: connected"));
    m_node.set_responsive(false);
    bool error = false;
    ASSERT_TRUE(wait_log("BC error: ping/pong timed out", 5, &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(connected());
    // The node has to answer again before the new connection has pinged and waited in vain, or
    // that connection would time out as well.
    m_node.set_responsive(true);
    ASSERT_TRUE(m_node.wait_for_connections(2, 5));
    ASSERT_TRUE(wait_log("BC: connected"));
    // Pings answered: the connection stays up across several ping periods.
    take_logs();
    // One second covers about five ping periods of 0.2 s and is well above the 0.3 s pong
    // time-out. The take_logs() before it discards the lines of the first connection, so its
    // time-out error is not counted here.
    wait_until([] { return false; }, 1.0);
    for (const auto& l : take_logs())
        EXPECT_EQ(l.text.find("BC error"), std::string::npos) << l.text;
    EXPECT_TRUE(connected());
}

// The stop must interrupt a connection on which nothing is arriving. stop() clears the run's flag,
// waits for the thread and resets m_done, so the second stop() in TearDown returns at once.
TEST_F(ChainTest, StopClosesAnOpenConnectionPromptlyAndNeverReconnects) {
    start();
    ASSERT_TRUE(m_node.wait_for_subscriptions(3, 5));
    const double t0 = core::mono_now();
    ASSERT_TRUE(stop(2.0));
    EXPECT_LT(core::mono_now() - t0, 1.5);
    EXPECT_TRUE(wait_until([&] { return m_node.open_connections() == 0; }, 2));
    // The longest pause is 0.3 + 0.1 = 0.4 s, so a reconnect would have shown up within 0.6 s.
    wait_until([] { return false; }, 0.6);  // longer than the reconnect pause
    EXPECT_EQ(m_node.total_connections(), 1);
    EXPECT_FALSE(connected());
}

TEST_F(ChainTest, StopDuringTheReconnectPauseEndsTheThread) {
    // Replaces the fixture's 0.3 s before the thread starts. With 30 s, a thread that slept
    // through its pause could not end within the 2 s given to stop(), so the test passes only if
    // the pause itself watches the flag.
    core::export_env(core::WS_RECONNECT_DELAY.env, "30");
    start();
    ASSERT_TRUE(m_node.wait_for_subscriptions(3, 5));
    m_node.close_all(1001);
    ASSERT_TRUE(wait_log("BC closed (code=1001)"));
    const double t0 = core::mono_now();
    ASSERT_TRUE(stop(2.0));
    EXPECT_LT(core::mono_now() - t0, 1.0);
    EXPECT_EQ(m_node.total_connections(), 1);
}

// The test relies on nothing accepting connections on port 1 of the loopback. A connection that
// never opened logs an error but no close line, and the second error line shows that the loop went
// round again after the fixture's short pause.
TEST_F(ChainTest, UnreachableNodeIsRetriedUntilStopped) {
    set_node_key("");
    core::export_env("ECHOLYTE_NODE_WS", "ws://127.0.0.1:1/v2/");
    set_node_key("secretkey123");
    start();
    bool error = false;
    ASSERT_TRUE(wait_log("BC error: ", 5, &error));
    EXPECT_TRUE(error);
    ASSERT_TRUE(wait_log("BC error: ", 5));  // retried after the pause
    for (const auto& l : m_logs) {
        // The key is part of the URL path, as the handshake path "/v2/testkey" shows, so an error
        // text that quoted the URL would carry it into the log.
        EXPECT_EQ(l.text.find("secretkey123"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("BC closed"), std::string::npos) << l.text;  // never opened
    }
    EXPECT_FALSE(connected());
    EXPECT_TRUE(stop(2.0));
}

TEST_F(ChainTest, EmptyNodeKeySkipsTheSubscriptionWithOneLine) {
    set_node_key("");
    start();
    // The thread has to end by itself, so m_done is watched directly; stop() would clear the run's
    // flag and hide a thread that was waiting for it.
    ASSERT_TRUE(wait_until([this] { return m_done->load(); }, 2));
    auto logs = take_logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].text.find("BC: no node API key set"), std::string::npos);
    EXPECT_EQ(m_node.total_connections(), 0);
}

// Both runs share one account and so one bc_connected field. The old thread winds down while the
// new one connects, and its late "disconnected" must not overwrite the new run's "connected".
TEST_F(ChainTest, AStoppedRunDoesNotMarkTheNextRunDisconnected) {
    start();
    ASSERT_TRUE(m_node.wait_for_subscriptions(3, 5));
    // next_run() replaces m_run and start() replaces m_done, so copies are needed to stop the old
    // run and to see its thread end.
    auto old_run = m_run;
    auto old_done = m_done;
    // Clearing the flag directly leaves the old thread running for a moment. stop() would wait for
    // its end, and the overlap under test would not occur.
    old_run->flag()->store(false);
    next_run();
    start();  // the next run starts before the old thread has wound down
    ASSERT_TRUE(wait_until([&] { return old_done->load(); }, 3));
    ASSERT_TRUE(m_node.wait_for_connections(2, 5));
    ASSERT_TRUE(wait_until([&] { return connected(); }, 5));
    // A short wait for a late write by the old run; checking at once could pass before it
    // happened.
    wait_until([] { return false; }, 0.2);
    EXPECT_TRUE(connected());
}

}  // namespace
}  // namespace echolyte::monitor

namespace echolyte::monitor {
namespace {

TEST_F(ChainTest, MonitorRunsSixThreadsThatEndWithTheirRun) {
    const std::vector<const char*> cadences = {
        core::ACTIVITY_POLL.env, core::ENRICH_INTERVAL.env, core::CACHE_WARMUP_INTERVAL.env,
        core::POSITIONS_INTERVAL.env, core::PING_INTERVAL.env};
    for (const char* c : cadences) core::export_env(c, "0.05");
    core::export_env("ECHOLYTE_NODE_HTTP", m_node.http_base());
    core::export_env("WALLET_ADDRESS", "0xabc");
    m_api.set_positions(json::array({{{"token_id", "1"}, {"size", 2}}}));
    m_run->enrich_queue().add(test::fresh_token());

    // The thread count does not belong to a run, so threads left winding down by an earlier test
    // would spoil the exact count of six below.
    ASSERT_TRUE(wait_until([] { return core::live_threads() == 0; }, 5));
    start_blockchain_monitor(m_run);
    EXPECT_EQ(core::live_threads(), 6);
    EXPECT_TRUE(m_node.wait_for_subscriptions(3, 5));
    // With a poll setting of 0.05 s, five requests show that the work repeats and does not just
    // happen once at the start.
    EXPECT_TRUE(wait_until([&] { return m_api.requests_to("/v2/activity").size() >= 5; }, 5));
    EXPECT_TRUE(wait_until([&] { return !m_api.requests_to("/v2/positions").empty(); }, 5));
    EXPECT_TRUE(wait_until([&] { return !m_node.rpc_requests().empty(); }, 5));
    EXPECT_TRUE(wait_until(
        [this] {
            // The three fields are read in one with() call, so the condition holds for a single
            // view of the account and not for values gathered at different times.
            return m_run->account()->with([](const core::AccountData& d) {
                return d.bc_connected && !d.api_positions.empty() && d.last_ping_ms > 0;
            });
        },
        5));

    // start() was not used, so m_done is null and the stop() in TearDown returns without touching
    // the flag. The test has to end this run itself.
    m_run->flag()->store(false);
    EXPECT_TRUE(wait_until([] { return core::live_threads() == 0; }, 3));
    EXPECT_TRUE(wait_until([&] { return m_node.open_connections() == 0; }, 2));
    // TearDown does not unset these interval settings; left in place they would give later tests
    // in the process 0.05 s cadences.
    for (const char* c : cadences) core::unset_env(c);
    core::unset_env("ECHOLYTE_NODE_HTTP");
    core::unset_env("WALLET_ADDRESS");
}

}  // namespace
}  // namespace echolyte::monitor
