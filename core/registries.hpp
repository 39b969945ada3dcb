#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/queue.hpp"
#include "core/recent_map.hpp"
#include "core/trade_event.hpp"

namespace echolyte::core {

class State;

/// A market's title and the name of the outcome a token stands for.
struct TokenInfo {
    std::string title;
    std::string outcome;
};

/// Placeholders for a token whose market is not known yet.
inline constexpr std::string_view LOADING_TITLE = "Loading...";
inline constexpr std::string_view UNKNOWN_OUTCOME = "?";

/// Market metadata per token id, for the TOKENS_KEPT tokens used most recently. Thread-safe.
class TokenCache {
  public:
    [[nodiscard]] std::optional<TokenInfo> get(const std::string& token) const;
    /// The cached info unless missing or still the "Loading..." placeholder.
    [[nodiscard]] std::optional<TokenInfo> get_known(const std::string& token) const;
    void put(const std::string& token, TokenInfo info);
    [[nodiscard]] std::size_t size() const;
    /// Serialises check-then-write sequences (the market lookup); plain put/get do not need it.
    [[nodiscard]] std::mutex& write_lock() { return m_write_lock; }

  private:
    std::mutex m_write_lock;
    LockedRecentMap<TokenInfo> m_map{TOKENS_KEPT};
};

/// A mutex-guarded set of strings (tokens waiting for metadata).
class LockedSet {
  public:
    /// Adds; false when present already.
    bool add(const std::string& v);
    bool remove(const std::string& v);
    [[nodiscard]] bool contains(const std::string& v) const;
    [[nodiscard]] std::size_t size() const;
    /// Removes and returns every entry.
    std::vector<std::string> take_all();
    [[nodiscard]] std::vector<std::string> copy() const;

  private:
    mutable std::mutex m_mutex;
    std::unordered_set<std::string> m_set;
};

/// One line for the activity log: text and error flag.
struct LogEntry {
    std::string text;
    bool error = false;
};

/// Titles and outcome names of the exchange's tokens, shared by every run: public facts of the
/// markets, the same whoever is copied.
[[nodiscard]] TokenCache& token_cache();
/// Log lines of no run (the settings read at start-up, a task's uncaught failure, the
/// command-line tool): the window shows them with the next run's lines.
[[nodiscard]] ConcurrentQueue<LogEntry>& process_log();
/// Queues a line on process_log() from any thread; never waits, never fails.
void post_process_log(std::string msg, bool error = false);

/// Key of an activity row's place among its transaction's rows in one data API answer; the
/// drain counts rows with different places as different fills.
inline constexpr std::string_view FILL_INDEX_KEY = "_fill_index";
/// Set on a redeem of another followed trader queued on a run that holds the token: the run
/// settles its own shares by it, but it is no fill of the run's own trader.
inline constexpr std::string_view SHARED_REDEEM_KEY = "_shared_redeem";

/// Key under which a drained event lists the chain fills (transaction hash and log index) it
/// carries, for mark_handled().
inline constexpr std::string_view CHAIN_FILLS_KEY = "_chain_fills";

/// Empties a run's trade event queue: stamps processed_at, drops events without a hash or with a
/// seen hash, merges the events of one hash into the first of them counting each fill once (redeem
/// rows merge per token), and returns the kept events in the order their transaction (or
/// settlement) first appeared. A fill decoded from the chain is known by its transaction and
/// log index: when its transaction was handled from chain fills (mark_handled()), it is dropped
/// only if that very fill was among them, so a later fill of the transaction (read back after a
/// reconnect) is still taken.
[[nodiscard]] std::vector<TradeEvent> drain_trade_events(ConcurrentQueue<TradeEvent>& queue,
                                                         const State& state);

/// Marks a drained event as handled in the state record: its transaction, and the chain fills
/// it carries one by one.
void mark_handled(State& state, const TradeEvent& drained);

}  // namespace echolyte::core
