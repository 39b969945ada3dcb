#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/guarded.hpp"
#include "core/key_set.hpp"
#include "core/ordered_map.hpp"
#include "core/recent_map.hpp"
#include "core/run.hpp"

namespace echolyte::core {

class RunData;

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

/// One spend of the hourly window, tagged with the trader whose copy made it (the trader's
/// wallet in lower case; empty for none).
struct SpendEntry {
    double at = 0.0;    ///< wall seconds
    double usdc = 0.0;  ///< what it spent
    std::string trader = {};

    bool operator==(const SpendEntry&) const = default;
};

/// A buy's claim on the hourly window from the moment it is decided until the exchange
/// answers it.
struct SpendReservation {
    double at = 0.0;    // wall seconds of the decision
    double usdc = 0.0;  // the buy's full price
    bool live = false;  // taken in the live window (counts there only)
    std::string trader = {};
};

/// What a live buy order holds or spent in the hourly window.
struct OrderSpend {
    double at = 0.0;  // wall seconds the order was taken
    double usdc = 0.0;
    std::string trader = {};
};

/// What a try to reserve room in the hourly window found.
struct ReserveResult {
    long long id = 0;    // the reservation; 0 when the buy did not fit
    double spent = 0.0;  // the window's spend before this buy (reservations included)
    double limit = 0.0;  // the cap it was checked against
    /// The buy did not fit the trader's own share (the account's cap had room).
    bool over_share = false;
    double trader_spent = 0.0;   // the trader's part of `spent`
    double trader_limit = -1.0;  // the trader's own limit (below 0: none)
};

/// The account's fields, as plain data: what every trader run of one session shares.
struct AccountData {
    double balance_usdc = -1.0;
    double start_balance = -1.0;
    double last_balance_ts = 0.0;
    /// Cash our live orders moved (a buy's committed money out, a sale's proceeds in) that the
    /// balance last read may not hold yet; the equity counts it until a read taken after the
    /// move answers.
    double cash_unread = 0.0;
    double cash_unread_at_read = 0.0;  // cash_unread when the read now on the wire started
    double last_sync_ts = 0.0;         // when a worker loop last started a balance refresh
    double last_ping_ms = 0.0;
    bool bc_connected = false;
    bool clob_ws_connected = false;  // the order book's user channel is subscribed
    /// Which connection may set bc_connected / clob_ws_connected: the newest one of its kind
    /// (a connection of a stopped run still winding down must not mark its successor's as
    /// down). Tickets count up from 1 per account.
    std::uint64_t bc_owner = 0;
    std::uint64_t clob_ws_owner = 0;
    std::uint64_t last_ticket = 0;
    /// The spend window of the mode that ran last (see window_live), oldest first.
    std::deque<SpendEntry> hourly_spends;
    /// The other mode's window, kept for when that mode runs again: a dry run never counts
    /// what a live run spent, nor a live run what a dry run only booked.
    std::deque<SpendEntry> other_mode_spends;
    bool window_live = true;  // hourly_spends is the live window (a run sets its mode)
    /// Live buy orders: order id -> what it holds or spent.
    std::unordered_map<CompactKey, OrderSpend, CompactKeyHash> order_spends;
    /// Buys decided and not yet answered: reservation id -> what it holds of the window.
    std::unordered_map<long long, SpendReservation> reserved_spends;
    long long next_reservation = 1;
    std::vector<AccountPosition> api_positions;
    /// Shares of trader books handed over to the account as its own ("manual"): no sale of any
    /// trader's copies sells them.
    OrderedMap<double> manual_shares;
};

/// The steps of a session's start that one trader run does for all.
enum class SessionStep { region_check, order_client };
inline constexpr std::size_t SESSION_STEPS = 2;

/// The trader runs of one session of an account, which the account's shared feed serves, and
/// the flag that ends the session. Thread-safe.
class AccountSession {
  public:
    /// `shared`: trader runs made later with the account join the session (a desk's); else it
    /// is one run's, and the account's next run begins a session of its own.
    AccountSession(RunFlag flag, bool shared) : m_flag(std::move(flag)), m_shared(shared) {}

    /// True for a session the account's next runs join.
    [[nodiscard]] bool shared() const { return m_shared; }
    /// The session's stop flag.
    [[nodiscard]] const RunFlag& flag() const { return m_flag; }
    /// True while the session goes on.
    [[nodiscard]] bool active() const { return is_running(m_flag); }
    /// Sleeps up to `seconds`, waking early when the session stops; false when it did.
    bool wait(double seconds) const { return sleep_while_running(m_flag, seconds); }
    /// Ends the session.
    void stop() { m_flag->store(false); }

    /// Registers a run (once); the generation changes.
    void add(const std::shared_ptr<RunData>& run);
    /// Unregisters a run; the generation changes when it was registered.
    void remove(const RunData* run);
    /// The registered runs still alive and active, in the order they were registered.
    [[nodiscard]] std::vector<std::shared_ptr<RunData>> runs() const;
    /// How many runs() would list, without listing them (asked on every loop of every run).
    [[nodiscard]] std::size_t run_count() const;
    /// Counts every change of the registry.
    [[nodiscard]] std::uint64_t generation() const { return m_generation.load(); }
    /// True for the first caller only: it starts the shared feed.
    [[nodiscard]] bool claim_feed() { return !m_feed.exchange(true); }
    /// True for the first caller only: it opens the order book's user channel.
    [[nodiscard]] bool claim_user_channel() { return !m_user_channel.exchange(true); }
    /// True for the first caller only: it says the channel cannot open (no API credentials).
    [[nodiscard]] bool claim_no_channel_note() { return !m_no_channel_note.exchange(true); }
    /// Runs `f` for the first caller of the session's step `step`; later callers wait until it
    /// is done (a step every trader run needs done once: the region check, the order client).
    void once(SessionStep step, const std::function<void()>& f);
    /// The run's book is in place (restored from the journal, or started fresh).
    void book_ready(const RunData* run);
    /// Waits until the book of every registered active run is in place; false when
    /// `timeout_s` passed first or the session ended.
    [[nodiscard]] bool wait_books(double timeout_s) const;
    /// Tokens whose allowance refresh succeeded in this session, the TOKENS_KEPT used most
    /// recently. The allowance is the account's, so one refresh serves every trader run of the
    /// session; a forgotten token's next buy or sale refreshes it again.
    [[nodiscard]] LockedRecentMap<bool>& approved_tokens() { return m_approved; }

