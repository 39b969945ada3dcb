/*
 * Fetches a wallet's activity and token midpoints over HTTP and reduces loosely typed JSON to
 * doubles, text and result kinds. Activity goes through the paged walk of the data API, while the
 * price calls make one request each and parse the body without exceptions, so bad JSON becomes a
 * return value. The small JSON readers decide what counts as absent and what counts as a number,
 * and the midpoint parsing builds on them. Nothing here is kept between calls.
 */
#include "monitor/endpoints.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/numbers.hpp"
#include "monitor/data_api.hpp"
#include "monitor/http_client.hpp"

namespace echolyte::monitor {

namespace {

using ojson = nlohmann::ordered_json;

/// GET base+path; the decoded body of an answer below 400, nothing otherwise.
std::optional<ojson> get_json(const std::string& url, const HttpQuery& query, double timeout_s) {
    HttpResponse r = HttpClient::get(url, query, timeout_s);
    if (!r.ok()) return std::nullopt;
    ojson body = ojson::parse(r.body, nullptr, false);
    if (body.is_discarded()) return std::nullopt;
    return body;
}

}  // namespace

std::optional<double> json_number(const ojson& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return core::parse_double(v.get_ref<const std::string&>());
    return std::nullopt;
}

bool json_falsy(const ojson& v) {
    switch (v.type()) {
        case ojson::value_t::null:
            return true;
        case ojson::value_t::boolean:
            return !v.get<bool>();
        case ojson::value_t::string:
            // Only the empty text is falsy: "0" is not, so a midpoint sent as "0" is kept as the
            // price 0.0, while the number 0 is skipped.
            return v.get_ref<const std::string&>().empty();
        case ojson::value_t::number_integer:
            return v.get<long long>() == 0;
        case ojson::value_t::number_unsigned:
            return v.get<unsigned long long>() == 0;
        case ojson::value_t::number_float:
            return v.get<double>() == 0.0;
        case ojson::value_t::array:
        case ojson::value_t::object:
            return v.empty();
        default:
            return true;
    }
}

const ojson* json_truthy(const ojson& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || json_falsy(*it)) return nullptr;
    // The pointer refers into `obj`, so it is valid only while `obj` lives and is not changed.
    return &*it;
}

std::string json_text(const ojson& obj, const char* key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    if (it == obj.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    // Integers are written out digit by digit, so 42 gives "42"; a fraction, boolean or null falls
    // through to the empty text.
    if (it->is_number_integer()) return it->dump();
    return {};
}

std::optional<std::vector<ActivityItem>> fetch_activity(const std::string& user, int limit,
                                                        double timeout_s, bool fresh) {
    ActivityRequest request;
    request.user = user;
    // The page size is kept within 1..DATA_PAGE_MAX because a larger page is refused. A limit of
    // 2500 asks for pages of 1000 until 2500 rows arrived; a limit of 0 gives page size 1 but 0
    // rows wanted.
    request.page_size = std::min(std::max(limit, 1), DATA_PAGE_MAX);
    request.max_rows = std::max(limit, 0);
    request.fresh = fresh;
    auto rows = fetch_activity_rows(request, timeout_s);
    if (!rows) return std::nullopt;
    return std::move(rows->items);
}

MidpointsResult midpoints_from_body(const ojson& body) {
    MidpointsResult out;
    if (!body.is_object()) {
        out.kind = MidpointsResult::Kind::fallback;
        return out;
    }
    // The token map may be the body itself or sit under `mid`; a `mid` that is no object ends in
    // `fallback`, not in a search of the body.
    const ojson* chosen = &body;
    if (auto it = body.find("mid"); it != body.end()) chosen = &*it;
    if (!chosen->is_object()) {
        out.kind = MidpointsResult::Kind::fallback;
        return out;
    }
    for (const auto& [token, value] : chosen->items()) {
        if (json_falsy(value)) continue;
        auto mid = json_number(value);
        // A fresh result is returned so that prices already collected in `out` are dropped and the
        // kind is `failed`.
        if (!mid) return MidpointsResult{};  // a value that is no number fails the batch
        out.prices[token] = *mid;
    }
    out.kind = MidpointsResult::Kind::prices;
    return out;
}

MidpointsResult fetch_midpoints(const std::vector<std::string>& token_ids, double timeout_s) {
    std::string joined;
    for (std::size_t i = 0; i < token_ids.size(); ++i) {
        if (i != 0) joined += ',';
        joined += token_ids[i];
    }
    HttpResponse r =
        HttpClient::get(core::clob_host() + "/midpoints", {{"token_ids", joined}}, timeout_s);
    MidpointsResult out;
    // `out` still has its default kind `failed` here. The transport error is tested before the
    // status, since only an answer that did arrive with a bad status may become `fallback`.
    if (r.error != HttpError::none) return out;
    if (!r.ok()) {
        out.kind = MidpointsResult::Kind::fallback;
        return out;
    }
    ojson body = ojson::parse(r.body, nullptr, false);
    if (body.is_discarded()) return out;
    return midpoints_from_body(body);
}

std::optional<double> fetch_midpoint(const std::string& token_id, double timeout_s) {
    auto body = get_json(core::clob_host() + "/midpoint", {{"token_id", token_id}}, timeout_s);
    if (!body || !body->is_object()) return std::nullopt;
    auto it = body->find("mid");
    // An absent `mid` reads as 0.0, but a `mid` that is present and null gives nothing through
    // json_number.
    if (it == body->end()) return 0.0;
    return json_number(*it);
}

}  // namespace echolyte::monitor
