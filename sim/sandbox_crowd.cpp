// The other scripted traders of the simulated market (with more than one): their markets and
// histories, and their scenes between the first trader's.
#include <algorithm>
#include <cmath>

#include "monitor/contracts.hpp"
#include "sim/sandbox_market.hpp"

namespace echolyte::sim {

namespace {

using nlohmann::json;

// The others' scenes. Each trader buys on a market of its own after the first trader's scene
// 0 and sells half of it after scene 12; the pair (crowd_pair) buys the same token of a market
// of the cycle, the first of them sells half of it, the market resolves and both redeem; and
// the pair meets in one match (each buys an outcome of the same market from the other), whose
// shares both sell later.
enum CrowdScene {
    OWN_BUY,
    OWN_SELL,
    SHARED_BUY_FIRST,
    SHARED_BUY_SECOND,
    SHARED_SELL,
    REDEEM_FIRST,
    REDEEM_SECOND,
    MEETING,
    MEETING_EXIT_FIRST,
    MEETING_EXIT_SECOND,
};

/// The market the pair meets on (an index of the others' markets); the others are the traders'
/// own.
constexpr std::size_t MEETING_MARKET = 2;
constexpr std::size_t OWN_MARKETS = 2;

/// Draws from another generator while in scope.
class DrawFrom {
  public:
    DrawFrom(std::mt19937_64*& slot, std::mt19937_64* rng) : m_slot(slot), m_was(slot) {
        m_slot = rng;
    }
    ~DrawFrom() { m_slot = m_was; }
    DrawFrom(const DrawFrom&) = delete;
    DrawFrom& operator=(const DrawFrom&) = delete;