  private:
    RunFlag m_flag;
    bool m_shared;
    mutable std::mutex m_mutex;  // guards m_runs
    std::vector<std::weak_ptr<RunData>> m_runs;
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<bool> m_feed{false};
    std::atomic<bool> m_user_channel{false};
    std::atomic<bool> m_no_channel_note{false};
    std::array<std::once_flag, SESSION_STEPS> m_once;
    mutable std::condition_variable m_books_changed;
    std::vector<const RunData*> m_books_ready;  // guarded by m_mutex
    LockedRecentMap<bool> m_approved{TOKENS_KEPT};
};

/// What every trader run of a session shares and what is the account's rather than a
/// trader's: the balance figures, the hourly spend window with its reservations and order
/// spends (each tagged with its trader), the account's positions as the data API lists them,
/// the shared connections' states with their owner tickets, the latency, and the session
/// with its registry of trader runs. Each operation holds the account's mutex.
class Account : public Guarded<AccountData> {
  public:
    /// An account whose first session (one run's) has a flag of its own.
    Account();
    /// An account whose first session is one run's and ends with `session_flag`.
    explicit Account(RunFlag session_flag);

    /// The current session.
    [[nodiscard]] std::shared_ptr<AccountSession> session() const;
    /// Starts a new session that ends with `flag`; the earlier one keeps its own flag, so its
    /// threads never serve the new one. A `shared` session is joined by the trader runs made
    /// with the account from now on (a desk's); another is one run's.
    std::shared_ptr<AccountSession> begin_session(RunFlag flag = make_run_flag(),
                                                  bool shared = true);

    /// USDC spent or held by copy buys of the current window's mode within the last hour:
    /// completed buys, live orders (their full price while they may fill) and buys decided but
    /// not answered yet. Drops older entries.
    double get_hourly_spent();
    /// The part of get_hourly_spent() that the trader's copies spent or hold.
    double get_hourly_spent(const std::string& trader);
    /// Appends a completed buy to the spend window at the wall-clock time now.
    void add_hourly_spend(double usdc, const std::string& trader = {});
    /// Replaces the trader's spends of the current window with `spends` (a restored book's),
    /// kept oldest first.
    void restore_spends(const std::string& trader, std::vector<SpendEntry> spends);
    /// Makes the window of this mode the current one (a run calls it as it starts); the other
    /// mode's window is kept aside.
    void use_window(bool live);
    /// Reserves a buy's full price in the current window when what is spent and held plus
    /// `usdc` stays within `limit` (equal passes), and what the trader's copies spent and hold
    /// plus `usdc` stays within `trader_limit`; a limit below 0 means no cap. The result's id is
    /// 0 when the buy does not fit.
    [[nodiscard]] ReserveResult reserve_hourly(double usdc, double limit,
                                               const std::string& trader = {},
                                               double trader_limit = -1.0);
    /// Changes a reservation to `usdc` when the rest of the window plus `usdc` stays within
    /// `limit`, and the trader's likewise within `trader_limit` (below 0: no cap); the result's
    /// id is 0 (and the reservation unchanged) when it does not fit.
    [[nodiscard]] ReserveResult resize_reservation(long long id, double usdc, double limit,
                                                   double trader_limit = -1.0);
    /// Drops a reservation (the buy was refused, skipped or the run stopped).
    void release_reservation(long long id);
    /// A reserved buy that was booked at once: its reservation becomes a plain spend of `usdc`
    /// at the time of its decision.
    void settle_reservation(long long id, double usdc);
    /// Sets what a live buy order of the trader's copy holds or spent, counted in the window
    /// from the time it was taken (its full price while it may still fill, then what its fills
    /// cost). The change counts as cash moved, and the balance is due to be read again.
    void set_order_spend(const std::string& order_id, double wall_time, double usdc,
                         const std::string& trader = {});
    /// A balance read answered `usdc`: it is the balance now, and the cash moved before the read
    /// started is in it.
    void balance_read_answered(double usdc);
    /// The order's spend will not change again (it is no longer followed): it is kept as a
    /// plain spend of the time the order was taken, which takes a fraction of the room.
    void close_order_spend(const std::string& order_id);
    /// Money a sale of ours brought in that the balance last read may not hold yet.
    void add_unread_cash(double usdc);

  private:
    struct Spent {
        double all = 0.0;
        double trader = 0.0;
    };
    /// The current window's sums (all, and the trader's); the caller holds the lock.
    Spent spent_locked(double now, const std::string& trader);
    /// Inserts a spend into a window, which stays oldest first.
    static void insert_spend(std::deque<SpendEntry>& q, SpendEntry entry);

    mutable std::mutex m_session_mutex;  // guards m_session
    std::shared_ptr<AccountSession> m_session;
};

}  // namespace echolyte::core
