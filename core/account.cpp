/*
 * Keeps the money figures that an account's trader runs share, and the registry of runs in its
 * current session. A buy reserves room in the hourly window and is later released or settled into
 * a plain spend; a followed order is held under its id until it is closed into the live window.
 * Each check of the window goes through spent_locked, which also drops spends and orders that have
 * aged out. The registry holds weak pointers, so it keeps no run alive. The money figures and the
 * session pointer have separate mutexes, and no method here takes both.
 */
#include "core/account.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "core/clock.hpp"
#include "core/run_data.hpp"

namespace echolyte::core {

// A null run is ignored, and adding a run twice leaves the generation as it was. An entry whose
// run is gone locks to null, so it cannot match.
void AccountSession::add(const std::shared_ptr<RunData>& run) {
    if (!run) return;
    std::lock_guard lock(m_mutex);
    for (const auto& w : m_runs)
        if (w.lock() == run) return;
    m_runs.push_back(run);
    m_generation.fetch_add(1);
}

// Matches by address and sweeps out entries of destroyed runs in the same pass. The generation
// rises by one however many entries go, and stays when none does.
void AccountSession::remove(const RunData* run) {
    {
        std::lock_guard lock(m_mutex);
        const auto before = m_runs.size();
        std::erase_if(m_runs, [&](const std::weak_ptr<RunData>& w) {
            const auto r = w.lock();
            return !r || r.get() == run;
        });
        // A later run made at the same address is not taken for this one's book.
        std::erase(m_books_ready, run);
        if (m_runs.size() != before) m_generation.fetch_add(1);
    }
    m_books_changed.notify_all();  // a run waiting for every book waits for one fewer
}

std::size_t AccountSession::run_count() const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& w : m_runs)
        if (const auto r = w.lock(); r && r->active()) ++n;
    return n;
}

// The list owns its runs, so the caller can go through it without the mutex while other threads
// add or remove runs.
std::vector<std::shared_ptr<RunData>> AccountSession::runs() const {
    std::vector<std::shared_ptr<RunData>> out;
    std::lock_guard lock(m_mutex);
    out.reserve(m_runs.size());
    for (const auto& w : m_runs) {
        if (auto r = w.lock(); r && r->active()) out.push_back(std::move(r));
    }
    return out;
}

// If `f` throws, the step does not count as done and the next caller runs it again. The registry's
// mutex is not held, so `f` may call the session's other methods.
void AccountSession::once(SessionStep step, const std::function<void()>& f) {
    std::call_once(m_once.at(static_cast<std::size_t>(step)), f);
}

// The pointer is only compared by address, never followed. Reporting the same run twice keeps one
// entry.
void AccountSession::book_ready(const RunData* run) {
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_books_ready.begin(), m_books_ready.end(), run) == m_books_ready.end())
            m_books_ready.push_back(run);
    }
    m_books_changed.notify_all();
}

bool AccountSession::wait_books(double timeout_s) const {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout_s));
    std::unique_lock lock(m_mutex);
    // Reads m_runs and m_books_ready, so it needs the lock held. With no active run registered it
    // is true at once, so runs must be added before anyone waits for them.
    auto all_ready = [&] {
        for (const auto& w : m_runs) {
            const auto r = w.lock();
            if (r && r->active() &&
                std::find(m_books_ready.begin(), m_books_ready.end(), r.get()) ==
                    m_books_ready.end())
                return false;
        }
        return true;
    };
    // Woken by every book put in place; a stopped run or session is seen at the next look.
    while (!all_ready()) {
        if (!active()) return false;
        // Stopping the session does not signal the condition variable, so the wait goes in slices
        // of 50 ms at most. With 20 ms left, the slice ends at the deadline instead.
        const auto next =
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        // A timeout may be only the end of a slice, so the clock is asked too. At the deadline one
        // last look decides, as a book may have arrived meanwhile.
        if (m_books_changed.wait_until(lock, next) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline)
            return all_ready();
    }
    return true;
}

Account::Account() : Account(make_run_flag()) {}

Account::Account(RunFlag session_flag)
    : m_session(std::make_shared<AccountSession>(std::move(session_flag), false)) {}

std::shared_ptr<AccountSession> Account::session() const {
    std::lock_guard lock(m_session_mutex);
    return m_session;
}

