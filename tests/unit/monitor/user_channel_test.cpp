// The order book's user channel against the fake channel on loopback: subscription, updates
// between the connected and disconnected events, refused credentials, drops, silence, stop; and
// the fake order book's own messages about the account's orders, end to end.
#include <atomic>
#include <thread>

#include <QString>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "core/user_updates.hpp"
#include "monitor/user_channel.hpp"
#include "monitor/user_channel_connection.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_user_channel.hpp"
#include "test_support.hpp"
#include "trading/clob_client.hpp"

namespace echolyte::monitor {
namespace {

using Kind = core::UserChannelEvent::Kind;
using test::wait_until;

// Runs the channel's thread, or one connection by itself, against servers inside the test process:
// a scripted socket server and a fake order book with its own user channel. The fixtures start the
// server and publish its URL in the environment before a test launches the thread with start().
// The thread reports through the run's event queue, the account's connected flag and the log; the
// wait helpers move events and log lines into m_events and m_logs, and the assertions read those
// copies. Since the work happens on another thread, tests poll with a time limit. Clearing the
// run's flag ends the thread, and this has to come before the server stops.
const UserChannelAuth AUTH{
    "0b8c6e55-2d4f-4a1b-8c3e-5f7a9d1e2b3c",
    "c2TlfjN7DO3qHFOtEG91a7QlJPYlUX4iUPeelFGlyAF=", "passphrase-of-the-user-channel-tests"};
constexpr const char* MARKET = "0xbd31dc8a20211944f6b70f31557f1001557b59905b7738480ca09bd4532f84af";

// The numbers travel as JSON strings, with match_time in seconds and timestamp in milliseconds:
// 1700000000 and 1700000000000 are the same instant. The id and status are pasted in unescaped, so
// they must not contain quotes or backslashes.
std::string trade_frame(const std::string& id, const std::string& status) {
    return R"({"event_type":"trade","id":")" + id + R"(","status":")" + status +
           R"(","taker_order_id":"0x1","side":"BUY","size":"10","price":"0.5","market":")" +
           MARKET + R"(","match_time":"1700000000","timestamp":"1700000000000"})";
}

