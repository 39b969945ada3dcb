/*
 * Converts between numbered settings keys and a list of trader configurations, in both directions.
 * read_traders() builds trader 1 from TARGET_WALLET and the copy parameters it is given, then
 * walks the higher numbers, skipping gaps and noting a reason for each value it refuses.
 * trader_entries() goes the other way: it numbers the list by position and names the old keys that
 * must go. save_traders() runs that result through load_env() and save_env(), so it shares their
 * thread rule.
 */
#include "settings/traders.hpp"

#include <optional>
#include <set>

#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"

namespace echolyte::settings {

namespace {

// Both directions depend on this list: has_any_field() uses it to notice a trader and
// trader_number() to recognise old keys. A field left out here would neither make a trader count
// as present nor be dropped on a save.
constexpr std::string_view FIELDS[] = {
    core::TRADER_WALLET,  core::TRADER_LABEL,        core::TRADER_RATIO,  core::TRADER_MIN_ORIG_BET,
    core::TRADER_MAX_BET, core::TRADER_HOURLY_SHARE, core::TRADER_ENABLED};

/// A setting's value as the program reads it: trimmed, without surrounding quotes; nothing
/// when the key is absent or its value empty.
std::optional<std::string> value_of(const Settings& s, const std::string& key) {
    const std::string* raw = s.find(key);
    if (!raw) return std::nullopt;
    std::string v = core::strip_quotes(std::string(core::trim(*raw)));
    // The second trim is for blanks inside the quotes: " 0.5 " in quotes becomes 0.5, and quotes
    // around blanks alone count as absent.
    v = std::string(core::trim(v));
    if (v.empty()) return std::nullopt;
    return v;
}

/// Reads the numbers and flags of trader n into `config`; the first value that cannot be taken
/// is returned as the line's reason, with its key.
class FieldReader {
  public:
    FieldReader(const Settings& s, int n) : m_settings(s), m_n(n) {}

    /// Reads a number of 0 or more (at most `max`) into `out` when the key is set.
    bool number(std::string_view field, double max, const char* form, double& out) {
        const std::string key = core::trader_key(m_n, field);
        const auto v = value_of(m_settings, key);
        // An absent key is no error: out keeps what the caller put there, which is the default.
        if (!v) return true;
        const auto parsed = core::parse_double(*v);
        // The value is stored only after all checks, so a refused one leaves out unchanged. With a
        // max of 1.0, 0.5 is taken and 20 is refused.
        if (parsed && *parsed >= 0 && *parsed <= max) {
            out = *parsed;
            return true;
        }
        refuse(key, *v, form);
        return false;
    }
    /// Reads 1 or 0 into `out` when the key is set.
    bool flag(std::string_view field, bool& out) {
        const std::string key = core::trader_key(m_n, field);
        const auto v = value_of(m_settings, key);
        if (!v) return true;
        if (*v == "1" || *v == "0") {
            out = *v == "1";
            return true;
        }
        refuse(key, *v, "1 or 0");
        return false;
    }
    /// Reads the numbers and the flag; false at the first value refused.
    bool read_all(core::TraderConfig& config) {
        // The chain stops at the first refusal, when earlier fields have already been written to
        // config. A caller that gets false must therefore discard config, as read_traders() does.
        return number(core::TRADER_RATIO, ANY, "a number of 0 or more", config.ratio) &&
               number(core::TRADER_MIN_ORIG_BET, ANY, "a number of 0 or more",
                      config.min_orig_bet) &&
               read_max_bet(config) && read_hourly_share(config) &&
               flag(core::TRADER_ENABLED, config.enabled);
    }
    bool read_max_bet(core::TraderConfig& config) {
        return number(core::TRADER_MAX_BET, ANY, "USDC, a number of 0 or more; 0 for none",
                      config.max_bet);
    }
    bool read_hourly_share(core::TraderConfig& config) {
        return number(core::TRADER_HOURLY_SHARE, 1.0,
                      "a fraction of the hourly cap from 0 to 1; 0 for no own share",
                      config.hourly_share);
    }

    /// The reason of the value refused last ("" when none).
    [[nodiscard]] const std::string& reason() const { return m_reason; }

  private:
    // A finite bound, so that infinity is refused as well.
    static constexpr double ANY = 1e300;

    // Each refusal overwrites the one before, so a caller that reads on after a failure must take
    // reason() first.
    void refuse(const std::string& key, const std::string& value, const char* form) {
        m_reason = key + "=" + core::cut(value, 40) + " is refused (" + form + ")";
    }

