#include "engine/snapshots.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/account.hpp"
#include "core/clock.hpp"
#include "core/numbers.hpp"
#include "core/region.hpp"
#include "core/registries.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "monitor/http_client.hpp"

namespace echolyte::engine {

std::string uptime_text(double elapsed_seconds) {
    // Anything not above zero, NaN included, counts as 0. 125 seconds give "2m 5s"; 3725 give "1h
    // 2m", with the seconds dropped. Hours are not folded into days: 90000 give "25h 0m".
    long long elapsed = elapsed_seconds > 0 ? static_cast<long long>(elapsed_seconds) : 0;
    long long h = elapsed / 3600;
    long long m = (elapsed % 3600) / 60;
    long long s = elapsed % 60;
    if (h > 0) return std::to_string(h) + "h " + std::to_string(m) + "m";
    return std::to_string(m) + "m " + std::to_string(s) + "s";
}

double hourly_cap(const core::RunData& run, bool live, double balance) {
    if (balance >= 0) return run.max_hourly_pct() * balance;
    if (live) return -1.0;
    return run.max_hourly_pct() * run.dry_run_balance();
}

namespace {

/// A positions row named from the token cache ("?" as its outcome while the token is not known).
PositionRow named_row(const std::string& token) {
    PositionRow r;
    if (auto info = core::token_cache().get(token)) {
        r.title = info->title;
        r.outcome = info->outcome;
    } else {
        r.outcome = std::string(core::UNKNOWN_OUTCOME);
    }
    return r;
}

/// What the statistics take from one or more books.
struct BookFigures {
    long long copied = 0;
    long long placed = 0;
    long long events = 0;
    double volume = 0.0;
    /// The copies' shares at their midpoint (or at cost while none is known).
    double held_value = 0.0;
    /// Realised plus unrealised result of the copies.
    double book_pnl = 0.0;
    double start_ts = 0.0;  // of the first book
};

void add_book(const core::State& state, BookFigures& f, bool first) {
    state.with([&](const core::StateData& d) {
        f.copied += d.copies_filled;
        f.placed += d.total_copies;
        f.events += d.src_blockchain;
        f.volume += d.total_vol;
        double held_value = 0.0;
        double unrealised = 0.0;
        for (const auto& [token, shares] : d.our_positions) {
            const double* cost = d.our_costs.find(token);
            const auto* priced = d.positions_pnl.find(token);
            if (priced != nullptr && priced->first > 0) {
                held_value += shares * priced->first;
                unrealised += priced->second;
            } else {
                held_value += cost ? *cost : 0.0;
            }
        }
        f.held_value += held_value;
        f.book_pnl += d.total_pnl + unrealised;
        if (first) f.start_ts = d.start_ts;
    });
}

/// The snapshot of `books` with the account's figures and the copy parameters of `run`. With
/// `equity`, a live run's P&L is the account's change of equity; otherwise the books' own.
StatsSnapshot assemble(const core::RunData& run, const BookFigures& books, bool live, bool equity,
                       double h_spent) {
    StatsSnapshot s;
    s.live = live;
    const auto region = core::region_status();
    s.region = std::string(core::region_access_name(region.access));
    s.region_country = region.country;
    struct AccountFigures {
        double balance_usdc, start_balance, cash_unread, last_ping_ms;
        bool bc_connected, clob_ws_connected;
    };
    const AccountFigures a = run.account()->with([](const core::AccountData& d) {
        return AccountFigures{d.balance_usdc, d.start_balance, d.cash_unread,
                              d.last_ping_ms, d.bc_connected,  d.clob_ws_connected};
    });
    s.balance = a.balance_usdc;
    s.ratio = run.bet_ratio();
    s.min_bet = run.min_orig_bet();
    s.h_spent = h_spent;
    s.h_limit = std::max(0.0, hourly_cap(run, live, a.balance_usdc));
    s.copied = books.copied;
    s.placed = books.placed;
    const bool cash_known = a.balance_usdc >= 0 && a.start_balance >= 0;
    // A fill's shares count with their cost even before the balance read shows it.
    s.pnl = equity && live && cash_known
                ? a.balance_usdc + a.cash_unread - a.start_balance + books.held_value
                : books.book_pnl;
    s.volume = books.volume;
    s.uptime = uptime_text(core::mono_now() - books.start_ts);
    s.src_bc = books.events;
    s.bc_on = a.bc_connected;
    s.ping_ms = a.last_ping_ms;
    s.user_channel = live;
    s.user_on = live && a.clob_ws_connected;
    s.task_queue = static_cast<long long>(core::task_queue_length());
    s.no_network = !s.bc_on && !s.user_on && monitor::network_unreachable();
    return s;
}

}  // namespace

StatsSnapshot build_stats(const core::RunData& run, bool live) {
    const double h_spent = run.account()->get_hourly_spent();
    BookFigures book;
    add_book(*run.state(), book, true);
    // A trader run that shares its account with others shows its own book's result; the
    // account's change of equity is the desk's total.
    const bool alone = run.session()->run_count() <= 1;
    return assemble(run, book, live, alone, h_spent);
}

StatsSnapshot build_total_stats(const std::vector<core::RunRef>& runs, bool live) {
    if (runs.empty()) return StatsSnapshot{};
    const double h_spent = runs.front()->account()->get_hourly_spent();
    BookFigures books;
    for (std::size_t i = 0; i < runs.size(); ++i) add_book(*runs[i]->state(), books, i == 0);
    return assemble(*runs.front(), books, live, true, h_spent);
}

std::vector<PositionRow> build_positions(const core::State& state, const core::Account& account) {
    std::vector<PositionRow> rows;
    struct CopyPos {
        std::string token;
        double cost;
        std::pair<double, double> pnl;
    };
    std::vector<CopyPos> copies;
    const auto listed = account.with([](const core::AccountData& d) { return d.api_positions; });
    state.with([&](const core::StateData& d) {
        std::unordered_set<std::string> held;
        for (const auto& p : listed) held.insert(p.asset);
        for (const auto& p : listed) {
            PositionRow r;
            r.title = p.title;
            r.outcome = p.outcome;
            r.cost = p.cost;
            if (const auto* pp = d.positions_pnl.find(p.asset)) {
                r.price = pp->first;
                r.pnl = pp->second;
            } else if (p.price > 0 || (p.redeemable && p.price >= 0)) {
                // No midpoint (a resolved market has no book): the data API's own mark.
                r.price = p.price;
                r.pnl = core::round_to(p.size * p.price - p.cost, 4);
            }
            r.redeemable = p.redeemable;
            r.manual = !d.our_positions.contains(p.asset);
            rows.push_back(std::move(r));
        }
        for (const auto& [token, shares] : d.our_positions) {
            if (held.contains(token)) continue;
            const double* cost = d.our_costs.find(token);
            const auto* pp = d.positions_pnl.find(token);
            copies.push_back(
                {token, cost ? *cost : 0.0, pp ? *pp : std::pair<double, double>{0.0, 0.0}});
        }
    });
    // Cache look-ups happen outside the state record's lock.
    for (const auto& c : copies) {
        PositionRow r = named_row(c.token);
        r.cost = c.cost;
        r.price = c.pnl.first;
        r.pnl = c.pnl.second;
        rows.push_back(std::move(r));
    }
    return rows;
}

namespace {

/// Less than this many shares of a token beyond the books is no position of the account's own.
constexpr double OWN_SHARES_MIN = 0.01;

/// One book's rows: its positions at its own cost, priced from its own pass.
void add_book_rows(const core::RunData& run, std::vector<PositionRow>& rows,
                   std::unordered_map<std::string, double>& shares_of,
                   std::unordered_map<std::string, std::pair<double, double>>& prices) {
    struct Held {
        std::string token;
        double shares, cost;
        std::optional<std::pair<double, double>> priced;
    };
    std::vector<Held> held;
    run.state()->with([&](const core::StateData& d) {
        for (const auto& [token, shares] : d.our_positions) {
            const double* cost = d.our_costs.find(token);
            const auto* pp = d.positions_pnl.find(token);
            held.push_back(
                {token, shares, cost ? *cost : 0.0, pp ? std::optional(*pp) : std::nullopt});
        }
    });
    const std::string label = run.label();
    const std::string wallet = core::to_lower(run.target_wallet());
    for (const auto& h : held) {
        shares_of[h.token] += h.shares;
        PositionRow r = named_row(h.token);
        r.cost = h.cost;
        if (h.priced) {
            r.price = h.priced->first;
            r.pnl = h.priced->second;
            prices.try_emplace(h.token, *h.priced);
        }
        r.trader = label;
        r.wallet = wallet;
        rows.push_back(std::move(r));
    }
}

}  // namespace

std::vector<PositionRow> build_desk_positions(const std::vector<core::RunRef>& runs,
                                              const core::Account& account) {
    std::vector<PositionRow> rows;
    std::unordered_map<std::string, double> shares_of;
    std::unordered_map<std::string, std::pair<double, double>> prices;
    for (const auto& run : runs) add_book_rows(*run, rows, shares_of, prices);
    const auto listed = account.with([](const core::AccountData& d) { return d.api_positions; });
    for (const auto& p : listed) {
        const auto in_books = shares_of.find(p.asset);
        const double own = p.size - (in_books == shares_of.end() ? 0.0 : in_books->second);
        if (own < OWN_SHARES_MIN || !(p.size > 0)) continue;
        // The account's own part of the position, at its share of the listed cost.
        PositionRow r;
        r.title = p.title;
        r.outcome = p.outcome;
        r.cost = core::round_to(p.cost * own / p.size, 4);
        double price = -1.0;
        if (const auto it = prices.find(p.asset); it != prices.end()) {
            price = it->second.first;
        } else {
            // Every run's pass prices the account's listed positions too.
            for (const auto& run : runs) {
                run->state()->with([&](const core::StateData& d) {
                    if (const auto* pp = d.positions_pnl.find(p.asset); pp && price < 0)
                        price = pp->first;
                });
                if (price >= 0) break;
            }
        }
        // No midpoint (a resolved market has no book): the data API's own mark.
        if (price < 0 && (p.price > 0 || (p.redeemable && p.price >= 0))) price = p.price;
        if (price >= 0) {
            r.price = price;
            r.pnl = core::round_to(own * price - r.cost, 4);
        }
        r.manual = true;
        r.redeemable = p.redeemable;
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace echolyte::engine
