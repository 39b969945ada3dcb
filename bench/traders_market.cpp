/*
 * Plays the market's side of the benchmark: simulated node, data API, listings and order book
 * servers are fed with generated fills, and the figures come from the requests those servers
 * recorded. The calls go start, warm_up, play, results, stop. Each fill goes out at once as a
 * chain log and is queued as an activity row, which a background thread hands to the data API
 * later; a mutex guards that queue. The results match the fills kept by play with the book's order
 * requests by token and time, so both must be stamped by the same monotonic clock.
 */
#include "traders_market.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "core/clock.hpp"
#include "monitor/activity.hpp"
#include "monitor/contracts.hpp"

namespace echolyte::bench {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

/// The data API lists a fill this long after the chain has it.
constexpr double ACTIVITY_LAG_S = 1.0;
/// A fill whose copy did not reach the book within this long (or before the token's next fill)
/// is counted as lost.
constexpr double LOST_AFTER_S = 5.0;

// Nearest rank on a sorted copy: 100 samples at p = 0.99 give 98.01 + 0.5, cut to index 98, the
// second largest. With no samples the answer is 0, so a zero figure can also mean that nothing was
// measured.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The tag must be two hexadecimal digits: 2 + 2 + 14 + 48 characters and the terminator fill the
// 67 bytes exactly. Different tags keep two hashes of the same n apart.
std::string hex_hash(std::uint64_t seed, long long n, const char* tag) {
    char hex[67];
    std::snprintf(hex, sizeof hex, "0x%s%014llx%048llx", tag, static_cast<unsigned long long>(seed),
                  static_cast<unsigned long long>(n));
    return hex;
}

/// A request the copy's path makes before it can sign: order parameters and market lookups.
bool on_copy_path(const std::string& path) {
    // These match as prefixes, so "/markets/<id>" counts too, while "/midpoint" below must be the
    // whole path.
    for (const char* p : {"/tick-size", "/neg-risk", "/fee-rate", "/markets", "/book"})
        if (path.rfind(p, 0) == 0) return true;
    return path == "/midpoint";
}

/// The parts of a request that may name a token or a market: its path's segments and its
/// parameters' values, split at commas.
std::vector<std::string> named_parts(const sim::RecordedRequest& r) {
    std::vector<std::string> out;
    auto split = [&out](const std::string& text, char sep) {
        std::size_t from = 0;
        while (from <= text.size()) {
            // A missing separator (npos) is clamped to the text's end, which makes the last piece;
            // from then passes the size and the loop ends. Empty pieces, such as the one before a
            // leading slash, are dropped.
            const auto to = std::min(text.find(sep, from), text.size());
            if (to > from) out.push_back(text.substr(from, to - from));
            from = to + 1;
        }
    };
    split(r.path, '/');
    for (const auto& [k, v] : r.params) split(v, ',');
    return out;
}

/// Arrival times of the POST /order requests, by the order's token.
std::map<std::string, std::vector<double>> posts_by_token(const sim::FakeClob& clob) {
    std::map<std::string, std::vector<double>> out;
    for (const auto& r : clob.requests_to("/order")) {
        if (r.method != "POST") continue;
        // With exceptions turned off, a malformed body becomes a discarded value, which fails the
        // is_object test and is skipped.
        const json body = json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("order") || !body["order"].is_object()) continue;
        const json& order = body["order"];
        if (auto t = order.find("tokenId"); t != order.end() && t->is_string())
            out[t->get<std::string>()].push_back(r.at);
    }
    // results() searches these times with lower_bound, which needs them in ascending order.
    for (auto& [token, times] : out) std::sort(times.begin(), times.end());
    return out;
}

std::string figure(const std::string& name, double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", v);
    return name + "=" + text;
}

}  // namespace

TradersMarket::TradersMarket(TradersLoad load) : m_load(load), m_rng(load.seed) {}

// Destroying a std::thread that is still joinable terminates the process, so the upkeep thread has
// to be joined first.
TradersMarket::~TradersMarket() {
    stop();
}

