/*
 * Reads cursor-paged lists over HTTP and turns their rows into records under the program's field
 * names or into position records. Each page passes through fetch_data_page, which checks the
 * transport result, the JSON and the list shape before a caller sees a row; the activity and
 * position walks above it carry the cursor from one page to the next. An empty optional means the
 * read failed, which callers must keep apart from an empty list or a holding of zero. Failures and
 * recoveries are logged per route from one mutex-guarded record shared by the threads, so a route
 * that keeps failing does not flood the log.
 */
#include "monitor/data_api.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/text.hpp"

namespace echolyte::monitor {

namespace {

using ojson = nlohmann::ordered_json;

/// Rows per page of a positions walk.
constexpr int POSITIONS_PAGE = 100;
/// Longest piece of an answer quoted in an error line.
constexpr std::size_t QUOTE_CHARS = 120;

/// The server's own words of a failed answer: its `error` text when the body is a JSON error
/// object, else the body itself (cut).
std::string answer_text(const std::string& body) {
    // Parsing without exceptions yields a discarded value for a body that is not JSON; that is no
    // object, so such a body is quoted as it stands.
    const ojson j = ojson::parse(body, nullptr, false);
    if (j.is_object()) {
        if (auto it = j.find("error"); it != j.end() && it->is_string())
            return core::cut(it->get<std::string>(), QUOTE_CHARS);
    }
    return core::cut(body, QUOTE_CHARS);
}

std::string failure_of(const HttpResponse& r) {
    // A transport error comes first because there is then no server answer to quote; otherwise the
    // status and the server's words are joined, as in "HTTP 410: gone".
    if (r.error != HttpError::none) return r.error_text.empty() ? "no answer" : r.error_text;
    return "HTTP " + std::to_string(r.status) + ": " + answer_text(r.body);
}

/// The program's name of a field as the data API sends it.
std::string_view program_name_of(std::string_view key) {
    // Built once, on first use. For a key outside the table the returned view is the argument
    // itself, so it must not outlive the caller's string.
    static const auto* by_v2_name = new std::map<std::string_view, std::string_view>(
        data_field_names().begin(), data_field_names().end());
    auto it = by_v2_name->find(key);
    return it == by_v2_name->end() ? key : it->second;
}

/// Walks the positions list of a wallet (optionally one market), calling `take` for each row (as
/// sent) until it returns true. Nothing when a page failed or the list ran past DATA_MAX_PAGES
/// without `take` stopping it; true when `take` stopped the walk, false at the list's end.
template <typename Take>
std::optional<bool> walk_positions(const std::string& user, const std::string& condition_id,
                                   double timeout_s, Take take) {
    // The query stays the same for the whole walk; fetch_data_page adds the cursor to its own
    // copy.
    HttpQuery query{{"user", user}};
    if (!condition_id.empty()) query.emplace_back("condition", condition_id);
    query.emplace_back("limit", std::to_string(POSITIONS_PAGE));
    std::string cursor;
    for (int page = 0; page < DATA_MAX_PAGES; ++page) {
        auto got = fetch_data_page(POSITIONS_ROUTE, query, cursor, timeout_s);
        if (!got) return std::nullopt;
        // Rows are moved out one by one, so after `take` returns true the rest of the page is
        // dropped and no further page is requested.
        for (auto& row : got->rows)
            if (take(std::move(row))) return true;
        if (got->next_cursor.empty()) return false;
        cursor = std::move(got->next_cursor);
    }
    // Reached only when the last permitted page still named a next one: with 20 pages of 100 rows,
    // after 2,000 rows. The result is a failure and not false, because a token missing from a
    // partial list may still be held.
    report_data_api_failure(POSITIONS_ROUTE, "more than " +
                                                 std::to_string(DATA_MAX_PAGES * POSITIONS_PAGE) +
                                                 " positions; the list was not read to its end");
    return std::nullopt;
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& data_field_names() {
    // Never destroyed, like the registries: detached threads may read rows while the process
    // exits.
    static const auto* names = new std::vector<std::pair<std::string_view, std::string_view>>{
        {"proxy_wallet", "proxyWallet"},
        {"condition_id", "conditionId"},
        {"usdc_size", "usdcSize"},
        {"transaction_hash", "transactionHash"},
        {"token_id", "asset"},
        {"outcome_index", "outcomeIndex"},
        {"event_slug", "eventSlug"},
        {"profile_image", "profileImage"},
        {"profile_image_optimized", "profileImageOptimized"},
        {"is_combo", "isCombo"},
    };
    return *names;
}

// Renames top-level keys only and keeps their order. If two keys map to one name, such as token_id
// and asset, the later value replaces the earlier one in its place.
ojson record_of_row(ojson row) {
    if (!row.is_object()) return ojson::object();
    ojson out = ojson::object();
    for (auto& [key, value] : row.items())
        out[std::string(program_name_of(key))] = std::move(value);
    return out;
}

// Strict about shape: a missing `data` or a single row that is no object rejects the whole page,
// while a null `data` is a valid page without rows.
std::optional<DataPage> data_page_of(ojson body) {
    if (!body.is_object()) return std::nullopt;
    auto data = body.find("data");
    if (data == body.end()) return std::nullopt;
    DataPage page;
    if (data->is_array()) {
        page.rows.reserve(data->size());
        for (auto& row : *data) {
            if (!row.is_object()) return std::nullopt;
            page.rows.push_back(std::move(row));
        }
    } else if (!data->is_null()) {
        return std::nullopt;
    }
    // Without pagination or a next cursor the cursor stays empty, which the walks take as the end
    // of the list.
    if (auto p = body.find("pagination"); p != body.end() && !p->is_null()) {
        if (!p->is_object()) return std::nullopt;
        if (auto c = p->find("next_cursor"); c != p->end() && !c->is_null()) {
            if (!c->is_string()) return std::nullopt;
            page.next_cursor = c->get<std::string>();
        }
    }
    return page;
}

namespace {

// When each route was last reported, and the routes down since their last good answer; never
// destroyed (see data_field_names).
struct Reported {
    // Guards both containers. They are independent: a route enters `down` even when the interval
    // keeps its error line silent, so its recovery is still announced.
    std::mutex mutex;
    std::map<std::string, double> last;
    std::set<std::string> down;
};
Reported& reported_routes() {
    static auto* reported = new Reported();
    return *reported;
}

/// A route that did not answer with a list.
void note_data_api_down(const std::string& route) {
    auto& reported = reported_routes();
    std::lock_guard lock(reported.mutex);
    reported.down.insert(route);
}

/// A route that answered again after a failure says so, once.
void report_data_api_answering(const std::string& route) {
    auto& reported = reported_routes();
    {
        std::lock_guard lock(reported.mutex);
        // Testing and clearing in one step under the lock lets just one of several threads
        // announce the recovery; the line itself is logged after the lock is released.
        if (reported.down.erase(route) == 0) return;
    }
    core::post_process_log(core::log_stamp() + "Data API " + route + ": answering again");
}

}  // namespace

bool report_data_api_failure(const std::string& route, const std::string& what) {
    Reported* reported = &reported_routes();
    const double now = core::mono_now();
    {
        std::lock_guard lock(reported->mutex);
        auto it = reported->last.find(route);
        // A clock that went back (a test's) does not silence the route.
        if (it != reported->last.end() && now >= it->second &&
            now - it->second < DATA_ERROR_INTERVAL_S)
            return false;
        // The time is stored before the lock is released, so of two threads failing together one
        // reports. With a 60 s interval, a report at 100 s silences the route at 130 s, and a
        // failure at 160 s is reported again. The interval covers every kind of failure on the
        // route.
        reported->last[route] = now;
    }
    core::post_process_log(
        core::log_stamp() + "Data API " + route + ": " + core::scrub_secrets(what), true);
    return true;
}

std::optional<DataPage> fetch_data_page(const std::string& route, const HttpQuery& query,
                                        const std::string& cursor, double timeout_s) {
    HttpQuery q = query;
    if (!cursor.empty()) q.emplace_back("cursor", cursor);
    const HttpResponse r = HttpClient::get(core::data_api() + route, q, timeout_s);
    if (!r.ok()) {
        note_data_api_down(route);
        report_data_api_failure(route, failure_of(r));
        return std::nullopt;
    }
    // The parsed body is moved into data_page_of, so the error below quotes the raw text in
    // `r.body`.
    ojson body = ojson::parse(r.body, nullptr, false);
    auto page = body.is_discarded() ? std::nullopt : data_page_of(std::move(body));
    if (!page) {
        note_data_api_down(route);
        report_data_api_failure(route, "unexpected answer: " + core::cut(r.body, QUOTE_CHARS));
    } else {
        report_data_api_answering(route);
    }
    return page;
}

std::optional<ActivityRows> fetch_activity_rows(const ActivityRequest& request, double timeout_s) {
    // Keeps the limit within what the server accepts: 0 becomes 1 and 5000 becomes 1000.
    const int page_size = std::clamp(request.page_size, 1, DATA_PAGE_MAX);
    HttpQuery query{{"user", request.user}, {"limit", std::to_string(page_size)}};
    if (!request.types.empty()) query.emplace_back("type", request.types);
    if (request.start) query.emplace_back("start", std::to_string(*request.start));
    if (request.oldest_first) query.emplace_back("sort_direction", "ASC");
    if (request.fresh)
        query.emplace_back("_t", std::to_string(static_cast<long long>(core::wall_now() * 1000.0)));
    ActivityRows out;
    std::string cursor;
    for (int page = 0;; ++page) {
        // Asked before counting, so a page refused here is not counted, while one that fails in
        // the fetch is.
        if (request.before_page && !request.before_page()) return std::nullopt;
        if (request.requests_made) ++*request.requests_made;
        auto got = fetch_data_page(ACTIVITY_ROUTE, query, cursor, timeout_s);
        if (!got) return std::nullopt;
        for (auto& row : got->rows) {
            // Surplus rows of the last page are dropped: with max_rows 150 and pages of 100, the
            // second page adds 50.
            if (static_cast<int>(out.items.size()) >= request.max_rows) break;
            out.items.push_back(record_of_row(std::move(row)));
        }
        // Tested before the page cap, so a walk that ends or has enough rows on its last permitted
        // page is not marked truncated. Stopping at max_rows leaves the mark unset even if more
        // rows exist.
        if (got->next_cursor.empty() || static_cast<int>(out.items.size()) >= request.max_rows)
            break;
        if (page + 1 >= DATA_MAX_PAGES) {
            out.truncated = true;
            break;
        }
        cursor = std::move(got->next_cursor);
    }
    return out;
}

std::optional<std::vector<PositionRecord>> fetch_account_positions(const std::string& user,
                                                                   double timeout_s) {
    std::vector<PositionRecord> records;
    std::string unreadable;
    auto walked = walk_positions(user, "", timeout_s, [&](const ojson& row) {
        // A row that cannot be read is dropped (and reported); the rest of the list counts.
        if (auto record = position_of_row(row))
            records.push_back(std::move(*record));
        else if (unreadable.empty())
            unreadable = row.dump();
        // Never stops the walk, so the list is read to its end. Only the first unreadable row is
        // kept, as a sample for the single report afterwards.
        return false;
    });
    if (!walked) return std::nullopt;
    if (!unreadable.empty())
        report_data_api_failure(POSITIONS_ROUTE,
                                "a position row without a readable holding "
                                "was left out: " +
                                    core::cut(unreadable, QUOTE_CHARS));
    return records;
}

std::optional<std::optional<PositionRecord>> fetch_position_of_token(
    const std::string& user, const std::string& token_id, const std::string& condition_id,
    double timeout_s) {
    std::optional<ojson> found;
    auto walked = walk_positions(user, condition_id, timeout_s, [&](ojson row) {
        // Only the token is compared here; the full row is read after the walk, so unreadable rows
        // of other tokens cannot fail this lookup.
        if (position_token_of(row) != token_id) return false;
        found = std::move(row);
        return true;
    });
    if (!walked) return std::nullopt;
    // The outer optional is set and the inner one empty: the list was read to its end and the
    // token is not in it.
    if (!found) return std::optional<PositionRecord>();
    auto record = position_of_row(*found);
    if (!record) {
        report_data_api_failure(POSITIONS_ROUTE, "unreadable position row of token " +
                                                     core::cut(token_id, 20) + ": " +
                                                     core::cut(found->dump(), QUOTE_CHARS));
        return std::nullopt;
    }
    return std::optional<PositionRecord>(std::move(*record));
}

std::optional<double> fetch_position_size(const std::string& user, const std::string& token_id,
                                          const std::string& condition_id, double timeout_s) {
    auto found = fetch_position_of_token(user, token_id, condition_id, timeout_s);
    if (!found) return std::nullopt;
    // Zero is returned only after a complete walk without the token or from the row itself; a
    // failed lookup has already left as an empty optional.
    return *found ? (*found)->current_size : 0.0;
}

}  // namespace echolyte::monitor
