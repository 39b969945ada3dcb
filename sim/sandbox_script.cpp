// The scripted trader of the simulated market: one cycle of scenes, played at the configured
// pace, with sizes and prices drawn from the seed.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/clock.hpp"
#include "monitor/contracts.hpp"
#include "sim/sandbox_market.hpp"
#include "trading/keccak.hpp"

namespace echolyte::sim {

namespace {

using nlohmann::json;

constexpr int SCENES = 20;
/// Subscriptions one run of the copy engine opens (original fills, neg-risk events, V2 fills).
constexpr int ENGINE_SUBSCRIPTIONS = 3;
/// Longest wait for the copy engine's subscription, at the start and after an outage.
constexpr double ENGINE_WAIT_S = 60.0;
constexpr double RECONNECT_WAIT_S = 15.0;
/// Script ticks over which a price drifts to the auto-sell level.
constexpr int DRIFT_TICKS = 4;
constexpr double AUTO_SELL_LEVEL = 0.99;
/// Age of the block of the trade the back-fill finds after an outage, seconds.
constexpr double STALE_AGE_S = 600.0;
/// The part of a copy filled at once when it fills in part.
constexpr double PARTIAL_FILL = 0.4;

// Roles of the markets that a cycle opens and resolves.
constexpr int ROLE_AUTO_SELL = 0;
constexpr int ROLE_WINS = 1;
constexpr int ROLE_LOSES = 2;

const char* const ROLE_TITLES[3][4] = {
    {"Will the Artemis III crew launch before October?",
     "Will Spain top the Eurovision public vote?",
     "Will the new iPhone be announced before September 15?",
     "Will the summer box office pass $4 billion?"},
    {"Will it snow in Paris on Christmas Day?", "Will the Warriors make the playoffs?",
     "Will the ECB hold rates in April?", "Will a rookie win the Tour de France stage 9?"},
    {"Will the S&P 500 close the week above 6,500?", "Will Arsenal win the Premier League?",
     "Will gold close above $3,500 this month?", "Will Sunday break the heat record in Rome?"},
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int SandboxMarket::cents_between(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(m_rng);
}

double SandboxMarket::usdc_between(double lo, double hi) {
    return std::round(std::uniform_real_distribution<double>(lo, hi)(m_rng) * 100.0) / 100.0;
}

std::string SandboxMarket::random_hash() {
    std::array<std::uint8_t, 32> b{};
    for (std::size_t i = 0; i < b.size(); i += 8) {
        const std::uint64_t v = m_rng();
        for (std::size_t j = 0; j < 8; ++j) b[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    return trading::to_hex(b);
}

const SandboxMarketInfo& SandboxMarket::cycle_market(int role, int cycle) {
    auto key = std::make_pair(role, cycle);
    if (auto it = m_cycle_markets.find(key); it != m_cycle_markets.end()) return it->second;
    const int pool = static_cast<int>(std::size(ROLE_TITLES[role]));
    std::string title = ROLE_TITLES[role][cycle % pool];
    if (cycle >= pool) title += " (#" + std::to_string(cycle / pool + 1) + ")";
    const std::string label =
        std::to_string(m_config.seed) + ":" + std::to_string(cycle) + ":" + title;
    SandboxMarketInfo m;
    m.title = title;
    m.condition_id = trading::to_hex(trading::keccak256("condition:" + label));
    m.tokens = {{sandbox_token_id(label + ":Yes", false), "Yes"},
                {sandbox_token_id(label + ":No", false), "No"}};
    list_market(m, 0.5);
    return m_cycle_markets.emplace(key, std::move(m)).first->second;
}

ScriptedEvent SandboxMarket::fill(const SandboxMarketInfo& m, int outcome, bool buy, int cents,
                                  long long shares_h, int logs, bool chain) {
    const auto& [token, outcome_name] = m.tokens[static_cast<std::size_t>(outcome)];
    const std::string exchange(
        monitor::CURRENT_EXCHANGES[m.position_v2 ? 2 : (m.neg_risk ? 1 : 0)]);
    logs = std::max(1, logs);
    shares_h = std::max(1LL, shares_h);

    ScriptedEvent ev;
    ev.kind = ScriptedEvent::Kind::fill;
    ev.tx_hash = random_hash();
    ev.token_id = token;
    ev.title = m.title;
    ev.outcome = outcome_name;
    ev.side = buy ? "BUY" : "SELL";
    ev.price = cents / 100.0;
    ev.shares = static_cast<double>(shares_h) / 100.0;
    // Whole hundredths of a share at whole cents: every amount is an exact number of units.
    ev.usdc = static_cast<double>(shares_h * cents) / 10000.0;
    ev.logs = logs;
    ev.neg_risk = m.neg_risk;
    ev.position_v2 = m.position_v2;
    ev.wall_time = core::wall_now();

    long long left = shares_h;
    std::vector<json> tx_logs;
    for (int i = 0; i < logs; ++i) {
        const long long part = i + 1 == logs ? left : std::max(1LL, shares_h * 3 / (5LL * logs));
        left -= part;
        const std::string share_units = std::to_string(part * 10000);
        const std::string usdc_units = std::to_string(part * 100 * cents);
        const std::vector<std::string> words = {abi_word(buy ? "0" : "1"),
                                                abi_word(token),
                                                abi_word(buy ? usdc_units : share_units),
                                                abi_word(buy ? share_units : usdc_units),
                                                abi_word("0"),
                                                abi_word("0"),
                                                abi_word("0")};
        const std::vector<std::string> topics = {std::string(monitor::ORDER_FILLED_V2_TOPIC),
                                                 random_hash(), address_topic(m_id.trader),
                                                 address_topic(exchange)};
        tx_logs.push_back(FakeNode::make_log(exchange, topics, words, ev.tx_hash, i));
    }
    ev.on_chain = chain && m_node.push_logs(tx_logs) > 0;

    publish_activity(json{{"proxy_wallet", lower(m_id.trader)},
                          {"timestamp", static_cast<long long>(ev.wall_time)},
                          {"condition_id", m.condition_id},
                          {"type", "TRADE"},
                          {"size", ev.shares},
                          {"usdc_size", ev.usdc},
                          {"transaction_hash", ev.tx_hash},
                          {"price", ev.price},
                          {"token_id", token},
                          {"side", ev.side},
                          {"outcome_index", outcome},
                          {"title", m.title},
                          {"outcome", outcome_name},
                          {"name", "Tarvik"}},
                     m_config.activity_lag_s);

    long long& held = m_trader_shares_h[token];
    held = buy ? held + shares_h : std::max(0LL, held - shares_h);
    // The last trade sets the token's price, except while it drifts toward the auto-sell.
    if (token != m_drift_token) m_clob.set_midpoint(token, ev.price);
    record(ev);
    return ev;
}

ScriptedEvent SandboxMarket::buy(const SandboxMarketInfo& m, int outcome, int cents, double usdc,
                                 int logs, bool chain) {
    const auto shares_h = static_cast<long long>(std::llround(usdc * 10000.0 / cents));
    return fill(m, outcome, true, cents, shares_h, logs, chain);
}

void SandboxMarket::sell_part(const SandboxMarketInfo& m, int outcome, int cents, double part) {
    const long long held = m_trader_shares_h[m.tokens[static_cast<std::size_t>(outcome)].first];
    if (held <= 0) return;
    const long long n = std::clamp(std::llround(static_cast<double>(held) * part), 1LL, held);
    (void)fill(m, outcome, false, cents, n, 1, true);
}

void SandboxMarket::redeem(const SandboxMarketInfo& m, int outcome, bool won) {
    const auto& [token, outcome_name] = m.tokens[static_cast<std::size_t>(outcome)];
    ScriptedEvent ev;
    ev.kind = ScriptedEvent::Kind::redeem;
    ev.tx_hash = random_hash();
    ev.token_id = token;
    ev.title = m.title;
    ev.outcome = outcome_name;
    ev.shares = static_cast<double>(m_trader_shares_h[token]) / 100.0;
    ev.usdc = won ? ev.shares : 0.0;
    ev.price = won ? 1.0 : 0.0;
    ev.wall_time = core::wall_now();
    // Settlements reach the program through the activity feed only, as the data API lists
    // them: one row per outcome of the market in the one transaction, each with the shares of
    // that outcome redeemed and its payout (0 on the losing side).
    const int winner = won ? outcome : 1 - outcome;
    for (std::size_t i = 0; i < m.tokens.size(); ++i) {
        const double shares = static_cast<double>(m_trader_shares_h[m.tokens[i].first]) / 100.0;
        const bool pays = static_cast<int>(i) == winner;
        publish_activity(json{{"proxy_wallet", lower(m_id.trader)},
                              {"timestamp", static_cast<long long>(ev.wall_time)},
                              {"condition_id", m.condition_id},
                              {"type", "REDEEM"},
                              {"size", shares},
                              {"usdc_size", pays ? shares : 0.0},
                              {"transaction_hash", ev.tx_hash},
                              {"price", pays ? 1.0 : 0.0},
                              {"token_id", m.tokens[i].first},
                              {"side", ""},
                              {"outcome_index", static_cast<int>(i)},
                              {"title", m.title},
                              {"outcome", m.tokens[i].second},
                              {"name", "Tarvik"}},
                         m_config.activity_lag_s);
    }
    for (const auto& t : m.tokens) m_trader_shares_h.erase(t.first);
    for (std::size_t i = 0; i < m.tokens.size(); ++i)
        settle_account(m.tokens[i].first, static_cast<int>(i) == winner);
    record(ev);
}

void SandboxMarket::outage(const SandboxMarketInfo& m, int outcome, int cents, double usdc) {
    ScriptedEvent ev;
    ev.kind = ScriptedEvent::Kind::outage;
    ev.wall_time = core::wall_now();
    record(ev);
    m_node.drop_all();
    stale_fill(m, outcome, cents, usdc);
    // While the connection is down the trade is only in the activity feed.
    (void)buy(m, outcome, cents, usdc, 1, false);
    if (!m_config.wait_for_engine) return;
    // The story goes on once the program is subscribed again and its activity poller has
    // asked for the feed twice since the trade was listed (so one answer held it).
    const double give_up = core::mono_now() + RECONNECT_WAIT_S;
    if (!pause(m_config.activity_lag_s)) return;
    const int polls = m_activity_requests.load();
    while (core::mono_now() < give_up && (m_node.subscription_count() < ENGINE_SUBSCRIPTIONS ||
                                          m_activity_requests.load() < polls + 2)) {
        if (!pause(0.02)) return;
    }
}

void SandboxMarket::stale_fill(const SandboxMarketInfo& m, int outcome, int cents, double usdc) {
    const auto& token = m.tokens[static_cast<std::size_t>(outcome)].first;
    const std::string exchange(
        monitor::CURRENT_EXCHANGES[m.position_v2 ? 2 : (m.neg_risk ? 1 : 0)]);
    const long long shares_h = std::max(1LL, std::llround(usdc * 10000.0 / cents));
    const std::string share_units = std::to_string(shares_h * 10000);
    const std::string usdc_units = std::to_string(shares_h * 100 * cents);
    // A block of its own, dated STALE_AGE_S ago, made while nobody listens.
    m_node.mine_block_at(static_cast<std::int64_t>(core::wall_now() - STALE_AGE_S));
    const std::vector<std::string> words = {
        abi_word("0"), abi_word(token), abi_word(usdc_units), abi_word(share_units),
        abi_word("0"), abi_word("0"),   abi_word("0")};
    const std::vector<std::string> topics = {std::string(monitor::ORDER_FILLED_V2_TOPIC),
                                             random_hash(), address_topic(m_id.trader),
                                             address_topic(exchange)};
    (void)m_node.push_logs({FakeNode::make_log(exchange, topics, words, random_hash(), 0)});
    // The trades after it are made now: a block of the present, whatever the node's timer.
    m_node.mine_block();
}

void SandboxMarket::drift_step() {
    if (m_drift_steps < 0 || m_drift_token.empty()) return;
    ++m_drift_steps;
    const double share = std::min(1.0, static_cast<double>(m_drift_steps) / DRIFT_TICKS);
    double mid =
        std::round((m_drift_from + (AUTO_SELL_LEVEL - m_drift_from) * share) * 100.0) / 100.0;
    if (m_drift_steps >= DRIFT_TICKS) {
        mid = AUTO_SELL_LEVEL;
        m_drift_steps = -1;  // stays at the level
    }
    m_clob.set_midpoint(m_drift_token, mid);
}

void SandboxMarket::play_scene(int scene, int cycle) {
    const SandboxMarketInfo& fed = m_markets[0];
    const SandboxMarketInfo& game = m_markets[1];
    const SandboxMarketInfo& cup = m_markets[2];  // neg-risk
    const SandboxMarketInfo& btc = m_markets[3];  // Protocol V2 position
    // How the book treats the copy of this scene's trade (a copy not made leaves nothing).
    m_clob.clear_scripted_behaviours();
    const double period = 1.0 / m_config.fills_per_second;
    switch (scene) {
        case 1:  // rests on the book, then fills as a maker before the trader sells
            m_clob.script_order_behaviour(OrderBehaviour::rests(3 * period), game.tokens[0].first);
            break;
        case 3:
            m_clob.script_order_behaviour(OrderBehaviour::rests(3 * period), btc.tokens[0].first);
            break;
        case 7:  // fills in part and rests with the rest (past any time limit)
            m_clob.script_order_behaviour(OrderBehaviour::partly(PARTIAL_FILL),
                                          cycle_market(ROLE_WINS, cycle).tokens[0].first);
            break;
        case 8:  // matched, then the trade fails on chain
            m_clob.script_order_behaviour(OrderBehaviour::fails_on_chain(),
                                          cycle_market(ROLE_LOSES, cycle).tokens[1].first);
            break;
        case 12:  // nobody takes the copy's sale at the trader's price: offered again at the bid
            m_clob.script_order_behaviour(OrderBehaviour::rests(), game.tokens[0].first);
            break;
        default:
            break;
    }
    switch (scene) {
        case 0:
            (void)buy(fed, 0, cents_between(35, 65), usdc_between(600, 2500));
            break;
        case 1:
            (void)buy(game, 0, cents_between(40, 60), usdc_between(600, 2500));
            break;
        case 2:
            (void)buy(cup, 0, cents_between(10, 30), usdc_between(600, 2000));
            break;
        case 3:
            (void)buy(btc, 0, cents_between(25, 60), usdc_between(600, 2500));
            break;
        case 4: {
            // Bought high; its price then climbs to 0.99, where the copy sells by itself.
            const SandboxMarketInfo& m = cycle_market(ROLE_AUTO_SELL, cycle);
            const auto ev = buy(m, 0, cents_between(80, 88), usdc_between(900, 2000));
            m_drift_token = ev.token_id;
            m_drift_from = ev.price;
            m_drift_steps = 0;
            break;
        }
        case 5:  // below the minimum original bet
            (void)buy(fed, 0, cents_between(35, 65), usdc_between(20, 95));
            break;
        case 6:  // outside the price band
            (void)buy(game, 1, cents_between(98, 99), usdc_between(600, 1500));
            break;
        case 7:
            (void)buy(cycle_market(ROLE_WINS, cycle), 0, cents_between(55, 75),
                      usdc_between(600, 2000));
            break;
        case 8:
            (void)buy(cycle_market(ROLE_LOSES, cycle), 1, cents_between(30, 50),
                      usdc_between(600, 2000));
            break;
        case 9:  // a copy of about 1-2 USDC: fewer shares than the book's minimum of 5
            (void)buy(fed, 1, cents_between(50, 70), usdc_between(110, 190));
            break;
        case 10:
            sell_part(fed, 0, cents_between(40, 70), 0.5);
            break;
        case 11:  // one transaction, two fills
            (void)buy(game, 0, cents_between(40, 60), usdc_between(800, 2500), 2);
            break;
        case 12:
            sell_part(game, 0, cents_between(45, 65), 1.0);
            break;
        case 13:
            redeem(cycle_market(ROLE_WINS, cycle), 0, true);
            break;
        case 14:
            redeem(cycle_market(ROLE_LOSES, cycle), 1, false);
            break;
        case 15:
            sell_part(cup, 0, cents_between(12, 35), 0.6);
            break;
        case 16:
            sell_part(btc, 0, cents_between(30, 65), 1.0);
            break;
        case 17:
            if (m_config.chain_outages && cycle % 5 == 0)
                outage(fed, 0, cents_between(35, 65), usdc_between(600, 2500));
            else
                (void)buy(fed, 0, cents_between(35, 65), usdc_between(600, 2500));
            break;
        case 18:
            sell_part(fed, 1, cents_between(45, 75), 1.0);
            break;
        case 19:
            sell_part(fed, 0, cents_between(40, 70), 1.0);
            break;
        default:
            break;
    }
}

void SandboxMarket::run_script() {
    if (m_config.wait_for_engine) {
        const double give_up = core::mono_now() + ENGINE_WAIT_S;
        while (m_node.subscription_count() < ENGINE_SUBSCRIPTIONS && core::mono_now() < give_up)
            if (!pause(0.05)) return;
    }
    if (!pause(m_config.lead_in_s)) return;

    const double period = 1.0 / m_config.fills_per_second;
    const double start = core::mono_now();
    double next = start;
    int played = 0;
    for (int cycle = 0; !m_done.load(); ++cycle) {
        for (int scene = 0; scene < SCENES; ++scene) {
            const bool enough = m_config.scene_limit > 0 && played >= m_config.scene_limit;
            if (enough ||
                (m_config.duration_s > 0 && core::mono_now() - start >= m_config.duration_s)) {
                m_done.store(true);
                break;
            }
            try {
                drift_step();
                play_scene(scene, cycle);
            } catch (...) {
                // A scene that failed is skipped; the script goes on.
            }
            ++played;
            // Keep the pace; after a long scene (an outage) start counting afresh.
            next = std::max(next + period, core::mono_now());
            if (!pause(next - core::mono_now())) return;
        }
    }
    // The activity feed still lists what the script played, after its lag.
    while (pause(0.1)) {
    }
}

ScriptedEvent SandboxMarket::trade(std::size_t market, int outcome, bool buy_side, int cents,
                                   double usdc, int logs) {
    flush_activity();
    const SandboxMarketInfo& m = m_markets.at(market);
    const auto shares_h = static_cast<long long>(std::llround(usdc * 10000.0 / cents));
    return fill(m, outcome, buy_side, cents, shares_h, logs, true);
}

}  // namespace echolyte::sim
