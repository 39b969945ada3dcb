#pragma once

#include <string>

namespace echolyte::core {

// The copy parameters of the settings, the values every run starts with (a run keeps its own
// copy). Each value is replaced whole and safe to read from any thread.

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

/// The copy parameters a run works with: taken from the settings when the run starts, changed
/// afterwards only through the run's own setters.
struct CopyParams {
    double bet_ratio = DEFAULT_BET_RATIO;
    double min_orig_bet = DEFAULT_MIN_ORIG_BET;
    double max_hourly_pct = DEFAULT_MAX_HOURLY_PCT;
    double dry_run_balance = DEFAULT_DRY_RUN_BALANCE;
};

/// The copy parameters of the settings: what the next run starts with.
[[nodiscard]] CopyParams copy_params();

/// "0x", 24 zeros, then the address without "0x" in lower case: the chain log topic of an
/// address as an order's maker.
[[nodiscard]] std::string make_maker_topic(const std::string& address);

/// Restores every copy parameter to its initial value (tests of the settings).
void reset_params();

}  // namespace echolyte::core
