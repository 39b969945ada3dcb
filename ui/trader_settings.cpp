/*
 * Reads the followed traders out of the environment snapshot and writes an edited list back to the
 * settings file and that snapshot. Both directions work on key and value text; the settings module
 * turns it into traders and back. index_of then finds a trader in such a list by its wallet.
 */
#include "ui/trader_settings.hpp"

#include "core/env.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "settings/settings.hpp"

namespace echolyte::ui {

namespace {

/// The trader keys of the settings in force, as a settings map.
settings::Settings trader_settings_in_force() {
    settings::Settings out;
    std::vector<std::string> keys{"TARGET_WALLET"};
    for (auto& key : settings::trader_setting_keys()) keys.push_back(std::move(key));
    // A key that is not set is left out of the map instead of being stored as empty text.
    for (const auto& key : keys)
        if (auto v = core::env_raw(key)) out.set(key, *v);
    return out;
}

}  // namespace

settings::TraderList traders_in_force(double first_ratio) {
    core::CopyParams first = core::copy_params();
    // The caller's ratio replaces the one in force; the first trader's other parameters stay as
    // copy_params() gave them.
    first.bet_ratio = first_ratio;
    return settings::read_traders(trader_settings_in_force(), first);
}

std::optional<QString> store_traders(const std::vector<core::TraderConfig>& traders) {
    // The file, then the snapshot: its keys of traders that are gone go too.
    settings::TraderEntries entries;
    const settings::SaveResult result = settings::save_traders(traders, &entries);
    // This runs before result.ok is looked at, so a failed save does not skip the update of the
    // snapshot.
    core::export_env(entries.set);
    for (const auto& key : settings::trader_entries(traders, trader_settings_in_force()).drop)
        core::unset_env(key);
    // An empty list leaves the minimum bet as it was, since there is no first trader to take it
    // from.
    if (!traders.empty()) core::set_min_orig_bet(traders.front().min_orig_bet);
    if (result.ok) return std::nullopt;
    return QStringLiteral("Settings not saved (traders): %1")
        .arg(QString::fromStdString(core::scrub_secrets(result.error)));
}

int index_of(const std::vector<core::TraderConfig>& traders, const std::string& wallet) {
    // An empty wallet matches nothing, and of several matches the first wins.
    for (std::size_t i = 0; i < traders.size(); ++i)
        if (!wallet.empty() && core::same_wallet(traders[i].wallet, wallet))
            return static_cast<int>(i);
    return -1;
}

}  // namespace echolyte::ui
