// The account's open orders at the exchange (GET /data/orders).
#include <cmath>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "monitor/http_client.hpp"
#include "trading/clob_client.hpp"

namespace echolyte::trading {

namespace {

/// The first page's cursor, and the cursor that says there is no further page.
constexpr const char* FIRST_CURSOR = "MA==";
constexpr const char* END_CURSOR = "LTE=";
/// Pages one listing follows at most.
constexpr int MAX_PAGES = 50;
constexpr std::size_t ANSWER_CHARS = 200;

}  // namespace

// Follows the cursor from page to page and returns the orders only once the listing is complete. A
// failure on any page discards what was gathered, so a caller cannot mistake a partial list for
// the whole.
Result<std::vector<OrderRecord>> ClobClient::get_open_orders(const std::string& market,
                                                             const std::string& asset_id) {
    using R = Result<std::vector<OrderRecord>>;
    const std::string what = "open orders";
    if (!asset_id.empty() && market.empty())
        return R::fail(what + ": a token's orders are asked for with its market");
    // One snapshot serves all pages, so credentials installed meanwhile do not affect a listing
    // under way.
    auto c = creds();
    if (!c) return R::fail(what + ": no API credentials");
    const std::string path = "/data/orders";
    std::vector<OrderRecord> out;
    std::string cursor = FIRST_CURSOR;
    for (int page = 0; page < MAX_PAGES; ++page) {
        // The query string is not part of the signed message.
        const auto now = static_cast<std::int64_t>(std::floor(core::wall_now()));
        // Signed anew for each page, because the timestamp is part of what is signed.
        auto headers = l2_headers(address(), *c, now, "GET", path);
        if (!headers) return R::fail(what + ": " + headers.error());
        headers->emplace_back("Content-Type", "application/json");
        monitor::HttpQuery query;
        if (!market.empty()) query.emplace_back("market", market);
        if (!asset_id.empty()) query.emplace_back("asset_id", asset_id);
        query.emplace_back("next_cursor", cursor);
        const auto r = monitor::HttpClient::get(m_config.host + path, query,
                                                core::seconds(CLOB_REQUEST_TIMEOUT), *headers);
        if (!r.ok())
            return R::fail(
                what + ": " +
                http_failure_text(r.status, r.body,
                                  r.error == monitor::HttpError::none ? "" : r.error_text));
        const auto j = r.json();
        // Points into j, so it is valid only within this pass. It stays null when the answer is
        // not JSON, not an object or has no "data" array.
        const nlohmann::json* data = nullptr;
        if (j && j->is_object())
            if (auto it = j->find("data"); it != j->end() && it->is_array()) data = &*it;
        if (data == nullptr)
            return R::fail(what +
                           ": unexpected answer: " + core::cut(core::trim(r.body), ANSWER_CHARS));
        for (const auto& row : *data) {
            auto record = order_record_of(row);
            if (!record)
                return R::fail(what + ": unreadable order: " + core::cut(row.dump(), ANSWER_CHARS));
            out.push_back(std::move(*record));
        }
        std::string next;
        // j is known to hold an object here, since "data" was found in it. A cursor that is
        // missing or not a string counts as the end.
        if (auto it = j->find("next_cursor"); it != j->end() && it->is_string())
            next = it->get<std::string>();
        if (next.empty() || next == END_CURSOR) return R::ok(std::move(out));
        cursor = std::move(next);
    }
    // Reached when page 50 still names a further page; a listing that ends exactly on page 50 has
    // already returned. Failing keeps a cut-off list from passing as complete.
    return R::fail(what + ": more than " + std::to_string(MAX_PAGES) + " pages");
}

}  // namespace echolyte::trading
