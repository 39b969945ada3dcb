// The simulated market's servers, identities, markets, activity feed and account.
#include "sim/sandbox_market.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/clock.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/traders.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_position_rows.hpp"
#include "trading/keccak.hpp"
#include "trading/signer.hpp"

namespace echolyte::sim {

namespace {

using nlohmann::json;

/// Newest activity items the data API lists for each user (the program asks for at most 100).
constexpr std::size_t ACTIVITY_KEPT = 150;

/// Mixed into the seed for the other traders' draws ("crowd"), which then never repeat the
/// first trader's.
constexpr std::uint64_t CROWD_SEED_SALT = 0x63726f7764ULL;

/// The traders' labels (their profile names in the activity) and copy parameters, the first
/// trader's being the program's defaults.
const char* const TRADER_LABELS[MAX_SANDBOX_TRADERS] = {
    core::TARGET_NAME, "Orsa",  "Belen", "Corvo", "Dalia", "Emrik", "Fenna",
    "Gorvan",          "Hesta", "Ilvo",  "Jorun", "Kesta", "Lumo",  "Marren",
    "Nilda",           "Oskan", "Perla", "Quill", "Rosko", "Sanne"};
// Read at the same index as TRADER_LABELS and TRADER_MIN_ORIG_BETS, so the three tables must stay
// in step. A table with too few entries still compiles: the missing labels become null pointers
// and the missing numbers 0.
const double TRADER_RATIOS[MAX_SANDBOX_TRADERS] = {core::DEFAULT_BET_RATIO,
                                                   0.02,
                                                   0.005,
                                                   0.015,
                                                   0.0075,
                                                   0.025,
                                                   0.004,
                                                   0.012,
                                                   0.003,
                                                   0.018,
                                                   0.006,
                                                   0.022,
                                                   0.008,
                                                   0.014,
                                                   0.0035,
                                                   0.016,
                                                   0.009,
                                                   0.011,
                                                   0.0045,
                                                   0.013};
const double TRADER_MIN_ORIG_BETS[MAX_SANDBOX_TRADERS] = {core::DEFAULT_MIN_ORIG_BET,
                                                          150,
                                                          50,
                                                          100,
                                                          120,
                                                          80,
                                                          100,
                                                          150,
                                                          50,
                                                          100,
                                                          120,
                                                          80,
                                                          100,
                                                          150,
                                                          50,
                                                          100,
                                                          120,
                                                          80,
                                                          100,
                                                          150};

// Wallets are compared as plain text here, so both sides go through this first. The cast to
// unsigned char is needed because std::tolower is undefined for negative char values.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

/// 32 bytes from the system's random source.
std::array<std::uint8_t, 32> random_bytes() {
    // These bytes do not depend on the configured seed: the signer, the funder and the node key
    // differ on each run, while markets and trader wallets repeat with the seed.
    std::random_device rd;
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < out.size(); i += 4) {
        const std::uint32_t v = rd();
        for (std::size_t j = 0; j < 4; ++j) out[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    return out;
}

// Takes the leading bytes of the span, which must hold at least as many as an Address has; copy_n
// does not check. A caller that wants the tail of a hash passes a subspan.
std::string address_from(std::span<const std::uint8_t> bytes) {
    trading::Address a{};
    std::copy_n(bytes.begin(), a.size(), a.begin());
    return trading::checksum_address(a);
}

/// A fresh secp256k1 key with its address.
std::pair<std::string, std::string> throwaway_key() {
    for (;;) {
        auto bytes = random_bytes();
        std::string hex = trading::to_hex(bytes);
        trading::wipe(bytes.data(), bytes.size());
        auto signer = trading::Signer::from_hex(hex);
        if (signer) return {hex, (*signer)->address()};
        trading::wipe(hex);  // not a valid key (vanishingly rare): draw again
    }
}

// Each run of characters other than letters and digits becomes one dash, with none at either end:
// "Lakers vs. Celtics: who wins Friday's game?" gives "lakers-vs-celtics-who-wins-friday-s-game".
std::string slug_of(const std::string& title) {
    std::string out;
    for (char c : title) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u))
            out += static_cast<char>(std::tolower(u));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

// Rounds to two decimals, halves away from zero. It also clears floating-point residue, so that
// 1.0 - 0.18 is listed as 0.82.
double round2(double x) {
    return std::round(x * 100.0) / 100.0;
}

}  // namespace

// The label's hash, read as one big-endian number and written in decimal. The same label gives the
// same id on every run, so ids can be derived again instead of stored.
std::string sandbox_token_id(const std::string& label, bool position_v2) {
    using boost::multiprecision::cpp_int;
    const trading::Bytes32 h = trading::keccak256("echolyte-sandbox-token:" + label);
    cpp_int v;
    boost::multiprecision::import_bits(v, h.begin(), h.end());
    if (position_v2) {
        // A position id of Protocol V2: bits 40..103 are zero, and the leading byte names the
        // family that issued it (1: a binary market; 3 would be a Combo, which the book never
        // lists).
        const cpp_int low = v & ((cpp_int(1) << 40) - 1);
        // Shifting down and up by 104 clears the low 104 bits, and the mask clears the leading
        // byte. What stays of the hash is bits 104..247 here and bits 0..39 in low; the next line
        // sets the leading byte to 1.
        const cpp_int high = ((v >> 104) << 104) & ((cpp_int(1) << 248) - 1);
        v = (cpp_int(1) << 248) | high | low;
    }
    return v.str();
}

SandboxMarketInfo sandbox_market_info(std::uint64_t seed, const std::string& title,
                                      const std::pair<std::string, std::string>& outcomes,
                                      bool neg_risk, bool position_v2, const std::string& tick) {
    // The seed and the title are a market's whole identity: two markets of the same title in one
    // sandbox would share their condition and token ids. The outcome's name is added for each
    // token, so the two names of a market must differ as well.
    const std::string label = std::to_string(seed) + ":" + title;
    SandboxMarketInfo m;
    m.title = title;
    m.condition_id = trading::to_hex(trading::keccak256("condition:" + label));
    m.tokens = {{sandbox_token_id(label + ":" + outcomes.first, position_v2), outcomes.first},
                {sandbox_token_id(label + ":" + outcomes.second, position_v2), outcomes.second}};
    m.neg_risk = neg_risk;
    m.position_v2 = position_v2;
    m.tick = tick;
    return m;
}

// Builds the identities only; nothing listens until start(). The other traders draw from a
// generator of their own, so adding them does not shift the first trader's sequence for a given
// seed.
SandboxMarket::SandboxMarket(SandboxConfig config)
    : m_config(config), m_rng(config.seed), m_crowd_rng(config.seed ^ CROWD_SEED_SALT) {
    auto [key, signer] = throwaway_key();
    m_id.private_key = std::move(key);
    m_id.signer = std::move(signer);
    m_id.funder = address_from(random_bytes());
    // Clamped before the loop, which uses the count to index the trader tables and needs at least
    // one trader for front() below.
    m_config.traders = std::clamp(m_config.traders, 1, MAX_SANDBOX_TRADERS);
    const std::string seed = std::to_string(config.seed);
    for (int i = 0; i < m_config.traders; ++i) {
        // The first trader's wallet is the one a sandbox of one trader has always had.
        const auto wallet = trading::keccak256("echolyte-sandbox-trader:" + seed +
                                               (i == 0 ? "" : ":" + std::to_string(i + 1)));
        const auto n = static_cast<std::size_t>(i);
        // An address is the last 20 bytes of the 32-byte hash, hence the subspan from 12. With
        // seed 7 the first wallet hashes a text ending in ":7", the second one ending in ":7:2".
        m_id.traders.push_back({address_from(std::span(wallet).subspan(12)), TRADER_LABELS[n],
                                TRADER_RATIOS[n], TRADER_MIN_ORIG_BETS[n]});
    }
    m_id.trader = m_id.traders.front().wallet;
    m_held_h.resize(m_id.traders.size());
    m_id.node_key = "sandbox-" + trading::to_hex(random_bytes(), false).substr(0, 24);
    // Written as a negated comparison so that NaN is replaced too, along with zero and negative
    // rates; start() divides by this value.
    if (!(m_config.fills_per_second > 0)) m_config.fills_per_second = 1.0;
}

// The script thread is joined and the servers are down before the key is wiped, so none of them
// can still be reading the identity.
SandboxMarket::~SandboxMarket() {
    stop();
    trading::wipe(m_id.private_key);
}

// Brings the market up in a fixed order: routes, servers, account, markets, histories. Routes go
// in before the data server runs, and markets are listed before the histories that name them. The
// script itself waits for start_script(). A second call while started does nothing and returns
// true.
bool SandboxMarket::start() {
    if (m_started) return true;
    // The data API. Positions follow the orders the book accepted, at the moment they are
    // asked for.
    m_data.server().Get("/v2/activity", [this](const httplib::Request& req,
                                               httplib::Response& res) {
        std::optional<ActivityFault> fault;
        {
            // The fault is copied and the lock released before answering, because activity_body()
            // takes the same mutex.
            std::lock_guard lock(m_activity_mutex);
            fault = m_activity_fault;
        }
        if (fault) {
            res.status = fault->status;
            res.set_content(fault->body, fault->content_type);
        } else {
            // A request without a user passes an empty string, for which activity_body() lists
            // every trader's rows.
            serve_data_list(
                req, res,
                activity_body(req.has_param("user") ? req.get_param_value("user") : std::string()),
                DataList::activity);
        }
        // Counted after either branch, so requests answered with a fault are included.
        ++m_activity_requests;
    });
    m_data.server().Get("/v2/positions",
                        [this](const httplib::Request& req, httplib::Response& res) {
                            // Fills are applied first because positions_body() only reads the
                            // holdings. Each of the two takes the account lock for itself, so it
                            // must not be held here.
                            sync_account();
                            serve_data_list(req, res, positions_body(), DataList::positions);
                        });
    m_tokens.add_route(m_data.server());
    add_retired_v1_routes(m_data.server());
    // One request per connection: an idle keep-alive connection would hold stop().
    m_data.server().set_keep_alive_max_count(1);
    // The chain ends at the first server that fails, yet all four are stopped, so stop() has to
    // accept a server that was never started.
    if (!m_node.start() || !m_data.start() || !m_clob.start() || !m_gamma.start()) {
        m_node.stop();
        m_data.stop();
        m_clob.stop();
        m_gamma.stop();
        return false;
    }
    // The order book's user channel beside it (a Qt server, like the node's).
    if (!m_clob.start_user_channel()) {
        m_node.stop();
        m_data.stop();
        m_clob.stop();
        m_gamma.stop();
        return false;
    }
    // Set as soon as all servers run, because stop() shuts them down only when this is true.
    m_started = true;
    // A trade's later statuses follow at the script's pace.
    const double period = 1.0 / m_config.fills_per_second;
    // The delays scale with the script: at 2 fills a second the period is 0.5 s, and the four
    // values are 0.5, 1.5, 0.5 and 1.5 s.
    m_clob.set_trade_timing({period, 3 * period, period, 3 * period});
    // The balance is kept in millionths of a USDC, so 250.5 becomes 250500000. A negative setting
    // is raised to 0 first, as converting it to unsigned would give a huge balance.
    m_clob.set_balance(m_id.signer, static_cast<std::uint64_t>(std::llround(
                                        std::max(0.0, m_config.account_balance_usdc) * 1e6)));
    m_clob.set_funder(m_id.signer, m_id.funder);

    auto market = [seed = m_config.seed](const std::string& title, const std::string& a,
                                         const std::string& b, bool neg_risk, bool v2,
                                         const std::string& tick) {
        return sandbox_market_info(seed, title, {a, b}, neg_risk, v2, tick);
    };
    m_markets = {
        market("Will the Fed cut interest rates at its March meeting?", "Yes", "No", false, false,
               "0.01"),
        market("Lakers vs. Celtics: who wins Friday's game?", "Lakers", "Celtics", false, false,
               "0.01"),
        // One outcome of a multi-outcome event: a neg-risk market.
        market("Will Brazil win the 2026 FIFA World Cup?", "Yes", "No", true, false, "0.001"),
        // A market created after the Protocol V2 roll-out: its positions live on ExchangeV3.
        market("Will Bitcoin close the year above $150,000?", "Yes", "No", false, true, "0.01"),
    };
    const double first_mids[] = {0.48, 0.55, 0.18, 0.36};
    // Prices are matched to markets by position, so a market added above needs its own entry in
    // first_mids.
    for (std::size_t i = 0; i < m_markets.size(); ++i) list_market(m_markets[i], first_mids[i]);

    // Positions the user opened by hand: shown, priced, never sold by the copies.
    const SandboxMarketInfo manual[] = {
        market("Will Ethereum trade above $8,000 on June 30?", "Yes", "No", false, false, "0.01"),
        market("Will it rain in London on New Year's Day?", "Yes", "No", false, false, "0.01"),
    };
    // Listed like the others so that they have names and prices, but kept out of m_markets.
    list_market(manual[0], 0.23);
    list_market(manual[1], 0.61);
    {
        // The data server is already answering, so a positions request may read this list at the
        // same moment. In each row initialValue is size times avgPrice: 150 at 0.21 is 31.5, and
        // 40 at 0.44 is 17.6.
        std::lock_guard lock(m_account_mutex);
        m_manual_positions = json::array({json{{"proxyWallet", lower(m_id.funder)},
                                               {"asset", manual[0].tokens[0].first},
                                               {"conditionId", manual[0].condition_id},
                                               {"size", 150.0},
                                               {"avgPrice", 0.21},
                                               {"initialValue", 31.5},
                                               {"title", manual[0].title},
                                               {"outcome", "Yes"}},
                                          json{{"proxyWallet", lower(m_id.funder)},
                                               {"asset", manual[1].tokens[1].first},
                                               {"conditionId", manual[1].condition_id},
                                               {"size", 40.0},
                                               {"avgPrice", 0.44},
                                               {"initialValue", 17.6},
                                               {"title", manual[1].title},
                                               {"outcome", "No"}}});
    }
    // Four markets and the two manual ones give the first trader twelve past trades, one for each
    // outcome.
    std::vector<SandboxMarketInfo> known = m_markets;
    known.insert(known.end(), std::begin(manual), std::end(manual));
    seed_history(0, known);
    // Comes last because start_crowd() copies m_markets into the list its histories are drawn
    // from.
    if (m_id.traders.size() > 1) start_crowd();
    return true;
}

void SandboxMarket::start_script() {
    // A script that has run to its end leaves its thread joinable until stop() joins it, so
    // calling this again does not play it a second time.
    if (!m_started || m_thread.joinable()) return;
    m_thread = std::thread([this] { run_script(); });
}

// The script is told to end and joined before any server stops, since it plays its trades through
// them. Repeated calls are harmless: the thread is no longer joinable and m_started is false,
// which is how the destructor can call this after an explicit stop.
void SandboxMarket::stop() {
    m_stop.store(true);
    m_wait_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (!m_started) return;
    m_node.stop();
    m_data.stop();
    m_clob.stop();
    m_gamma.stop();
    m_started = false;
}

// Meaningful only after start() has succeeded, because the system picks the ports when the servers
// bind.
std::vector<std::pair<std::string, std::string>> SandboxMarket::endpoint_env() const {
    return {{"ECHOLYTE_DATA_API", m_data.base_url()},
            {"ECHOLYTE_GAMMA_API", m_gamma.base_url()},
            {"ECHOLYTE_CLOB_HOST", m_clob.base_url()},
            {"ECHOLYTE_CLOB_WS", m_clob.user_channel_url()},
            {"ECHOLYTE_NODE_WS", m_node.ws_base()},
            {"ECHOLYTE_NODE_HTTP", m_node.http_base()},
            {"ECHOLYTE_GEOBLOCK_URL", m_clob.geoblock_url()}};
}

std::vector<std::pair<std::string, std::string>> SandboxMarket::settings() const {
    std::vector<std::pair<std::string, std::string>> out = {
        {"PRIVATE_KEY", m_id.private_key},
        {"WALLET_ADDRESS", m_id.funder},
        {"ALCHEMY_KEY", m_id.node_key},
        {"TARGET_WALLET", m_id.trader},
        {"SIGNATURE_TYPE", "2"},
        // A dry run caps its hourly spending against the simulated account's balance.
        {"DRY_RUN_BALANCE", core::py_repr(std::max(0.0, m_config.account_balance_usdc))},
        // The script's time runs fast: copies that rest unfilled are cancelled within
        // seconds, so a short run shows that too.
        {"COPY_ORDER_TTL_S", "4"},
        // A copy sale left on the book is offered again at the best bid as quickly.
        {"SELL_ORDER_TTL_S", "3"}};
    // The first trader is given by TARGET_WALLET above, so the numbered keys begin at 2: index 1
    // in the list is trader 2.
    for (std::size_t i = 1; i < m_id.traders.size(); ++i) {
        const SandboxTrader& t = m_id.traders[i];
        const int n = static_cast<int>(i) + 1;
        out.emplace_back(core::trader_key(n, core::TRADER_WALLET), t.wallet);
        out.emplace_back(core::trader_key(n, core::TRADER_LABEL), t.label);
        out.emplace_back(core::trader_key(n, core::TRADER_RATIO), core::py_repr(t.ratio));
        out.emplace_back(core::trader_key(n, core::TRADER_MIN_ORIG_BET),
                         core::py_repr(t.min_orig_bet));
    }
    return out;
}

// Returns a copy taken under the lock, so a caller can walk it while the script goes on recording.
std::vector<ScriptedEvent> SandboxMarket::events() const {
    std::lock_guard lock(m_events_mutex);
    return m_events;
}

void SandboxMarket::record(const ScriptedEvent& ev) {
    std::lock_guard lock(m_events_mutex);
    m_events.push_back(ev);
}

// Makes one market known to the order book, the listing service and the token lookup alike; a
// market missing from one of them would look different depending on which service is asked.
// first_mid is the first outcome's price, and the second gets the rest of 1: 0.48 leaves 0.52.
void SandboxMarket::list_market(const SandboxMarketInfo& m, double first_mid) {
    FakeMarket fm;
    fm.condition_id = m.condition_id;
    fm.question = m.title;
    fm.tokens = m.tokens;
    fm.tick_size = m.tick;
    fm.neg_risk = m.neg_risk;
    fm.min_order_size = 5.0;
    fm.position_v2 = m.position_v2;
    m_clob.add_market(fm);
    m_gamma.add_market(fm, m.position_v2);
    m_tokens.add_market(fm, m.position_v2);
    m_clob.set_midpoint(m.tokens[0].first, first_mid);
    m_clob.set_midpoint(m.tokens[1].first, round2(1.0 - first_mid));
    // Locked only for the names, which positions_body() reads on the data server's thread.
    std::lock_guard lock(m_account_mutex);
    for (const auto& [token, outcome] : m.tokens) m_names[token] = {m.title, outcome};
}

void SandboxMarket::seed_history(std::size_t trader, const std::vector<SandboxMarketInfo>& known) {
    // The trader's recent past, one trade for each outcome of the known markets: marked as
    // seen by the program's warm-up, never copied. It also gives the program the names of
    // more than ten tokens, so its warm-up takes its short form.
    const double now = core::wall_now();
    const int count = static_cast<int>(known.size()) * 2;
    // Runs from the oldest trade to the newest, because flush_activity() puts each item in front
    // of the one before. Trades lie five hours apart: with six markets, i = 11 is 60 hours old and
    // i = 0 five hours.
    for (int i = count - 1; i >= 0; --i) {
        // Two consecutive values of i share a market, one for each outcome: i = 5 is the third
        // market's second outcome.
        const SandboxMarketInfo& m = known[static_cast<std::size_t>(i / 2)];
        const int outcome = i % 2;
        // One trade in five is a sale: i = 3, 8, 13 and so on.
        const bool buy = i % 5 != 3;
        const int cents = cents_between(20, 75);
        const double usdc = usdc_between(150, 2500);
        // The shares are rounded first and usdc_size is worked out again from them, so that size,
        // price and amount agree in the row: 1000 USDC at 30 cents is 3333.33 shares, which come
        // back to 1000.00.
        const double shares = round2(usdc / (cents / 100.0));
        publish_activity(json{{"proxy_wallet", lower(m_id.traders[trader].wallet)},
                              {"timestamp", static_cast<long long>(now) - 3600LL * (i + 1) * 5},
                              {"condition_id", m.condition_id},
                              {"type", "TRADE"},
                              {"size", shares},
                              {"usdc_size", round2(shares * cents / 100.0)},
                              {"transaction_hash", random_hash()},
                              {"price", cents / 100.0},
                              {"token_id", m.tokens[static_cast<std::size_t>(outcome)].first},
                              {"side", buy ? "BUY" : "SELL"},
                              {"outcome_index", outcome},
                              {"title", m.title},
                              {"slug", slug_of(m.title)},
                              {"outcome", m.tokens[static_cast<std::size_t>(outcome)].second},
                              {"name", m_id.traders[trader].label}},
                         0.0);
    }
    // The rows were published without lag, so they are due already and are visible when this
    // returns, without waiting for the script's first pause.
    flush_activity();
}

// Only queues the row with the time it falls due; it is served once a later flush_activity() has
// moved it over. A negative lag counts as none.
void SandboxMarket::publish_activity(const json& item, double lag_s) {
    std::lock_guard lock(m_activity_mutex);
    m_pending_activity.emplace_back(core::mono_now() + std::max(0.0, lag_s), v2_row(item));
}

void SandboxMarket::flush_activity() {
    // Only the head of the queue is tested, so a row with a long lag holds back those queued after
    // it, even when they are due. Released rows go to the front, which keeps m_activity newest
    // first.
    std::lock_guard lock(m_activity_mutex);
    const double now = core::mono_now();
    // Items keep the order they were played in, whatever their lag.
    while (!m_pending_activity.empty() && m_pending_activity.front().first <= now) {
        m_activity.push_front(std::move(m_pending_activity.front().second));
        m_pending_activity.pop_front();
    }
    // Each user's newest rows are kept (one user's many rows never push another's out).
    if (m_activity.size() <= ACTIVITY_KEPT * m_id.traders.size()) return;
    // The walk starts at the newest row, so the ones dropped are each user's oldest. It runs only
    // once the total passes the limit for all traders together: with two traders, one of them may
    // hold more than 150 rows until there are over 300.
    std::map<std::string, std::size_t> rows;
    std::deque<json> kept;
    for (auto& item : m_activity)
        if (++rows[item.value("proxy_wallet", "")] <= ACTIVITY_KEPT)
            kept.push_back(std::move(item));
    m_activity = std::move(kept);
}

// Lists the newest rows first, as a copy. The user may be given in any letter case, since it is
// lowered here and the rows are published with lowered wallets; an empty user matches all of them.
json SandboxMarket::activity_body(const std::string& user) {
    const std::string wallet = lower(user);
    std::lock_guard lock(m_activity_mutex);
    json list = json::array();
    for (const auto& item : m_activity)
        if (wallet.empty() || item.value("proxy_wallet", "") == wallet) list.push_back(item);
    return list;
}

// Replays the book's fills into m_holdings, continuing at m_synced_fills, so each fill counts once
// however often this is called. That relies on the book's list only growing at its end.
void SandboxMarket::sync_account() {
    std::lock_guard lock(m_account_mutex);
    const auto fills = m_clob.fills();
    // Fills are booked under the signer's address, while the positions served from them carry the
    // funder's.
    const std::string account = lower(m_id.signer);
    for (; m_synced_fills < fills.size(); ++m_synced_fills) {
        const FillRecord& f = fills[m_synced_fills];
        if (f.account != account) continue;
        auto it = std::find_if(m_holdings.begin(), m_holdings.end(),
                               [&](const Holding& h) { return h.token == f.token_id; });
        if (it == m_holdings.end()) {
            // A sale or an undone buy of a token not held also gets an entry; it takes nothing
            // from it, and the check at the loop's end removes it again.
            m_holdings.push_back({f.token_id, 0.0, 0.0});
            it = std::prev(m_holdings.end());
        }
        // A buy's fill adds shares at its cost, a sale's takes a share of the cost with them;
        // a trade that failed on chain undoes its fill. (The book moves the collateral.)
        const bool adds = (f.side == "BUY") != f.reversal;
        if (adds) {
            it->shares += f.shares;
            it->cost += f.usdc;
        } else {
            // Never takes more than is held, so shares cannot go negative. The cost shrinks in
            // proportion, which leaves the average price alone: selling 25 of 100 shares that cost
            // 40 leaves 75 at a cost of 30, still 0.40 each.
            const double sold = std::min(it->shares, f.shares);
            it->cost = it->shares > 0 ? it->cost * (it->shares - sold) / it->shares : 0.0;
            it->shares -= sold;
        }
        // Compared with a tiny amount instead of zero, as repeated subtraction of doubles can
        // leave a remainder.
        if (it->shares < 1e-9) m_holdings.erase(it);
    }
}

void SandboxMarket::settle_account(const std::string& token, bool won) {
    // Brings in the latest fills so that the payout covers them. It must come before the lock,
    // which sync_account() takes itself.
    sync_account();
    std::lock_guard lock(m_account_mutex);
    auto it = std::find_if(m_holdings.begin(), m_holdings.end(),
                           [&](const Holding& h) { return h.token == token; });
    if (it == m_holdings.end()) return;
    if (won) {
        // A winning share pays 1 USDC, in millionths: 12.5 shares add 12500000. A losing holding
        // is removed without payment.
        const auto payout = static_cast<std::uint64_t>(std::llround(it->shares * 1e6));
        m_clob.set_balance(m_id.signer, m_clob.balance(m_id.signer) + payout);
    }
    m_holdings.erase(it);
}

// Lists the manual positions first, then the holdings as they stood at the last sync_account(),
// which the caller runs beforehand.
json SandboxMarket::positions_body() {
    std::lock_guard lock(m_account_mutex);
    json list = m_manual_positions;
    for (const Holding& h : m_holdings) {
        // Hidden from the list but still in m_holdings, so later fills continue from the exact
        // amount.
        if (h.shares < 0.01) continue;
        const auto names = m_names.find(h.token);
        json p{{"proxyWallet", lower(m_id.funder)},
               {"asset", h.token},
               {"size", std::round(h.shares * 1e4) / 1e4},
               {"avgPrice", h.shares > 0 ? std::round(h.cost / h.shares * 1e4) / 1e4 : 0.0},
               {"initialValue", std::round(h.cost * 1e4) / 1e4}};
        if (names != m_names.end()) {
            p["title"] = names->second.first;
            p["outcome"] = names->second.second;
        }
        list.push_back(std::move(p));
    }
    json rows = json::array();
    for (const auto& p : list) rows.push_back(position_row(p));
    return rows;
}

// Waits in slices of at most 20 ms and flushes the activity in each, so delayed rows appear on
// time while the script rests. Returns false as soon as the market is stopping. A wait of zero or
// less still flushes once.
bool SandboxMarket::pause(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, seconds)));
    for (;;) {
        flush_activity();
        if (stopping()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        std::unique_lock lock(m_wait_mutex);
        // stop() notifies without holding m_wait_mutex, so a wake-up can slip in between the check
        // and the wait; the short slice limits that delay to 20 ms.
        m_wait_cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(20)),
                             [this] { return stopping(); });
    }
}

// The fault answers every activity request until it is cleared, and a second call replaces the
// first. Positions are served as usual.
void SandboxMarket::set_activity_fault(int status, std::string body, std::string content_type) {
    std::lock_guard lock(m_activity_mutex);
    m_activity_fault = ActivityFault{status, std::move(body), std::move(content_type)};
}

// Rows went on being published and flushed during the fault, so the next answer includes those the
// program missed, up to the kept limit.
void SandboxMarket::clear_activity_fault() {
    std::lock_guard lock(m_activity_mutex);
    m_activity_fault.reset();
}

}  // namespace echolyte::sim
