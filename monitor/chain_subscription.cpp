#include "monitor/chain_subscription.hpp"

#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/state.hpp"
#include "monitor/chain_backfill.hpp"
#include "monitor/chain_connection.hpp"
#include "monitor/chain_feed.hpp"
#include "monitor/log_router.hpp"
#include "monitor/ws_connection.hpp"

namespace echolyte::monitor {

namespace {

/// The pause before a reconnect: the configured pause with a third of it as jitter either way
/// (3 s ± 1 s), so that many clients dropped at once do not return in step.
double reconnect_pause() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const double base = core::seconds(core::WS_RECONNECT_DELAY);
    std::uniform_real_distribution<double> jitter(-base / 3.0, base / 3.0);
    return base + jitter(rng);
}

}  // namespace

void blockchain_ws_thread(const core::RunRef& run) {
    const std::string key = run->node_key();
    if (key.empty()) {
        run->log(core::log_stamp() +
                     "BC: no node API key set - chain subscription off, trades arrive "
                     "through activity polling only",
                 true);
        return;
    }
    if (!QCoreApplication::instance()) {
        run->log(core::log_stamp() + "BC error: no application object, chain subscription off",
                 true);
        return;
    }
    // The newest connection of the run owns bc_connected.
    ConnectionOwner owner(run->account(), &core::AccountData::bc_connected,
                          &core::AccountData::bc_owner);
    const std::uint64_t ticket = owner.claim();
    std::vector<std::string> requests = subscribe_requests(run->maker_topic());
    ChainFeedParts feed;
    feed.feed = std::make_shared<ChainFeed>(run);
    feed.backfill = std::make_shared<ChainBackfill>(run, feed.feed, backfill_filters(requests),
                                                    core::node_http_base() + key, key);
    requests.push_back(heads_request());
    while (run->active()) {
        try {
            ChainConnection connection(run, owner, ticket, requests, key, feed);
            (void)connection.run(QString::fromStdString(run->node_ws()));
        } catch (...) {
            // A failure while opening or running a connection ends that connection only.
        }
        owner.set_connected(ticket, false);
        if (!run->wait(reconnect_pause())) break;
    }
}

}  // namespace echolyte::monitor
