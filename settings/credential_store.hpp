#pragma once

#include <optional>
#include <string>

namespace echolyte::settings {

// The operating system's credential store (Keychain, Credential Manager, Secret Service) through
// QtKeychain: one entry per secret key, under the service "Echolyte" with the key name as the
// account. Used on the GUI thread only, with a QCoreApplication in place; each call waits for
// its job in a local event loop (user input is held back meanwhile).

inline constexpr const char* CREDENTIAL_SERVICE = "Echolyte";

/// Result of one credential-store operation.
struct StoreResult {
    enum class Status {
        ok,           ///< done (for a read: the value is in `value`)
        not_found,    ///< read: the store works but holds no such entry
        unavailable,  ///< no store reachable, access denied, or no application object
        failed,       ///< the store answered with an error
    };
    Status status = Status::unavailable;
    std::string value;
    std::string message;  ///< the store's error text (never holds a secret)

    [[nodiscard]] bool ok() const { return status == Status::ok; }
};

/// True when a store is reachable and answers (a read of a missing entry counts as working).
[[nodiscard]] bool credential_store_available();

/// Reads the secret stored for `key`.
[[nodiscard]] StoreResult read_secret(const std::string& key);
/// Stores `value` as the secret for `key`, replacing an earlier one.
[[nodiscard]] StoreResult write_secret(const std::string& key, const std::string& value);
/// Removes the secret for `key`; a missing entry counts as done.
[[nodiscard]] StoreResult delete_secret(const std::string& key);

/// Uses another service name (tests, sandbox); empty restores "Echolyte".
void set_credential_service(const std::string& service);
/// The service name in use.
[[nodiscard]] std::string credential_service();

/// Treats the store as absent (sandbox, tests): every operation reports `unavailable`.
void set_credential_store_disabled(bool disabled);
/// True while the store is treated as absent.
[[nodiscard]] bool credential_store_disabled();

/// How long one store operation may take before it counts as unavailable. A locked keyring may
/// ask the user for a password, so the default is generous.
void set_credential_timeout_ms(int ms);

}  // namespace echolyte::settings