    // Held by reference: the settings must outlive the reader.
    const Settings& m_settings;
    int m_n;
    std::string m_reason;
};

/// The label of trader n: its TRADER_n_LABEL made fit for the log, else its default.
std::string label_of(const Settings& s, int n) {
    if (const auto label = value_of(s, core::trader_key(n, core::TRADER_LABEL))) {
        // Cleaning can leave nothing of a label, and the default then stands in for it.
        if (std::string clean = core::clean_trader_label(*label); !clean.empty()) return clean;
    }
    return core::default_trader_label(n);
}

// Keys that are present but blank do not count, so a trader whose fields are all empty is a gap
// and gives no message.
bool has_any_field(const Settings& s, int n) {
    for (std::string_view field : FIELDS)
        if (value_of(s, core::trader_key(n, field))) return true;
    return false;
}

// Builds trader 1, which is returned in every case, even with an empty wallet, so it is the first
// entry of the list. Unlike the later traders, it is not left out over a mistyped number or flag.
core::TraderConfig first_trader(const Settings& settings, const core::CopyParams& first,
                                std::vector<std::string>& refused) {
    core::TraderConfig config;
    config.label = label_of(settings, 1);
    config.wallet = value_of(settings, "TARGET_WALLET").value_or("");
    // Its ratio and minimum are the settings' own copy parameters, read as they always were.
    config.ratio = first.bet_ratio;
    config.min_orig_bet = first.min_orig_bet;
    // Each value of its own on its own: one that cannot be taken keeps that value's default
    // (a paused trader stays paused when its maximum bet is mistyped).
    FieldReader reader(settings, 1);
    const core::TraderConfig defaults = config;
    // Called right after a failed read, while reason() still belongs to that field.
    auto keep_default = [&](auto& field, const auto& fallback) {
        refused.push_back(reader.reason() + "; trader 1 keeps its default");
        field = fallback;
    };
    if (!reader.read_max_bet(config)) keep_default(config.max_bet, defaults.max_bet);
    if (!reader.read_hourly_share(config)) keep_default(config.hourly_share, defaults.hourly_share);
    if (!reader.flag(core::TRADER_ENABLED, config.enabled))
        keep_default(config.enabled, defaults.enabled);
    return config;
}

}  // namespace

TraderList read_traders(const Settings& settings, const core::CopyParams& first) {
    TraderList out;
    out.traders.push_back(first_trader(settings, first, out.refused));
    for (int n = 2; n <= core::MAX_TRADER_NUMBER; ++n) {
        if (!has_any_field(settings, n)) continue;  // a gap
        const std::string name = "trader " + std::to_string(n);
        const std::string wallet_key = core::trader_key(n, core::TRADER_WALLET);
        core::TraderConfig config;
        config.label = label_of(settings, n);
        config.wallet = value_of(settings, wallet_key).value_or("");
        if (config.wallet.empty()) {
            out.refused.push_back(wallet_key + " is missing; " + name + " is not followed");
            continue;
        }
        if (!core::is_wallet_address(config.wallet)) {
            out.refused.push_back(wallet_key + "=" + core::cut(config.wallet, 44) +
                                  " is refused (0x and 40 hexadecimal digits); " + name +
                                  " is not followed");
            continue;
        }
        bool repeated = false;
        // Only accepted traders are compared. If trader 2 is left out for a bad ratio, trader 3
        // may use the same wallet. Trader 1 can be listed with an empty wallet, hence the test for
        // it.
        for (const auto& earlier : out.traders) {
            if (!earlier.wallet.empty() && core::same_wallet(earlier.wallet, config.wallet)) {
                out.refused.push_back(wallet_key + " repeats the wallet of " + earlier.label +
                                      "; " + name + " is not followed");
                repeated = true;
                break;
            }
        }
        if (repeated) continue;
        FieldReader reader(settings, n);
        if (!reader.read_all(config)) {
            out.refused.push_back(reader.reason() + "; " + name + " is not followed");
            continue;
        }
        // A trader's place in the list is not its number. With 1, 2 and 4 set, trader 4 becomes
        // the third entry, and trader_entries() later writes it as trader 3 and drops the old keys
        // of 4.
        out.traders.push_back(std::move(config));
    }
    return out;
}

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes every field, defaults included, so that a trader who moves to another number leaves
// nothing of the previous holder's values behind.
void add_fields(Entries& set, int n, const core::TraderConfig& t) {
    set.emplace_back(core::trader_key(n, core::TRADER_WALLET), t.wallet);
    set.emplace_back(core::trader_key(n, core::TRADER_LABEL), t.label);
    set.emplace_back(core::trader_key(n, core::TRADER_RATIO), core::py_repr(t.ratio));
    set.emplace_back(core::trader_key(n, core::TRADER_MIN_ORIG_BET), core::py_repr(t.min_orig_bet));
    set.emplace_back(core::trader_key(n, core::TRADER_MAX_BET), core::py_repr(t.max_bet));
    set.emplace_back(core::trader_key(n, core::TRADER_HOURLY_SHARE), core::py_repr(t.hourly_share));
    set.emplace_back(core::trader_key(n, core::TRADER_ENABLED), t.enabled ? "1" : "0");
}

/// The trader number of a TRADER_n_<field> key; nothing for any other key.
std::optional<int> trader_number(std::string_view key) {
    constexpr std::string_view PREFIX = "TRADER_";
    if (key.substr(0, PREFIX.size()) != PREFIX) return std::nullopt;
    key.remove_prefix(PREFIX.size());
    int n = 0;
    std::size_t digits = 0;
    // Stopping at three digits keeps n below 1000, so a long run of digits cannot overflow; a
    // fourth digit fails the '_' test at the latest. TRADER_2_LABEL gives n = 2 and leaves _LABEL.
    while (digits < key.size() && digits < 3 && key[digits] >= '0' && key[digits] <= '9')
        n = n * 10 + (key[digits++] - '0');
    // The digit count is tested first because key may be empty here. A leading zero rules out both
    // 0 and forms such as 01.
    if (digits == 0 || key[0] == '0' || n > core::MAX_TRADER_NUMBER) return std::nullopt;
    key.remove_prefix(digits);
    if (key.empty() || key[0] != '_') return std::nullopt;
    key.remove_prefix(1);
    for (std::string_view field : FIELDS)
        if (key == field) return n;
    return std::nullopt;
}

}  // namespace

