#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "trading/clob_client.hpp"
#include "trading/result.hpp"
#include "trading/run_scope.hpp"

namespace echolyte::trading {

/// The process's shared order client (the command-line tool's and other callers that are no
/// window run), created on first use from the settings (PRIVATE_KEY,
/// WALLET_ADDRESS, SIGNATURE_TYPE) with API credentials created or derived. Creation happens
/// once under the client lock, logging "CLOB: initializing..." and "CLOB: ready"; a failure
/// leaves no client and reaches the caller, and the next call starts again.
[[nodiscard]] Result<std::shared_ptr<ClobClient>> get_clob_client();

/// A new order client of a run's own, for a run that began when the settings' generation was
/// `generation`: fails without creating anything once the settings were saved since. Says
/// "CLOB: initializing..." and "CLOB: ready" through `log`.
[[nodiscard]] Result<std::shared_ptr<ClobClient>> create_clob_client(
    std::uint64_t generation, const std::function<void(std::string)>& log);

/// The settings' generation: it changes with every reset_clob_client().
[[nodiscard]] std::uint64_t clob_client_generation();

/// The shared client when one exists, without creating it (nullptr otherwise).
[[nodiscard]] std::shared_ptr<ClobClient> current_clob_client();

/// Forgets the shared client (settings saved): the next get_clob_client() builds a new one from
/// the new settings. A creation still running when this is called hands its client to its own
/// callers only.
void reset_clob_client();

/// Refreshes the collateral allowance with the run's client: "OK ({response})" or
/// "FAIL: {first 80 characters}".
[[nodiscard]] std::string approve_allowances(const RunScope& run);

/// Refreshes one outcome token's allowance once per run with the run's client:
/// (true, "cached") when done before, (true, "ok") on success, (false, first 80 characters of
/// the failure) otherwise; (false, ...) without a request once the run is over.
[[nodiscard]] std::pair<bool, std::string> approve_token(const RunScope& run,
                                                         const std::string& token_id);

/// What a balance read did.
struct BalanceRead {
    enum class Status { read, throttled, failed, run_stopped };
    Status status = Status::failed;
    std::string reason;  ///< why it failed (failed only); never holds a secret
};

/// Reads the collateral balance into the run's state record at most once per 30 seconds (a
/// failed attempt waits as long). Nothing is read or written once the run is over.
BalanceRead fetch_balance(const RunScope& run);

/// The collateral balance in USDC of a balance-allowance answer (its "balance", "0" when
/// absent, as integer text or number, in millionths); nullopt when unreadable.
[[nodiscard]] std::optional<double> balance_usdc_of(const nlohmann::json& answer);

}  // namespace echolyte::trading
