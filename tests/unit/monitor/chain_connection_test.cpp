// One connection of the chain subscription, run by itself against the fake node: the state it
// ends in, and its last line, tell the node's close from a drop, a stall, a stop of the run and a
// node never reached.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QString>

#include "chain_fixture.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "monitor/chain_backfill.hpp"
#include "monitor/chain_connection.hpp"
#include "monitor/chain_feed.hpp"
#include "monitor/log_router.hpp"

namespace echolyte::monitor {
namespace {

using State = ChainConnectionState;

enum class Cause { node_closes, node_drops, node_silent, run_stops, unreachable };

struct EndCase {
    const char* name;
    Cause cause;
    State state;
    const char* last_line;  // the connection's last line starts with this
};

class ChainConnectionEnd : public ChainTest, public ::testing::WithParamInterface<EndCase> {
  protected:
    void SetUp() override {
        ChainTest::SetUp();
        core::export_env(core::CHAIN_HEAD_SILENCE.env, "1");
        m_node.set_block_interval_ms(100);
    }

    /// Runs one connection on a thread of its own, as the subscription thread does, and
    /// applies the cause once it is subscribed; returns the state it ended in.
    State run_one(Cause cause) {
        const core::RunRef& run = m_run;
        ConnectionOwner owner{run->account(), &core::AccountData::bc_connected,
                              &core::AccountData::bc_owner};
        const std::uint64_t ticket = owner.claim();
        std::vector<std::string> requests = subscribe_requests(run->maker_topic());
        ChainFeedParts feed;
        feed.feed = std::make_shared<ChainFeed>(run);
        feed.backfill = std::make_shared<ChainBackfill>(feed.feed, backfill_filters(requests),
                                                        m_node.http_base() + "testkey", "testkey");
        requests.push_back(heads_request());
        const std::string url =
            cause == Cause::unreachable ? "ws://127.0.0.1:1/v2/testkey" : run->node_ws();

        std::atomic<bool> done{false};
        State end = State::connecting;
        std::thread thread([&] {
            ChainConnection connection(owner, ticket, requests, "testkey", feed,
                                       feed.feed->account_feed()->generation());
            end = connection.run(QString::fromStdString(url));
            done.store(true);
        });
        if (cause != Cause::unreachable) act(cause, run);
        const bool ended = test::wait_until([&] { return done.load(); }, 5);
        run->flag()->store(false);  // ends a connection that outlived its cause
        thread.join();
        EXPECT_TRUE(ended);
        return end;
    }

    void act(Cause cause, const core::RunRef& run) {
        ASSERT_TRUE(m_node.wait_for_subscriptions(4, 5));
        switch (cause) {
            case Cause::node_closes:
                m_node.close_all(4000, "maintenance");
                break;
            case Cause::node_drops:
                m_node.drop_all();
                break;
            case Cause::node_silent:
                m_node.silence_open_connections();
                break;
            case Cause::run_stops:
                run->flag()->store(false);
                break;
            case Cause::unreachable:
                break;
        }
    }

    /// The last line of the connection about itself ("BC ...").
    std::string last_line() {
        const auto lines = lines_with("BC ");
        return lines.empty() ? "" : lines.back().text.substr(lines.back().text.find("BC "));
    }
};

TEST_P(ChainConnectionEnd, EndsInTheStateOfItsCause) {
    const EndCase& c = GetParam();
    EXPECT_EQ(run_one(c.cause), c.state);
    EXPECT_EQ(last_line().rfind(c.last_line, 0), 0u) << last_line();
    EXPECT_FALSE(connected());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ChainConnectionEnd,
    ::testing::Values(
        EndCase{"NodeCloses", Cause::node_closes, State::closed, "BC closed (code=4000)"},
        EndCase{"NodeDrops", Cause::node_drops, State::dropped, "BC closed (code=none)"},
        EndCase{"NoNewBlock", Cause::node_silent, State::stalled,
                "BC error: no new block for 1.0 s - connection stalled, reconnecting"},
        // The run stops while the connection is open: the node answers our close.
        EndCase{"RunStops", Cause::run_stops, State::closed, "BC closed (code=1000)"},
        EndCase{"NodeUnreachable", Cause::unreachable, State::never_opened, "BC error: "}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace echolyte::monitor
