#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace echolyte::core {

// The settings reach the rest of the program through the process environment. Every write
// (export_env) and every read here goes through one mutex-guarded snapshot, so no thread calls
// getenv while another calls setenv.

/// Sets the environment variable and the snapshot (an empty key is skipped).
void export_env(const std::string& key, const std::string& value);
/// Exports each pair in order.
void export_env(const std::vector<std::pair<std::string, std::string>>& entries);

/// The raw value of a variable, quotes kept; nullopt when missing.
[[nodiscard]] std::optional<std::string> env_raw(const std::string& key);
/// Strict reader: the value with every leading and trailing ' and " removed; nullopt when the
/// variable is missing (the caller reports it).
[[nodiscard]] std::optional<std::string> env_value(const std::string& key);
/// Lenient reader: as env_value(), but the empty text for a missing variable.
[[nodiscard]] std::string env_or_empty(const std::string& key);
/// Removes every leading and trailing quote character (' or ").
[[nodiscard]] std::string strip_quotes(const std::string& value);

/// Removes a variable from the environment and the snapshot (tests).
void unset_env(const std::string& key);

}  // namespace echolyte::core
