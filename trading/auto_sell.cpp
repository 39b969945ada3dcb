#include <algorithm>
#include <cstddef>
#include <set>
#include <unordered_set>

#include "core/account.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "monitor/endpoints.hpp"
#include "trading/operations.hpp"

namespace echolyte::trading {

namespace {
constexpr double BATCH_TIMEOUT_S = 5.0;
constexpr double SINGLE_TIMEOUT_S = 4.0;
}  // namespace

std::map<std::string, double> get_token_prices_batch(const std::vector<std::string>& token_ids) {
    using Kind = monitor::MidpointsResult::Kind;
    std::map<std::string, double> prices;
    for (std::size_t from = 0; from < token_ids.size(); from += MIDPOINTS_PER_REQUEST) {
        const auto first = token_ids.begin() + static_cast<std::ptrdiff_t>(from);
        const std::vector<std::string> part(
            first, first + static_cast<std::ptrdiff_t>(
                               std::min(MIDPOINTS_PER_REQUEST, token_ids.size() - from)));
        auto batch = monitor::fetch_midpoints(part, BATCH_TIMEOUT_S);
        // No per-token requests after a failed batch, and no further batches: the next would
        // most likely fail the same way.
        if (batch.kind == Kind::failed) break;
        if (batch.kind == Kind::prices) {
            prices.merge(batch.prices);
            continue;
        }
        // The batch answer was unusable (not OK, or no map): one request per token.
        for (const auto& token : part)
            if (auto mid = monitor::fetch_midpoint(token, SINGLE_TIMEOUT_S)) prices[token] = *mid;
    }
    return prices;
}

namespace {

/// A position whose price is looked up.
struct Candidate {
    std::string token;
    double shares;
    double cost;
};

/// A position of ours priced at or above AUTO_SELL_PRICE with a gain: offered for sale.
struct Offer {
    std::string token;
    double price;
};

/// Our own positions, then the account's listed ones that are not ours.
std::vector<Candidate> positions_to_price(core::State& st,
                                          const std::vector<core::AccountPosition>& listed) {
    std::vector<Candidate> candidates;
    std::set<std::string> seen;
    st.with([&](const core::StateData& d) {
        for (const auto& [token, shares] : d.our_positions) {
            if (!(shares > 0)) continue;
            const double* cost = d.our_costs.find(token);
            candidates.push_back({token, shares, cost ? *cost : 0.0});
            seen.insert(token);
        }
    });
    for (const auto& p : listed) {
        if (p.asset.empty() || !seen.insert(p.asset).second) continue;
        candidates.push_back({p.asset, p.size, p.cost});
    }
    return candidates;
}

/// Records each candidate's price and result; drops the prices of positions gone.
void record_prices(core::State& st, const std::vector<Candidate>& candidates,
                   const std::map<std::string, double>& prices,
                   const std::vector<core::AccountPosition>& account_positions) {
    st.with([&](core::StateData& d) {
        for (const auto& c : candidates) {
            auto it = prices.find(c.token);
            if (it == prices.end() || !(it->second > 0)) continue;
            d.positions_pnl[c.token] = {it->second,
                                        core::round_to(c.shares * it->second - c.cost, 4)};
        }
        // Prices of positions neither held nor listed by the account any more go with them.
        std::unordered_set<std::string> listed;
        for (const auto& p : account_positions) listed.insert(p.asset);
        std::vector<std::string> gone;
        for (const auto& [token, priced] : d.positions_pnl) {
            const double* held = d.our_positions.find(token);
            if (!(held && *held > 0) && !listed.contains(token)) gone.push_back(token);
        }
        for (const auto& token : gone) d.positions_pnl.erase(token);
    });
}

/// Own positions only, in the order they were opened, as they stand now.
std::vector<Offer> offers_due(core::State& st) {
    std::vector<Offer> offers;
    st.with([&](const core::StateData& d) {
        for (const auto& [token, shares] : d.our_positions) {
            const double* cost = d.our_costs.find(token);
            if (shares <= 0 || !cost || *cost <= 0) continue;
            const auto* entry = d.positions_pnl.find(token);
            if (!entry) continue;
            if (entry->first >= AUTO_SELL_PRICE && entry->second > 0)
                offers.push_back({token, entry->first});
        }
    });
    return offers;
}

}  // namespace

AutoSellPass check_auto_sell(const RunScope& run, bool live) {
    AutoSellPass pass;
    if (!run.active()) {
        pass.run_stopped = true;
        return pass;
    }
    const auto& st = run.state();
    // The account's listed positions are priced once, by the first trader run of its session.
    const auto runs = run.data().session()->runs();
    const bool prices_account = runs.empty() || runs.front().get() == &run.data();
    const auto listed =
        prices_account
            ? run.data().account()->with([](const core::AccountData& d) { return d.api_positions; })
            : std::vector<core::AccountPosition>{};
    const std::vector<Candidate> candidates = positions_to_price(*st, listed);
    std::vector<std::string> ids;
    ids.reserve(candidates.size());
    for (const auto& c : candidates) ids.push_back(c.token);
    const auto prices = get_token_prices_batch(ids);
    if (!run.active()) {
        pass.run_stopped = true;
        return pass;
    }
    record_prices(*st, candidates, prices, listed);

    for (const auto& o : offers_due(*st)) {
        core::TradeEvent ev(nlohmann::ordered_json{{"asset", o.token}, {"price", o.price}});
        auto result = execute_sell(run, ev, live);
        if (result.ok) {
            st->with([&](core::StateData& d) { d.positions_pnl.erase(o.token); });
            AutoSale sale{o.token, o.price, result.pnl, result.change};
            sale.shares = result.shares;
            sale.proceeds = result.proceeds;
            sale.fee = result.fee;
            pass.sold.push_back(std::move(sale));
        } else if (result.outcome == Outcome::stopped) {
            // What a sale answered after the stop sold is the account's and is reported too.
            if (result.change && result.change->filled > 0) {
                st->with([&](core::StateData& d) { d.positions_pnl.erase(o.token); });
                pass.sold.push_back({o.token, o.price, result.pnl, result.change, true});
            }
            pass.run_stopped = true;  // the rest is left for a later run
            break;
        } else if (result.skip == SkipReason::no_position) {
            // Sold meanwhile, or an open sale of the run offers it already.
        } else {
            run.log("AUTOSELL fail: " + core::cut(result.message, 80), true);
        }
    }
    return pass;
}

}  // namespace echolyte::trading
