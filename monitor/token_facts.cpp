#include "monitor/token_facts.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/recent_map.hpp"
#include "core/registries.hpp"
#include "monitor/data_api.hpp"
#include "monitor/endpoints.hpp"
#include "monitor/markets.hpp"

namespace echolyte::monitor {

namespace {

using ojson = nlohmann::ordered_json;

/// The facts learnt so far, for the tokens used most recently; never destroyed, like the other
/// registries (detached threads may read it while the process exits).
core::LockedRecentMap<TokenFacts>& facts_cache() {
    static auto* cache = new core::LockedRecentMap<TokenFacts>(core::TOKENS_KEPT);
    return *cache;
}

/// A flag that may be null: nothing unless it is a boolean.
std::optional<bool> flag_of(const ojson& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace

std::optional<TokenFacts> token_facts_of_row(const ojson& row) {
    if (!row.is_object()) return std::nullopt;
    TokenFacts f;
    f.token_id = json_text(row, "token_id");
    if (f.token_id.empty()) return std::nullopt;
    f.condition_id = json_text(row, "condition_id");
    f.module = json_text(row, "module");
    f.title = json_text(row, "title");
    f.outcome = json_text(row, "outcome");
    f.opposite_token_id = json_text(row, "opposite_token_id");
    f.neg_risk = flag_of(row, "neg_risk");
    f.closed = flag_of(row, "closed");
    f.resolved = flag_of(row, "resolved").value_or(false);
    if (auto it = row.find("final_price"); it != row.end() && !it->is_null()) {
        auto v = json_number(*it);
        if (v && std::isfinite(*v) && *v >= 0 && *v <= 1) f.final_price = v;
    }
    return f;
}

std::optional<std::unordered_map<std::string, TokenFacts>> fetch_token_facts(
    const std::vector<std::string>& token_ids, double timeout_s) {
    std::vector<std::string> ids;
    std::unordered_set<std::string> taken;
    for (const auto& id : token_ids)
        if (!id.empty() && taken.insert(id).second) ids.push_back(id);
    std::unordered_map<std::string, TokenFacts> out;
    for (std::size_t at = 0; at < ids.size(); at += TOKEN_FACTS_BATCH) {
        // One parameter holding a comma list, the form the exchange's own client sends.
        std::string joined;
        for (std::size_t i = at; i < std::min(ids.size(), at + TOKEN_FACTS_BATCH); ++i) {
            if (!joined.empty()) joined += ',';
            joined += ids[i];
        }
        auto page = fetch_data_page(TOKENS_ROUTE, {{"token_id", joined}}, "", timeout_s);
        if (!page) return std::nullopt;
        for (const auto& row : page->rows) {
            auto facts = token_facts_of_row(row);
            if (!facts || !taken.contains(facts->token_id)) continue;  // only what was asked
            cache_token_facts(*facts);
            out.insert_or_assign(facts->token_id, std::move(*facts));
        }
    }
    return out;
}

void cache_token_facts(const TokenFacts& facts) {
    if (facts.token_id.empty()) return;
    facts_cache().put(facts.token_id, facts);
    if (facts.title.empty() || facts.outcome.empty()) return;
    auto& names = core::token_cache();
    std::lock_guard lock(names.write_lock());
    names.put(facts.token_id, core::TokenInfo{facts.title, facts.outcome});
}

std::optional<TokenFacts> token_facts(const std::string& token_id) {
    return facts_cache().get(token_id);
}

std::string position_module_of(std::string_view token_id) {
    using boost::multiprecision::cpp_int;
    if (exchange_version_of_token(token_id) != 3) return {};
    // A Protocol V2 position id is its 31-byte condition id and one outcome byte; the condition
    // id's first byte names the family that issued it.
    const cpp_int top = cpp_int(std::string{token_id}) >> 248;
    if (top == 1) return std::string(MODULE_BINARY);
    if (top == 2) return std::string(MODULE_NEG_RISK);
    if (top == 3) return std::string(MODULE_COMBO);
    return {};
}

bool is_combo_trade(const core::TradeEvent& event) {
    const auto& obj = event.json();
    if (auto it = obj.find(std::string(COMBO_KEY));
        it != obj.end() && it->is_boolean() && it->get<bool>())
        return true;
    const std::string token = event.asset();
    if (token.empty()) return false;
    if (position_module_of(token) == MODULE_COMBO) return true;
    const auto facts = token_facts(token);
    return facts && facts->module == MODULE_COMBO;
}

}  // namespace echolyte::monitor
