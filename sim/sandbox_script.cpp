// The first scripted trader of the simulated market: one cycle of scenes, played at the
// configured pace (with the other traders' scenes between them), with sizes and prices drawn
// from the seed.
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

/// The trader who plays the cycle of scenes.
constexpr std::size_t FIRST = 0;

// Roles of the markets that a cycle opens and resolves (the last, ROLE_SHARED, the other
// traders').
constexpr int ROLE_AUTO_SELL = 0;
constexpr int ROLE_WINS = 1;
constexpr int ROLE_LOSES = 2;

const char* const ROLE_TITLES[4][4] = {
    {"Will the Artemis III crew launch before October?",
     "Will Spain top the Eurovision public vote?",
     "Will the new iPhone be announced before September 15?",
     "Will the summer box office pass $4 billion?"},
    {"Will it snow in Paris on Christmas Day?", "Will the Warriors make the playoffs?",
     "Will the ECB hold rates in April?", "Will a rookie win the Tour de France stage 9?"},
    {"Will the S&P 500 close the week above 6,500?", "Will Arsenal win the Premier League?",
     "Will gold close above $3,500 this month?", "Will Sunday break the heat record in Rome?"},
    {"Will the Louvre reopen its Egyptian wing before May?",
     "Will Norway win the most gold medals at the Winter Games?",
     "Will the Atlantic hurricane season name 25 storms?",
     "Will the Mars sample return mission be approved this year?"},
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int SandboxMarket::cents_between(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(*m_draw);
}

double SandboxMarket::usdc_between(double lo, double hi) {
    return std::round(std::uniform_real_distribution<double>(lo, hi)(*m_draw) * 100.0) / 100.0;
}

std::string SandboxMarket::random_hash() {
    std::array<std::uint8_t, 32> b{};
    for (std::size_t i = 0; i < b.size(); i += 8) {
        const std::uint64_t v = (*m_draw)();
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

std::map<std::string, long long>& SandboxMarket::held(std::size_t trader) {
    return m_held_h.at(trader);
}

ScriptedEvent SandboxMarket::fill_event(std::size_t trader, const SandboxMarketInfo& m, int outcome,
                                        bool buy, int cents, long long shares_h) const {
    const auto& [token, outcome_name] = m.tokens[static_cast<std::size_t>(outcome)];
    ScriptedEvent ev;
    ev.kind = ScriptedEvent::Kind::fill;
    ev.trader = m_id.traders.at(trader).wallet;
    ev.token_id = token;
    ev.title = m.title;
    ev.outcome = outcome_name;
    ev.side = buy ? "BUY" : "SELL";
    ev.price = cents / 100.0;
    ev.shares = static_cast<double>(shares_h) / 100.0;
    // Whole hundredths of a share at whole cents: every amount is an exact number of units.
    ev.usdc = static_cast<double>(shares_h * cents) / 10000.0;
    ev.logs = 1;
    ev.neg_risk = m.neg_risk;
    ev.position_v2 = m.position_v2;
    ev.wall_time = core::wall_now();
    return ev;
}

json SandboxMarket::fill_log(const std::string& exchange, const std::string& token, bool buy,
                             long long shares_h, int cents, const std::string& maker,
                             const std::string& taker_topic, const std::string& tx_hash,
                             int index) {
    const std::string share_units = std::to_string(shares_h * 10000);
    const std::string usdc_units = std::to_string(shares_h * 100 * cents);
    const std::vector<std::string> words = {abi_word(buy ? "0" : "1"),
                                            abi_word(token),
                                            abi_word(buy ? usdc_units : share_units),
                                            abi_word(buy ? share_units : usdc_units),
                                            abi_word("0"),
                                            abi_word("0"),
                                            abi_word("0")};
    const std::vector<std::string> topics = {std::string(monitor::ORDER_FILLED_V2_TOPIC),
                                             random_hash(), address_topic(maker), taker_topic};
    return FakeNode::make_log(exchange, topics, words, tx_hash, index);
}

void SandboxMarket::publish_fill(std::size_t trader, const ScriptedEvent& ev,
                                 const SandboxMarketInfo& m, int outcome) {
    publish_activity(json{{"proxy_wallet", lower(ev.trader)},
                          {"timestamp", static_cast<long long>(ev.wall_time)},
                          {"condition_id", m.condition_id},
                          {"type", "TRADE"},
                          {"size", ev.shares},
                          {"usdc_size", ev.usdc},
                          {"transaction_hash", ev.tx_hash},
                          {"price", ev.price},
                          {"token_id", ev.token_id},
                          {"side", ev.side},
                          {"outcome_index", outcome},
                          {"title", m.title},
                          {"outcome", ev.outcome},
                          {"name", m_id.traders.at(trader).label}},
                     m_config.activity_lag_s);
}

void SandboxMarket::note_trade(std::size_t trader, const ScriptedEvent& ev) {
    const auto shares_h = std::llround(ev.shares * 100.0);
    long long& shares = held(trader)[ev.token_id];
    shares = ev.side == "BUY" ? shares + shares_h : std::max(0LL, shares - shares_h);
    // The last trade sets the token's price, except while it drifts toward the auto-sell.
    if (ev.token_id != m_drift_token) m_clob.set_midpoint(ev.token_id, ev.price);
}

ScriptedEvent SandboxMarket::fill(std::size_t trader, const SandboxMarketInfo& m, int outcome,
                                  bool buy, int cents, long long shares_h, int logs, bool chain) {
    const std::string exchange(
        monitor::CURRENT_EXCHANGES[m.position_v2 ? 2 : (m.neg_risk ? 1 : 0)]);
    logs = std::max(1, logs);
    shares_h = std::max(1LL, shares_h);

    std::string tx_hash = random_hash();
    ScriptedEvent ev = fill_event(trader, m, outcome, buy, cents, shares_h);
    ev.tx_hash = std::move(tx_hash);
    ev.logs = logs;

    long long left = shares_h;
    std::vector<json> tx_logs;
    for (int i = 0; i < logs; ++i) {
        const long long part = i + 1 == logs ? left : std::max(1LL, shares_h * 3 / (5LL * logs));
        left -= part;
        tx_logs.push_back(fill_log(exchange, ev.token_id, buy, part, cents, ev.trader,
                                   address_topic(exchange), ev.tx_hash, i));
    }
    ev.on_chain = chain && m_node.push_logs(tx_logs) > 0;
    publish_fill(trader, ev, m, outcome);
    note_trade(trader, ev);
    record(ev);
    return ev;
}

ScriptedEvent SandboxMarket::buy(std::size_t trader, const SandboxMarketInfo& m, int outcome,
                                 int cents, double usdc, int logs, bool chain) {
    const auto shares_h = static_cast<long long>(std::llround(usdc * 10000.0 / cents));
    return fill(trader, m, outcome, true, cents, shares_h, logs, chain);
}

void SandboxMarket::sell_part(std::size_t trader, const SandboxMarketInfo& m, int outcome,
                              int cents, double part) {
    const long long shares = held(trader)[m.tokens[static_cast<std::size_t>(outcome)].first];
    if (shares <= 0) return;
    const long long n = std::clamp(std::llround(static_cast<double>(shares) * part), 1LL, shares);
    (void)fill(trader, m, outcome, false, cents, n, 1, true);
}

void SandboxMarket::redeem(std::size_t trader, const SandboxMarketInfo& m, int outcome, bool won) {
    const auto& [token, outcome_name] = m.tokens[static_cast<std::size_t>(outcome)];
    auto& shares_of = held(trader);
    ScriptedEvent ev;
    ev.kind = ScriptedEvent::Kind::redeem;
    ev.trader = m_id.traders.at(trader).wallet;
    ev.tx_hash = random_hash();
    ev.token_id = token;
    ev.title = m.title;
    ev.outcome = outcome_name;
    ev.shares = static_cast<double>(shares_of[token]) / 100.0;
    ev.usdc = won ? ev.shares : 0.0;
    ev.price = won ? 1.0 : 0.0;
    ev.wall_time = core::wall_now();
    // Settlements reach the program through the activity feed only, as the data API lists
    // them: one row per outcome of the market in the one transaction, each with the shares of
    // that outcome redeemed and its payout (0 on the losing side).
    const int winner = won ? outcome : 1 - outcome;
    for (std::size_t i = 0; i < m.tokens.size(); ++i) {
        const double shares = static_cast<double>(shares_of[m.tokens[i].first]) / 100.0;
        const bool pays = static_cast<int>(i) == winner;
        publish_activity(json{{"proxy_wallet", lower(ev.trader)},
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
                              {"name", m_id.traders.at(trader).label}},
                         m_config.activity_lag_s);
    }
    for (const auto& t : m.tokens) shares_of.erase(t.first);
    // The market has resolved for everyone: the account's shares are settled with the first
    // redeem (a later one finds nothing left to settle).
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
    (void)buy(FIRST, m, outcome, cents, usdc, 1, false);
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
            (void)buy(FIRST, fed, 0, cents_between(35, 65), usdc_between(600, 2500));
            break;
        case 1:
            (void)buy(FIRST, game, 0, cents_between(40, 60), usdc_between(600, 2500));
            break;
        case 2:
            (void)buy(FIRST, cup, 0, cents_between(10, 30), usdc_between(600, 2000));
            break;
        case 3:
            (void)buy(FIRST, btc, 0, cents_between(25, 60), usdc_between(600, 2500));
            break;
        case 4: {
            // Bought high; its price then climbs to 0.99, where the copy sells by itself.
            const SandboxMarketInfo& m = cycle_market(ROLE_AUTO_SELL, cycle);
            const auto ev = buy(FIRST, m, 0, cents_between(80, 88), usdc_between(900, 2000));
            m_drift_token = ev.token_id;
            m_drift_from = ev.price;
            m_drift_steps = 0;
            break;
        }
        case 5:  // below the minimum original bet
            (void)buy(FIRST, fed, 0, cents_between(35, 65), usdc_between(20, 95));
            break;
        case 6:  // outside the price band
            (void)buy(FIRST, game, 1, cents_between(98, 99), usdc_between(600, 1500));
            break;
        case 7:
            (void)buy(FIRST, cycle_market(ROLE_WINS, cycle), 0, cents_between(55, 75),
                      usdc_between(600, 2000));
            break;
        case 8:
            (void)buy(FIRST, cycle_market(ROLE_LOSES, cycle), 1, cents_between(30, 50),
                      usdc_between(600, 2000));
            break;
        case 9:  // a copy of about 1-2 USDC: fewer shares than the book's minimum of 5
            (void)buy(FIRST, fed, 1, cents_between(50, 70), usdc_between(110, 190));
            break;
        case 10:
            sell_part(FIRST, fed, 0, cents_between(40, 70), 0.5);
            break;
        case 11:  // one transaction, two fills
            (void)buy(FIRST, game, 0, cents_between(40, 60), usdc_between(800, 2500), 2);
            break;
        case 12:
            sell_part(FIRST, game, 0, cents_between(45, 65), 1.0);
            break;
        case 13:
            redeem(FIRST, cycle_market(ROLE_WINS, cycle), 0, true);
            break;
        case 14:
            redeem(FIRST, cycle_market(ROLE_LOSES, cycle), 1, false);
            break;
        case 15:
            sell_part(FIRST, cup, 0, cents_between(12, 35), 0.6);
            break;
        case 16:
            sell_part(FIRST, btc, 0, cents_between(30, 65), 1.0);
            break;
        case 17:
            if (m_config.chain_outages && cycle % 5 == 0)
                outage(fed, 0, cents_between(35, 65), usdc_between(600, 2500));
            else
                (void)buy(FIRST, fed, 0, cents_between(35, 65), usdc_between(600, 2500));
            break;
        case 18:
            sell_part(FIRST, fed, 1, cents_between(45, 75), 1.0);
            break;
        case 19:
            sell_part(FIRST, fed, 0, cents_between(40, 70), 1.0);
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
    const std::vector<Scene> scenes = cycle_scenes();
    for (int cycle = 0; !m_done.load(); ++cycle) {
        for (const Scene& scene : scenes) {
            const bool enough = m_config.scene_limit > 0 && played >= m_config.scene_limit;
            if (enough ||
                (m_config.duration_s > 0 && core::mono_now() - start >= m_config.duration_s)) {
                m_done.store(true);
                break;
            }
            try {
                if (scene.crowd) {
                    play_crowd_scene(scene, cycle);
                } else {
                    drift_step();
                    play_scene(scene.index, cycle);
                }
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
                                   double usdc, int logs, std::size_t trader) {
    flush_activity();
    const SandboxMarketInfo& m = m_markets.at(market);
    const auto shares_h = static_cast<long long>(std::llround(usdc * 10000.0 / cents));
    return fill(trader, m, outcome, buy_side, cents, shares_h, logs, true);
}

}  // namespace echolyte::sim
