/*
 * Keeps the settings in one map guarded by one mutex, filled by exports and by the first read of
 * each variable. A read asks getenv only for a key the map does not hold, then remembers the
 * answer, even a missing one, so a setenv made elsewhere afterwards goes unnoticed. Until sealing,
 * writes reach both the map and the real environment; later they reach the map alone.
 */
#include "core/env.hpp"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace echolyte::core {

namespace {
struct Env {
    std::mutex mutex;
    bool sealed = false;
    // Values exported by this process; reads fall back to the inherited environment.
    std::unordered_map<std::string, std::optional<std::string>> snapshot;
};
Env& env() {
    static auto* e = new Env();
    return *e;
}
}  // namespace

void export_env(const std::string& key, const std::string& value) {
    if (key.empty() || key.find('=') != std::string::npos) return;
    std::lock_guard lock(env().mutex);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded until sealed
    if (!env().sealed) ::setenv(key.c_str(), value.c_str(), 1);
    env().snapshot[key] = value;
}

void export_env(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The lock is taken per pair, so another thread can see some pairs exported and others not
    // yet.
    for (const auto& [k, v] : entries) export_env(k, v);
}

std::optional<std::string> env_raw(const std::string& key) {
    std::lock_guard lock(env().mutex);
    auto it = env().snapshot.find(key);
    if (it != env().snapshot.end()) return it->second;
    const char* v = std::getenv(key.c_str());  // NOLINT(concurrency-mt-unsafe): under the mutex
    std::optional<std::string> value = v ? std::optional<std::string>(v) : std::nullopt;
    env().snapshot.emplace(key, value);
    return value;
}

// The two ends are stripped independently, so the quotes need not match, and a text of quotes
// alone gives the empty text.
std::string strip_quotes(const std::string& value) {
    std::size_t b = 0;
    std::size_t e = value.size();
    while (b < e && (value[b] == '\'' || value[b] == '"')) ++b;
    while (e > b && (value[e - 1] == '\'' || value[e - 1] == '"')) --e;
    return value.substr(b, e - b);
}

std::optional<std::string> env_value(const std::string& key) {
    auto raw = env_raw(key);
    if (!raw) return std::nullopt;
    return strip_quotes(*raw);
}

std::string env_or_empty(const std::string& key) {
    return env_value(key).value_or("");
}

void unset_env(const std::string& key) {
    std::lock_guard lock(env().mutex);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): single-threaded until sealed
    if (!env().sealed) ::unsetenv(key.c_str());
    // Stored as missing rather than erased: after an erase the next env_raw() would ask getenv
    // again and, once sealed, could bring the inherited value back.
    env().snapshot[key] = std::nullopt;
}

void seal_process_env() {
    std::lock_guard lock(env().mutex);
    env().sealed = true;
}

bool process_env_sealed() {
    std::lock_guard lock(env().mutex);
    return env().sealed;
}

}  // namespace echolyte::core
