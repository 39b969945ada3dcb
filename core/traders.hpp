#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/params.hpp"

namespace echolyte::core {

// The traders a session follows. The first is the settings' TARGET_WALLET with BET_RATIO and
// MIN_ORIG_BET; further ones are TRADER_n_* entries for n = 2 … MAX_TRADER_NUMBER.

/// The highest n of a TRADER_n_* entry.
inline constexpr int MAX_TRADER_NUMBER = 99;
/// Longest label, in code points.
inline constexpr std::size_t MAX_TRADER_LABEL = 32;

// The fields of a TRADER_n_* entry.
inline constexpr std::string_view TRADER_WALLET = "WALLET";
inline constexpr std::string_view TRADER_LABEL = "LABEL";
inline constexpr std::string_view TRADER_RATIO = "RATIO";
inline constexpr std::string_view TRADER_MIN_ORIG_BET = "MIN_ORIG_BET";
inline constexpr std::string_view TRADER_MAX_BET = "MAX_BET";
inline constexpr std::string_view TRADER_HOURLY_SHARE = "HOURLY_SHARE";
inline constexpr std::string_view TRADER_ENABLED = "ENABLED";

/// One followed trader: whom a trader run copies and how it sizes the copies.
struct TraderConfig {
    /// The name the trader's announce line uses.
    std::string label = TARGET_NAME;
    /// The trader's address ("0x" and 40 hexadecimal digits).
    std::string wallet;
    /// False: the trader's run starts paused (no new copy buys; sales, redeems and auto-sells
    /// go on).
    bool enabled = true;
    double ratio = DEFAULT_BET_RATIO;
    double min_orig_bet = DEFAULT_MIN_ORIG_BET;
    /// Largest copy in USDC; 0 means none.
    double max_bet = 0.0;
    /// Fraction of the account's hourly cap this trader's copies may take; 0 means no own share
    /// (only the account's cap applies).
    double hourly_share = 0.0;

    bool operator==(const TraderConfig&) const = default;
};

/// "TRADER_{n}_{field}".
[[nodiscard]] std::string trader_key(int n, std::string_view field);
/// True for "0x" and 40 hexadecimal digits.
[[nodiscard]] bool is_wallet_address(std::string_view text);
/// True when both name the same address, whatever the case of their digits.
[[nodiscard]] bool same_wallet(std::string_view a, std::string_view b);
/// The label of the n-th trader when the settings give none: "Tarvik" for the first, else
/// "Trader {n}".
[[nodiscard]] std::string default_trader_label(int n);
/// A label fit for a log line: trimmed, control characters dropped, at most MAX_TRADER_LABEL
/// code points. Empty when nothing is left.
[[nodiscard]] std::string clean_trader_label(std::string_view text);
/// Why a trader cannot be followed (its wallet, a figure out of its range); nothing when it can.
[[nodiscard]] std::optional<std::string> trader_problem(const TraderConfig& config);
/// Why a trader's figures cannot be taken (ratio, minimum, maximum, share); nothing when they can.
[[nodiscard]] std::optional<std::string> figures_problem(const TraderConfig& config);
/// The trader's own hourly limit in USDC: its share of the account's cap, or below 0 (no limit
/// of its own) without a share or while the account's cap is not known.
[[nodiscard]] double trader_hourly_limit(double share, double account_cap);

}  // namespace echolyte::core
