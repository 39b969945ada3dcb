#pragma once

#include <cstdint>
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

/// A buy's claim on the hourly window from the moment it is decided until the exchange
/// answers it.
struct SpendReservation {
    double at = 0.0;    // wall seconds of the decision
    double usdc = 0.0;  // the buy's full price
    bool live = false;  // taken in the live window (counts there only)
};

/// What a try to reserve room in the hourly window found.
struct ReserveResult {
    long long id = 0;    // the reservation; 0 when the buy did not fit
    double spent = 0.0;  // the window's spend before this buy (reservations included)
    double limit = 0.0;  // the cap it was checked against
};

inline constexpr std::size_t SEEN_TRIM_ABOVE = 5000;
inline constexpr std::size_t SEEN_TRIM_KEEP = 2000;

/// The fields of the copy engine's state record, as plain data.
struct StateData {
    SeenSet seen_ids;
    OrderedMap<double> our_positions;  // token id -> shares
    OrderedMap<double> our_costs;      // token id -> USDC
    long long total_copies = 0;        // copy buys placed (live: buy orders the exchange took)
    long long copies_filled = 0;       // copy buys of which some part filled (the copies made)
    double total_pnl = 0.0;
    double total_vol = 0.0;
    bool running = true;
    double start_ts = 0.0;  // monotonic seconds
    double balance_usdc = -1.0;
    double start_balance = -1.0;
    double last_balance_ts = 0.0;
    /// Cash our live orders moved (a buy's committed money out, a sale's proceeds in) that the
    /// balance last read may not hold yet; the equity counts it until a read taken after the
    /// move answers.
    double cash_unread = 0.0;
    double cash_unread_at_read = 0.0;  // cash_unread when the read now on the wire started
    double last_sync_ts = 0.0;
    double last_autosell_ts = 0.0;
    double last_ping_ms = 0.0;
    long long src_blockchain = 0;
    bool bc_connected = false;
    bool clob_ws_connected = false;  // the order book's user channel is subscribed
    /// Which connection may set bc_connected / clob_ws_connected: the newest one of its kind
    /// (a connection of a stopped run still winding down must not mark its successor's as
    /// down). Tickets count up from 1 per record.
    std::uint64_t bc_owner = 0;
    std::uint64_t clob_ws_owner = 0;
    std::uint64_t last_ticket = 0;
    /// The spend window of the mode that ran last (see window_live): (wall seconds, USDC),
    /// oldest first.
    std::deque<std::pair<double, double>> hourly_spends;
    /// The other mode's window, kept for when that mode runs again: a dry run never counts
    /// what a live run spent, nor a live run what a dry run only booked.
    std::deque<std::pair<double, double>> other_mode_spends;
    bool window_live = true;  // hourly_spends is the live window (a run sets its mode)
    /// Live buy orders: order id -> (wall seconds taken, USDC it holds or spent).
    std::unordered_map<CompactKey, std::pair<double, double>, CompactKeyHash> order_spends;
    /// Buys decided and not yet answered: reservation id -> what it holds of the window.
    std::unordered_map<long long, SpendReservation> reserved_spends;
    long long next_reservation = 1;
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

    /// USDC spent or held by copy buys of the current window's mode within the last hour:
    /// completed buys, live orders (their full price while they may fill) and buys decided but
    /// not answered yet. Drops older entries.
    double get_hourly_spent();
    /// Appends a completed buy to the spend window at the wall-clock time now.
    void add_hourly_spend(double usdc);
    /// Makes the window of this mode the current one (a run calls it as it starts); the other
    /// mode's window is kept aside.
    void use_window(bool live);
    /// Reserves a buy's full price in the current window when what is spent and held plus
    /// `usdc` stays within `limit` (equal passes); a `limit` below 0 means no cap. The result's
    /// id is 0 when the buy does not fit.
    [[nodiscard]] ReserveResult reserve_hourly(double usdc, double limit);
    /// Changes a reservation to `usdc` when the rest of the window plus `usdc` stays within
    /// `limit` (below 0: no cap); the result's id is 0 (and the reservation unchanged) when it
    /// does not fit.
    [[nodiscard]] ReserveResult resize_reservation(long long id, double usdc, double limit);
    /// Drops a reservation (the buy was refused, skipped or the run stopped).
    void release_reservation(long long id);
    /// A reserved buy that was booked at once: its reservation becomes a plain spend of `usdc`
    /// at the time of its decision.
    void settle_reservation(long long id, double usdc);
    /// Sets what a live buy order holds or spent, counted in the window from the time it was
    /// taken (its full price while it may still fill, then what its fills cost). The change
    /// counts as cash moved, and the balance is due to be read again.
    void set_order_spend(const std::string& order_id, double wall_time, double usdc);
    /// A balance read answered `usdc`: it is the balance now, and the cash moved before the read
    /// started is in it.
    void balance_read_answered(double usdc);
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
    /// The current window's sum; the caller holds the lock.
    double spent_locked(double now);

    mutable std::mutex m_mutex;
    StateData m_data;
    std::set<std::string> m_claimed;
};

}  // namespace echolyte::core
