#include "engine/snapshots.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/account.hpp"
#include "core/clock.hpp"
#include "core/numbers.hpp"
#include "core/region.hpp"
#include "core/registries.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"
#include "core/task_pool.hpp"

namespace echolyte::engine {

std::string uptime_text(double elapsed_seconds) {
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

StatsSnapshot build_stats(const core::RunData& run, bool live) {
    const auto& st = run.state();
    const auto& account = run.account();
    StatsSnapshot s;
    s.live = live;
    const auto region = core::region_status();
    s.region = std::string(core::region_access_name(region.access));
    s.region_country = region.country;
    const double h_spent = account->get_hourly_spent();
    struct AccountFigures {
        double balance_usdc, start_balance, cash_unread, last_ping_ms;
        bool bc_connected, clob_ws_connected;
    };
    const AccountFigures a = account->with([](const core::AccountData& d) {
        return AccountFigures{d.balance_usdc, d.start_balance, d.cash_unread,
                              d.last_ping_ms, d.bc_connected,  d.clob_ws_connected};
    });
    st->with([&](const core::StateData& d) {
        s.balance = a.balance_usdc;
        s.ratio = run.bet_ratio();
        s.min_bet = run.min_orig_bet();
        s.h_spent = h_spent;
        s.h_limit = std::max(0.0, hourly_cap(run, live, a.balance_usdc));
        s.copied = d.copies_filled;
        s.placed = d.total_copies;
        // The copies' shares at their midpoint (or at cost while none is known), and their
        // unrealised result.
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
        const bool cash_known = a.balance_usdc >= 0 && a.start_balance >= 0;
        // A fill's shares count with their cost even before the balance read shows it.
        s.pnl = live && cash_known ? a.balance_usdc + a.cash_unread - a.start_balance + held_value
                                   : d.total_pnl + unrealised;
        s.volume = d.total_vol;
        s.uptime = uptime_text(core::mono_now() - d.start_ts);
        s.src_bc = d.src_blockchain;
        s.bc_on = a.bc_connected;
        s.ping_ms = a.last_ping_ms;
        s.user_channel = live;
        s.user_on = live && a.clob_ws_connected;
    });
    s.task_queue = static_cast<long long>(core::task_queue_length());
    return s;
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
        PositionRow r;
        if (auto info = core::token_cache().get(c.token)) {
            r.title = info->title;
            r.outcome = info->outcome;
        } else {
            r.outcome = "?";
        }
        r.cost = c.cost;
        r.price = c.pnl.first;
        r.pnl = c.pnl.second;
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace echolyte::engine
