/*
 * Keeps two pieces of account data fresh: the list of held positions and the node's HTTP latency.
 * Each has a loop that runs while its AccountFeed is active and stores results through the
 * account's with(). The positions loop pauses before its first fetch, while the latency loop
 * probes at once and pauses afterwards. A failed round leaves the stored value as it was.
 */
#include "monitor/pollers.hpp"

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "monitor/account_feed.hpp"
#include "monitor/data_api.hpp"
#include "monitor/http_client.hpp"
#include "monitor/metadata.hpp"

namespace echolyte::monitor {

std::vector<core::AccountPosition> read_account_positions(
    const std::vector<PositionRecord>& records) {
    std::vector<core::AccountPosition> out;
    for (const auto& r : records) {
        // A size equal to the threshold is kept; a smaller one is dropped before its names can
        // reach the token cache.
        if (r.current_size < POSITIONS_SIZE_THRESHOLD) continue;
        core::AccountPosition pos;
        pos.asset = r.token_id;
        pos.size = r.current_size;
        pos.title = r.title;
        pos.outcome = r.outcome;
        // Without a positive cost, it is derived from size and average price: 10 at 0.25 gives
        // 2.5.
        pos.cost = r.cost > 0 ? r.cost : core::round_to(r.current_size * r.avg_price, 4);
        // -1 marks a missing price, which keeps it apart from a real price of 0.
        pos.price = r.current_price.value_or(-1.0);
        pos.redeemable = r.redeemable;
        // Both names are required because put_if_unknown() would treat a half-filled entry as
        // known and refuse later names.
        if (!pos.title.empty() && !pos.outcome.empty())
            put_if_unknown(pos.asset, core::TokenInfo{pos.title, pos.outcome});
        out.push_back(std::move(pos));
    }
    return out;
}

bool fetch_positions_cycle(core::Account& account) {
    std::string wallet = core::to_lower(core::strip_quotes(core::env_or_empty("WALLET_ADDRESS")));
    if (wallet.empty()) return false;
    auto items = fetch_account_positions(wallet, POSITIONS_TIMEOUT_S);
    // Only a failed fetch keeps the old list; an empty answer replaces it with an empty one.
    if (!items) return false;
    auto positions = read_account_positions(*items);
    account.with([&](core::AccountData& d) { d.api_positions = std::move(positions); });
    return true;
}

void fetch_all_positions(const core::RunRef& run) {
    const AccountFeed feed(run);
    while (feed.active()) {
        if (!feed.wait(core::seconds(core::POSITIONS_INTERVAL))) break;
        try {
            (void)fetch_positions_cycle(*feed.account());
        } catch (...) {
            // The previous list stays.
        }
    }
}

NodeProbe probe_node(const std::string& url, double timeout_s) {
    const double start = core::mono_now();
    HttpResponse r =
        HttpClient::post(url, PING_BODY, {{"Content-Type", "application/json"}}, timeout_s);
    if (r.error != HttpError::none)
        return {std::nullopt, r.error_text.empty() ? std::string("no answer") : r.error_text};
    return {(core::mono_now() - start) * 1000.0, {}};
}

std::optional<double> ping_node(const std::string& url, double timeout_s) {
    return probe_node(url, timeout_s).ms;
}

void http_ping_thread(const core::RunRef& run) {
    const AccountFeed feed(run);
    const std::string key = feed.node_key();
    // Without a key the node refuses every call; a latency of a refusal would mislead.
    if (key.empty()) return;
    const std::string url = core::node_http_base() + key;
    // Limits the log to changes: fail, fail, success writes one failure and one recovery line.
    bool down = false;  // the last probe failed and said so
    while (feed.active()) {
        try {
            const NodeProbe probe = probe_node(url);
            if (probe.ms) {
                feed.account()->with([&](core::AccountData& d) { d.last_ping_ms = *probe.ms; });
                if (down) feed.log(core::log_stamp() + "Node HTTP: answering again");
                down = false;
            } else if (!down && feed.active()) {
                down = true;
                // Scrubbed before the cut, since a key cut short at 120 might no longer be
                // recognised.
                feed.log(core::log_stamp() +
                             "Node HTTP: " + core::cut(core::scrub_secrets(probe.failure), 120),
                         true);
            }
        } catch (...) {
            // The last value measured stays.
        }
        if (!feed.wait(core::seconds(core::PING_INTERVAL))) break;
    }
}

}  // namespace echolyte::monitor