bool TradersMarket::start() {
    if (!m_node.start() || !m_data.start() || !m_gamma.start() || !m_clob.start() ||
        !m_clob.start_user_channel())
        return false;
    m_started = true;
    m_clob.set_default_balance(1'000'000'000'000ULL);  // the hourly cap never applies
    // The known markets are listed before the upkeep thread exists; they also raise m_markets, so
    // the new markets of play() get numbers above theirs.
    for (int n = 0; n < m_load.known_tokens; ++n) list_market(n);
    m_upkeep = std::thread([this] { upkeep_loop(); });
    return true;
}

std::vector<std::pair<std::string, std::string>> TradersMarket::endpoints() const {
    return {{"ECHOLYTE_DATA_API", m_data.base_url()},
            {"ECHOLYTE_GAMMA_API", m_gamma.base_url()},
            {"ECHOLYTE_CLOB_HOST", m_clob.base_url()},
            {"ECHOLYTE_CLOB_WS", m_clob.user_channel_url()},
            {"ECHOLYTE_NODE_WS", m_node.ws_base()},
            {"ECHOLYTE_NODE_HTTP", m_node.http_base()},
            {"ECHOLYTE_GEOBLOCK_URL", m_clob.geoblock_url()}};
}

bool TradersMarket::wait_for_feed(double timeout_s) {
    // The fill filters (the traders as makers, and as takers) and the new heads.
    return m_node.wait_for_subscriptions(3, timeout_s);
}

// Market n owns tokens 2n and 2n + 1: market 3 has 6 as Yes and 7 as No. Order book, listings and
// data API must all get the same market, or a lookup at one would contradict another.
void TradersMarket::list_market(int n) {
    sim::FakeMarket m;
    m.condition_id = load_condition(m_load.seed, n);
    m.question = "Bench market " + std::to_string(n);
    m.tokens = {{load_token(m_load.seed, 2 * n), "Yes"},
                {load_token(m_load.seed, 2 * n + 1), "No"}};
    m_clob.add_market(m);
    m_gamma.add_market(m);
    m_data.tokens().add_market(m);
    m_clob.set_midpoint(m.tokens[0].first, 0.5);
    m_clob.set_midpoint(m.tokens[1].first, 0.5);
    // One past the highest number listed, which is the number play() gives its next new market.
    m_markets = std::max(m_markets, n + 1);
}

// Makes one buy of market n's Yes token, with a price of 30 to 70 cents and a size of about 500 to
// 1000 USDC, and publishes it as a log now and as an activity row later. The market must have been
// listed already. The returned record holds what results() needs to find the copy.
TradersMarket::Fill TradersMarket::push_fill(int trader, int n, bool fresh) {
    const int cents = std::uniform_int_distribution<int>(30, 70)(m_rng);
    const double usdc = std::uniform_real_distribution<double>(500.0, 1000.0)(m_rng);
    // Hundredths of a share: 700 USDC at 50 cents gives 140000, or 1400.00 shares. The USDC amount
    // is then computed back from this rounded count, so amount and shares agree exactly with the
    // price in cents.
    const long long shares_h = std::llround(usdc * 10000.0 / cents);
    const std::string share_units = std::to_string(shares_h * 10000);
    // Both amounts are in millionths: 140000 * 10000 is 1400 shares, and 140000 * 100 * 50 is 700
    // USDC.
    const std::string usdc_units = std::to_string(shares_h * 100 * cents);
    Fill fill{trader, load_token(m_load.seed, 2 * n), load_condition(m_load.seed, n), 0.0, fresh};
    const std::string exchange(monitor::CURRENT_EXCHANGES[0]);
    const std::string wallet = trader_wallet(trader);
    // A fresh number for each fill keeps its transaction hash unique; the log and the activity row
    // carry the same one.
    ++m_tx;
    const std::string tx = hex_hash(m_load.seed, m_tx, "b1");
    const auto log = sim::FakeNode::make_log(
        exchange,
        {std::string(monitor::ORDER_FILLED_V2_TOPIC), hex_hash(m_load.seed, m_tx, "0d"),
         sim::address_topic(wallet), sim::address_topic(exchange)},
        {sim::abi_word("0"), sim::abi_word(fill.token), sim::abi_word(usdc_units),
         sim::abi_word(share_units), sim::abi_word("0"), sim::abi_word("0"), sim::abi_word("0")},
        tx, 0);
    // Set before the log goes out, so a copy that reacts at once already finds this fill's price.
    m_clob.set_midpoint(fill.token, cents / 100.0);
    const double shares = static_cast<double>(shares_h) / 100.0;
    json row{{"proxy_wallet", wallet},
             {"timestamp", static_cast<long long>(core::wall_now())},
             {"condition_id", fill.condition},
             {"type", "TRADE"},
             {"size", shares},
             {"usdc_size", static_cast<double>(shares_h * cents) / 10000.0},
             {"transaction_hash", tx},
             {"price", cents / 100.0},
             {"token_id", fill.token},
             {"side", "BUY"},
             {"outcome_index", 0},
             {"title", "Bench market " + std::to_string(n)},
             {"outcome", "Yes"},
             {"name", "Trader " + std::to_string(trader + 1)}};
    // Stamped before the push: an order request can then not appear older than its fill, and the
    // push itself counts towards the latency.
    fill.at = core::mono_now();
    (void)m_node.push_log(log);
    std::lock_guard lock(m_mutex);
    // The time is read under the lock and the lag is constant, so the queue stays sorted by due
    // time and upkeep_loop() need only look at its front.
    m_pending.emplace_back(core::mono_now() + ACTIVITY_LAG_S, std::move(row));
    return fill;
}