// Controls the thread and collects what it reports. It leaves the server's address to the derived
// fixtures, which have to export ECHOLYTE_CLOB_WS before a test calls start().
class UserChannelBase : public test::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        // Short waits let a test see several reconnects and pings within a second or two. They are
        // exported here so that they are in place before any thread starts.
        core::export_env({{core::CLOB_WS_RECONNECT_FIRST.env, "0.05"},
                          {core::CLOB_WS_RECONNECT_MAX.env, "0.2"},
                          {core::CLOB_WS_PING.env, "0.1"}});
    }
    void TearDown() override {
        // The thread has to end before its settings are unset and the base fixture is torn down.
        // Calling this after a test's own stop() does nothing.
        stop();
        // The list includes the silence limit, which SetUp() does not set but a single test does,
        // so that no value leaks into the next test.
        for (const char* v :
             {"ECHOLYTE_CLOB_WS", core::CLOB_WS_RECONNECT_FIRST.env,
              core::CLOB_WS_RECONNECT_MAX.env, core::CLOB_WS_PING.env, core::CLOB_WS_SILENCE.env})
            core::unset_env(v);
        MonitorTest::TearDown();
    }

    /// Starts the channel's thread for the test's run.
    void start(const UserChannelAuth& auth) {
        // A new flag for this thread. The lambda copies both shared pointers, so the run and the
        // flag stay alive for as long as the thread uses them, even past the fixture.
        m_done = std::make_shared<std::atomic<bool>>(false);
        core::start_loop_thread("test-user-channel", [run = m_run, done = m_done, auth] {
            user_channel_thread(run, auth);
            done->store(true);
        });
    }
    /// Stops the run and waits for the thread to end; false when it did not end in time.
    bool stop(double timeout_s = 3.0) {
        // Nothing is running, either because no thread was started or because an earlier stop()
        // already dealt with it. That counts as ended.
        if (!m_done) return true;
        m_run->flag()->store(false);
        const bool ended = wait_until([this] { return m_done->load(); }, timeout_s);
        // Dropped after a timeout too, so a second stop() returns true at once instead of waiting
        // again; the first result is the one to check.
        m_done.reset();
        return ended;
    }
    // Reads the flag kept in the account's data, a second view of the connection beside the queued
    // events.
    [[nodiscard]] bool connected() const {
        return m_run->account()->with(
            [](const core::AccountData& d) { return d.clob_ws_connected; });
    }
    /// Waits until the queue has handed out an event of the kind (keeping every event taken).
    bool wait_event(Kind kind, std::size_t count = 1, double timeout_s = 5.0) {
        return wait_until(
            [&] {
                // Taking events empties the queue, so they are kept in m_events for later waits
                // and for the final checks on their order.
                for (auto& e : m_run->user_updates().take_all()) m_events.push_back(e);
                // Counts from the start of the test, not from this call: a count of 2 for
                // `connected` means the first connection plus one reconnect.
                std::size_t n = 0;
                for (const auto& e : m_events) n += e.kind == kind ? 1 : 0;
                return n >= count;
            },
            timeout_s);
    }
    /// Waits for a log line containing `text` (among every line so far).
    bool wait_log(const std::string& text, double timeout_s = 5.0) {
        return wait_until(
            [&] {
                // Log lines are collected the same way as events, so a line written before this
                // call also satisfies the wait.
                for (auto& l : take_logs()) m_logs.push_back(l);
                return count_logs(text) > 0;
            },
            timeout_s);
    }
    // Searches the lines already moved into m_logs and fetches none itself, so a wait_log() or
    // another drain has to come first.
    [[nodiscard]] int count_logs(const std::string& text) const {
        int n = 0;
        for (const auto& l : m_logs) n += l.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // Returns the first match, or null. The pointer leads into m_logs and can dangle once more
    // lines are appended. Callers dereference it without a check, which is why each call follows
    // an asserted wait_log() for the same text.
    [[nodiscard]] const core::LogEntry* log_with(const std::string& text) const {
        for (const auto& l : m_logs)
            if (l.text.find(text) != std::string::npos) return &l;
        return nullptr;
    }
    void expect_no_secret_logged(const UserChannelAuth& auth) {
        // One more drain, so that lines written while the thread was shutting down are checked
        // too.
        for (auto& l : take_logs()) m_logs.push_back(l);
        for (const auto& l : m_logs) {
            EXPECT_EQ(l.text.find(auth.secret), std::string::npos) << l.text;
            EXPECT_EQ(l.text.find(auth.passphrase), std::string::npos) << l.text;
        }
    }

    std::shared_ptr<std::atomic<bool>> m_done;  // null: no thread started (or it was stopped)
    // Events in the order the queue gave them out, kept until the test ends.
    std::vector<core::UserChannelEvent> m_events;
    std::vector<core::LogEntry> m_logs;
};

// Adds a scripted server that knows a single account. Tests drive it directly to send frames, drop
// sockets or fall silent.
class UserChannelTest : public UserChannelBase {
  protected:
    void SetUp() override {
        UserChannelBase::SetUp();
        ASSERT_TRUE(m_channel.start());
        // The address is asked for after the server has started, and has to be exported before the
        // test calls start().
        core::export_env("ECHOLYTE_CLOB_WS", m_channel.url());
    }
    void TearDown() override {
        // The thread ends first, while the server still runs; in the other order it would see a
        // dropped connection and begin reconnecting during teardown.
        UserChannelBase::TearDown();
        m_channel.stop();
    }

    // The server accepts a subscription when all three parts match AUTH, so changing one of them
    // is enough to be refused.
    sim::FakeUserChannel m_channel{
        [](const std::string& key, const std::string& secret, const std::string& passphrase) {
            return key == AUTH.api_key && secret == AUTH.secret && passphrase == AUTH.passphrase;
        }};
};

