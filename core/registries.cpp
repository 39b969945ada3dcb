#include "core/registries.hpp"

#include <set>

#include "core/clock.hpp"
#include "core/state.hpp"
#include "core/text.hpp"

namespace echolyte::core {

std::optional<TokenInfo> TokenCache::get(const std::string& token) const {
    return m_map.get(token);
}

std::optional<TokenInfo> TokenCache::get_known(const std::string& token) const {
    auto info = get(token);
    if (info && info->title == LOADING_TITLE) return std::nullopt;
    return info;
}

void TokenCache::put(const std::string& token, TokenInfo info) {
    m_map.put(token, std::move(info));
}

std::size_t TokenCache::size() const {
    return m_map.size();
}

bool LockedSet::add(const std::string& v) {
    std::lock_guard lock(m_mutex);
    return m_set.insert(v).second;
}

bool LockedSet::remove(const std::string& v) {
    std::lock_guard lock(m_mutex);
    return m_set.erase(v) != 0;
}

bool LockedSet::contains(const std::string& v) const {
    std::lock_guard lock(m_mutex);
    return m_set.contains(v);
}

std::size_t LockedSet::size() const {
    std::lock_guard lock(m_mutex);
    return m_set.size();
}

std::vector<std::string> LockedSet::take_all() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out(m_set.begin(), m_set.end());
    m_set.clear();
    return out;
}

std::vector<std::string> LockedSet::copy() const {
    std::lock_guard lock(m_mutex);
    return {m_set.begin(), m_set.end()};
}

// Both live for the whole process and are never destroyed, so detached background threads can
// still use them while the process exits.
TokenCache& token_cache() {
    static auto* c = new TokenCache();
    return *c;
}
ConcurrentQueue<LogEntry>& process_log() {
    static auto* q = new ConcurrentQueue<LogEntry>();
    return *q;
}

void post_process_log(std::string msg, bool error) {
    process_log().push({std::move(msg), error});
}

namespace {

// One transaction's events within a drain. The chain subscription, the activity poller and the
// neg-risk lookups can all report the same fills: when chain-decoded events exist (they carry
// detected_at), they alone make the size, one per log; otherwise each activity row counts once,
// known by its place among its transaction's rows in the data API's answer (identical rows of
// one transaction are separate fills, so their content cannot tell them apart).
struct Group {
    TradeEvent kept;
    std::size_t taken = 0;
    bool first_counted = false;  // the kept event is itself one of the counted fills
    std::set<std::string> chain_keys;
    double chain_sum = 0.0;
    std::set<std::string> feed_keys;
    double feed_sum = 0.0;
    std::set<std::string> chain_fills;  // seen-set entries of the chain fills taken
};

bool from_chain(const TradeEvent& ev) {
    return ev.has("detected_at");
}

// The JSON text of a key's value ("-" when absent), so that 1, 1.0 and "1" stay distinct keys.
std::string field(const TradeEvent& ev, std::string_view key) {
    auto it = ev.json().find(key);
    return it == ev.json().end() ? std::string("-") : it->dump();
}

std::string fill_identity(const TradeEvent& ev) {
    return field(ev, "asset") + "|" + field(ev, "side") + "|" + field(ev, "price") + "|" +
           field(ev, "usdcSize");
}

std::string chain_key(const TradeEvent& ev) {
    if (ev.has("logIndex")) return "log:" + field(ev, "logIndex");
    return "fill:" + fill_identity(ev);
}

/// The seen-set entry of one chain fill, and the one that says a transaction was handled from
/// chain fills (so its entries tell which of its fills were taken).
std::string seen_fill_key(const std::string& tx, const TradeEvent& ev) {
    return tx + "#" + field(ev, "logIndex");
}
std::string seen_chain_key(const std::string& tx) {
    return tx + "#chain";
}

/// A fill decoded from the chain that names its log.
bool chain_fill(const TradeEvent& ev) {
    return from_chain(ev) && ev.has("logIndex") && ev.type() != "REDEEM";
}

/// Whether a drained event was handled already.
bool handled(const State& st, const TradeEvent& ev, const std::string& tx) {
    if (!st.is_seen(tx)) return false;
    // Handled from chain fills: this one only if it was among them. Handled otherwise (the
    // activity feed, the warm-up): which fills were taken is not known, so all were.
    if (chain_fill(ev) && st.is_seen(seen_chain_key(tx))) return st.is_seen(seen_fill_key(tx, ev));
    return true;
}

std::string feed_key(const TradeEvent& ev) {
    if (ev.truthy("id")) return "id:" + field(ev, "id");
    if (ev.has(FILL_INDEX_KEY)) return "row:" + field(ev, FILL_INDEX_KEY);
    return "item:" + fill_identity(ev);
}

// Fills of one transaction are one trade only when they buy, or sell, the same token: a
// transaction that buys one outcome and sells another (or buys two) is two trades, each copied
// at its own size. Settlements are not merged across tokens either: the data API lists a redeem
// as one row per outcome, each settling the position in its own token.
std::string group_key(const TradeEvent& ev, const std::string& tx) {
    if (ev.type() == "REDEEM") return tx + '\x1f' + ev.asset();
    return tx + '\x1f' + ev.asset() + '\x1f' + to_upper(ev.side());
}

void count(Group& g, const TradeEvent& ev, bool is_first) {
    if (from_chain(ev)) {
        if (chain_fill(ev)) g.chain_fills.insert(seen_fill_key(ev.tx_hash(), ev));
        if (g.chain_keys.insert(chain_key(ev)).second) {
            g.chain_sum += ev.usdc_size();
            if (is_first) g.first_counted = true;
        }
    } else if (g.feed_keys.insert(feed_key(ev)).second) {
        g.feed_sum += ev.usdc_size();
        if (is_first) g.first_counted = true;
    }
}

}  // namespace

