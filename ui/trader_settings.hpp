#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "core/traders.hpp"
#include "settings/traders.hpp"

namespace echolyte::ui {

// The window's list of traders: read from the settings in force (the environment snapshot the
// start-up export and every save fill) and written back to the settings file and that snapshot.

/// The traders in force: the first from TARGET_WALLET with `first_ratio` and the minimum
/// original bet in force, the others from TRADER_n_*; with the lines of those left out.
[[nodiscard]] settings::TraderList traders_in_force(double first_ratio);

/// Writes the list into the settings file (renumbered, the keys of traders that are gone
/// removed) and puts it in force. The failure line when the file could not be written.
[[nodiscard]] std::optional<QString> store_traders(const std::vector<core::TraderConfig>& traders);

/// The index of the trader with `wallet` in `traders` (any case), or -1.
[[nodiscard]] int index_of(const std::vector<core::TraderConfig>& traders,
                           const std::string& wallet);

}  // namespace echolyte::ui