std::shared_ptr<AccountSession> Account::begin_session(RunFlag flag, bool shared) {
    auto session =
        std::make_shared<AccountSession>(flag ? std::move(flag) : make_run_flag(), shared);
    // Only the pointer is replaced: the earlier session is not stopped here, and those who hold it
    // go on using it.
    std::lock_guard lock(m_session_mutex);
    m_session = session;
    return session;
}

// Walks the plain spends, then the orders, then the reservations. An empty trader matches nothing,
// so its own sum stays 0 even when untagged spends exist.
Account::Spent Account::spent_locked(double now, const std::string& trader) {
    // With now at 10000 the cutoff is 6400: a spend at 6400 still counts, one at 6399 is dropped.
    // Popping from the front is enough only because both windows are kept oldest first.
    const double cutoff = now - 3600.0;
    auto& q = m_data.hourly_spends;
    while (!q.empty() && q.front().at < cutoff) q.pop_front();
    auto& other = m_data.other_mode_spends;
    while (!other.empty() && other.front().at < cutoff) other.pop_front();
    Spent sum;
    auto count = [&](double usdc, const std::string& tag) {
        sum.all += usdc;
        if (!trader.empty() && tag == trader) sum.trader += usdc;
    };
    for (const auto& e : q) count(e.usdc, e.trader);
    auto& orders = m_data.order_spends;
    for (auto it = orders.begin(); it != orders.end();) {
        if (it->second.at < cutoff) {
            it = orders.erase(it);
        } else {
            // Orders are live money: a dry run's window does not hold them.
            if (m_data.window_live) count(it->second.usdc, it->second.trader);
            ++it;
        }
    }
    // Reservations have no age limit: one holds its room until it is released or settled, so each
    // id handed out must end in one of the two.
    for (const auto& [id, r] : m_data.reserved_spends)
        if (r.live == m_data.window_live) count(r.usdc, r.trader);
    return sum;
}

void Account::insert_spend(std::deque<SpendEntry>& q, SpendEntry entry) {
    // Oldest first: a spend dated a little while ago has its place near the end.
    auto pos = q.end();
    while (pos != q.begin() && std::prev(pos)->at > entry.at) --pos;
    // Equal times keep their order of arrival: into 100, 200, 300 a new 200 goes just before 300.
    q.insert(pos, std::move(entry));
}

double Account::get_hourly_spent() {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    return spent_locked(now, {}).all;
}

double Account::get_hourly_spent(const std::string& trader) {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    return spent_locked(now, trader).trader;
}

// Only the plain spends are swapped. Orders and reservations stay where they are, and spent_locked
// picks them by mode.
void Account::use_window(bool live) {
    std::lock_guard lock(m_mutex);
    if (m_data.window_live == live) return;
    std::swap(m_data.hourly_spends, m_data.other_mode_spends);
    m_data.window_live = live;
}

// The sum and the new reservation share one lock, so two runs cannot both take the last room. With
// 90 spent and a limit of 100, a buy of 10 fits and one of 11 does not. The account's cap is
// tested first, so over_share means that only the trader's share was short.
ReserveResult Account::reserve_hourly(double usdc, double limit, const std::string& trader,
                                      double trader_limit) {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    ReserveResult r;
    const Spent spent = spent_locked(now, trader);
    r.spent = spent.all;
    r.limit = limit;
    r.trader_spent = spent.trader;
    r.trader_limit = trader_limit;
    if (limit >= 0 && r.spent + usdc > limit) return r;
    if (trader_limit >= 0 && r.trader_spent + usdc > trader_limit) {
        r.over_share = true;
        return r;
    }
    r.id = m_data.next_reservation++;
    m_data.reserved_spends[r.id] = SpendReservation{now, usdc, m_data.window_live, trader};
    return r;
}

ReserveResult Account::resize_reservation(long long id, double usdc, double limit,
                                          double trader_limit) {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    ReserveResult r;
    const auto it = m_data.reserved_spends.find(id);
    const bool counted =
        it != m_data.reserved_spends.end() && it->second.live == m_data.window_live;
    const double own = counted ? it->second.usdc : 0.0;
    const std::string trader = it != m_data.reserved_spends.end() ? it->second.trader : "";
    const Spent spent = spent_locked(now, trader);
    // The reservation's old amount is taken out before the new one is tested: with 80 in the
    // window, 10 of it its own, and a limit of 100, it may grow to 30. Without a trader the
    // trader's sum is already 0, so nothing is taken from it.
    r.spent = spent.all - own;
    r.limit = limit;
    r.trader_spent = spent.trader - (trader.empty() ? 0.0 : own);
    r.trader_limit = trader_limit;
    // An unknown id leaves the result's id at 0, with the sums still filled in.
    if (it == m_data.reserved_spends.end()) return r;
    if (limit >= 0 && r.spent + usdc > limit) return r;
    if (trader_limit >= 0 && r.trader_spent + usdc > trader_limit) {
        r.over_share = true;
        return r;
    }
    it->second.usdc = usdc;
    r.id = id;
    return r;
}