TraderEntries trader_entries(const std::vector<core::TraderConfig>& traders,
                             const Settings& current) {
    TraderEntries out;
    const core::TraderConfig first = traders.empty() ? core::TraderConfig{} : traders.front();
    out.set.emplace_back("TARGET_WALLET", traders.empty() ? std::string() : first.wallet);
    // With no traders the wallet is cleared, but the ratio and minimum are not mentioned, so
    // save_env() keeps their stored values.
    if (!traders.empty()) {
        out.set.emplace_back("BET_RATIO", core::py_repr(first.ratio));
        out.set.emplace_back("MIN_ORIG_BET", core::py_repr(first.min_orig_bet));
    }
    // The first trader's own keys only where they say something: a one-trader file keeps its
    // old form.
    std::set<std::string> first_keys;
    // Adds a key of trader 1 unless it holds its default, and remembers it in first_keys so that
    // the drop loop below spares it.
    auto first_entry = [&](std::string_view field, bool is_default, std::string value) {
        const std::string key = core::trader_key(1, field);
        if (is_default) return;
        out.set.emplace_back(key, std::move(value));
        first_keys.insert(key);
    };
    first_entry(core::TRADER_LABEL, first.label == core::default_trader_label(1), first.label);
    first_entry(core::TRADER_MAX_BET, first.max_bet == 0.0, core::py_repr(first.max_bet));
    first_entry(core::TRADER_HOURLY_SHARE, first.hourly_share == 0.0,
                core::py_repr(first.hourly_share));
    first_entry(core::TRADER_ENABLED, first.enabled, first.enabled ? "1" : "0");
    const int last = static_cast<int>(traders.size());
    // Trader n is at index n - 1; trader 1 was handled above under its own keys.
    for (int n = 2; n <= last && n <= core::MAX_TRADER_NUMBER; ++n)
        add_fields(out.set, n, traders[static_cast<std::size_t>(n - 1)]);
    for (const auto& [key, value] : current) {
        const auto n = trader_number(key);
        if (!n) continue;
        // save_env() merges, so a key that is merely not set would keep its old value. If trader
        // 1's maximum bet goes back to 0, its old key is dropped here; if three traders become
        // two, last is 2 and the keys of trader 3 go.
        if ((*n == 1 && !first_keys.contains(key)) || *n > last) out.drop.push_back(key);
    }
    return out;
}

SaveResult save_traders(const std::vector<core::TraderConfig>& traders, TraderEntries* written) {
    TraderEntries entries = trader_entries(traders, load_env());
    SaveResult result = save_env(entries.set, entries.drop);
    // Moved only after save_env() has used the entries. It is filled in even when the save failed,
    // so the caller must look at the result before relying on it.
    if (written) *written = std::move(entries);
    return result;
}

std::vector<std::string> trader_setting_keys() {
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(core::MAX_TRADER_NUMBER) * std::size(FIELDS));
    for (int n = 1; n <= core::MAX_TRADER_NUMBER; ++n)
        for (std::string_view field : FIELDS) keys.push_back(core::trader_key(n, field));
    return keys;
}

}  // namespace echolyte::settings
