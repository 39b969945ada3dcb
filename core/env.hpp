#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace echolyte::core {

// The settings reach the rest of the program through one mutex-guarded snapshot: every write
// (export_env) and every read here goes through it. The process environment itself is written
// only until the first thread starts (seal_process_env): a C library setenv races with a getenv
// on another thread (libcurl and others read the environment on their own threads).

/// Sets the snapshot's value, and the environment variable while the environment is not sealed
/// (an empty key, or one holding '=', is skipped).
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

/// Removes a variable from the snapshot, and from the environment while it is not sealed (tests).
void unset_env(const std::string& key);

/// From now on export_env() and unset_env() change only the snapshot. Called before the
/// process starts its first thread (the program's start, every background thread and worker).
void seal_process_env();
/// True once seal_process_env() has been called.
[[nodiscard]] bool process_env_sealed();

}  // namespace echolyte::core