// Compares the whole event sequence at the end, so a lost, extra or reordered event fails the
// test, not just a missing one.
TEST_F(UserChannelTest, UpdatesArriveBetweenTheConnectedAndDisconnectedEvents) {
    start(AUTH);
    // This is the server's view of the subscription; the next wait is for the client's. Frames are
    // sent once both agree.
    ASSERT_TRUE(m_channel.wait_for_subscribed(1, 5));
    ASSERT_TRUE(wait_event(Kind::connected));
    EXPECT_TRUE(connected());
    ASSERT_TRUE(wait_log("CLOB WS: connected"));
    EXPECT_FALSE(log_with("CLOB WS: connected")->error);

    m_channel.send(AUTH.api_key, MARKET, trade_frame("t-1", "MATCHED"));
    m_channel.send(AUTH.api_key, MARKET,
                   R"({"event_type":"order","id":"0x2","type":"UPDATE","size_matched":"4"})");
    // A status the exchange does not define is logged once and left out; others still pass.
    m_channel.send(AUTH.api_key, MARKET, trade_frame("t-2", "SETTLED"));
    // A different trade id with the same unknown status: the single log line expected below shows
    // that the status is what gets remembered, not the trade.
    m_channel.send(AUTH.api_key, MARKET, trade_frame("t-3", "SETTLED"));
    m_channel.send(AUTH.api_key, MARKET, trade_frame("t-1", "CONFIRMED"));
    // Updates of another account never reach this socket.
    m_channel.send("another-key", MARKET, trade_frame("t-9", "MATCHED"));
    // The second trade event is the CONFIRMED one, sent after both unknown statuses, so by now
    // those have gone by as well.
    ASSERT_TRUE(wait_event(Kind::trade, 2));
    ASSERT_TRUE(wait_log("SETTLED"));
    // The PING goes out at its cadence and is answered.
    ASSERT_TRUE(wait_until([&] { return m_channel.pings() >= 3; }, 5));

    const auto ended_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(stop());
    // Tighter than the 3 s that stop() allows: a thread that ends, but slowly, still fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - ended_at, std::chrono::seconds(2));
    // The queue belongs to the run, so the last event can still be taken after the thread has
    // ended.
    ASSERT_TRUE(wait_event(Kind::disconnected));
    EXPECT_FALSE(connected());

    std::vector<std::string> seen;
    for (const auto& e : m_events) {
        switch (e.kind) {
            case Kind::connected:
                seen.push_back("connected");
                break;
            case Kind::disconnected:
                seen.push_back("disconnected");
                break;
            case Kind::trade:
                seen.push_back(e.trade.trade_id + " " + e.trade.status);
                break;
            case Kind::order:
                seen.push_back("order " + e.order.order_id);
                break;
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"connected", "t-1 MATCHED", "order 0x2",
                                              "t-1 CONFIRMED", "disconnected"}));
    EXPECT_EQ(count_logs("SETTLED"), 1);
    EXPECT_EQ(count_logs("CLOB WS dropped"), 0);  // a stop is no drop
    expect_no_secret_logged(AUTH);
}

TEST_F(UserChannelTest, RefusedCredentialsAreDroppedAndTriedAgainWithBackOff) {
    UserChannelAuth wrong = AUTH;
    // Well-formed but different from the server's secret. This value is also the one searched for
    // in the log at the end, since it is what the client really used.
    wrong.secret = "d3Ktasfhl2FhjgU8TP2mNCBoIB90i7KuTSWjRV6rWYe=";
    start(wrong);
    // Three refusals prove that the client keeps trying, and bring the waits up towards their
    // maximum before the counting below.
    ASSERT_TRUE(wait_until([&] { return m_channel.refused_subscriptions() >= 3; }, 5));
    ASSERT_TRUE(wait_log("CLOB WS dropped: "));
    EXPECT_TRUE(log_with("CLOB WS dropped: ")->error);
    EXPECT_FALSE(connected());
    // The waits grow (0.05 s doubling to 0.2 s): far fewer tries than a fixed short wait gives.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // At the longest wait of 0.2 s, 1.5 s has room for about 7 more tries on top of the first
    // three or so, well below 16. A constant 0.05 s would give about 30.
    EXPECT_LE(m_channel.total_connections(), 16);
    ASSERT_TRUE(stop());
    // Taken after the thread has ended, so no event can slip in behind the check.
    for (auto& e : m_run->user_updates().take_all()) m_events.push_back(e);
    EXPECT_TRUE(m_events.empty());  // never subscribed: no connected, no disconnected
    expect_no_secret_logged(wrong);
}

