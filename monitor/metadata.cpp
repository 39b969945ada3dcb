#include "monitor/metadata.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/params.hpp"
#include "monitor/account_feed.hpp"
#include "monitor/endpoints.hpp"
#include "monitor/markets.hpp"
#include "monitor/token_facts.hpp"

namespace echolyte::monitor {

namespace {

using ojson = nlohmann::ordered_json;

core::TokenCache& cache() {
    return core::token_cache();
}

/// Names of an activity or position item: only when token, title and outcome are all set.
std::optional<std::pair<std::string, core::TokenInfo>> item_names(const ojson& item) {
    std::string asset = json_text(item, "asset");
    std::string title = json_text(item, "title");
    std::string outcome = json_text(item, "outcome");
    if (asset.empty() || title.empty() || outcome.empty()) return std::nullopt;
    return std::make_pair(std::move(asset), core::TokenInfo{std::move(title), std::move(outcome)});
}

/// Reads a price or size as a double: a number or numeric text; 0 for anything else (absent,
/// null, empty, or text that is no number), so one bad value never stops the worker.
double amount_of(const core::TradeEvent& raw, const char* key) {
    const auto& obj = raw.json();
    auto it = obj.find(key);
    if (it == obj.end() || json_falsy(*it)) return 0.0;
    return json_number(*it).value_or(0.0);
}

/// The raw value under key, or `def` when the key is absent.
ojson raw_or(const core::TradeEvent& raw, const char* key, const ojson& def) {
    const auto& obj = raw.json();
    auto it = obj.find(key);
    return it == obj.end() ? def : *it;
}

}  // namespace

bool put_if_unknown(const std::string& token, const core::TokenInfo& info) {
    std::lock_guard lock(cache().write_lock());
    auto existing = cache().get(token);
    if (existing && existing->title != core::LOADING_TITLE) return false;
    cache().put(token, info);
    return true;
}

std::optional<core::TokenInfo> enrich_token_cache(const std::string& token_id) {
    if (token_id.empty()) return std::nullopt;
    try {
        {
            std::lock_guard lock(cache().write_lock());
            if (auto hit = cache().get(token_id)) return hit;
        }
        // The data API's token facts name tokens of closed and resolved markets too; the
        // listings come after, for what the facts do not name.
        if (auto facts = fetch_token_facts({token_id}, MARKETS_TIMEOUT_S)) {
            if (auto it = facts->find(token_id);
                it != facts->end() && !it->second.title.empty() && !it->second.outcome.empty())
                return core::TokenInfo{it->second.title, it->second.outcome};
        }
        MarketLookup lookup = lookup_market(token_id, MARKETS_TIMEOUT_S);
        if (lookup.status != MarketLookup::Status::found) return std::nullopt;
        cache_listing(*lookup.market);
        return cache().get(token_id);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<core::TradeEvent> normalize_event(const core::TradeEvent& raw,
                                                core::LockedSet& pending) {
    std::string token = raw.asset();
    if (token.empty()) return std::nullopt;
    const double price = amount_of(raw, "price");
    const double usdc = amount_of(raw, "usdcSize");

    // Never a request here: a token without names is copied at once under the placeholder,
    // and the enrichment worker finds its names in the background.
    std::optional<core::TokenInfo> info = cache().get(token);
    if (!info) {
        std::string title = raw.str("title");
        std::string outcome = raw.str("outcome");
        if (!title.empty() && !outcome.empty()) {
            info = core::TokenInfo{title, outcome};
            std::lock_guard lock(cache().write_lock());
            if (auto now_cached = cache().get(token))
                info = now_cached;  // another thread got there first; the cache wins
            else
                cache().put(token, *info);
        }
    }
    if (!info || info->title == core::LOADING_TITLE || info->outcome == core::UNKNOWN_OUTCOME)
        pending.add(token);
    if (!info)
        info =
            core::TokenInfo{std::string(core::LOADING_TITLE), std::string(core::UNKNOWN_OUTCOME)};

    ojson ev = ojson::object();
    ev["transactionHash"] = raw_or(raw, "transactionHash", "");
    ev["type"] = raw_or(raw, "type", "TRADE");
    ev["side"] = raw_or(raw, "side", "");
    ev["asset"] = token;
    ev["price"] = price;
    ev["usdcSize"] = usdc;
    ev["title"] = info->title;
    ev["outcome"] = info->outcome;
    ev["timestamp"] = raw_or(raw, "timestamp", static_cast<long long>(core::wall_now()));
    ev["_source"] = raw_or(raw, "_source", "api");
    // Which exchange emitted a chain fill: the buy signs for it without asking the book.
    const auto& obj = raw.json();
    if (auto it = obj.find(core::NEG_RISK_KEY); it != obj.end() && it->is_boolean())
        ev[std::string(core::NEG_RISK_KEY)] = *it;
    if (auto it = obj.find(core::EXCHANGE_VERSION_KEY); it != obj.end() && it->is_number_integer())
        ev[std::string(core::EXCHANGE_VERSION_KEY)] = *it;
    // A Combo trade is never copied (it is not on the order book): the decision needs to know.
    if (auto it = obj.find(std::string(COMBO_KEY));
        it != obj.end() && it->is_boolean() && it->get<bool>())
        ev[std::string(COMBO_KEY)] = true;
    if (raw.has("detected_at")) ev["detected_at"] = raw_or(raw, "detected_at", nullptr);
    if (raw.has("processed_at")) ev["processed_at"] = raw_or(raw, "processed_at", nullptr);
    return core::TradeEvent(std::move(ev));
}

void enrich_cycle(core::RunData& run) {
    std::vector<std::string> pending = run.enrich_queue().copy();
    if (pending.empty()) return;
    auto items =
        fetch_activity(run.target_wallet(), ENRICH_ACTIVITY_LIMIT, ENRICH_TIMEOUT_S, false);
    if (!items) return;
    std::unordered_map<std::string, core::TokenInfo> found;
    for (const auto& item : *items) {
        if (auto names = item_names(item)) found[names->first] = names->second;
    }
    // One request names every pending token that neither the activity nor the cache (filled
    // meanwhile by another thread) names, up to 50 per request.
    std::vector<std::string> unnamed;
    for (const auto& token : pending) {
        if (found.contains(token)) continue;
        const auto cached = cache().get(token);
        if (!cached || cached->title == core::LOADING_TITLE) unnamed.push_back(token);
    }
    if (!unnamed.empty()) {
        if (auto facts = fetch_token_facts(unnamed, ENRICH_TIMEOUT_S)) {
            for (const auto& [token, f] : *facts)
                if (!f.title.empty() && !f.outcome.empty())
                    found.insert_or_assign(token, core::TokenInfo{f.title, f.outcome});
        }
    }
    for (const auto& token : pending) {
        if (auto it = found.find(token); it != found.end()) {
            {
                std::lock_guard lock(cache().write_lock());
                cache().put(token, it->second);
            }
            if (run.enrich_queue().remove(token)) run.named_tokens().add(token);
            continue;
        }
        // Not named by the activity nor the token facts: the market listings.
        auto info = cache().get(token);
        if (!info) {
            MarketLookup lookup = lookup_market(token, MARKETS_TIMEOUT_S);
            if (lookup.status == MarketLookup::Status::found) cache_listing(*lookup.market);
            info = cache().get(token);
        }
        if (info && info->title != core::LOADING_TITLE && run.enrich_queue().remove(token))
            run.named_tokens().add(token);
    }
}

void enrich_worker(const core::RunRef& run) {
    const AccountFeed feed(run);
    while (feed.active()) {
        if (!feed.wait(core::seconds(core::ENRICH_INTERVAL))) break;
        // The tokens every run of the account waits for.
        for (const auto& each : feed.runs()) {
            try {
                enrich_cycle(*each);
            } catch (...) {
                // Tokens not yet handled stay pending for the next cycle.
            }
        }
    }
}

void cache_warmup_cycle(const core::RunData& run) {
    auto items =
        fetch_activity(run.target_wallet(), WARMUP_ACTIVITY_LIMIT, WARMUP_TIMEOUT_S, false);
    if (!items) return;
    std::vector<std::string> unnamed;
    for (const auto& item : *items) {
        if (auto names = item_names(item)) {
            put_if_unknown(names->first, names->second);
            continue;
        }
        // A row without names (an unknown outcome comes as ""): named in one batch below.
        const std::string token = json_text(item, "asset");
        if (token.empty()) continue;
        const auto cached = cache().get(token);
        if (!cached || cached->title == core::LOADING_TITLE) unnamed.push_back(token);
    }
    if (!unnamed.empty()) (void)fetch_token_facts(unnamed, WARMUP_TIMEOUT_S);
}

void cache_warmup_thread(const core::RunRef& run) {
    const AccountFeed feed(run);
    std::size_t turn = 0;
    // Every trader of the account in turn, each once per CACHE_WARMUP_INTERVAL.
    for (std::size_t traders = 1; feed.active();) {
        if (!feed.wait(core::seconds(core::CACHE_WARMUP_INTERVAL) / static_cast<double>(traders)))
            break;
        const auto runs = feed.runs();
        traders = std::max<std::size_t>(runs.size(), 1);
        if (runs.empty()) continue;
        try {
            cache_warmup_cycle(*runs[turn++ % runs.size()]);
        } catch (...) {
            // The next cycle tries again.
        }
    }
}

}  // namespace echolyte::monitor
