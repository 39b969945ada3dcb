#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/account.hpp"
#include "core/run_data.hpp"
#include "monitor/positions.hpp"

namespace echolyte::monitor {

/// Smallest position the positions poller keeps (shares).
inline constexpr double POSITIONS_SIZE_THRESHOLD = 0.5;
inline constexpr double POSITIONS_TIMEOUT_S = 6.0;
/// The latency probe's request body and time-out.
inline constexpr const char* PING_BODY =
    R"({"jsonrpc":"2.0","method":"eth_blockNumber","params":[],"id":1})";
inline constexpr double PING_TIMEOUT_S = 5.0;

/// The account positions of a /v2/positions list: holdings from 0.5 shares, with their cost
/// (fees included; else shares times the average price), mark and redeemable state; seeds the
/// token cache with names it does not know yet.
[[nodiscard]] std::vector<core::AccountPosition> read_account_positions(
    const std::vector<PositionRecord>& records);

/// One positions cycle: reads WALLET_ADDRESS, reads every page of the account's open positions
/// and replaces api_positions in `account`. False (api_positions kept) when the address is empty
/// or a page failed.
bool fetch_positions_cycle(core::Account& account);
/// Thread body of the account's positions poller: pause, then a cycle, until the run's session
/// ends.
void fetch_all_positions(const core::RunRef& run);

/// What one latency probe found: the elapsed milliseconds when an answer (of any status)
/// arrived, else what failed.
struct NodeProbe {
    std::optional<double> ms;
    std::string failure;
};
/// One latency probe of the node's HTTPS endpoint.
[[nodiscard]] NodeProbe probe_node(const std::string& url, double timeout_s = PING_TIMEOUT_S);
/// The latency of one probe; nothing on a transport error or time-out.
[[nodiscard]] std::optional<double> ping_node(const std::string& url,
                                              double timeout_s = PING_TIMEOUT_S);
/// Thread body of the account's latency probe: probe, store last_ping_ms, pause, until the run's
/// session ends.
/// The URL is fixed from the node key when the thread starts; with no key it does nothing.
/// The first failed probe after an answer says "Node HTTP: {what}" (an error line), the first
/// answer after it "Node HTTP: answering again".
void http_ping_thread(const core::RunRef& run);

}  // namespace echolyte::monitor
