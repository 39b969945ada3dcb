#pragma once

#include <string>

namespace echolyte::core {

// Copy parameters. Each value is replaced whole and safe to read from any thread.

inline constexpr double DEFAULT_BET_RATIO = 0.01;
inline constexpr double MIN_BET = 1.0;
inline constexpr double DEFAULT_MIN_ORIG_BET = 100.0;
inline constexpr double MIN_PRICE = 0.03;
inline constexpr double MAX_PRICE = 0.97;
inline constexpr double DEFAULT_MAX_HOURLY_PCT = 0.2;
inline constexpr const char* TARGET_NAME = "Tarvik";
/// The balance a dry run counts with while no balance of the account was ever read, USDC.
inline constexpr double DEFAULT_DRY_RUN_BALANCE = 1000.0;

/// Default copy ratio (fraction of the copied trade).
[[nodiscard]] double bet_ratio();
void set_bet_ratio(double v);
/// Smallest original trade worth copying, USDC.
[[nodiscard]] double min_orig_bet();
void set_min_orig_bet(double v);
/// Hourly spending cap as a fraction of the balance.
[[nodiscard]] double max_hourly_pct();
void set_max_hourly_pct(double v);
/// The balance a dry run counts its hourly cap with while no balance was read, USDC.
[[nodiscard]] double dry_run_balance();
void set_dry_run_balance(double v);

// Run values, set at the start of each run.

/// Address of the copied trader.
[[nodiscard]] std::string target_wallet();
/// Sets the trader's address and the log topic derived from it.
void set_target_wallet(const std::string& address);
/// "0x", 24 zeros, then the address without "0x" in lower case.
[[nodiscard]] std::string maker_topic();
/// The topic for an address (see maker_topic()).
[[nodiscard]] std::string make_maker_topic(const std::string& address);

/// The node provider's API key.
[[nodiscard]] std::string alchemy_key();
/// Sets the key and the WebSocket URL built from it.
void set_alchemy_key(const std::string& key);
/// The node provider's WebSocket URL for the current key.
[[nodiscard]] std::string alchemy_ws();

/// Restores every copy parameter and run value to its initial value (tests).
void reset_params();

}  // namespace echolyte::core
