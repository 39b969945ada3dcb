/*
 * Loads, merges and saves the user's settings across three places: the .env file, the credential
 * store and a map in memory for secrets the store did not take. load_env() reads the file and lays
 * the secrets over it; save_env() repeats that merge, applies the changes, hands the secrets to
 * the store and rewrites the file with the rest. The file's location comes from app_data_dir(),
 * where an override wins over the platform rule. export_settings() and apply_trading_params() pass
 * loaded settings on to the rest of the program.
 */
#include "settings/settings.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>

#include <QDir>
#include <QtGlobal>

#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "settings/env_file.hpp"
#include "settings/paths.hpp"

namespace echolyte::settings {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> g_dir_override;
// Secrets the store could not take, kept for this process only.
std::map<std::string, std::string, std::less<>> g_memory_secrets;
// True while save_env() runs. Waiting for a credential job spins an event loop, so a timer or
// queued call could enter a second save from inside the first.
bool g_saving = false;

// A value that a line break, a NUL or (in a key) an '=' would make read back differently.
std::optional<std::string> unstorable(const std::string& key, const std::string& value) {
    const auto breaks = [](const std::string& s) {
        // The explicit length 3 is needed: built from a plain C string, the view would end before
        // the NUL and never search for it.
        return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    };
    // The reader trims lines, so leading blanks are skipped here too: a key "  #A" would otherwise
    // be written and then read back as a comment.
    const auto first = key.find_first_not_of(" \t\v\f");
    if (breaks(key) || key.find('=') != std::string::npos ||
        (first != std::string::npos && key[first] == '#')) {
        return "a settings key may not contain a line break or '=', nor begin with '#'";
    }
    if (breaks(value)) return "the value of " + key + " may not contain a line break";
    return std::nullopt;
}

// The file's entries overlaid with the store's (or memory's) secrets.
Settings overlay_secrets(Settings settings) {
    // The order sets the precedence: the file's value, then the store's, then the one in memory,
    // which is there because the store did not take it. Empty values do not override, and a failed
    // read leaves the file's entry in place.
    for (const char* key : SECRET_KEYS) {
        const StoreResult stored = read_secret(key);
        if (stored.ok() && !stored.value.empty()) settings.set(key, stored.value);
        const auto kept = g_memory_secrets.find(key);
        if (kept != g_memory_secrets.end() && !kept->second.empty()) {
            settings.set(key, kept->second);
        }
    }
    return settings;
}

#if !defined(_WIN32)
// HOME when set, else the account's home directory.
std::string home_from_environment() {
    if (qEnvironmentVariableIsSet("HOME") && !qEnvironmentVariableIsEmpty("HOME")) {
        return qEnvironmentVariable("HOME").toStdString();
    }
    return QDir::homePath().toStdString();
}
#endif

// Marks a save as running for its scope. Only the guard that found the flag clear resets it, so a
// refused inner save cannot unlock the outer one when it returns.
class SaveGuard {
  public:
    SaveGuard() : m_entered(!g_saving) { g_saving = true; }
    ~SaveGuard() {
        if (m_entered) g_saving = false;
    }
    SaveGuard(const SaveGuard&) = delete;
    SaveGuard& operator=(const SaveGuard&) = delete;
    [[nodiscard]] bool entered() const { return m_entered; }

  private:
    bool m_entered;
};

}  // namespace

bool is_secret_key(std::string_view key) {
    for (const char* secret : SECRET_KEYS) {
        if (key == secret) return true;
    }
    return false;
}

PlatformEnv current_platform_env() {
    PlatformEnv env;
#if defined(_WIN32)
    env.platform = Platform::windows;
    // An empty APPDATA counts as unset, and app_data_dir_for() then falls back on the home
    // directory.
    if (qEnvironmentVariableIsSet("APPDATA") && !qEnvironmentVariableIsEmpty("APPDATA")) {
        env.appdata = to_path(qEnvironmentVariable("APPDATA"));
    }
    env.home = to_path(QDir::homePath());
#elif defined(__APPLE__)
    env.platform = Platform::macos;
    env.home = to_path(QString::fromStdString(home_from_environment()));
#else
    env.platform = Platform::other;
    env.home = to_path(QString::fromStdString(home_from_environment()));
#endif
    return env;
}

fs::path app_data_dir_for(const PlatformEnv& env) {
    switch (env.platform) {
        case Platform::windows:
            return (env.appdata ? *env.appdata : env.home) / "Echolyte";
        case Platform::macos:
            return env.home / "Library" / "Application Support" / "Echolyte";
        case Platform::other:
            break;
    }
    return env.home / ".echolyte";
}

fs::path app_data_dir() {
    if (g_dir_override) return *g_dir_override;
    return app_data_dir_for(current_platform_env());
}

fs::path env_file() {
    return app_data_dir() / ".env";
}

void set_app_data_dir_override(std::optional<fs::path> dir) {
    g_dir_override = std::move(dir);
}

