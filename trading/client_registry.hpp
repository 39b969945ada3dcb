#pragma once

#include <memory>
#include <string>
#include <utility>

#include "trading/clob_client.hpp"
#include "trading/result.hpp"

namespace echolyte::trading {

/// The one shared order client, created on first use from the settings (PRIVATE_KEY,
/// WALLET_ADDRESS, SIGNATURE_TYPE) with API credentials created or derived. Creation happens
/// once under the client lock, logging "CLOB: initializing..." and "CLOB: ready"; a failure
/// leaves no client and reaches the caller, and the next call starts again.
[[nodiscard]] Result<std::shared_ptr<ClobClient>> get_clob_client();

/// The shared client when one exists, without creating it (nullptr otherwise).
[[nodiscard]] std::shared_ptr<ClobClient> current_clob_client();

/// Forgets the shared client (settings saved): the next get_clob_client() builds a new one from
/// the new settings. A creation still running when this is called hands its client to its own
/// callers only.
void reset_clob_client();

/// Refreshes the collateral allowance: "OK ({response})" or "FAIL: {first 80 characters}".
[[nodiscard]] std::string approve_allowances();

/// Refreshes one outcome token's allowance once per process: (true, "cached") when done before,
/// (true, "ok") on success, (false, first 80 characters of the failure) otherwise.
[[nodiscard]] std::pair<bool, std::string> approve_token(const std::string& token_id);

/// Reads the collateral balance into the state record at most once per 30 seconds (a failed
/// attempt waits as long). Swallows every failure.
void fetch_balance();

/// The collateral balance in USDC of a balance-allowance answer (its "balance", "0" when
/// absent, as integer text or number, in millionths); nullopt when unreadable.
[[nodiscard]] std::optional<double> balance_usdc_of(const nlohmann::json& answer);

}  // namespace echolyte::trading
