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
#include "monitor/account_feed.hpp"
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

/// How often a subscription without a trader to follow looks at the registry again (seconds).
constexpr double ROSTER_WAIT_S = 0.1;

}  // namespace

void blockchain_ws_thread(const core::RunRef& run) {
    const auto scope = std::make_shared<AccountFeed>(run);
    const std::string key = scope->node_key();
    if (key.empty()) {
        scope->log(core::log_stamp() +
                       "BC: no node API key set - chain subscription off, trades arrive "
                       "through activity polling only",
                   true);
        return;
    }
    if (!QCoreApplication::instance()) {
        scope->log(core::log_stamp() + "BC error: no application object, chain subscription off",
                   true);
        return;
    }
    // The newest connection of the account owns bc_connected.
    ConnectionOwner owner(scope->account(), &core::AccountData::bc_connected,
                          &core::AccountData::bc_owner);
    const std::uint64_t ticket = owner.claim();
    ChainFeedParts feed;
    feed.feed = std::make_shared<ChainFeed>(scope);
    feed.backfill = std::make_shared<ChainBackfill>(feed.feed, std::vector<nlohmann::json>{},
                                                    core::node_http_base() + key, key);
    std::uint64_t rewind = 0;
    // A connection of this subscription was open and ended without a new list to subscribe
    // with: the next one that opens says it is connected again.
    bool was_open = false;
    while (scope->active()) {
        // The followed traders as the registry holds them now; a change ends the connection
        // and the next one subscribes with the new list at once.
        const std::uint64_t generation = scope->generation();
        const std::vector<std::string> makers = scope->maker_topics();
        if (makers.empty()) {
            // Nobody to follow yet: wait for a trader to be added.
            while (scope->generation() == generation && scope->wait(ROSTER_WAIT_S)) {
            }
            continue;
        }
        std::vector<std::string> requests = subscribe_requests(makers);
        feed.backfill->set_filters(backfill_filters(requests));
        requests.push_back(heads_request());
        ChainConnectionState end = ChainConnectionState::never_opened;
        try {
            ChainConnection connection(owner, ticket, requests, key, feed, generation, rewind);
            if (was_open) connection.follows_open_connection();
            end = connection.run(QString::fromStdString(run->node_ws()));
        } catch (...) {
            // A failure while opening or running a connection ends that connection only.
        }
        owner.set_connected(ticket, false);
        // A connection made for a new list reads back a few blocks more, until one has been up.
        if (end == ChainConnectionState::resubscribe) {
            rewind = RESUBSCRIBE_REWIND_BLOCKS;
            was_open = false;
            continue;
        }
        if (end != ChainConnectionState::never_opened) {
            rewind = 0;
            was_open = true;
        }
        if (!scope->wait(reconnect_pause())) break;
    }
}

}  // namespace echolyte::monitor