TEST_F(UserChannelTest, ADroppedOrClosedConnectionSaysWhyAndComesBack) {
    start(AUTH);
    ASSERT_TRUE(wait_event(Kind::connected));
    // The text includes "(user channel)" because "connected again (user channel)" must not match
    // it; the count of 1 below relies on that difference.
    ASSERT_TRUE(wait_log("CLOB WS: connected (user channel)"));
    m_channel.drop_all();
    ASSERT_TRUE(wait_event(Kind::disconnected));
    ASSERT_TRUE(wait_log("CLOB WS dropped: "));
    // Counts are cumulative, so this waits for the first reconnect.
    ASSERT_TRUE(wait_event(Kind::connected, 2));
    EXPECT_TRUE(wait_until([this] { return connected(); }, 5));
    // Back again, and the log says so.
    ASSERT_TRUE(wait_log("CLOB WS: connected again (user channel)"));
    EXPECT_FALSE(log_with("CLOB WS: connected again (user channel)")->error);
    EXPECT_EQ(count_logs("CLOB WS: connected (user channel)"), 1);

    // An orderly close carries a code and a reason, and both must reach the log. After drop_all()
    // just the prefix of the line is checked.
    m_channel.close_all(1001, "going away");
    ASSERT_TRUE(wait_event(Kind::disconnected, 2));
    ASSERT_TRUE(wait_log("code 1001"));
    EXPECT_NE(log_with("code 1001")->text.find("going away"), std::string::npos);
    ASSERT_TRUE(wait_event(Kind::connected, 3));
    // With no refusals, the disconnects seen here came from the drop and the close rather than
    // from the credentials.
    EXPECT_EQ(m_channel.refused_subscriptions(), 0);
}

TEST_F(UserChannelTest, ASilentServerIsGivenUp) {
    // Four ping intervals of 0.1 s, so a server that answers stays well inside the limit. The
    // value also appears in the log line awaited below.
    core::export_env(core::CLOB_WS_SILENCE.env, "0.4");
    start(AUTH);
    ASSERT_TRUE(wait_event(Kind::connected));
    m_channel.set_responsive(false);  // no PONG, nothing at all
    ASSERT_TRUE(wait_event(Kind::disconnected));
    ASSERT_TRUE(wait_log("no answer for 0.4 s"));
    EXPECT_FALSE(connected());
    // A connection is announced after the server has answered, so the server has to respond again
    // before a second `connected` can arrive.
    m_channel.set_responsive(true);
    ASSERT_TRUE(wait_event(Kind::connected, 2));
}

TEST_F(UserChannelTest, TheServerDropsASocketThatStaysSilent) {
    // Replaces the fixture's 0.1 s. After the first PING the next is 30 s away, so the server's
    // 0.3 s idle limit runs out first; at 0.1 s it would not be reached.
    core::export_env(core::CLOB_WS_PING.env, "30");
    m_channel.set_idle_timeout(0.3);
    start(AUTH);
    ASSERT_TRUE(wait_event(Kind::connected));  // the first PING's answer
    ASSERT_TRUE(wait_event(Kind::disconnected));
    ASSERT_TRUE(wait_log("CLOB WS dropped: "));
    ASSERT_TRUE(wait_event(Kind::connected, 2));  // and it comes back
}

TEST_F(UserChannelTest, WithoutCredentialsTheChannelStaysOff) {
    // A key without secret and passphrase is treated as having no credentials.
    start(UserChannelAuth{AUTH.api_key, "", ""});
    // The run's flag is still set here, so this shows that the thread returns by itself rather
    // than because it was stopped.
    ASSERT_TRUE(wait_until([this] { return m_done->load(); }, 3));
    ASSERT_TRUE(wait_log("CLOB WS: no API credentials"));
    EXPECT_EQ(m_channel.total_connections(), 0);
}

enum class Cause { wrong_secret, server_closes, server_drops, run_stops };

// One cause and the end it should lead to. `subscribed` also decides whether the thread state must
// be marked as announced and whether a `connected` event is expected.
struct EndCase {
    const char* name;
    Cause cause;
    UserChannelState state;
    bool subscribed;
    bool stopped;
    const char* reason;  // the reason starts with this
};

