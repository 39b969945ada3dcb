#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/params.hpp"
#include "core/traders.hpp"
#include "settings/settings.hpp"

namespace echolyte::settings {

/// The traders of the settings, in order, and the lines of those left out.
struct TraderList {
    std::vector<core::TraderConfig> traders;
    /// One line per trader (or value) that was refused, as the other trading parameters are.
    std::vector<std::string> refused;
};

/// Reads the traders: the first from TARGET_WALLET with the ratio and minimum original bet of
/// `first` (the copy parameters in force after apply_trading_params(), so BET_RATIO and
/// MIN_ORIG_BET read exactly as they always have), its label, maximum bet, hourly share and
/// enabled flag from TRADER_1_* when present; then TRADER_n_* for n = 2 … 99, gaps allowed.
/// The first trader is always listed (its wallet may be empty: no trader to copy); a value of
/// its own that cannot be taken is refused and its default applies. A further trader whose
/// wallet is malformed or repeats an earlier trader's, or whose value cannot be taken, is left
/// out with one line.
[[nodiscard]] TraderList read_traders(const Settings& settings, const core::CopyParams& first);

/// What writing a trader list back changes in the settings.
struct TraderEntries {
    /// Entries to set, in order: the first trader's, then TRADER_2_* … for the others.
    std::vector<std::pair<std::string, std::string>> set;
    /// TRADER_n_* keys of `current` that belong to no trader of the list any more.
    std::vector<std::string> drop;
};

/// The entries of `traders` renumbered from 2 after the first, against the settings held now.
/// The first trader's TRADER_1_* entries are written only when they differ from their defaults
/// (and dropped when they are back at them), so a one-trader file stays as it always was.
[[nodiscard]] TraderEntries trader_entries(const std::vector<core::TraderConfig>& traders,
                                           const Settings& current);

/// Writes the list into the settings file: its entries, and the keys of traders that are gone
/// removed. `written`, when given, receives the entries set (what the process's snapshot of
/// the settings takes too).
[[nodiscard]] SaveResult save_traders(const std::vector<core::TraderConfig>& traders,
                                      TraderEntries* written = nullptr);

/// Every key a trader list may hold (TRADER_n_* for n = 1 … 99), for readers that take missing
/// settings from the environment.
[[nodiscard]] std::vector<std::string> trader_setting_keys();

}  // namespace echolyte::settings
