#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "monitor/endpoints.hpp"
#include "trading/operations.hpp"
#include "trading/order_errors.hpp"
#include "trading/order_ops_common.hpp"

namespace echolyte::trading {

namespace {

constexpr double BALANCE_LOOKUP_TIMEOUT_S = 4.0;
constexpr int ZERO_ANSWERS_TO_DROP = 3;

// A JSON value as text: a string as is, a number in its JSON form; empty otherwise.
std::string as_text(const nlohmann::ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return v.dump();
    return "";
}

// A claimed position, handed back when the sale ends without closing it (also when something
// unexpected is thrown), so that a failed sale never leaves the position blocked.
class Claim {
  public:
    Claim(std::shared_ptr<core::State> st, std::string token, core::ClaimedPosition held)
        : m_st(std::move(st)), m_token(std::move(token)), m_held(held) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
        if (m_open) m_st->release_position(m_token);
    }

    [[nodiscard]] const core::ClaimedPosition& held() const { return m_held; }

    /// Closes the claimed part of the position and realises `pnl` when given. Shares and cost
    /// that buys booked while the sale was under way are not part of the sale: they stay as
    /// the token's position, after the positions opened earlier.
    void close(std::optional<double> pnl) {
        m_st->with([&](core::StateData& d) {
            const double* shares = d.our_positions.find(m_token);
            const double* cost = d.our_costs.find(m_token);
            const double now_shares = shares ? *shares : 0.0;
            const double now_cost = cost ? *cost : 0.0;
            const bool bought_meanwhile =
                shares && (now_shares != m_held.shares || now_cost != m_held.cost);
            d.our_positions.erase(m_token);
            d.our_costs.erase(m_token);
            if (bought_meanwhile) {
                d.our_positions.set(m_token, now_shares - m_held.shares);
                d.our_costs.set(m_token, now_cost - m_held.cost);
            }
            if (pnl) d.total_pnl += *pnl;
        });
        m_open = false;
        m_st->release_position(m_token);
    }

  private:
    std::shared_ptr<core::State> m_st;
    std::string m_token;
    core::ClaimedPosition m_held;
    bool m_open = true;
};

}  // namespace

double get_real_balance(const std::string& token_id) {
    auto user = core::env_value("WALLET_ADDRESS");
    if (!user) return -1.0;
    auto body = monitor::fetch_positions_of_asset(*user, token_id, BALANCE_LOOKUP_TIMEOUT_S);
    if (!body) return -1.0;
    if (!body->is_array()) return 0.0;
    for (const auto& item : *body) {
        if (!item.is_object()) continue;
        auto asset = item.find("asset");
        if (asset == item.end() || as_text(*asset) != token_id) continue;
        auto size = item.find("size");
        if (size == item.end()) return 0.0;
        // A size that is no finite number (null, "nan", a list …) is a failed lookup: the sale
        // goes on with the booked shares rather than counting a zero answer.
        std::optional<double> value;
        if (size->is_number()) value = size->get<double>();
        if (size->is_string()) value = core::parse_double(size->get<std::string>());
        return value && std::isfinite(*value) ? *value : -1.0;
    }
    return 0.0;
}

SellResult execute_sell(const RunScope& run, const core::TradeEvent& event, bool live) {
    const std::string token = event.asset();
    const std::string ts = core::local_hms();
    const SellResult stopped{false, 0.0, std::string(RUN_STOPPED)};
    if (token.empty()) return {false, 0.0, "no position"};
    if (!run.active()) return stopped;
    auto st = run.state();
    // The position is claimed before anything goes out, so a concurrent seller of the same
    // token finds no position and books nothing.
    auto held = st->claim_position(token);
    if (!held) return {false, 0.0, "no position"};
    Claim claim(st, token, *held);
    double shares = held->shares;
    const double cost = held->cost;
    if (shares <= 0) return {false, 0.0, "0 shares"};
    const double price = event.price();

    if (live) {
        const double real = get_real_balance(token);
        if (!run.active()) return stopped;  // the claim gives the position back
        if (real == 0.0) {
            const int count =
                st->with([&](core::StateData& d) { return ++d.zero_balance_count[token]; });
            if (count < ZERO_ANSWERS_TO_DROP)
                return {false, 0.0, std::string(SKIP_ZERO_BALANCE_RETRY)};
            st->with([&](core::StateData& d) { d.zero_balance_count.erase(token); });
            claim.close(std::nullopt);
            return {false, 0.0, "order never filled (0 balance)"};
        }
        if (real > 0) {
            st->with([&](core::StateData& d) { d.zero_balance_count.erase(token); });
            shares = real;
        }
        const double p = price > 0 ? price : cost / std::max(shares, 0.0001);
        const double sell_price = std::min(SELL_PRICE_CAP, core::round_to(p, 4));
        auto placed =
            detail::place_for_run(run, token, Side::sell, sell_price, core::round_to(shares, 4));
        if (!placed) return stopped;
        if (!*placed) {
            // Classified on the exchange's own words (the scrubbed text loses the order hash).
            const std::string_view kind = classify_order_error(placed->error());
            const std::string failure = core::scrub_secrets(placed->error());
            core::post_log(
                "[" + ts + "] SELL error (" + std::string(kind) + "): " + core::cut(failure, 120),
                true);
            if (kind == KIND_DUPLICATE || kind == KIND_MARKET_CLOSED)
                return {false, 0.0, skip_result(kind)};
            return {false, 0.0, failure};
        }
        core::post_log("[" + ts +
                       "] SELL placed: orderID=" + detail::order_id_of((*placed)->answer));
        if (!run.active()) {
            // On the book already, but the run that wanted it is over: it books nothing.
            core::post_log("[" + ts + "] SELL placed as the run stopped, not booked: orderID=" +
                               detail::order_id_of((*placed)->answer),
                           true);
            return stopped;
        }
    }
    if (!run.active()) return stopped;
    const double pnl = price > 0 ? core::round_to(shares * price - cost, 4) : 0.0;
    claim.close(pnl);
    return {true, pnl, ""};
}

SellResult execute_sell(const core::TradeEvent& event, bool live) {
    return execute_sell(RunScope::process(), event, live);
}

}  // namespace echolyte::trading
