/*
 * Polls the data API for what copied traders did and queues the rows as trade events. The thread
 * body takes the runs of a session in turn, gives each its own window, and lets a pacer hold back
 * every request; a cycle fetches rows, numbers them per transaction, drops those seen or still
 * waiting, queues the rest in one push and then moves the window. A separate one-shot lookup
 * queues recent rows after a neg-risk log. The date parser and the time reader serve both paths.
 */
#include "monitor/activity.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "core/trade_event.hpp"
#include "monitor/account_feed.hpp"
#include "monitor/data_api.hpp"
#include "monitor/endpoints.hpp"
#include "monitor/token_facts.hpp"

namespace echolyte::monitor {

namespace {

using ojson = nlohmann::ordered_json;

/// Reads `n` digits at text[pos]; advances pos.
std::optional<int> digits(const std::string& text, std::size_t& pos, std::size_t n) {
    if (pos + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    pos += n;
    return v;
}

bool expect(const std::string& text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

// Reads the text from left to right with one shared position, each part having to follow the last.
// 2024-05-01T12:00:00+02:00 gives 12:00 as if it were UTC, less an offset of 7200 seconds, so
// 10:00 UTC.
std::optional<double> parse_iso8601(const std::string& raw) {
    std::string text(core::trim(raw));
    std::size_t pos = 0;
    auto y = digits(text, pos, 4);
    if (!y || !expect(text, pos, '-')) return std::nullopt;
    auto mo = digits(text, pos, 2);
    if (!mo || !expect(text, pos, '-')) return std::nullopt;
    auto d = digits(text, pos, 2);
    if (!d || !(expect(text, pos, 'T') || expect(text, pos, ' '))) return std::nullopt;
    auto h = digits(text, pos, 2);
    if (!h || !expect(text, pos, ':')) return std::nullopt;
    auto mi = digits(text, pos, 2);
    if (!mi || !expect(text, pos, ':')) return std::nullopt;
    auto s = digits(text, pos, 2);
    if (!s) return std::nullopt;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 60)
        return std::nullopt;
    double fraction = 0.0;
    if (expect(text, pos, '.')) {
        double scale = 0.1;
        std::size_t start = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            fraction += (text[pos] - '0') * scale;
            scale /= 10.0;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    int offset_s = 0;  // no zone: UTC, like "Z"
    const bool utc = expect(text, pos, 'Z') || expect(text, pos, 'z');
    if (!utc && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        auto oh = digits(text, pos, 2);
        if (!oh) return std::nullopt;
        // The colon is optional, so +0200 and +02:00 read the same.
        expect(text, pos, ':');
        auto om = digits(text, pos, 2);
        if (!om) return std::nullopt;
        offset_s = sign * (*oh * 3600 + *om * 60);
    }
    if (pos != text.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = *y - 1900;
    tm.tm_mon = *mo - 1;
    tm.tm_mday = *d;
    tm.tm_hour = *h;
    tm.tm_min = *mi;
    tm.tm_sec = *s;
    // timegm takes the fields as UTC; mktime would apply the machine's own time zone.
    std::time_t t = timegm(&tm);
    return static_cast<double>(t) - offset_s + fraction;
}

double activity_item_time(const ojson& item) {
    for (const char* key : {"timestamp", "createdAt"}) {
        const ojson* v = json_truthy(item, key);
        if (!v) continue;
        if (auto n = json_number(*v)) return *n;
        if (v->is_string()) {
            if (auto t = parse_iso8601(v->get<std::string>())) return *t;
        }
        // The first key with a truthy value decides: if that value cannot be read, the result is 0
        // and the other key is not tried.
        return 0.0;
    }
    return 0.0;
}

void index_fills(std::vector<ojson>& items) {
    std::unordered_map<std::string, int> count;
    for (auto& item : items) {
        std::string identity = json_text(item, "transactionHash");
        if (identity.empty()) identity = json_text(item, "id");
        // Counting starts at 0 per transaction: rows with hashes A, A, B get 0, 1, 0. Rows with
        // neither hash nor id share the empty key and are counted together.
        item[std::string(core::FILL_INDEX_KEY)] = count[identity]++;
    }
}

namespace {

/// Queues a redeem of the trader on every other run that holds its token: each books its own
/// shares.
void share_redeems(const core::RunData& run, const std::vector<core::TradeEvent>& fresh,
                   const std::vector<core::RunRef>& others) {
    for (const auto& other : others) {
        if (other.get() == &run) continue;
        std::vector<core::TradeEvent> redeems;
        const auto& state = *other->state();
        for (const auto& ev : fresh) {
            if (ev.type() != "REDEEM" || ev.asset().empty()) continue;
            if (state.is_seen(ev.tx_hash()) || !(state.position_shares(ev.asset()) > 0)) continue;
            redeems.push_back(ev);
            // Marks the copy, so the event queued on the polled run itself stays without the flag.
            redeems.back().set(core::SHARED_REDEEM_KEY, true);
        }
        if (!redeems.empty()) other->events().push_all(std::move(redeems));
    }
}

/// The walk of one poll of the run's trader: the newest page at the first poll, then every
/// row since the overlap before the newest one seen (or since where a cut-off walk stopped).
ActivityRequest poll_request(const core::RunData& run, const ActivityWindow& window, int& requests,
                             const std::function<bool()>& before_request) {
    ActivityRequest request;
    request.requests_made = &requests;
    request.before_page = before_request;
    request.user = run.target_wallet();
    request.page_size = POLL_PAGE_SIZE;
    request.types = POLLED_TYPES;
    request.fresh = true;
    if (window.newest) {
        // With the newest row at 1000 the walk starts at 970; after a cut-off walk it starts at
        // the resume time without the overlap.
        request.start = window.resume ? *window.resume : *window.newest - POLL_OVERLAP_S;
        request.max_rows = POLL_PAGE_SIZE * DATA_MAX_PAGES;
        request.oldest_first = true;  // a walk of several pages reads each row once
    } else {
        request.max_rows = POLL_PAGE_SIZE;  // the first poll: the newest page only
    }
    return request;
}

}  // namespace

double RequestPacer::wait_before(double now) {
    while (!m_started.empty() && now - m_started.front() >= m_window) m_started.pop_front();
    // With 5 per 1.05 s and starts at 0.0, 0.1, 0.2, 0.3 and 0.4, a call at 0.5 returns 0.55: the
    // oldest start leaves the window at 1.05. The wait reserves nothing; the caller has to call
    // note once it starts.
    if (static_cast<int>(m_started.size()) < m_count) return 0.0;
    return m_started.front() + m_window - now;
}

void RequestPacer::note(double now) {
    m_started.push_back(now);
}

int api_fallback_cycle(core::RunData& run, ActivityWindow& window,
                       const std::vector<core::RunRef>& others,
                       const std::function<bool()>& before_request) {
    int requests = 0;
    const ActivityRequest request = poll_request(run, window, requests, before_request);
    auto rows = fetch_activity_rows(request, ACTIVITY_TIMEOUT_S);
    // The window has not been touched yet, so the next poll asks for the same range. The count
    // still goes back, since failed requests use up the rate too.
    if (!rows) return requests;
    // A walk that read as many rows as one poll reads stopped with more of them left.
    const bool cut_off =
        rows->truncated ||
        (window.newest && static_cast<int>(rows->items.size()) >= request.max_rows);
    if (cut_off)
        report_data_api_failure(ACTIVITY_ROUTE,
                                "more activity since the last poll than one poll reads; the "
                                "next poll reads on from the newest row read");
    // Numbered before any row is skipped, so a row's place counts the rows of the whole answer and
    // not only the new ones.
    index_fills(rows->items);
    std::optional<long long> newest = window.newest;
    std::optional<long long> read_to;  // the newest row this walk read
    // A time stamp ahead of our clock must not move the window past rows still to come.
    const auto now = static_cast<long long>(std::floor(core::wall_now()));
    // Rows queued by an earlier poll and still waiting are not queued again: while the worker
    // is held up, every poll reads the same overlap, and the queue would fill with copies.
    auto& queue = run.events();
    const auto& state = *run.state();
    // An entry holds the push count after its answer; once the queue's taken count reaches it, the
    // worker has those rows. An entry with 12 stays at 11 taken and goes at 12.
    const std::uint64_t taken = queue.taken();
    std::erase_if(window.waiting, [taken](const auto& entry) { return entry.second <= taken; });
    // One answer is queued at once: the loop never drains part of a transaction's rows.
    std::vector<core::TradeEvent> fresh;
    // Kept aside until the push, so window.waiting does not change inside the loop: a second row
    // of the same transaction in this answer must still pass the check.
    std::vector<std::string> identities;
    for (auto& item : rows->items) {
        const auto t = std::min(static_cast<long long>(std::floor(activity_item_time(item))), now);
        // A time of 0 means the row had none that could be read; such a row can still be queued
        // but does not move the window.
        if (t > 0 && (!newest || t > *newest)) newest = t;
        if (t > 0 && (!read_to || t > *read_to)) read_to = t;
        std::string identity = json_text(item, "transactionHash");
        if (identity.empty()) identity = json_text(item, "id");
        if (identity.empty() || state.is_seen(identity) || window.waiting.contains(identity))
            continue;
        item["transactionHash"] = identity;
        item["_source"] = "api";
        fresh.emplace_back(std::move(item));
        identities.push_back(std::move(identity));
    }
    // Has to come before the push, which moves the events out of fresh.
    if (!others.empty()) share_redeems(run, fresh, others);
    // Each is waiting until the worker has taken the whole answer (it drains the queue at once).
    const std::uint64_t end = queue.push_all(std::move(fresh));
    for (auto& identity : identities) window.waiting.insert_or_assign(std::move(identity), end);
    // Moved last: an exception before this point leaves newest and resume as they were, and the
    // next poll covers the same range.
    window.newest = newest;
    window.resume = cut_off ? read_to : std::nullopt;
    return requests;
}

double poll_pause(std::size_t traders, int requests) {
    const double n = static_cast<double>(std::max<std::size_t>(traders, 1));
    // Ten traders at 5 requests a second give each an interval of 2 s, or ACTIVITY_POLL if longer;
    // divided by ten, 2 s is a 0.2 s pause. A poll of 3 requests raises the pause to at least 0.6
    // s.
    const double each = std::max(core::seconds(core::ACTIVITY_POLL), n / ACTIVITY_MAX_RATE);
    return std::max(each / n, std::max(requests, 1) / ACTIVITY_MAX_RATE);
}

void api_fallback_thread(const core::RunRef& run) {
    const AccountFeed feed(run);
    // The data API counts requests by the second; a little margin keeps the sixth of any five
    // past the second as it sees them.
    RequestPacer pacer(static_cast<int>(ACTIVITY_MAX_RATE), 1.05);
    // Checks the clock again after each sleep and notes the start only when no wait is left; false
    // means the session ended and the walk has to stop.
    const std::function<bool()> pace = [&feed, &pacer] {
        for (double wait = pacer.wait_before(core::mono_now()); wait > 0;
             wait = pacer.wait_before(core::mono_now()))
            if (!feed.wait(wait)) return false;
        pacer.note(core::mono_now());
        return true;
    };
    // Each trader's window, by its run.
    std::vector<std::pair<std::weak_ptr<core::RunData>, ActivityWindow>> windows;
    std::size_t turn = 0;
    while (feed.active()) {
        const auto runs = feed.runs();
        int requests = 1;
        if (!runs.empty()) {
            const core::RunRef& polled = runs[turn++ % runs.size()];
            // Windows hold their run weakly, so this list does not keep a finished run alive;
            // entries whose run is gone are dropped here.
            std::erase_if(windows, [](const auto& w) { return w.first.expired(); });
            auto it = std::find_if(windows.begin(), windows.end(),
                                   [&](const auto& w) { return w.first.lock() == polled; });
            if (it == windows.end()) it = windows.insert(windows.end(), {polled, {}});
            try {
                requests = api_fallback_cycle(*polled, it->second, runs, pace);
            } catch (...) {
                // A failed poll costs one cycle.
            }
        }
        if (!feed.wait(poll_pause(runs.size(), requests))) break;
    }
}

void fetch_negrisk_trade(core::RunData& run, const std::string& tx_hash) {
    try {
        ActivityRequest request;
        request.user = run.target_wallet();
        request.page_size = NEGRISK_LOOKUP_LIMIT;
        request.max_rows = NEGRISK_LOOKUP_LIMIT;
        request.types = POLLED_TYPES;
        request.fresh = true;
        auto rows = fetch_activity_rows(request, ACTIVITY_TIMEOUT_S);
        if (!rows) return;
        index_fills(rows->items);
        const double now = core::wall_now();
        std::vector<core::TradeEvent> found;
        for (const auto& item : rows->items) {
            std::string hash = json_text(item, "transactionHash");
            if (hash.empty() || run.state()->is_seen(hash)) continue;
            double item_time = activity_item_time(item);
            // A row of another transaction passes when it is 8 s old but not at 12 s; one without
            // a readable time passes only with the looked-up hash.
            bool recent = item_time != 0.0 && now - item_time < NEGRISK_RECENCY_S;
            if (hash != tx_hash && !recent) continue;

            std::string asset = json_text(item, "asset");
            std::string title = json_text(item, "title");
            std::string outcome = json_text(item, "outcome");
            // Only a complete row is cached, so a missing title or outcome does not overwrite a
            // name already known.
            if (!asset.empty() && !title.empty() && !outcome.empty()) {
                std::lock_guard lock(core::token_cache().write_lock());
                core::token_cache().put(asset, core::TokenInfo{title, outcome});
            }

            double price = 0.0;
            if (const ojson* p = json_truthy(item, "price")) price = json_number(*p).value_or(0.0);
            double usdc = 0.0;
            const ojson* size = json_truthy(item, "usdcSize");
            if (!size) size = json_truthy(item, "amount");
            if (size) usdc = json_number(*size).value_or(0.0);
            std::string type = "TRADE";
            if (auto it = item.find("type"); it != item.end() && it->is_string())
                type = it->get<std::string>();

            // The event is built from chosen fields instead of passing the row on, with the source
            // set to blockchain to tell it from a polled row.
            ojson ev = ojson::object();
            ev["transactionHash"] = hash;
            ev["type"] = type;
            ev["side"] = core::to_upper(json_text(item, "side"));
            ev["asset"] = asset;
            ev["price"] = price;
            ev["usdcSize"] = usdc;
            ev["title"] = title;
            ev["outcome"] = outcome;
            ev["timestamp"] = item_time;
            ev["_source"] = "blockchain";
            // at() finds the key here because index_fills has set it on each row.
            ev[std::string(core::FILL_INDEX_KEY)] = item.at(std::string(core::FILL_INDEX_KEY));
            if (auto c = item.find(std::string(COMBO_KEY));
                c != item.end() && c->is_boolean() && c->get<bool>())
                ev[std::string(COMBO_KEY)] = true;
            found.emplace_back(std::move(ev));
        }
        run.events().push_all(std::move(found));
    } catch (...) {
        // A failed lookup loses the lookup; the activity poller is the fallback.
    }
}

}  // namespace echolyte::monitor