// Fills each known token once, outside the measurement, and waits until the book has seen an order
// for each. False means the timeout passed first; the closing pause is taken either way.
bool TradersMarket::warm_up(double timeout_s) {
    m_clob.set_round_trip_ms(m_load.round_trip_ms);
    m_gamma.set_delay_ms(m_load.round_trip_ms);
    const auto t0 = Clock::now();
    const auto period = std::chrono::duration<double>(1.0 / m_load.fills_per_second);
    for (int n = 0; n < m_load.known_tokens; ++n) {
        // Deadlines count from t0, not from the previous fill, so a late wake-up does not shift
        // the rest. At 100 fills per second, fill 7 is due 70 ms after t0.
        std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(period * n));
        (void)push_fill(n % m_load.traders, n, false);
    }
    const auto until = Clock::now() + std::chrono::duration<double>(timeout_s);
    bool all = false;
    while (!all && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The map has one entry per token, so several orders for one token count once.
        all = posts_by_token(m_clob).size() >= static_cast<std::size_t>(m_load.known_tokens);
    }
    // The copies' later statuses and the activity rows of the warm-up pass.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return all;
}

void TradersMarket::play() {
    const auto total =
        static_cast<long long>(std::llround(m_load.fills_per_second * m_load.seconds));
    std::uniform_int_distribution<int> trader(0, m_load.traders - 1);
    const auto period = std::chrono::duration<double>(1.0 / m_load.fills_per_second);
    // Reserved up front so that the vector does not reallocate between timed fills.
    m_measured.reserve(static_cast<std::size_t>(total));
    m_measure_from = core::mono_now();
    const auto t0 = Clock::now();
    for (long long j = 0; j < total; ++j) {
        std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(period * j));
        // With new_every = 50, fills 49, 99, 149 and so on (from 0) are new; the known market
        // whose turn it was is passed over.
        const bool fresh = j % m_load.new_every == m_load.new_every - 1;
        const int n = fresh ? m_markets : static_cast<int>(j % m_load.known_tokens);
        // Listed before its fill is pushed, so the lookups that the fill sets off can find the
        // market.
        if (fresh) list_market(n);
        m_measured.push_back(push_fill(trader(m_rng), n, fresh));
    }
    m_measure_to = core::mono_now();
}