void Account::release_reservation(long long id) {
    std::lock_guard lock(m_mutex);
    m_data.reserved_spends.erase(id);
}

void Account::settle_reservation(long long id, double usdc) {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    const auto it = m_data.reserved_spends.find(id);
    const bool found = it != m_data.reserved_spends.end();
    // Copied before the erase, which ends the iterator. An unknown id is booked as an untagged
    // spend of now in the current window.
    SpendEntry entry{found ? it->second.at : now, usdc, found ? it->second.trader : ""};
    const bool live = found ? it->second.live : m_data.window_live;
    if (found) m_data.reserved_spends.erase(it);
    // The reservation's own mode picks the window, so a buy settled after use_window switched
    // modes still lands where it was decided.
    insert_spend(live == m_data.window_live ? m_data.hourly_spends : m_data.other_mode_spends,
                 std::move(entry));
}

void Account::add_hourly_spend(double usdc, const std::string& trader) {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    m_data.hourly_spends.push_back(SpendEntry{now, usdc, trader});
}

// Touches the current window only, so use_window has to set the mode first. Each entry gets this
// trader's tag, whatever it carried.
void Account::restore_spends(const std::string& trader, std::vector<SpendEntry> spends) {
    std::lock_guard lock(m_mutex);
    auto& q = m_data.hourly_spends;
    std::erase_if(q, [&](const SpendEntry& e) { return e.trader == trader; });
    for (auto& e : spends) {
        e.trader = trader;
        insert_spend(q, std::move(e));
    }
}

void Account::set_order_spend(const std::string& order_id, double wall_time, double usdc,
                              const std::string& trader) {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    auto& orders = m_data.order_spends;
    const CompactKey key(order_id);
    const auto it = orders.find(key);
    // An order older than the window left it already; it neither comes back nor moves cash.
    if (it == orders.end() && wall_time < now - 3600.0) return;
    const double before = it != orders.end() ? it->second.usdc : 0.0;
    orders[key] = OrderSpend{wall_time, usdc, trader};
    // Only the difference moves cash, so repeating a report changes nothing. An order first set to
    // 10 and then to 9.5 takes 10 from cash_unread and gives 0.5 back.
    if (usdc != before) {
        m_data.cash_unread -= usdc - before;
        m_data.last_balance_ts = 0.0;
    }
}

void Account::balance_read_answered(double usdc) {
    std::lock_guard lock(m_mutex);
    m_data.balance_usdc = usdc;
    if (m_data.start_balance < 0) m_data.start_balance = usdc;
    // Takes off only what had moved when the read started. If cash_unread was -10 then and is -14
    // now, the -4 moved meanwhile stays for the next read. Zeroing the mark keeps a second answer
    // from taking it off again.
    m_data.cash_unread -= m_data.cash_unread_at_read;
    m_data.cash_unread_at_read = 0.0;
}

// Leaves cash_unread alone, since set_order_spend has already counted the money. An unknown or
// already closed order does nothing, and one that spent nothing leaves no entry.
void Account::close_order_spend(const std::string& order_id) {
    std::lock_guard lock(m_mutex);
    auto& orders = m_data.order_spends;
    const auto it = orders.find(CompactKey(order_id));
    if (it == orders.end()) return;
    OrderSpend spend = std::move(it->second);
    orders.erase(it);
    if (spend.usdc == 0.0) return;
    // Orders are live money, whichever window is current.
    insert_spend(m_data.window_live ? m_data.hourly_spends : m_data.other_mode_spends,
                 SpendEntry{spend.at, spend.usdc, std::move(spend.trader)});
}

void Account::add_unread_cash(double usdc) {
    std::lock_guard lock(m_mutex);
    m_data.cash_unread += usdc;
    m_data.last_balance_ts = 0.0;
}

}  // namespace echolyte::core
