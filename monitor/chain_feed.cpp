#include "monitor/chain_feed.hpp"

#include <cmath>

#include "core/clock.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "monitor/activity.hpp"

namespace echolyte::monitor {

namespace {

using nlohmann::json;

/// The key of a routed fill or neg-risk log. A neg-risk log is looked up per transaction, so
/// its key is the transaction alone.
std::string key_of(const RoutedMessage& routed) {
    if (routed.kind == RouteKind::negrisk)
        return routed.tx_hash.empty() ? std::string() : chain_fill_key(routed.tx_hash, "negrisk");
    // An empty key tells the ledger there is nothing to match: admit() takes such a log as fresh
    // and withdraw() refuses it.
    if (routed.kind != RouteKind::fill || !routed.event) return {};
    const auto& ev = routed.event->json();
    auto h = ev.find("transactionHash");
    if (h == ev.end() || !h->is_string()) return {};
    auto i = ev.find("logIndex");
    // The index passes through text to become the plain nlohmann::json that chain_fill_key takes;
    // a missing index becomes null.
    return chain_fill_key(h->get_ref<const std::string&>(),
                          i == ev.end() ? nlohmann::json() : nlohmann::json::parse(i->dump()));
}

// Nothing for a missing, null or non-string number; on_log then passes 0, which deliver reads as
// "block unknown".
std::optional<std::uint64_t> block_of(const json& log) {
    auto b = log.find("blockNumber");
    if (b == log.end() || !b->is_string()) return std::nullopt;
    return parse_hex_quantity(b->get_ref<const std::string&>());
}

}  // namespace

std::string heads_request() {
    // The id comes from the constant that on_parsed compares with, so request and answer stay
    // matched.
    return R"({"jsonrpc": "2.0", "id": )" + std::to_string(HEADS_REQUEST_ID) +
           R"(, "method": "eth_subscribe", "params": ["newHeads"]})";
}

// Searches the raw text, so a fill needs no full JSON parse just for its block: "blockNumber":
// "0x1b4" gives 436.
std::optional<std::uint64_t> scan_block_number(std::string_view text) {
    constexpr std::string_view NAME = "\"blockNumber\"";
    auto pos = text.find(NAME);
    if (pos == std::string_view::npos) return std::nullopt;
    pos += NAME.size();
    auto skip = [&] {
        while (pos < text.size() &&
               (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    };
    skip();
    if (pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    skip();
    // A null or bare number stops here, since only a quoted value can be a hexadecimal quantity.
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;
    const auto end = text.find('"', pos + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return parse_hex_quantity(text.substr(pos + 1, end - pos - 1));
}

ChainAction ChainFeed::deliver(RoutedMessage routed, std::uint64_t block) {
    if (routed.kind == RouteKind::ignore) return ChainAction::ignored;
    if (block != 0) m_ledger.note_block(block);
    // Whose fill it is: the run of the trader who is the log's maker.
    core::RunRef run = m_feed->run_of_maker(routed.maker);
    if (!run) return ChainAction::ignored;
    switch (m_ledger.admit(key_of(routed))) {
        case ChainLedger::Admit::duplicate:
            return ChainAction::duplicate;
        case ChainLedger::Admit::withdrawn:
            return ChainAction::withdrawn;
        case ChainLedger::Admit::fresh:
            break;
    }
    if (routed.kind == RouteKind::fill) {
        routed.event->set("detected_at", core::wall_now());
        // The trade happened when its block was made: a fill read back after an outage is as
        // old as its block, not as its arrival.
        if (block != 0) {
            if (auto at = m_ledger.block_time(block))
                routed.event->set("timestamp", static_cast<long long>(std::floor(*at)));
        }
        hold(std::move(run), std::move(*routed.event));
        return ChainAction::queued;
    }
    const std::string tx = routed.tx_hash;
    if (tx.empty() || run->state()->is_seen(tx)) return ChainAction::ignored;
    core::start_thread("negrisk-lookup", [run, tx] { fetch_negrisk_trade(*run, tx); });
    return ChainAction::lookup_started;
}

// The held fills are queued under the hold's lock, so that fills of the live stream and of a
// back-fill reach the queue in the order they were held.
void ChainFeed::hold(core::RunRef run, core::TradeEvent event) {
    std::string tx = event.tx_hash();
    std::lock_guard lock(m_held_mutex);
    if (!m_held.empty() && tx != m_held_tx) (void)queue_held();
    m_held_tx = std::move(tx);
    m_held.push_back({std::move(run), std::move(event)});
}

std::size_t ChainFeed::queue_held() {
    const std::size_t n = m_held.size();
    // Each run takes its fills of the transaction together, in the order they came.
    for (std::size_t i = 0; i < m_held.size(); ++i) {
        if (!m_held[i].run) continue;
        core::RunRef run = std::move(m_held[i].run);
        std::vector<core::TradeEvent> fills;
        for (std::size_t j = i; j < m_held.size(); ++j) {
            if (j != i && m_held[j].run != run) continue;
            fills.push_back(std::move(m_held[j].event));
            m_held[j].run.reset();
        }
        run->events().push_all(std::move(fills));
    }
    m_held.clear();
    return n;
}

std::size_t ChainFeed::flush() {
    // The lock is taken here and in hold(), not in queue_held(): the mutex is not recursive, so
    // taking it there again would deadlock.
    std::lock_guard lock(m_held_mutex);
    m_held_tx.clear();
    return queue_held();
}

bool ChainFeed::holding() const {
    std::lock_guard lock(m_held_mutex);
    return !m_held.empty();
}

ChainAction ChainFeed::on_removed(json log) {
    // A fill still held counts as taken: it is queued before the removal is judged.
    (void)flush();
    log["removed"] = false;
    RoutedMessage routed = route_log(log);
    if (!m_ledger.withdraw(key_of(routed))) return ChainAction::removed;
    std::string what = "fill";
    if (routed.kind == RouteKind::fill && routed.event) {
        const auto& ev = *routed.event;
        what = ev.side() + " fill $" + core::format_fixed(ev.usdc_size(), 2) + " at " +
               core::format_fixed(ev.price(), 3);
    } else if (routed.kind == RouteKind::negrisk) {
        what = "neg-risk trade";
    }
    auto idx = log.find("logIndex");
    m_feed->log(core::log_stamp() + "BC warning: chain reorganisation removed the " + what +
                    " of tx " + log.value("transactionHash", std::string("?")) + " (log " +
                    (idx != log.end() && idx->is_string() ? idx->get<std::string>() : "?") +
                    ") after it was taken for copying; a copy already made cannot be undone, "
                    "and the fill will not be copied again",
                true);
    return ChainAction::removed;
}

// Tells apart the heads reply, removed logs and block headers. The order matters: a reply is known
// by its id, and a removed log must be caught before the test for a header.
ChainAction ChainFeed::on_parsed(const json& msg) {
    if (!msg.is_object()) return ChainAction::ignored;
    // The answer to the newHeads subscribe request.
    if (auto id = msg.find("id");
        id != msg.end() && id->is_number_integer() && id->get<int>() == HEADS_REQUEST_ID) {
        if (msg.contains("error")) return ChainAction::heads_refused;
        auto r = msg.find("result");
        return r != msg.end() && r->is_string() ? ChainAction::heads_subscribed
                                                : ChainAction::ignored;
    }
    // Notifications carry their payload in params.result; replies to the other subscribe requests
    // have no params and end here.
    auto p = msg.find("params");
    if (p == msg.end() || !p->is_object()) return ChainAction::ignored;
    auto r = p->find("result");
    if (r == p->end() || !r->is_object()) return ChainAction::ignored;
    const json& result = *r;
    if (auto removed = result.find("removed");
        removed != result.end() && removed->is_boolean() && removed->get<bool>())
        return on_removed(result);
    // A block header: a number and a parent, no topics.
    if (!result.contains("topics") && result.contains("parentHash")) {
        auto n = result.find("number");
        if (n == result.end() || !n->is_string()) return ChainAction::ignored;
        auto number = parse_hex_quantity(n->get_ref<const std::string&>());
        if (!number) return ChainAction::ignored;
        // The number is noted even when the header's time is missing or unreadable; the time only
        // serves to date fills.
        m_ledger.note_block(*number);
        if (auto t = result.find("timestamp"); t != result.end() && t->is_string()) {
            if (auto at = parse_hex_quantity(t->get_ref<const std::string&>()))
                m_ledger.note_block_time(*number, static_cast<double>(*at));
        }
        return ChainAction::head;
    }
    return ChainAction::ignored;
}

ChainAction ChainFeed::on_message(std::string_view text) {
    try {
        // Fills take the one-pass route; everything else (replies, heads, removed logs) is
        // parsed in full.
        RoutedMessage routed = route_message(text);
        if (routed.kind != RouteKind::ignore)
            return deliver(std::move(routed), scan_block_number(text).value_or(0));
        // With exceptions turned off, malformed text gives a discarded value, which on_parsed
        // ignores because it is no object.
        return on_parsed(json::parse(text, nullptr, false));
    } catch (...) {
        return ChainAction::ignored;  // a message that cannot be handled is dropped
    }
}

// The log is already parsed, so its removed flag is tested before routing and its block is read
// from the member instead of scanned from text.
ChainAction ChainFeed::on_log(const json& log) {
    try {
        if (!log.is_object()) return ChainAction::ignored;
        if (auto removed = log.find("removed");
            removed != log.end() && removed->is_boolean() && removed->get<bool>())
            return on_removed(log);
        return deliver(route_log(log), block_of(log).value_or(0));
    } catch (...) {
        return ChainAction::ignored;
    }
}

}  // namespace echolyte::monitor