void TradersMarket::upkeep_loop() {
    double next_positions = 0.0;
    while (!m_stop.load()) {
        // Due rows are moved out under the lock and delivered after it is released, so push_fill()
        // does not wait for the data API.
        std::vector<json> due;
        {
            std::lock_guard lock(m_mutex);
            const double now = core::mono_now();
            while (!m_pending.empty() && m_pending.front().first <= now) {
                due.push_back(std::move(m_pending.front().second));
                m_pending.pop_front();
            }
        }
        for (const auto& row : due) m_data.add_activity(row);
        if (core::mono_now() >= next_positions) {
            update_positions();
            next_positions = core::mono_now() + 1.0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TradersMarket::update_positions() {
    // The account holds what the book filled of its orders.
    std::map<std::string, std::pair<double, double>> held;  // token -> (shares, cost)
    for (const auto& f : m_clob.fills()) {
        auto& [shares, cost] = held[f.token_id];
        // A reversal turns the sign round: a BUY adds and its reversal takes away, a SELL takes
        // away and its reversal adds back.
        const double sign = (f.side == "BUY") != f.reversal ? 1.0 : -1.0;
        shares += sign * f.shares;
        cost += sign * f.usdc;
    }
    json rows = json::array();
    for (const auto& [token, h] : held) {
        // Drops tokens sold off or reversed down to rounding dust, and keeps the average price
        // below from dividing by zero.
        if (!(h.first > 1e-9)) continue;
        rows.push_back(json{{"asset", token},
                            {"size", h.first},
                            {"avgPrice", h.second / h.first},
                            {"initialValue", h.second},
                            {"outcome", "Yes"}});
    }
    m_data.set_positions(rows);
}

// Call it after play(): the measuring window and the fills come from there. A fill's copy is the
// first order request for its token within the limit, and the lookups are counted between those
// two moments.
std::vector<std::string> TradersMarket::results() const {
    const auto posts = posts_by_token(m_clob);
    // The copy's path requests (not the POSTs themselves), by what they name.
    std::vector<sim::RecordedRequest> lookups = m_gamma.requests();
    for (auto& r : m_clob.requests())
        if (!(r.method == "POST" && r.path == "/order") && on_copy_path(r.path))
            lookups.push_back(std::move(r));
    std::map<std::string, std::vector<double>> named;
    int unnamed = 0;
    for (const auto& r : lookups) {
        bool any = false;
        for (const auto& part : named_parts(r)) {
            if (part.size() < 40) continue;  // a token id or a condition id, nothing shorter
            // A request that names several ids is filed under each of them.
            named[part].push_back(r.at);
            any = true;
        }
        // The window runs on past the last fill, because a copy may still arrive that late without
        // being lost.
        if (!any && r.at >= m_measure_from && r.at <= m_measure_to + LOST_AFTER_S) ++unnamed;
    }
    // Counts with both ends included. The times under a key come from two servers and are not
    // sorted, so all of them are checked.
    auto between = [&named](const std::string& key, double from, double to) {
        const auto it = named.find(key);
        if (it == named.end()) return 0;
        return static_cast<int>(std::count_if(it->second.begin(), it->second.end(),
                                              [&](double t) { return t >= from && t <= to; }));
    };
    // Index 0 holds the known tokens, index 1 the new markets.
    std::vector<double> ms[2];
    int requests_max[2] = {0, 0}, with_requests[2] = {0, 0}, fills[2] = {0, 0}, lost = 0;
    // Seconds until a known token comes round again: 400 tokens at 100 fills per second give 4. A
    // later order could belong to the next fill, so the limit is then 4 s rather than 5; a new
    // market's token has no next fill and keeps the full 5.
    const double reuse_s = m_load.known_tokens / m_load.fills_per_second;
    for (const auto& f : m_measured) {
        const int k = f.fresh ? 1 : 0;
        ++fills[k];
        const auto it = posts.find(f.token);
        const double limit = f.at + std::min(LOST_AFTER_S, f.fresh ? LOST_AFTER_S : reuse_s);
        std::optional<double> post;
        if (it != posts.end())
            if (auto p = std::lower_bound(it->second.begin(), it->second.end(), f.at);
                p != it->second.end() && *p <= limit)
                post = *p;
        // A lost fill still counts among the fills but adds nothing to the latencies or the
        // request figures.
        if (!post) {
            ++lost;
            continue;
        }
        ms[k].push_back((*post - f.at) * 1000.0);
        // A request naming both the token and its condition counts twice here.
        const int n = between(f.token, f.at, *post) + between(f.condition, f.at, *post);
        requests_max[k] = std::max(requests_max[k], n);
        // Adds one for a fill whose copy needed at least one lookup, however many there were.
        with_requests[k] += n > 0;
    }
    std::vector<std::string> out = {figure("fills", static_cast<double>(m_measured.size())),
                                    figure("known_fills", fills[0]),
                                    figure("new_fills", fills[1]),
                                    figure("lost", lost),
                                    figure("known_p50_ms", percentile(ms[0], 0.50)),
                                    figure("known_p99_ms", percentile(ms[0], 0.99)),
                                    figure("known_max_ms", percentile(ms[0], 1.0)),
                                    figure("new_p50_ms", percentile(ms[1], 0.50)),
                                    figure("new_p99_ms", percentile(ms[1], 0.99)),
                                    figure("known_requests_max", requests_max[0]),
                                    figure("known_with_requests", with_requests[0]),
                                    figure("new_requests_max", requests_max[1]),
                                    figure("new_with_requests", with_requests[1]),
                                    figure("unnamed_requests", unnamed),
                                    figure("measured_s", m_measure_to - m_measure_from)};
    for (auto& line : data_api_results()) out.push_back(std::move(line));
    return out;
}

// Figures on how often the data API was asked during the measured fills alone, without the grace
// time that results() allows for late copies.
std::vector<std::string> TradersMarket::data_api_results() const {
    const double from = m_measure_from, to = m_measure_to;
    auto within = [from, to](std::vector<sim::RecordedRequest> v) {
        std::erase_if(v, [&](const auto& r) { return r.at < from || r.at > to; });
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        return v;
    };
    const auto activity = within(m_data.requests_to("/v2/activity"));
    // The poller's requests, told apart from the copy path's own reads (a neg-risk lookup, the
    // names of a new market) by their page size and their types.
    auto polls = activity;
    // The page size is compared as text; a request without a type or a limit is no poll.
    std::erase_if(polls, [](const sim::RecordedRequest& r) {
        const auto limit = r.params.find("limit");
        return !r.params.contains("type") || limit == r.params.end() ||
               limit->second != std::to_string(monitor::POLL_PAGE_SIZE);
    });
    auto all = activity;
    for (const char* path : {"/v2/positions", "/v2/tokens"})
        for (auto& r : within(m_data.requests_to(path))) all.push_back(std::move(r));
    // Each list was sorted by itself, but appending them breaks the time order across paths.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    std::map<std::string, int> per_trader;
    // Starting each trader at zero lets one that was never asked about show up as the least,
    // instead of being missing.
    for (int i = 0; i < m_load.traders; ++i) per_trader[trader_wallet(i)] = 0;
    for (const auto& r : activity)
        if (auto u = r.params.find("user"); u != r.params.end()) ++per_trader[u->second];
    // The total is a safe start, as no trader's count can exceed it: counts of 10, 12 and 0 end as
    // least 0 and most 12.
    int least = static_cast<int>(activity.size()), most = 0;
    for (const auto& [wallet, n] : per_trader) {
        least = std::min(least, n);
        most = std::max(most, n);
    }
    // The floor avoids a division by zero when the window has no length.
    const double span = std::max(to - from, 1e-9);
    return {figure("activity_requests", static_cast<double>(activity.size())),
            figure("activity_per_s", static_cast<double>(activity.size()) / span),
            figure("activity_max_1s", sim::most_in_window(activity, 1.0)),
            figure("poll_per_s", static_cast<double>(polls.size()) / span),
            figure("poll_max_1s", sim::most_in_window(polls, 1.0)),
            figure("activity_trader_least", least),
            figure("activity_trader_most", most),
            figure("data_max_1s", sim::most_in_window(all, 1.0))};
}

// The upkeep thread calls the data API and the order book, so it is joined before the servers
// stop; it notices the flag after its 20 ms sleep at the latest, plus the work in hand. A second
// call, as from the destructor, finds nothing to join and returns early.
void TradersMarket::stop() {
    m_stop.store(true);
    if (m_upkeep.joinable()) m_upkeep.join();
    if (!m_started) return;
    m_started = false;
    m_node.stop();
    m_data.stop();
    m_clob.stop();
    m_gamma.stop();
}

}  // namespace echolyte::bench