std::vector<TradeEvent> drain_trade_events(ConcurrentQueue<TradeEvent>& queue, const State& state) {
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> index;
    while (auto item = queue.try_pop()) {
        TradeEvent ev = std::move(*item);
        ev.set("processed_at", wall_now());
        const std::string tx = ev.tx_hash();
        if (tx.empty() || handled(state, ev, tx)) continue;
        const std::string key = group_key(ev, tx);
        auto it = index.find(key);
        if (it == index.end()) {
            index.emplace(key, groups.size());
            Group g;
            count(g, ev, true);
            g.taken = 1;
            g.kept = std::move(ev);
            groups.push_back(std::move(g));
        } else {
            Group& g = groups[it->second];
            count(g, ev, false);
            ++g.taken;
        }
    }
    std::vector<TradeEvent> out;
    out.reserve(groups.size());
    for (auto& g : groups) {
        const bool chain = !g.chain_keys.empty();
        const std::size_t counted = chain ? g.chain_keys.size() : g.feed_keys.size();
        const bool kept_alone = g.taken == 1 || (counted == 1 && g.first_counted &&
                                                 (chain ? from_chain(g.kept) : true));
        // A lone fill keeps its size exactly as produced; a merged size is rewritten.
        if (!kept_alone) g.kept.set("usdcSize", chain ? g.chain_sum : g.feed_sum);
        if (!g.chain_fills.empty())
            g.kept.set(CHAIN_FILLS_KEY, nlohmann::ordered_json(std::vector<std::string>(
                                            g.chain_fills.begin(), g.chain_fills.end())));
        out.push_back(std::move(g.kept));
    }
    return out;
}

void mark_handled(State& state, const TradeEvent& drained) {
    const std::string tx = drained.tx_hash();
    if (tx.empty()) return;
    state.mark_seen(tx);
    auto it = drained.json().find(CHAIN_FILLS_KEY);
    if (it == drained.json().end() || !it->is_array()) return;
    state.mark_seen(seen_chain_key(tx));
    for (const auto& key : *it)
        if (key.is_string()) state.mark_seen(key.get<std::string>());
}

}  // namespace echolyte::core
