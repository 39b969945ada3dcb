#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/guarded.hpp"
#include "core/key_set.hpp"
#include "core/ordered_map.hpp"

namespace echolyte::core {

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
/// Seen ids added this recently outlast the trim. The activity poll reads the trader's rows
/// again from half a minute before the newest it has seen; a trader with more than 2,000 of
/// them in that span (chain fills take three ids each) must still find them seen, or they
/// are copied a second time. Two minutes: the default age limit of a copied trade.
inline constexpr double SEEN_KEEP_S = 120.0;

/// The fields of one trader run's state record (its book), as plain data. What the runs of a
/// session share is the account's (core/account.hpp).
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
    double last_autosell_ts = 0.0;
    long long src_blockchain = 0;
    OrderedMap<std::pair<double, double>> positions_pnl;  // token id -> (price, unrealised P&L)
    std::unordered_map<std::string, int> zero_balance_count;
    std::vector<PendingRedeem> pending_redeems;  // oldest first
};

/// A position taken out for a sale: shares and cost at the moment of the claim.
struct ClaimedPosition {
    double shares = 0.0;
    double cost = 0.0;
};

/// The state record of one trader run, shared by every thread of the run. Each operation holds
/// the record's mutex, so no caller touches a field unguarded.
class State : public Guarded<StateData> {
  public:
    /// A record with every default; start_ts is the monotonic time now.
    State();

    [[nodiscard]] bool is_seen(const std::string& tx) const;
    void mark_seen(const std::string& tx);
    /// Reduces seen_ids to the newest 2000 when it holds more than 5000, keeping those added in
    /// the last SEEN_KEEP_S seconds; true when it dropped any.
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
    std::set<std::string> m_claimed;
};

}  // namespace echolyte::core
