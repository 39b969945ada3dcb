// The account's own orders at the exchange: one order looked up by its id, and cancels.
#include <algorithm>
#include <cmath>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "monitor/http_client.hpp"
#include "trading/clob_client.hpp"

namespace echolyte::trading {

namespace {

using monitor::HttpClient;
using monitor::HttpError;
using monitor::HttpResponse;

constexpr std::size_t ANSWER_CHARS = 200;

std::int64_t unix_seconds() {
    return static_cast<std::int64_t>(std::floor(core::wall_now()));
}

std::string failure(std::string_view what, const HttpResponse& r) {
    return std::string(what) + ": " +
           http_failure_text(r.status, r.body, r.error == HttpError::none ? "" : r.error_text);
}

/// The exchange sends every message holding "not found" as 404: {"error": "… not found …"}.
bool is_not_found(const HttpResponse& r) {
    // Status and message must both match. A 404 with another body, such as an HTML page, stays a
    // failure and is not taken as proof that the order does not exist.
    if (r.status != 404) return false;
    const auto j = r.json();
    if (!j || !j->is_object()) return false;
    auto it = j->find("error");
    return it != j->end() && it->is_string() &&
           core::to_lower(it->get<std::string>()).find("not found") != std::string::npos;
}

std::string invalid_id(std::string_view what) {
    return std::string(what) + ": invalid order id (expected 0x and 64 hexadecimal digits)";
}

}  // namespace

// Hands out a copy, so a later set_api_creds() does not change what the caller holds.
std::optional<ApiCreds> ClobClient::api_creds() const {
    auto c = creds();
    if (!c) return std::nullopt;
    return *c;
}

Result<std::optional<OrderRecord>> ClobClient::get_order(const std::string& order_id) {
    using R = Result<std::optional<OrderRecord>>;
    const std::string what = "order lookup";
    // Checked first because the id becomes part of both the signed path and the request URL.
    if (!is_order_id(order_id)) return R::fail(invalid_id(what));
    auto c = creds();
    if (!c) return R::fail(what + ": no API credentials");
    const std::string path = "/data/order/" + order_id;
    auto headers = l2_headers(address(), *c, unix_seconds(), "GET", path);
    if (!headers) return R::fail(what + ": " + headers.error());
    headers->emplace_back("Content-Type", "application/json");
    const auto r =
        HttpClient::get(m_config.host + path, {}, core::seconds(CLOB_REQUEST_TIMEOUT), *headers);
    // Must come before the r.ok() check, which would turn this 404 into a failure. The difference
    // matters to send_with_retry(): "no such order" lets it send again at once, a failed lookup
    // makes it back off.
    if (is_not_found(r)) return R::ok(std::nullopt);
    if (!r.ok()) return R::fail(failure(what, r));
    // An order the exchange does not hold is answered with null.
    const auto body = core::trim(r.body);
    if (body.empty() || body == "null") return R::ok(std::nullopt);
    const auto j = r.json();
    // Text that is not JSON and JSON that is no order record both end as an empty record, so one
    // check covers them.
    auto record = j ? order_record_of(*j) : std::nullopt;
    if (!record) return R::fail(what + ": unexpected answer: " + core::cut(body, ANSWER_CHARS));
    // Hex digits mean the same in either case, so "0xAB" matches "0xab". Without this check, a
    // record of a different order could be reported as the one just sent.
    if (core::to_lower(record->id) != core::to_lower(order_id))
        return R::fail(what + ": the answer is about another order");
    return R::ok(std::move(record));
}

Result<CancelAnswer> ClobClient::cancel_call(std::string_view path, const std::string& body) {
    using R = Result<CancelAnswer>;
    const std::string what = "cancel";
    auto c = creds();
    if (!c) return R::fail(what + ": no API credentials");
    // The body is part of the signature input, so the same string must be signed and sent;
    // building the JSON a second time could change its bytes.
    auto headers = l2_headers(address(), *c, unix_seconds(), "DELETE", path, body);
    if (!headers) return R::fail(what + ": " + headers.error());
    headers->emplace_back("Content-Type", "application/json");
    const auto r = HttpClient::request("DELETE", m_config.host + std::string(path), {}, body,
                                       *headers, core::seconds(CLOB_REQUEST_TIMEOUT));
    if (!r.ok()) return R::fail(failure(what, r));
    const auto j = r.json();
    auto answer = j ? cancel_answer_of(*j) : std::nullopt;
    if (!answer)
        return R::fail(what +
                       ": unexpected answer: " + core::cut(core::trim(r.body), ANSWER_CHARS));
    return R::ok(std::move(*answer));
}

Result<CancelAnswer> ClobClient::cancel_order(const std::string& order_id) {
    if (!is_order_id(order_id)) return Result<CancelAnswer>::fail(invalid_id("cancel"));
    return cancel_call("/order", nlohmann::json{{"orderID", order_id}}.dump());
}

Result<CancelAnswer> ClobClient::cancel_orders(const std::vector<std::string>& order_ids) {
    using R = Result<CancelAnswer>;
    // Every id is checked before the first request, so one malformed id means that nothing is
    // canceled.
    for (const auto& id : order_ids)
        if (!is_order_id(id)) return R::fail(invalid_id("cancel"));
    CancelAnswer merged;
    // Each pass takes the next CANCEL_BATCH_MAX ids and the last takes the rest: with a limit of
    // 2, five ids go out as 2, 2 and 1. An empty list skips the loop and succeeds with an empty
    // answer.
    for (std::size_t at = 0; at < order_ids.size(); at += CANCEL_BATCH_MAX) {
        const auto end = std::min(order_ids.size(), at + CANCEL_BATCH_MAX);
        nlohmann::json batch = nlohmann::json::array();
        for (std::size_t i = at; i < end; ++i) batch.push_back(order_ids[i]);
        auto answer = cancel_call("/orders", batch.dump());
        // Only the failing batch's error is returned. Cancels from earlier batches have already
        // taken effect at the exchange and are not listed in it.
        if (!answer) return answer;
        merged.canceled.insert(merged.canceled.end(), answer->canceled.begin(),
                               answer->canceled.end());
        merged.not_canceled.insert(answer->not_canceled.begin(), answer->not_canceled.end());
    }
    return R::ok(std::move(merged));
}

// The id comes from the order's own digest, so the lookup needs nothing from the send that got no
// answer. An order signed again has its own digest and must be looked up separately.
Result<std::optional<OrderRecord>> ClobClient::look_up_sent(const SignedOrder& order) {
    return get_order(to_hex(order.digest));
}

}  // namespace echolyte::trading