  private:
    std::mt19937_64*& m_slot;
    std::mt19937_64* m_was;
};

}  // namespace

void SandboxMarket::start_crowd() {
    DrawFrom crowd(m_draw, &m_crowd_rng);
    const std::uint64_t seed = m_config.seed;
    m_crowd_markets = {
        sandbox_market_info(seed, "Will the Yankees win the 2026 World Series?", {"Yes", "No"}),
        sandbox_market_info(seed, "Will Tesla deliver more than 2 million cars this year?",
                            {"Yes", "No"}),
        sandbox_market_info(seed, "Wimbledon men's final: who lifts the trophy?",
                            {"Sinner", "Alcaraz"}),
    };
    const double first_mids[] = {0.22, 0.41, 0.52};
    for (std::size_t i = 0; i < m_crowd_markets.size(); ++i)
        list_market(m_crowd_markets[i], first_mids[i]);
    std::vector<SandboxMarketInfo> known = m_markets;
    known.insert(known.end(), m_crowd_markets.begin(), m_crowd_markets.end());
    for (std::size_t t = 1; t < m_id.traders.size(); ++t) seed_history(t, known);
}

std::pair<std::size_t, std::size_t> SandboxMarket::crowd_pair() const {
    return {1, m_id.traders.size() > 2 ? 2 : 0};
}

std::vector<SandboxMarket::Scene> SandboxMarket::cycle_scenes() const {
    std::vector<Scene> out;
    const std::size_t traders = m_id.traders.size();
    auto each = [&](int index) {
        for (std::size_t t = 1; t < traders; ++t) out.push_back({true, index, t});
    };
    auto pair = [&](std::initializer_list<int> indices) {
        if (traders < 2) return;
        for (const int index : indices) out.push_back({true, index, 0});
    };
    for (int scene = 0; scene < CYCLE_SCENES; ++scene) {
        out.push_back({false, scene, 0});
        switch (scene) {
            case 0:
                each(OWN_BUY);
                break;
            case 2:
                pair({SHARED_BUY_FIRST});
                break;
            case 4:
                pair({SHARED_BUY_SECOND});
                break;
            case 6:
                pair({MEETING});
                break;
            case 10:
                pair({SHARED_SELL});
                break;
            case 12:
                each(OWN_SELL);
                break;
            case 15:
                pair({REDEEM_FIRST, REDEEM_SECOND});
                break;
            case 18:
                pair({MEETING_EXIT_FIRST, MEETING_EXIT_SECOND});
                break;
            default:
                break;
        }
    }
    return out;
}

void SandboxMarket::play_crowd_scene(const Scene& scene, int cycle) {
    DrawFrom crowd(m_draw, &m_crowd_rng);
    // The copies of the others' trades fill at once.
    m_clob.clear_scripted_behaviours();
    const auto [first, second] = crowd_pair();
    const std::size_t own = scene.trader == 0 ? 0 : scene.trader - 1;
    const SandboxMarketInfo& own_market = m_crowd_markets[own % OWN_MARKETS];
    const int own_outcome = static_cast<int>((own / OWN_MARKETS) % 2);
    const SandboxMarketInfo& meeting = m_crowd_markets[MEETING_MARKET];
    switch (scene.index) {
        case OWN_BUY:
            (void)buy(scene.trader, own_market, own_outcome, cents_between(30, 70),
                      usdc_between(600, 2500));
            break;
        case OWN_SELL:
            sell_part(scene.trader, own_market, own_outcome, cents_between(30, 70), 0.5);
            break;
        case SHARED_BUY_FIRST:
            (void)buy(first, cycle_market(ROLE_SHARED, cycle), 0, cents_between(45, 60),
                      usdc_between(800, 2500));
            break;
        case SHARED_BUY_SECOND:
            (void)buy(second, cycle_market(ROLE_SHARED, cycle), 0, cents_between(45, 60),
                      usdc_between(800, 2500));
            break;
        case SHARED_SELL:  // the second keeps its shares
            sell_part(first, cycle_market(ROLE_SHARED, cycle), 0, cents_between(60, 75), 0.5);
            break;
        case REDEEM_FIRST:
            redeem(first, cycle_market(ROLE_SHARED, cycle), 0, true);
            break;
        case REDEEM_SECOND:
            redeem(second, cycle_market(ROLE_SHARED, cycle), 0, true);
            break;
        case MEETING: {
            const int cents = cents_between(40, 60);
            const auto shares_h =
                static_cast<long long>(std::llround(usdc_between(600, 2000) * 10000.0 / cents));
            match(meeting, Leg{first, 0, true, cents}, Leg{second, 1, true, 100 - cents}, shares_h);
            break;
        }
        case MEETING_EXIT_FIRST:
            sell_part(first, meeting, 0, cents_between(40, 65), 1.0);
            break;
        case MEETING_EXIT_SECOND:
            sell_part(second, meeting, 1, cents_between(35, 60), 1.0);
            break;
        default:
            break;
    }
}

void SandboxMarket::match(const SandboxMarketInfo& m, const Leg& maker, const Leg& taker,
                          long long shares_h) {
    const std::string exchange(
        monitor::CURRENT_EXCHANGES[m.position_v2 ? 2 : (m.neg_risk ? 1 : 0)]);
    shares_h = std::max(1LL, shares_h);
    const std::string tx_hash = random_hash();
    ScriptedEvent a = fill_event(maker.trader, m, maker.outcome, maker.buy, maker.cents, shares_h);
    ScriptedEvent b = fill_event(taker.trader, m, taker.outcome, taker.buy, taker.cents, shares_h);
    a.tx_hash = b.tx_hash = tx_hash;
    // As the exchange emits a match: the maker order's fill names the taker, the taker order's
    // summary the exchange; each log's maker is its order's owner.
    const std::vector<json> logs = {
        fill_log(exchange, a.token_id, maker.buy, shares_h, maker.cents, a.trader,
                 address_topic(b.trader), tx_hash, 0),
        fill_log(exchange, b.token_id, taker.buy, shares_h, taker.cents, b.trader,
                 address_topic(exchange), tx_hash, 1),
    };
    const std::vector<int> heard = m_node.push_logs_each(logs);
    a.on_chain = heard[0] > 0;
    b.on_chain = heard[1] > 0;
    publish_fill(maker.trader, a, m, maker.outcome);
    publish_fill(taker.trader, b, m, taker.outcome);
    note_trade(maker.trader, a);
    note_trade(taker.trader, b);
    record(a);
    record(b);
}

}  // namespace echolyte::sim
