/*
 * Reads the logs a subscription missed, from a given block up to the head, over JSON-RPC and hands
 * them to the chain feed. request notes the first block wanted and starts a thread if none runs;
 * drain then makes passes until nothing is pending. A pass asks for the head, reads chunk after
 * chunk, dates the blocks, feeds the logs in and flushes. A refused range is halved and asked
 * again; a pass that fails leaves its first unread block in m_resume for the next request. m_mutex
 * guards the filters, the span and the pending state.
 */
#include "monitor/chain_backfill.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/text.hpp"
#include "monitor/chain_ledger.hpp"
#include "monitor/http_client.hpp"

namespace echolyte::monitor {

namespace {

using nlohmann::json;

/// Length of an error text in a back-fill line.
constexpr std::size_t ERROR_TEXT_LEN = 120;

// Builds the digits from the lowest up, each put in front: 26 gives a, then 1a. There are no
// leading zeros, as JSON-RPC quantities require.
std::string hex(std::uint64_t n) {
    static const char* digits = "0123456789abcdef";
    if (n == 0) return "0x0";
    std::string out;
    while (n != 0) {
        out.insert(out.begin(), digits[n & 0xf]);
        n >>= 4;
    }
    return "0x" + out;
}

std::string blocks(std::uint64_t from, std::uint64_t to) {
    return from == to ? "block " + std::to_string(from)
                      : "blocks " + std::to_string(from) + "-" + std::to_string(to);
}

/// Order of logs on chain: block, then index in the block.
std::pair<std::uint64_t, std::uint64_t> position(const json& log) {
    // A missing or unreadable field counts as 0; date_blocks leaves block 0 out for that reason.
    auto num = [&](const char* name) -> std::uint64_t {
        auto it = log.find(name);
        if (it == log.end() || !it->is_string()) return 0;
        return parse_hex_quantity(it->get_ref<const std::string&>()).value_or(0);
    };
    return {num("blockNumber"), num("logIndex")};
}

}  // namespace

std::vector<json> backfill_filters(const std::vector<std::string>& requests) {
    std::vector<json> out;
    for (const auto& r : requests) {
        json msg = json::parse(r, nullptr, false);
        if (!msg.is_object()) continue;
        auto p = msg.find("params");
        if (p == msg.end() || !p->is_array() || p->size() < 2 || (*p)[0] != "logs" ||
            !(*p)[1].is_object())
            continue;
        out.push_back((*p)[1]);
    }
    return out;
}

struct ChainBackfill::Answer {
    std::optional<json> result;
    std::string error;     ///< what failed, for the log
    bool refused = false;  ///< the node answered with a JSON-RPC error (not a passing fault)
};

// The scope is taken from feed before feed is moved from. Members are initialised in the order the
// class declares them, so m_scope has to stand ahead of m_feed there.
ChainBackfill::ChainBackfill(std::shared_ptr<ChainFeed> feed, std::vector<json> filters,
                             std::string url, std::string key)
    : m_scope(feed->account_feed()),
      m_feed(std::move(feed)),
      m_url(std::move(url)),
      m_key(std::move(key)),
      m_filters(std::move(filters)) {}

void ChainBackfill::set_filters(std::vector<json> filters) {
    std::lock_guard lock(m_mutex);
    m_filters = std::move(filters);
}

std::string ChainBackfill::clean(const std::string& text) const {
    std::string out = text;
    if (!m_key.empty()) {
        // The key goes first and the cut comes last: cutting first could leave part of a key that
        // no longer matches. The search goes on after the three stars just written.
        for (auto pos = out.find(m_key); pos != std::string::npos; pos = out.find(m_key, pos + 3))
            out.replace(pos, m_key.size(), "***");
    }
    return core::cut(core::scrub_secrets(out), ERROR_TEXT_LEN);
}

ChainBackfill::Answer ChainBackfill::call_once(const std::string& method,
                                               const json& params) const {
    Answer out;
    const json body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    HttpResponse r = HttpClient::post(m_url, body.dump(), {{"Content-Type", "application/json"}},
                                      BACKFILL_TIMEOUT_S);
    if (r.error != HttpError::none) {
        out.error = r.describe();
        return out;
    }
    auto doc = r.json();
    // 429 and 5xx count as passing faults even when the body holds a JSON-RPC error, so call
    // retries them and the block range is not halved.
    const bool transient = r.status == 429 || r.status >= 500;
    if (doc && doc->is_object()) {
        if (auto e = doc->find("error"); e != doc->end() && !e->is_null()) {
            out.refused = !transient;
            const std::string message =
                e->is_object() && e->contains("message") && (*e)["message"].is_string()
                    ? (*e)["message"].get<std::string>()
                    : e->dump();
            out.error =
                (r.status != 200 ? "HTTP " + std::to_string(r.status) + ": " : "") + message;
            return out;
        }
        if (auto res = doc->find("result"); r.ok() && res != doc->end()) {
            out.result = *res;
            return out;
        }
    }
    out.error = r.describe();
    return out;
}

// Tries up to BACKFILL_ATTEMPTS times, doubling the wait: a first wait of w is followed by 2w,
// then 4w. A refusal ends the tries at once only if the caller gave a refused pointer; without one
// it is retried like other errors. Nothing is returned when the tries run out or the session ends.
std::optional<json> ChainBackfill::call(const std::string& method, const json& params,
                                        const std::string& what, bool* refused) {
    double wait = core::seconds(core::CHAIN_BACKFILL_RETRY);
    for (int attempt = 1; attempt <= BACKFILL_ATTEMPTS; ++attempt) {
        if (!m_scope->active()) return std::nullopt;
        Answer a = call_once(method, params);
        if (a.result) return a.result;
        if (a.refused && refused) {
            *refused = true;  // the caller may ask differently; not counted as a failure
            return std::nullopt;
        }
        std::string line =
            core::log_stamp() + "BC back-fill: " + what + " failed (" + clean(a.error) + ")";
        if (attempt == BACKFILL_ATTEMPTS) {
            m_scope->log(line, true);
            break;
        }
        line += " - retry " + std::to_string(attempt) + "/" +
                std::to_string(BACKFILL_ATTEMPTS - 1) + " in " +
                core::format_fixed(wait, wait < 1 ? 2 : 0) + " s";
        m_scope->log(line, true);
        if (!m_scope->wait(wait)) return std::nullopt;
        wait *= 2;
    }
    return std::nullopt;
}

std::optional<std::vector<json>> ChainBackfill::read_chunk(std::uint64_t from, std::uint64_t to) {
    std::vector<json> logs;
    std::vector<json> filters;
    {
        std::lock_guard lock(m_mutex);
        filters = m_filters;
    }
    for (const auto& filter : filters) {
        json f = filter;
        f["fromBlock"] = hex(from);
        f["toBlock"] = hex(to);
        bool refused = false;
        // A single block cannot be halved, so it gets no pointer and a refusal is handled as an
        // ordinary failure.
        auto result = call("eth_getLogs", json::array({f}), "eth_getLogs for " + blocks(from, to),
                           from < to ? &refused : nullptr);
        if (refused) {
            // The provider serves narrower ranges (plans differ): ask for half as many blocks.
            std::lock_guard lock(m_mutex);
            // A refused range of 100 blocks sets the span to 50, one of 3 sets it to 1. The member
            // keeps the value, so later chunks and passes start with it.
            m_span = std::max<std::uint64_t>(1, (to - from + 1) / 2);
            // Logs already read for other filters are dropped; the chunk is read again in full, so
            // the feed does not get half of it.
            return std::nullopt;
        }
        if (!result || !result->is_array()) return std::nullopt;
        for (auto& log : *result) logs.push_back(std::move(log));
    }
    // Each filter gave its own list, so the logs are brought back to chain order before the feed
    // sees them.
    std::stable_sort(logs.begin(), logs.end(),
                     [](const json& a, const json& b) { return position(a) < position(b); });
    return logs;
}

void ChainBackfill::date_blocks(const std::vector<json>& logs) {
    std::set<std::uint64_t, std::greater<>> blocks;
    for (const auto& log : logs)
        if (auto n = position(log).first; n != 0) blocks.insert(n);
    // The newest blocks first: older ones are dated from them when their own reads run out.
    std::size_t reads = 0;
    for (const std::uint64_t n : blocks) {
        if (reads >= BACKFILL_BLOCK_READS || !m_scope->active()) return;
        auto& ledger = m_feed->ledger();
        if (ledger.knows_block_time(n)) continue;
        ++reads;
        // One try without retries: a missing time does not stop the pass.
        Answer a = call_once("eth_getBlockByNumber", json::array({hex(n), false}));
        if (!a.result || !a.result->is_object()) continue;  // dated from a newer block instead
        auto t = a.result->find("timestamp");
        if (t == a.result->end() || !t->is_string()) continue;
        if (auto at = parse_hex_quantity(t->get_ref<const std::string&>()))
            ledger.note_block_time(n, static_cast<double>(*at));
    }
}

BackfillOutcome ChainBackfill::run_pass(std::uint64_t from) {
    BackfillOutcome out;
    out.from = from;
    out.resume = from;
    auto head_text = call("eth_blockNumber", json::array(), "eth_blockNumber", nullptr);
    auto give_up = [&](std::uint64_t first) {
        out.resume = first;
        m_scope->log(core::log_stamp() + "BC back-fill: blocks from " + std::to_string(first) +
                         " not read; read again after the next reconnect",
                     true);
        return out;
    };
    if (!head_text) {
        if (!m_scope->active()) {
            // The session is over, so complete here means there is nothing to resume, not that the
            // blocks were read.
            out.complete = true;
            return out;
        }
        return give_up(from);
    }
    auto head = head_text->is_string()
                    ? parse_hex_quantity(head_text->get_ref<const std::string&>())
                    : std::nullopt;
    if (!head) {
        m_scope->log(
            core::log_stamp() + "BC back-fill: unreadable head " + clean(head_text->dump()), true);
        return give_up(from);
    }
    out.to = *head;
    std::uint64_t start = from;
    int halvings = 0;
    while (start <= *head) {
        if (!m_scope->active()) {
            out.complete = true;
            return out;
        }
        std::uint64_t span = 0;
        {
            std::lock_guard lock(m_mutex);
            span = m_span;
        }
        // The range includes both ends: start 100 with span 10 ends at 109, or at 105 if that is
        // the head.
        const std::uint64_t end = std::min(*head, start + span - 1);
        auto logs = read_chunk(start, end);
        if (!logs) {
            bool narrowed = false;
            {
                std::lock_guard lock(m_mutex);
                // read_chunk lowers m_span below the size just tried only after a refusal, which
                // tells it from other failures.
                narrowed = m_span < end - start + 1;
            }
            // The count bounds the repeats in one pass; sixteen halvings bring 65536 blocks down
            // to 1.
            if (narrowed && halvings++ < 16) continue;  // the same start, a narrower range
            if (!m_scope->active()) {
                out.complete = true;
                return out;
            }
            return give_up(start);
        }
        date_blocks(*logs);
        for (const auto& log : *logs) {
            if (!m_scope->active()) break;
            ChainAction a = m_feed->on_log(log);
            if (a == ChainAction::queued || a == ChainAction::lookup_started) ++out.queued;
        }
        if (m_scope->active()) (void)m_feed->flush();
        start = end + 1;
    }
    out.complete = true;
    // When from lies beyond the head, nothing was read and no line is written.
    if (from <= *head) {
        m_scope->log(core::log_stamp() + "BC back-fill: " + blocks(from, *head) + " read, " +
                     std::to_string(out.queued) + " missed fill(s) queued");
    }
    return out;
}

void ChainBackfill::request(std::uint64_t from) {
    // 0 is the mark for nothing pending, so it cannot be asked for.
    if (from == 0) return;
    bool start = false;
    {
        std::lock_guard lock(m_mutex);
        // An earlier gap is joined to the new request: a resume of 500 and a from of 800 read from
        // 500.
        if (m_resume != 0) {
            from = std::min(from, m_resume);
            m_resume = 0;
        }
        m_pending = m_pending == 0 ? from : std::min(m_pending, from);
        if (!m_busy) {
            m_busy = true;
            start = true;
        }
    }
    if (start) {
        // A thread of its own rather than a pool task: finding missed fills must not wait
        // behind buys and sells that may hold every worker for a while (a restart window).
        // There is at most one per subscription, and it ends when nothing is left to read.
        auto self = shared_from_this();
        core::start_loop_thread("bc-backfill", [self] { self->drain(); });
    }
}

void ChainBackfill::drain() {
    while (true) {
        std::uint64_t from = 0;
        {
            std::lock_guard lock(m_mutex);
            // The check and the clearing of m_busy happen under the lock that request takes, so a
            // new request is either found here or sees m_busy false and starts a thread.
            if (m_pending == 0 || !m_scope->active()) {
                m_busy = false;
                return;
            }
            from = m_pending;
            m_pending = 0;
        }
        BackfillOutcome o;
        try {
            o = run_pass(from);
        } catch (...) {
            o.resume = from;  // an unexpected failure leaves the range to the next request
        }
        if (!o.complete) {
            std::lock_guard lock(m_mutex);
            // Not put in m_pending, so this loop does not go back at once to a node that just
            // failed; the next request picks it up.
            m_resume = m_resume == 0 ? o.resume : std::min(m_resume, o.resume);
        }
    }
}

bool ChainBackfill::busy() const {
    std::lock_guard lock(m_mutex);
    return m_busy;
}

}  // namespace echolyte::monitor