bool ensure_app_data_dir() {
    const fs::path dir = app_data_dir();
    std::error_code ec;
    // A directory that is already there is accepted as it is; its permissions are not changed.
    if (fs::is_directory(dir, ec)) return true;
    const bool created = fs::create_directories(dir, ec);
    if (ec) return false;
    if (created) {
        // Only the user may list or enter the directory that holds the settings.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    return fs::is_directory(dir, ec);
}

Settings load_env() {
    return overlay_secrets(read_env_file(env_file()).entries);
}

SaveResult save_env(const std::vector<std::pair<std::string, std::string>>& values,
                    const std::vector<std::string>& drop) {
    SaveGuard guard;
    if (!guard.entered()) return {false, "a save is already in progress", false};
    // Every value is checked before the store or the file is touched, so one bad entry changes
    // nothing.
    for (const auto& [key, value] : values) {
        if (auto why = unstorable(key, value)) return {false, *why, false};
    }

    const fs::path file = env_file();
    const EnvFileRead old = read_env_file(file);
    // Rewriting a file that could not be read would lose whatever it holds.
    if (!old.ok) return {false, "cannot read the settings file " + file.string(), false};
    // The overlay brings in secrets that are not among the new values, so each save also tries
    // again to move one left in the file or in memory to the store. The entries in old stay
    // without the overlay for the comparison further down.
    Settings merged = overlay_secrets(old.entries);
    // Dropping comes before setting, so a key found in both lists survives with its new value. A
    // secret key in the list is ignored.
    for (const auto& key : drop)
        if (!is_secret_key(key)) merged.erase(key);
    for (const auto& [key, value] : values) merged.set(key, value);

    // Secrets go to the store; without one they stay in memory for this process.
    std::string error;
    std::vector<std::string> not_stored;
    bool probed = false;
    bool store_up = false;
    for (const char* key : SECRET_KEYS) {
        const std::string* value = merged.find(key);
        if (value == nullptr) continue;
        // The probe runs at most once, and only when there is a secret to store; if it fails, this
        // loop does not attempt a write for each secret.
        if (!probed) {
            store_up = credential_store_available();
            probed = true;
        }
        if (store_up) {
            const StoreResult written = write_secret(key, *value);
            if (written.ok()) {
                g_memory_secrets.erase(key);
                continue;
            }
            // Only the first error is reported, but the loop goes on so that the other secret
            // still gets its chance.
            if (error.empty()) {
                error = std::string("could not save ") + key + " in the system keychain";
                if (!written.message.empty()) error += ": " + written.message;
            }
        }
        g_memory_secrets[key] = *value;
        not_stored.emplace_back(key);
    }

    // Everything else goes to the file. A secret that could not be stored keeps its old line
    // when the file already held exactly that value: removing it would lose the only copy.
    Settings to_write;
    bool in_memory_only = false;
    for (const auto& [key, value] : merged) {
        if (!is_secret_key(key)) {
            to_write.set(key, value);
            continue;
        }
        const bool stored =
            std::find(not_stored.begin(), not_stored.end(), key) == not_stored.end();
        if (stored) continue;
        const std::string* old_value = old.entries.find(key);
        // With PRIVATE_KEY=a in the file and no store, saving a again keeps the line. Saving b
        // drops the line and holds b in memory, since a new secret is never written to the file.
        if (old_value != nullptr && *old_value == value) {
            to_write.set(key, value);
        } else {
            in_memory_only = true;
        }
    }

    // The file comes last on purpose: a secret's old line disappears only after the secret has
    // reached the store or memory.
    if (!ensure_app_data_dir()) {
        return {false, "cannot create the settings directory " + app_data_dir().string(),
                in_memory_only};
    }
    const WriteResult written = write_file_atomic(file, format_env(to_write));
    if (!written.ok) return {false, written.error, in_memory_only};
    // The error is set only when a store that answered the probe did not take a secret. With no
    // store at all the save counts as ok, and in_memory_only is what tells the caller that a
    // secret will be lost on exit.
    return {error.empty(), error, in_memory_only};
}

bool needs_setup(const Settings& settings) {
    for (const char* key : {"PRIVATE_KEY", "WALLET_ADDRESS"}) {
        const std::string* value = settings.find(key);
        if (value == nullptr || value->empty()) return true;
    }
    return false;
}

bool needs_setup() {
    return needs_setup(load_env());
}

void export_settings(const Settings& settings) {
    for (const auto& [key, value] : settings) {
        if (!key.empty()) core::export_env(key, value);
    }
    use_c_numeric_locale();
}

void use_c_numeric_locale() {
    // A null locale name only asks for the current setting and changes nothing.
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    if (current == nullptr || std::strcmp(current, "C") != 0) std::setlocale(LC_NUMERIC, "C");
}

void forget_memory_secrets() {
    g_memory_secrets.clear();
}

std::vector<std::string> apply_trading_params(const Settings& settings) {
    std::vector<std::string> refused;
    // Returns a value only when it may be applied. An absent key and a refused value both give
    // nullopt, but the refused one also adds a line, so each setter below is simply skipped. For
    // MAX_HOURLY_PCT, 0.2 is applied while 20 is above the limit of 1 and is refused.
    auto number = [&](const char* key, double max, const char* form) -> std::optional<double> {
        const std::string* raw = settings.find(key);
        if (!raw) return std::nullopt;
        const auto v = core::parse_double(*raw);
        if (v && *v >= 0 && *v <= max) return v;
        // An empty entry is no value; anything else that cannot be taken is said.
        if (!core::trim(*raw).empty())
            refused.push_back(std::string(key) + "=" + core::cut(*raw, 40) + " is refused (" +
                              form + "); the current value stays in force");
        return std::nullopt;
    };
    // The largest finite double lets every finite number through, while infinity still fails the
    // upper comparison.
    constexpr double ANY = std::numeric_limits<double>::max();
    if (const auto v = number("BET_RATIO", ANY, "a number of 0 or more")) core::set_bet_ratio(*v);
    if (const auto v = number("MIN_ORIG_BET", ANY, "a number of 0 or more"))
        core::set_min_orig_bet(*v);
    if (const auto v = number("MAX_HOURLY_PCT", 1.0,
                              "a fraction of the balance from 0 to 1, 0.2 meaning 20 %"))
        core::set_max_hourly_pct(*v);
    if (const auto v = number("DRY_RUN_BALANCE", ANY, "USDC, a number of 0 or more"))
        core::set_dry_run_balance(*v);
    return refused;
}

}  // namespace echolyte::settings