// One connection run by itself, as the channel's thread runs each: how it ended, for each way
// it can end.
class UserChannelEndTest : public UserChannelTest, public ::testing::WithParamInterface<EndCase> {
  protected:
    // Runs the connection on a thread of its own, because run() blocks until the connection ends
    // while this thread brings about the cause.
    UserChannelEnd run_one(const EndCase& c) {
        const core::RunRef& run = m_run;
        UserChannelAuth auth = AUTH;
        if (c.cause == Cause::wrong_secret) auth.secret = "d3Ajvjrdo7TsjzC1YU9oACCoyRCcxCBbaT==";
        ConnectionOwner owner{run->account(), &core::AccountData::clob_ws_connected,
                              &core::AccountData::clob_ws_owner};
        UserChannelThreadState thread_state;
        // The ticket is claimed before the connection is built, since the connection receives the
        // owner and this state ready for use.
        thread_state.ticket = owner.claim();
        std::atomic<bool> done{false};
        UserChannelEnd end;
        // The lambda captures locals by reference, so the thread has to be joined before this
        // function returns.
        std::thread thread([&] {
            UserChannelConnection connection(std::make_shared<AccountFeed>(run), auth, owner,
                                             thread_state);
            // Written before `done` is set and read after the join, so `end` needs no lock.
            end = connection.run(QString::fromStdString(m_channel.url()));
            done.store(true);
        });
        // A refused connection does not raise the connected flag, so act() would wait its full 5 s
        // and fail.
        if (c.cause != Cause::wrong_secret) act(c.cause, run);
        // Recorded before the flag is cleared below, so a connection that had to be forced to end
        // still counts as a failure.
        const bool ended = wait_until([&] { return done.load(); }, 5);
        run->flag()->store(false);  // ends a connection that outlived its cause
        thread.join();
        EXPECT_TRUE(ended);
        EXPECT_EQ(thread_state.announced, c.subscribed);
        return end;
    }
    // Returns void because the ASSERT macros need it. A failed assertion leaves just this
    // function, and run_one() still goes on to stop and join the thread.
    void act(Cause cause, const core::RunRef& run) {
        ASSERT_TRUE(wait_until([this] { return connected(); }, 5));  // the subscription answered
        switch (cause) {
            case Cause::server_closes:
                m_channel.close_all(1001, "going away");
                break;
            case Cause::server_drops:
                m_channel.drop_all();
                break;
            case Cause::run_stops:
                run->flag()->store(false);
                break;
            case Cause::wrong_secret:
                break;
        }
    }
};

TEST_P(UserChannelEndTest, EndsAsItsCauseSays) {
    const EndCase& c = GetParam();
    const UserChannelEnd end = run_one(c);
    EXPECT_EQ(end.state, c.state);
    EXPECT_EQ(end.subscribed, c.subscribed);
    EXPECT_EQ(end.stopped, c.stopped);
    // rfind with position 0 tests for a prefix: it gives 0 on a match and npos otherwise. An empty
    // expected reason matches any text.
    EXPECT_EQ(end.reason.rfind(c.reason, 0), 0u) << end.reason;
    for (auto& e : m_run->user_updates().take_all()) m_events.push_back(e);
    // A connection by itself does not queue `disconnected`, even if it was subscribed; that event
    // appears when the channel's thread runs it.
    EXPECT_EQ(m_events.size(), c.subscribed ? 1u : 0u);  // the `connected` event only
}

