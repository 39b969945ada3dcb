#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ordered_map.hpp"
#include "settings/credential_store.hpp"

namespace echolyte::settings {

// The user's settings: the .env file of the per-user application-data directory, with the two
// secret keys in the operating system's credential store instead. Read and written on the GUI
// thread only; the rest of the program reads them from the environment snapshot (core/env.hpp)
// that export_settings() fills.

/// Settings map in the order of first appearance.
using Settings = core::OrderedMap<std::string>;

/// The keys kept in the credential store, never in the file.
inline constexpr const char* SECRET_KEYS[] = {"PRIVATE_KEY", "ALCHEMY_KEY"};
/// True for PRIVATE_KEY and ALCHEMY_KEY.
[[nodiscard]] bool is_secret_key(std::string_view key);

/// The sentence the setup window shows when the secrets could only be kept in memory.
inline constexpr const char* SECRETS_NOT_STORED_NOTICE =
    "No system keychain is available, so the private key and the Alchemy key are kept only "
    "until Echolyte closes and must be entered again next time.";

/// Operating-system families with their own data directory.
enum class Platform { windows, macos, other };

/// What the data directory depends on; injectable so every platform's rule can be tested.
struct PlatformEnv {
    Platform platform = Platform::other;
    std::optional<std::filesystem::path> appdata;  ///< APPDATA (Windows), when set
    std::filesystem::path home;                    ///< the user's home directory
};

/// The running platform with its APPDATA and home directory.
[[nodiscard]] PlatformEnv current_platform_env();
/// Windows: APPDATA (or home) / "Echolyte"; macOS: home / "Library/Application Support/Echolyte";
/// any other: home / ".echolyte".
[[nodiscard]] std::filesystem::path app_data_dir_for(const PlatformEnv& env);

/// The application-data directory (the test override when set).
[[nodiscard]] std::filesystem::path app_data_dir();
/// The settings file: app_data_dir() / ".env".
[[nodiscard]] std::filesystem::path env_file();
/// Creates the data directory with missing parents (the directory itself owner-only when it is
/// created here). True when it exists afterwards.
bool ensure_app_data_dir();
/// Uses `dir` as the data directory (tests, sandbox); nullopt restores the platform's.
void set_app_data_dir_override(std::optional<std::filesystem::path> dir);

/// The file's entries with each secret key replaced by, or extended with, the credential
/// store's non-empty value (or the value kept in memory when the store could not take it).
[[nodiscard]] Settings load_env();

/// Outcome of save_env().
struct SaveResult {
    bool ok;                      ///< file written and every secret stored where it belongs
    std::string error;            ///< what went wrong when !ok (never holds a secret)
    bool secrets_in_memory_only;  ///< a secret is kept only for this process (no store)
};

/// Merges `values` in order into the stored settings (a present key changes in place, a new one
/// is appended), writes the secret keys to the credential store and rewrites the file with the
/// rest. Without a store the secrets are kept in memory for this process and never written;
/// a secret the old file already held unchanged stays there until a store can take it. The keys
/// in `drop` (no secret among them) are removed from the file.
[[nodiscard]] SaveResult save_env(const std::vector<std::pair<std::string, std::string>>& values,
                                  const std::vector<std::string>& drop = {});

/// True when the settings lack PRIVATE_KEY or WALLET_ADDRESS or hold an empty value for either.
[[nodiscard]] bool needs_setup(const Settings& settings);
/// needs_setup() of the settings loaded now.
[[nodiscard]] bool needs_setup();

/// The start-up export: every entry into the environment (core::export_env), skipping an empty
/// key. Keeps number formatting locale-independent afterwards (LANG is among the entries).
void export_settings(const Settings& settings);

/// Applies the stored trading parameters (BET_RATIO, MIN_ORIG_BET, MAX_HOURLY_PCT, a fraction
/// from 0 to 1, and DRY_RUN_BALANCE) to the copy parameters. A value that cannot be taken (no
/// finite number, negative, a cap above 1) is not applied: the result says so, one line each.
[[nodiscard]] std::vector<std::string> apply_trading_params(const Settings& settings);

/// Sets the C library's numeric locale to "C" when the application object or a LANG export
/// changed it, so "0.5" never becomes "0,5" in an order, a log line or a file. Call on the GUI
/// thread after creating the application object, before other threads start.
void use_c_numeric_locale();

/// Forgets the secrets kept in memory (tests).
void forget_memory_secrets();

}  // namespace echolyte::settings
