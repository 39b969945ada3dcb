#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/key_set.hpp"
#include "core/ordered_map.hpp"

namespace echolyte::core {

/// One of the user's own positions as the exchange reports it.
struct AccountPosition {
    std::string asset;
    double size = 0.0;
    double cost = 0.0;
    std::string title;
    std::string outcome;
    /// The data API's mark of one share; below 0 when it gave none.
    double price = -1.0;
    /// The market resolved and the shares wait to be redeemed.
    bool redeemable = false;
};

/// Transaction ids (hashes, fill keys) in the order of first insertion.
using SeenSet = KeySet;

/// A settlement of the trader's that waits for a sale on the wire to let go of its position.
struct PendingRedeem {
    std::string token;
    std::string title;  // cut to 50 characters; empty when the event had none
    double usdc = 0.0;  // the trader's payout; above 0 means the market was won
};

inline constexpr std::size_t SEEN_TRIM_ABOVE = 5000;
inline constexpr std::size_t SEEN_TRIM_KEEP = 2000;

/// The fields of the copy engine's state record, as plain data.
struct StateData {
    SeenSet seen_ids;
    OrderedMap<double> our_positions;  // token id -> shares
    OrderedMap<double> our_costs;      // token id -> USDC
    long long total_copies = 0;        // copies placed (live: orders the exchange took)
    long long copies_filled = 0;       // live copies of which some part filled
    double total_pnl = 0.0;
    double total_vol = 0.0;
    bool running = true;
    double start_ts = 0.0;  // monotonic seconds
    double balance_usdc = -1.0;
    double start_balance = -1.0;
    double last_balance_ts = 0.0;
    double last_sync_ts = 0.0;
    double last_autosell_ts = 0.0;
    double last_ping_ms = 0.0;
    long long src_blockchain = 0;
    bool bc_connected = false;
    bool clob_ws_connected = false;  // the order book's user channel is subscribed
    std::deque<std::pair<double, double>> hourly_spends;  // (wall seconds, USDC), oldest first
    /// Live buy orders: order id -> (wall seconds taken, USDC it holds or spent).
    std::unordered_map<CompactKey, std::pair<double, double>, CompactKeyHash> order_spends;
    OrderedMap<std::pair<double, double>> positions_pnl;  // token id -> (price, unrealised P&L)
    std::vector<AccountPosition> api_positions;
    std::unordered_map<std::string, int> zero_balance_count;
    std::vector<PendingRedeem> pending_redeems;  // oldest first
};

/// A position taken out for a sale: shares and cost at the moment of the claim.
struct ClaimedPosition {
    double shares = 0.0;
    double cost = 0.0;
};

/// The state record shared by every thread of the process. Each operation holds the record's
/// mutex, so no caller touches a field unguarded.
class State {
  public:
    /// A record with every default; start_ts is the monotonic time now.
    State();

    /// Runs f(StateData&) under the record's lock and returns its result. f must not block.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_data);
    }
    template <class F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(static_cast<const StateData&>(m_data));
    }
    /// A copy of every field.
    [[nodiscard]] StateData snapshot() const;

    /// USDC spent by copy buys within the last hour; drops older entries.
    double get_hourly_spent();
    /// Appends a completed buy to the spend window at the wall-clock time now.
    void add_hourly_spend(double usdc);
    /// Sets what a live buy order holds or spent, counted in the window from the time it was
    /// taken (its full price while it may still fill, then what its fills cost).
    void set_order_spend(const std::string& order_id, double wall_time, double usdc);
    /// The order's spend will not change again (it is no longer followed): it is kept as a
    /// plain spend of the time the order was taken, which takes a fraction of the room.
    void close_order_spend(const std::string& order_id);

    [[nodiscard]] bool is_seen(const std::string& tx) const;
    void mark_seen(const std::string& tx);
    /// Reduces seen_ids to the newest 2000 when it holds more than 5000; true when it did.
    bool trim_seen();

    /// Adds a successful buy: shares and cost to the token, one copy, cost to the volume.
    void book_buy(const std::string& token, double shares, double cost);
    /// Shares held of a token (0 when none).
    [[nodiscard]] double position_shares(const std::string& token) const;

    /// Takes a held position out for a sale: nullopt when the token is not held or another sale
    /// of it is on the wire. Follow with close_position() or release_position().
    [[nodiscard]] std::optional<ClaimedPosition> claim_position(const std::string& token);
    /// Gives a claimed position back (the sale failed); it stays for a later attempt.
    void release_position(const std::string& token);
    /// Removes the token's position and cost (claimed or not) and adds pnl to total_pnl.
    void close_position(const std::string& token, double pnl);

  private:
    mutable std::mutex m_mutex;
    StateData m_data;
    std::set<std::string> m_claimed;
};

/// The current process-wide record; hold the returned pointer only for one operation.
[[nodiscard]] std::shared_ptr<State> state();
/// Replaces the record with a fresh one (threads that still hold the old one finish on it).
void reset_state();

}  // namespace echolyte::core