// The last argument turns the case's name into part of the test's name, so names have to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Causes, UserChannelEndTest,
    ::testing::Values(
        // The server drops a socket whose credentials it refuses, before any answer.
        EndCase{"CredentialsRefused", Cause::wrong_secret, UserChannelState::dropped, false, false,
                ""},
        EndCase{"ServerCloses", Cause::server_closes, UserChannelState::closed, true, false,
                "closed by the server (code 1001): going away"},
        EndCase{"ServerDrops", Cause::server_drops, UserChannelState::dropped, true, false, ""},
        // Our close on a stop is answered by the server.
        EndCase{"RunStops", Cause::run_stops, UserChannelState::closed, true, true, ""}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// The fake order book reports the account's orders on its user channel in the exchange's
// shapes; the channel hands them over as records.
class BookOnTheChannel : public UserChannelBase {
  protected:
    void SetUp() override {
        UserChannelBase::SetUp();
        // The market has to exist before orders can be placed on its token.
        m_clob.add_market({MARKET, "Will it rain?", {{TOKEN, "Yes"}}, "0.01", false, 5.0});
        ASSERT_TRUE(m_clob.start());
        ASSERT_TRUE(m_clob.start_user_channel());
        // Short steps, so that a trade reaches its final status within the 200 ms that a later
        // test sleeps.
        m_clob.set_trade_timing({0.02, 0.05, 0.02, 0.05});
        core::export_env("ECHOLYTE_CLOB_WS", m_clob.user_channel_url());
        trading::ClobConfig cfg;
        cfg.host = m_clob.base_url();
        cfg.signature_type = trading::SignatureType::eoa;
        auto c = trading::ClobClient::create(cfg, KEY);
        ASSERT_TRUE(c) << c.error();
        m_client = *c;
        // The credentials come from the same fake book that runs the user channel, so the
        // channel's subscription is accepted with them.
        auto creds = m_client->create_or_derive_api_creds();
        ASSERT_TRUE(creds) << creds.error();
        m_client->set_api_creds(*creds);
    }
    void TearDown() override {
        // Ends the channel's thread before its server goes away.
        UserChannelBase::TearDown();
        m_clob.stop();
    }
    // Dereferences the client's credentials unchecked, so it can be called only after SetUp() has
    // set them.
    UserChannelAuth auth() const {
        const auto c = *m_client->api_creds();
        return {c.key, c.secret, c.passphrase};
    }
    // Places an order at 0.5 and returns its id. A refusal is recorded as a test failure and gives
    // an empty id. The side is left at its default, which the trades report as BUY.
    std::string place(double size) {
        trading::OrderArgs a;
        a.token_id = TOKEN;
        a.price = 0.5;
        a.size = size;
        auto r = m_client->place_order(a);
        EXPECT_TRUE(r) << r.error();
        return r ? r->order_id : std::string();
    }
    /// The statuses of the trades of an order, in arrival order.
    [[nodiscard]] std::vector<std::string> trade_steps(const std::string& order_id) const {
        std::vector<std::string> out;
        for (const auto& e : m_events) {
            if (e.kind != Kind::trade) continue;
            // The order can be the trade's taker or one of its maker entries, and a resting order
            // shows up just among the latter.
            bool ours = e.trade.taker_order_id == order_id;
            for (const auto& m : e.trade.maker_orders) ours = ours || m.order_id == order_id;
            // Role and status together, such as "TAKER MINED", so one comparison checks both.
            if (ours) out.push_back(e.trade.trader_side + " " + e.trade.status);
        }
        return out;
    }

    static constexpr const char* KEY =
        "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
    // Kept as text, since the number is far too large for a 64-bit integer.
    static inline const std::string TOKEN =
        "47802805449930213639557333182943796597935971444106783411612195442374467495805";
    sim::FakeClob m_clob;
    std::shared_ptr<trading::ClobClient> m_client;
};

TEST_F(BookOnTheChannel, EveryStepOfTheAccountsOrdersIsReported) {
    start(auth());
    ASSERT_TRUE(wait_event(Kind::connected));

    // Matched at once, settled: the account's order is the taker.
    const std::string taken = place(10);
    // Matched, then failed on chain.
    m_clob.script_order_behaviour(sim::OrderBehaviour::fails_on_chain());
    // The behaviour is scripted before the order is placed. With none scripted, as for `taken`,
    // the order matches at once.
    const std::string failed = place(10);
    // Rests, fills later as a maker, in part; the rest is cancelled.
    m_clob.script_order_behaviour(sim::OrderBehaviour::rests());
    const std::string rested = place(10);
    // Fills 4 of 10, which leaves 6 to cancel and explains the matched size of 4 in both later
    // order events.
    ASSERT_TRUE(m_clob.fill_resting(rested, 4));
    ASSERT_TRUE(m_client->cancel_order(rested));
    ASSERT_TRUE(wait_until(
        [&] {
            (void)wait_event(Kind::trade, 1, 0.0);
            // wait_event() with no timeout serves here as a drain; its result is ignored because
            // it turns true at the first trade. The real condition is three statuses for each of
            // the three orders.
            return trade_steps(taken).size() == 3 && trade_steps(failed).size() == 3 &&
                   trade_steps(rested).size() == 3;
        },
        5));

    EXPECT_EQ(trade_steps(taken),
              (std::vector<std::string>{"TAKER MATCHED", "TAKER MINED", "TAKER CONFIRMED"}));
    EXPECT_EQ(trade_steps(failed),
              (std::vector<std::string>{"TAKER MATCHED", "TAKER RETRYING", "TAKER FAILED"}));
    EXPECT_EQ(trade_steps(rested),
              (std::vector<std::string>{"MAKER MATCHED", "MAKER MINED", "MAKER CONFIRMED"}));
    std::vector<std::string> order_steps;
    int match_times = 0;
    for (const auto& e : m_events) {
        if (e.kind == Kind::order && e.order.order_id == rested)
            order_steps.push_back(e.order.type + " " + e.order.status + " " +
                                  std::to_string(static_cast<int>(e.order.size_matched)));
        if (e.kind != Kind::trade) continue;
        const auto& t = e.trade;
        // Seconds and milliseconds on the wire are seconds here, whichever spelling was used.
        EXPECT_NEAR(t.match_time, core::wall_now(), 60.0) << t.trade_id;
        EXPECT_NEAR(t.timestamp, core::wall_now(), 60.0) << t.trade_id;
        ++match_times;
        EXPECT_EQ(t.asset_id, TOKEN);
        EXPECT_EQ(t.market, MARKET);
        if (t.trader_side == "TAKER") {
            EXPECT_EQ(t.side, "BUY");
            // Exact comparison works because 10, 0.5 and 4 have exact binary representations.
            EXPECT_EQ(t.size, 10.0);
            EXPECT_EQ(t.price, 0.5);
            ASSERT_EQ(t.maker_orders.size(), 1u);
            // The counterparty's entry has to belong to another account, unlike in the maker
            // branch below.
            EXPECT_NE(t.maker_orders[0].owner, auth().api_key);
        } else {
            // A maker fill: the taker was someone else's sale; the account's share is its entry.
            EXPECT_EQ(t.side, "SELL");
            ASSERT_EQ(t.maker_orders.size(), 1u);
            EXPECT_EQ(t.maker_orders[0].order_id, rested);
            EXPECT_EQ(t.maker_orders[0].owner, auth().api_key);
            EXPECT_EQ(t.maker_orders[0].matched_amount, 4.0);
            EXPECT_EQ(t.maker_orders[0].price, 0.5);
        }
    }
    // Three orders with three trade statuses each. This also shows that the checks in the loop did
    // run.
    EXPECT_EQ(match_times, 9);
    EXPECT_EQ(order_steps, (std::vector<std::string>{"PLACEMENT LIVE 0", "UPDATE LIVE 4",
                                                     "CANCELLATION CANCELED 4"}));
    // Both spellings of the match time went over the wire.
    bool underscore = false;
    bool joined = false;
    // The parsed records no longer show which spelling was used, so the raw frames are searched.
    for (const auto& f : m_clob.user_channel()->delivered()) {
        underscore = underscore || f.find("\"match_time\"") != std::string::npos;
        joined = joined || f.find("\"matchtime\"") != std::string::npos;
    }
    EXPECT_TRUE(underscore && joined);
}

TEST_F(BookOnTheChannel, UpdatesSentWhileTheFeedStallsAreLost) {
    start(auth());
    ASSERT_TRUE(wait_event(Kind::connected));
    m_clob.user_channel()->set_delivering(false);
    const std::string lost = place(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every status has passed
    m_clob.user_channel()->set_delivering(true);
    const std::string seen = place(10);
    ASSERT_TRUE(wait_until(
        [&] {
            (void)wait_event(Kind::trade, 1, 0.0);
            // Three statuses for the later order show that delivery works again, which gives the
            // empty result for the lost order its meaning.
            return trade_steps(seen).size() == 3;
        },
        5));
    EXPECT_TRUE(trade_steps(lost).empty());
    // The order book still knows it: that is what a reconciliation reads.
    auto r = m_client->get_order(lost);
    // Two checks: that the request succeeded, and that it found an order.
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->status, "MATCHED");
}

}  // namespace
}  // namespace echolyte::monitor
